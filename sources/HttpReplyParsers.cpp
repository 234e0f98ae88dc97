#include "sources/HttpReplyParsers.h"
#include "sources/HeaderParameters.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr size_t kStatusBytes = 1024;
constexpr size_t kChunkedHeadBytes = 512;
constexpr size_t kPartHeadLimit = 513;
constexpr size_t kValueReach = 128;
constexpr size_t kJpegEndReach = 78;

// Offset of needle (lower case) within data[0, length), without regard to case; npos when absent.
size_t FindNoCase(const char* data, size_t length, std::string_view needle, size_t from = 0)
{
    if (needle.size() > length)
        return std::string::npos;
    for (size_t i = from; i + needle.size() <= length; ++i) {
        size_t k = 0;
        while (k < needle.size() &&
               std::tolower(static_cast<unsigned char>(data[i + k])) == static_cast<unsigned char>(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string::npos;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits from data[at] up to end: the digit count and value (at most 8 digits read).
int ReadHex(const char* data, size_t at, size_t end, int32_t* value)
{
    int digits = 0;
    uint32_t v = 0;
    while (at < end && digits < 8) {
        const int h = HexValue(data[at]);
        if (h < 0)
            break;
        v = v << 4 | uint32_t(h);
        ++digits;
        ++at;
    }
    *value = int32_t(v);
    return digits;
}

} // namespace

namespace {

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the head's first line begins: blank lines before it are passed over.
size_t FirstLineStart(const char* data, size_t length)
{
    size_t at = 0;
    while (at < length && IsLineBreak(data[at]))
        ++at;
    return at;
}

// The code of the status line [begin, end) (CR and LF left out).
int StatusLineCode(const char* data, size_t begin, size_t end)
{
    size_t at = begin;
    while (at < end && !IsBlank(data[at]))
        ++at;
    if (at == begin || std::memchr(data + begin, '/', at - begin) == nullptr)
        return REPLY_STATUS_NONE; // no protocol and version
    while (at < end && IsBlank(data[at]))
        ++at;
    int code = 0;
    for (int i = 0; i < 3; ++i, ++at) {
        if (at >= end || !std::isdigit(static_cast<unsigned char>(data[at])))
            return REPLY_STATUS_NONE;
        code = code * 10 + (data[at] - '0');
    }
    if (at < end && !IsBlank(data[at]))
        return REPLY_STATUS_NONE; // more digits, or text run on
    return code >= 100 ? code : REPLY_STATUS_NONE;
}

int StatusCode(const char* data, size_t length, bool endEndsLine)
{
    const size_t begin = FirstLineStart(data, length);
    const void* lf = std::memchr(data + begin, '\n', length - begin);
    if (lf == nullptr && !endEndsLine)
        return REPLY_STATUS_PENDING;
    size_t end = lf != nullptr ? size_t(static_cast<const char*>(lf) - data) : length;
    if (end > begin && data[end - 1] == '\r')
        --end;
    return StatusLineCode(data, begin, end);
}

} // namespace

int ParseReplyStatusCode(const char* data, size_t length)
{
    return StatusCode(data, length, false);
}

int ParseLastStatusCode(const char* data, size_t length)
{
    return StatusCode(data, length, true);
}

int CheckHttpReplyStatus(const char* data, size_t length, std::string* challenge)
{
    const size_t n = std::min(length, kStatusBytes);
    const int code = ParseReplyStatusCode(data, n);
    if (code == 200)
        return REPLY_OK;
    if (code != 401)
        return REPLY_REFUSED;
    const int found = FindDigestChallenge(data, n, challenge);
    return found > 0 ? REPLY_DIGEST_CHALLENGE : found == 0 ? REPLY_UNAUTHORIZED : REPLY_REFUSED;
}

size_t FindReplyHeadEnd(const char* data, size_t length)
{
    for (size_t at = FirstLineStart(data, length); at < length;) {
        const void* lf = std::memchr(data + at, '\n', length - at);
        if (lf == nullptr)
            return 0;
        at = size_t(static_cast<const char*>(lf) - data) + 1;
        if (at < length && data[at] == '\n')
            return at + 1;
        if (at + 1 < length && data[at] == '\r' && data[at + 1] == '\n')
            return at + 2;
    }
    return 0;
}

int FindDigestChallenge(const char* data, size_t length, std::string* challenge)
{
    static constexpr std::string_view kName = "www-authenticate:";
    const size_t headEnd = FindReplyHeadEnd(data, length);
    const size_t limit = headEnd != 0 ? headEnd : length;
    // Every line after the status line, up to the blank line that ends the head.
    const void* first = std::memchr(data, '\n', limit);
    for (size_t line = first != nullptr ? size_t(static_cast<const char*>(first) - data) + 1 : limit; line < limit;) {
        const void* lf = std::memchr(data + line, '\n', limit - line);
        const size_t next = lf != nullptr ? size_t(static_cast<const char*>(lf) - data) : limit;
        if (FindNoCase(data + line, std::min(next - line, kName.size()), kName) == 0) {
            size_t at = line + kName.size();
            while (at < next && IsBlank(data[at]))
                ++at;
            const bool digest = FindNoCase(data + at, std::min(next - at, size_t(6)), "digest") == 0 &&
                                (at + 6 == next || IsBlank(data[at + 6]) || IsLineBreak(data[at + 6]));
            if (digest) {
                if (lf == nullptr)
                    return -1;
                size_t end = next;
                if (end > line && data[end - 1] == '\r')
                    --end;
                challenge->assign(data + line, end - line);
                return 1;
            }
        }
        line = next + 1;
    }
    return 0;
}

int CheckHttpReplyHead(const char* data, size_t length, std::string* challenge)
{
    if (length < kStatusBytes && FindReplyHeadEnd(data, length) == 0)
        return REPLY_HEAD_INCOMPLETE;
    return CheckHttpReplyStatus(data, length, challenge);
}

int ParseMultipartBoundary(char* data, size_t length, std::string* boundary)
{
    const std::string_view text(data, strnlen(data, length));
    // The Content-Type line's parameters, in any order; in bytes without that line (a head cut
    // short, one that writes the line oddly) the first "boundary" starts the parameters.
    size_t from = FindHeaderValue(text, "content-type");
    if (from == std::string::npos)
        from = FindNoCase(text.data(), text.size(), "boundary");
    if (from == std::string::npos)
        return 0;
    const std::optional<THeaderParameter> found = FindHeaderParameter(text.substr(from), ';', "boundary");
    if (!found || found->value.empty() || found->value.size() >= kValueReach)
        return 0;
    const size_t begin = from + found->valueBegin;
    const size_t end = from + found->valueEnd;
    // A value not yet followed by its line's end may still be cut short by the read.
    if (text.find_first_of("\r\n", end) == std::string::npos)
        return 0;
    *boundary = found->value;
    std::memset(data + begin, ' ', end - begin);
    return 1;
}

size_t FindJpegStart(const BYTE* data, size_t length)
{
    const size_t at = FindJpegStartFrom(data, length, 0);
    return at == std::string::npos ? 0 : at;
}

size_t FindJpegStartFrom(const BYTE* data, size_t length, size_t from)
{
    for (size_t i = from; i + 2 < length; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8 && data[i + 2] == 0xFF)
            return i;
    return std::string::npos;
}

int FindJpegEnd(const BYTE* data, size_t length)
{
    if (length <= 80)
        return -1;
    for (size_t step = 0; step < kJpegEndReach; ++step) {
        const size_t at = length - 2 - step;
        if (data[at] == 0xFF && data[at + 1] == 0xD9)
            return int(step);
    }
    return -1;
}

bool IsChunkedTransfer(const char* head, size_t length)
{
    const size_t n = std::min(length, kChunkedHeadBytes);
    const size_t at = FindNoCase(head, n, "transfer-encoding:");
    return at != std::string::npos && FindNoCase(head, n, "chunked", at + 18) != std::string::npos;
}

int32_t ParsePartContentLength(const char* head, size_t length)
{
    if (length >= kPartHeadLimit)
        return 0;
    const size_t at = FindNoCase(head, length, "content-length:");
    if (at == std::string::npos)
        return 0;
    size_t i = at + 15;
    const size_t reach = std::min(length, i + kValueReach);
    while (i < reach && !std::isdigit(static_cast<unsigned char>(head[i])))
        ++i;
    int64_t value = 0;
    while (i < reach && std::isdigit(static_cast<unsigned char>(head[i]))) {
        value = value * 10 + (head[i] - '0');
        if (value > INT32_MAX)
            return 0;
        ++i;
    }
    if (value <= 0 || length < 2)
        return int32_t(value);
    // The blank line that ends the head, its lines ended by CR LF or a bare LF.
    for (size_t back = 0; back < kValueReach && back <= length - 2; ++back) {
        const size_t lf = length - 1 - back;
        if (head[lf] == '\n' && (head[lf - 1] == '\n' || (lf >= 2 && head[lf - 1] == '\r' && head[lf - 2] == '\n'))) {
            const int64_t before = int64_t(length - (lf + 1));
            if (before < value)
                value -= before;
            break;
        }
    }
    return int32_t(value);
}

size_t FindText(const char* data, size_t length, const std::string& pattern, size_t from)
{
    if (pattern.empty() || from >= length || pattern.size() > length - from)
        return std::string::npos;
    const void* hit = memmem(data + from, length - from, pattern.data(), pattern.size());
    return hit == nullptr ? std::string::npos : size_t(static_cast<const char*>(hit) - data);
}

size_t FindBytes(const char* data, const char* pattern, size_t length)
{
    const size_t at = FindText(data, length, pattern);
    return at == std::string::npos ? 0 : at;
}

int32_t ParseFirstChunkSize(const char* data, size_t pictureStart)
{
    if (pictureStart < 3 || data[pictureStart - 2] != '\r' || data[pictureStart - 1] != '\n')
        return 0;
    // Walk back over the size line to the CR LF that ends the line before it.
    size_t lineStart = pictureStart - 2;
    while (lineStart >= 2 && !(data[lineStart - 2] == '\r' && data[lineStart - 1] == '\n'))
        --lineStart;
    if (lineStart < 2)
        return 0;
    int32_t size = 0;
    const int digits = ReadHex(data, lineStart, pictureStart - 2, &size);
    if (digits == 0 || digits > 7)
        return 0;
    return size;
}

int32_t ParseChunkSizeLine(const char* data, size_t* position, size_t available)
{
    const size_t from = *position + 2;
    size_t end = from;
    while (end + 1 < available && !(data[end] == '\r' && data[end + 1] == '\n'))
        ++end;
    if (end + 1 >= available)
        return -2;
    int32_t size = 0;
    const int digits = ReadHex(data, from, end, &size);
    if (digits >= 8)
        return -1;
    *position = end + 2;
    return size;
}
