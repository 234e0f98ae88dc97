#include "servers/http/HttpRequest.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChannelDigitsMax = 31;
constexpr int kChannelCountMax = 16;

bool IsTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Visible bytes, blanks and tabs, and bytes above 0x7F; no control byte.
bool IsFieldValue(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The next line of `text` without its CR LF or LF; false when no line end is left.
bool NextLine(std::string_view* text, std::string_view* line)
{
    const size_t end = text->find('\n');
    if (end == std::string_view::npos)
        return false;
    *line = text->substr(0, end);
    if (!line->empty() && line->back() == '\r')
        line->remove_suffix(1);
    text->remove_prefix(end + 1);
    return true;
}

bool IsVersion(std::string_view text)
{
    return text.size() == 8 && text.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(text[5]))
        && text[6] == '.' && std::isdigit(static_cast<unsigned char>(text[7]));
}

bool StartsWithNoCase(std::string_view text, std::string_view start)
{
    return text.size() >= start.size() && EqualsNoCase(text.substr(0, start.size()), start);
}

// The value of the element "name..." of a Pragma's comma-separated list (name ends in '=').
bool FindPragmaElement(std::string_view value, std::string_view name, std::string_view* found)
{
    while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view element = TrimBlanks(value.substr(0, comma));
        if (StartsWithNoCase(element, name)) {
            *found = element.substr(name.size());
            return true;
        }
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A Windows Media player names itself, or speaks its handshake from the first request on.
bool IsMediaPlayerAgent(std::string_view agent)
{
    return StartsWithNoCase(agent, "NSPlayer/") || StartsWithNoCase(agent, "NSServer/")
        || StartsWithNoCase(agent, "Windows-Media-Player/");
}

void TakePragma(std::string_view value, THTTP_REQUEST* out)
{
    std::string_view element;
    if (!out->hasClientId)
        out->hasClientId = FindPragmaElement(value, "client-id=", &out->clientId);
    if (FindPragmaElement(value, "xPlayStrm=", &element) && element == "1")
        out->playStream = true;
    out->mediaPlayer = out->mediaPlayer || out->hasClientId || out->playStream
                    || FindPragmaElement(value, "xClientGUID=", &element);
}

// The header names seen so far: the first line of a name counts, and Host lines are counted.
struct THeaderSeen
{
    bool modified = false;
    bool match = false;
    bool authorization = false;
    int hosts = 0;
};

void TakeHeader(std::string_view name, std::string_view value, THTTP_REQUEST* out, THeaderSeen* seen)
{
    if (EqualsNoCase(name, "Host")) {
        ++seen->hosts;
    } else if (EqualsNoCase(name, "If-Modified-Since")) {
        if (!seen->modified)
            out->ifModifiedSince = value;
        seen->modified = true;
    } else if (EqualsNoCase(name, "If-None-Match")) {
        // Without its closing quote the tag is no tag: it must never match.
        if (!seen->match && value.size() >= 2 && value.front() == '"') {
            const size_t end = value.find('"', 1);
            if (end != std::string_view::npos)
                out->ifNoneMatch = value.substr(1, end - 1);
        }
        seen->match = true;
    } else if (EqualsNoCase(name, "Authorization")) {
        // Only the Basic scheme is known: any other leaves the request without a credential.
        const size_t blank = value.find_first_of(" \t");
        if (!seen->authorization && blank != std::string_view::npos && EqualsNoCase(value.substr(0, blank), "Basic")) {
            out->credential = TrimBlanks(value.substr(blank));
            out->hasCredential = true;
        }
        seen->authorization = true;
    } else if (EqualsNoCase(name, "Pragma")) {
        TakePragma(value, out);
    } else if (EqualsNoCase(name, "User-Agent")) {
        out->mediaPlayer = out->mediaPlayer || IsMediaPlayerAgent(value);
    } else if (EqualsNoCase(name, "X-Accept-Authentication")) {
        out->xAcceptAuthentication = true;
    }
}

} // namespace

size_t FindHttpHeadEnd(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return std::string_view::npos;
        const size_t lineLength = end - at;
        if (lineLength == 0 || (lineLength == 1 && text[at] == '\r'))
            return end + 1;
        at = end + 1;
    }
    return std::string_view::npos;
}

int ParseHttpRequest(const char* head, size_t length, THTTP_REQUEST* out)
{
    std::string_view text(head, length);
    std::string_view line;
    if (!NextLine(&text, &line) || !IsFieldValue(line))
        return HTTP_STATUS_BAD_REQUEST;

    // The request line: exactly three parts with one blank between them.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return HTTP_STATUS_BAD_REQUEST;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    const bool visible = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (!IsToken(method) || !visible || !IsVersion(version))
        return HTTP_STATUS_BAD_REQUEST;
    // Only HTTP/1.x is spoken here; a later 1.x is answered as 1.1.
    if (version[5] != '1')
        return HTTP_STATUS_VERSION_NOT_SUPPORTED;

    THTTP_REQUEST request;
    request.headOnly = method == "HEAD";
    THeaderSeen seen;
    while (NextLine(&text, &line) && !line.empty()) {
        const size_t colon = line.find(':');
        // A folded line or a blank before the colon is what lets one reader see a header another
        // does not.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)) || !IsFieldValue(line))
            return HTTP_STATUS_BAD_REQUEST;
        TakeHeader(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)), &request, &seen);
    }
    if (method != "GET" && method != "HEAD")
        return HTTP_STATUS_NOT_ALLOWED;
    // HTTP/1.1 names its host exactly once; two Host lines could send two readers to two hosts.
    if (seen.hosts > 1 || (version[7] != '0' && seen.hosts == 0))
        return HTTP_STATUS_BAD_REQUEST;

    std::string_view url = target;
    const size_t mark = url.find('?');
    if (mark != std::string_view::npos) {
        request.query = url.substr(mark + 1);
        request.hasQuery = true;
        url = url.substr(0, mark);
    }
    request.url = url;
    *out = request;
    return 0;
}

int ParseChannelQuery(std::string_view query)
{
    if (query.size() < 3 || std::tolower(static_cast<unsigned char>(query[0])) != 'c'
        || std::tolower(static_cast<unsigned char>(query[1])) != 'h' || query[2] != '=')
        return -1;
    std::string_view number = query.substr(3, kChannelDigitsMax);
    size_t i = 0;
    while (i < number.size() && std::isspace(static_cast<unsigned char>(number[i])))
        ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-'))
        negative = number[i++] == '-';
    // Read as atoi does, but a long run of digits only needs to be known as "too large".
    int value = 0;
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
        if (value <= kChannelCountMax)
            value = value * 10 + (number[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < 1 || value > kChannelCountMax)
        return -1;
    return value - 1;
}

std::string FormatHttpDate(time_t when)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc = {};
    gmtime_r(&when, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string FormatHttpDate()
{
    return FormatHttpDate(GetClock().Now());
}
