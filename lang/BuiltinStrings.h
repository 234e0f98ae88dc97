// The English strings and the format-kinds table, compiled into the program from strings.txt and
// format-kinds.txt. The strings stand in for a pack string that is missing or fails its check; the
// kinds are what every pack string is checked against.
#pragma once

// The text of strings.txt ("number<TAB>text" lines).
const char* BuiltinLangStringsText();
// The text of format-kinds.txt ("number<TAB>kinds" lines).
const char* BuiltinFormatKindsText();
