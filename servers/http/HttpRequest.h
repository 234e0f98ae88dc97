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
    bool headOnly = false;            // HEAD: the GET reply without its body
    std::string_view ifModifiedSince; // empty when absent
    std::string_view ifNoneMatch;
    std::string_view credential;      // the Basic credential
    bool hasCredential = false;
    std::string_view clientId;
    bool hasClientId = false;
    bool playStream = false;  // the Pragma element "xPlayStrm=1": a Windows Media player's play request
    bool mediaPlayer = false; // a Windows Media player or server, by its User-Agent or handshake Pragma
    bool xAcceptAuthentication = false;
};

// HTTP status codes the server answers without looking further at a request.
constexpr int HTTP_STATUS_BAD_REQUEST = 400;
constexpr int HTTP_STATUS_NOT_ALLOWED = 405;
constexpr int HTTP_STATUS_TIMEOUT = 408;
constexpr int HTTP_STATUS_URI_TOO_LONG = 414;
constexpr int HTTP_STATUS_TOO_MANY_REQUESTS = 429;
constexpr int HTTP_STATUS_HEAD_TOO_LARGE = 431;
constexpr int HTTP_STATUS_VERSION_NOT_SUPPORTED = 505;

// The length of the head up to and with its blank line (lines end in CR LF or a bare LF), or
// npos while the blank line has not arrived.
size_t FindHttpHeadEnd(std::string_view text);

// Parses a request head of `length` bytes: the request line "METHOD target HTTP/x.y" with single
// blanks, then header lines "Name: value", each ended by CR LF or LF. Header names are matched at
// the start of a line without regard to case, the first line of a name counts, and values lose
// the blanks around them. 0 for a GET or HEAD, with *out filled with views into `head`;
// HTTP_STATUS_VERSION_NOT_SUPPORTED for a version other than 1.x; HTTP_STATUS_NOT_ALLOWED for any
// other method; HTTP_STATUS_BAD_REQUEST for a line that is not well-formed (a control byte, NUL
// included, a folded line, a name with blanks, a malformed request line) and for an HTTP/1.1
// request without exactly one Host line.
int ParseHttpRequest(const char* head, size_t length, THTTP_REQUEST* out);

// The channel index (0-15) of a "ch=N" query, N read as atoi reads it; -1 for anything else.
int ParseChannelQuery(std::string_view query);

// "Sun, 5 Mar 2026 09:04:03 GMT" for the UTC time `when`.
std::string FormatHttpDate(time_t when);
// The same for the station's clock (platform/Clock.h), which tests may replace.
std::string FormatHttpDate();
