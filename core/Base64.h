// Base64 with the standard alphabet (RFC 4648) and "=" padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string Base64Encode(const void* data, size_t length);

inline std::string Base64Encode(std::string_view bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

// Decodes strictly: only alphabet characters, a length that is a multiple of four and "=" only as
// the last one or two characters. Anything else is not Base64: false, out cleared.
bool Base64Decode(std::string_view text, std::string& out);
