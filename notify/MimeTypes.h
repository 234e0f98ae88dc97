// Content types of attached files, keyed by the name's text from its first ".".
#pragma once

#include <string>
#include <string_view>

// The type for a file name: the entry for the text from the name's first "." (".jpg", but
// ".backup.jpg" for "pic.backup.jpg"), compared without regard to case; a name without "." or
// with an unknown key is "application/octet-stream".
std::string LookupMimeType(std::string_view name);
