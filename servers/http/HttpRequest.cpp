#include "servers/http/HttpRequest.h"

#include "platform/Clock.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kUrlStart = 4; // after "GET" and the byte that follows it
constexpr size_t kChannelDigitsMax = 31;
constexpr int kChannelCountMax = 16;

// The value after the first occurrence of `name`, up to the next CR (or the end of the text).
bool FindHeaderValue(std::string_view text, std::string_view name, std::string_view* value)
{
    const size_t at = text.find(name);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = text.substr(at + name.size());
    *value = rest.substr(0, rest.find('\r'));
    return true;
}

} // namespace

int ParseHttpRequest(const char* head, size_t length, THTTP_REQUEST* out)
{
    std::string_view text(head, length);
    text = text.substr(0, text.find('\0'));
    if (text.substr(0, 3) != "GET")
        return -1;
    *out = THTTP_REQUEST{};

    std::string_view url = text.size() > kUrlStart ? text.substr(kUrlStart) : std::string_view();
    url = url.substr(0, url.find_first_of(" \r\n"));
    const size_t mark = url.find('?');
    if (mark != std::string_view::npos) {
        out->query = url.substr(mark + 1);
        out->hasQuery = true;
        url = url.substr(0, mark);
    }
    out->url = url;

    FindHeaderValue(text, "If-Modified-Since: ", &out->ifModifiedSince);
    std::string_view tag;
    if (FindHeaderValue(text, "If-None-Match: \"", &tag)) {
        // Without its closing quote the tag is no tag: it must never match.
        const size_t end = tag.find('"');
        out->ifNoneMatch = end != std::string_view::npos ? tag.substr(0, end) : std::string_view();
    }
    out->hasCredential = FindHeaderValue(text, "Authorization: Basic ", &out->credential);
    out->hasClientId = FindHeaderValue(text, "Pragma: client-id=", &out->clientId);
    out->xAcceptAuthentication = text.find("X-Accept-Authentication: ") != std::string_view::npos;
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
