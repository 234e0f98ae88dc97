// MD5 as 32 lower-case hexadecimal digits (HTTP Digest authorization, SMTP challenges).
#pragma once

#include <string>
#include <string_view>

std::string Md5Hex(std::string_view data);
