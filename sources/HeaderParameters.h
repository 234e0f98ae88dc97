// The parameters of one header line as cameras send them: "name=value" pairs after the header's
// own value (a media type, an authentication scheme), separated by ';' (Content-Type, RFC 2045
// and RFC 7231) or ',' (authentication challenges, RFC 7235). Names are compared without regard
// to case; a value is a token or a quoted string (backslash escapes one character); blanks
// around '=' are tolerated. Pure functions over the bytes given, read up to the line's end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct THeaderParameter
{
    std::string_view name; // as written
    std::string value;     // quotes and escapes taken off
    bool quoted = false;
    // Where the value stands in the text, quotes included.
    size_t valueBegin = 0;
    size_t valueEnd = 0;
};

// Every parameter of text up to its first CR, LF or NUL, in order. Words without '=' (the
// header's own value) are passed over; a quoted string left open ends the reading.
std::vector<THeaderParameter> ParseHeaderParameters(std::string_view text, char separator);

// The first parameter of that name (without regard to case).
std::optional<THeaderParameter> FindHeaderParameter(std::string_view text, char separator, std::string_view name);

// Offset of the value of the first header line of that name (without regard to case) in a
// reply head, just past its colon; npos when the head has no such line.
size_t FindHeaderValue(std::string_view head, std::string_view name);
