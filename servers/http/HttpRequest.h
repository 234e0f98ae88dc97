// Reading one HTTP request head: the parts the web server uses, the channel of a query, and the
// HTTP date text. Every reader stays inside the bytes it is given.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

struct THTTP_REQUEST
{
    std::string_view url;             // without the query
    std::string_view query;           // after the first "?"; empty when none
    bool hasQuery = false;
    std::string_view ifModifiedSince; // empty when absent
    std::string_view ifNoneMatch;
    std::string_view credential;      // the Basic credential
    bool hasCredential = false;
    std::string_view clientId;
    bool hasClientId = false;
    bool xAcceptAuthentication = false;
};

// Parses a request head of `length` bytes (the text ends at its first NUL, as any text does).
// 0 when it begins with "GET" and *out is filled with views into `head`; -1 otherwise.
int ParseHttpRequest(const char* head, size_t length, THTTP_REQUEST* out);

// The channel index (0-15) of a "ch=N" query, N read as atoi reads it; -1 for anything else.
int ParseChannelQuery(std::string_view query);

// "Sun, 5 Mar 2026 09:04:03 GMT" for the UTC time `when`.
std::string FormatHttpDate(time_t when);
// The same for the station's clock (platform/Clock.h), which tests may replace.
std::string FormatHttpDate();
