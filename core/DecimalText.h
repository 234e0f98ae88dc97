// Reading a decimal number out of typed text as C's atoi does (leading blanks, an optional sign,
// then digits up to the first other character; 0 without digits), except that a number beyond 32
// bits stops at the nearest limit instead of being undefined.
#pragma once

#include <cstdint>
#include <string_view>

int32_t SaturatingAtoi(std::string_view text);
