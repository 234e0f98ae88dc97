/*
 * Turns the raw bytes of a camera's HTTP reply into a status, a Digest challenge, a boundary, a
 * body length or a picture offset. The readers of a reply's status, head end and challenge first
 * go through FinalStart, which steps over interim replies by StatusCode and HeadEnd, and then work
 * from the offset it gives. CheckHttpReplyHead judges a head that arrives in pieces: it waits for
 * the blank line, then CheckHttpReplyStatus picks the verdict and turns to FindDigestChallenge on
 * a 401. Nothing is remembered between calls, so a caller simply asks again with more bytes;
 * ParseMultipartBoundary is the one function that alters the buffer.
 */
#include "sources/HttpReplyParsers.h"
#include "sources/HeaderParameters.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// Shared limit of three checks: the length of a boundary value, how far past "content-length:" its
// digits are read, and how far back from a part head's end its blank line is looked for.
constexpr size_t kValueReach = 128;

// Offset of needle (lower case) within data[0, length), without regard to case; npos when absent.
size_t FindNoCase(const char* data, size_t length, std::string_view needle, size_t from = 0)
{
    if (needle.size() > length)
        return std::string::npos;
    // Adding on the left keeps the bound free of unsigned wrap-around; a from beyond the data just
    // ends the loop at once.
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
    // The first word must hold a '/', as "HTTP/1.1" or "RTSP/1.0" does; a header line or body text
    // in this place is thus no status line.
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
    // "200" and "200 OK" pass, "2000" and "200OK" do not.
    if (at < end && !IsBlank(data[at]))
        return REPLY_STATUS_NONE; // more digits, or text run on
    // Three digits can still give less than 100: "099" adds up to 99 and is refused, which keeps
    // real codes apart from the REPLY_STATUS_* values.
    return code >= 100 ? code : REPLY_STATUS_NONE;
}

// endEndsLine decides what a line without LF means: still on its way (pending), or complete
// because no more bytes will come.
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

// Offset just past the blank line that ends the head beginning at data (blank lines before it
// passed over), or 0.
size_t HeadEnd(const char* data, size_t length)
{
    // Each turn moves to the start of the next line and tests whether that line is empty. In
    // "A\r\n\r\n" the first LF is at 2, the next line starts at 3 with CR LF, and the result is 5.
    // A CR that is the last byte so far matches nothing, and the result stays 0 until its LF is
    // in.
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

bool IsInterim(int code)
{
    return code >= 100 && code <= 199 && code != 101; // 101 switches protocols: no reply follows
}

// Where the final reply begins, past every whole interim reply; *pending when an interim reply's
// head has not ended within length (then the data say nothing yet about the final one).
size_t FinalStart(const char* data, size_t length, bool* pending)
{
    size_t at = 0;
    *pending = false;
    // A status line that has not ended is not interim, so the loop stops there with *pending
    // false; StatusCode then reports the pending line itself. HeadEnd is above 0 when at moves on,
    // so the loop always advances.
    while (at < length && IsInterim(StatusCode(data + at, length - at, false))) {
        const size_t end = HeadEnd(data + at, length - at);
        if (end == 0) {
            *pending = true;
            return at;
        }
        at += end;
    }
    return at;
}

} // namespace

int ParseReplyStatusCode(const char* data, size_t length)
{
    bool pending = false;
    const size_t at = FinalStart(data, length, &pending);
    return pending ? REPLY_STATUS_PENDING : StatusCode(data + at, length - at, false);
}

int ParseLastStatusCode(const char* data, size_t length)
{
    bool pending = false;
    const size_t at = FinalStart(data, length, &pending);
    // The pending flag is left aside on purpose of the closed connection: if the data end inside
    // an interim reply's head, that interim code is what is returned.
    return StatusCode(data + at, length - at, true);
}

size_t FindFinalReplyStart(const char* data, size_t length)
{
    bool pending = false;
    return FinalStart(data, length, &pending);
}

int CheckHttpReplyStatus(const char* data, size_t length, std::string* challenge)
{
    const int code = ParseReplyStatusCode(data, length);
    if (code == 200)
        return REPLY_OK;
    // A pending or missing status line also ends here, as refused; callers with a partial head go
    // through CheckHttpReplyHead instead.
    if (code != 401)
        return REPLY_REFUSED;
    const int found = FindDigestChallenge(data, length, challenge);
    return found > 0 ? REPLY_DIGEST_CHALLENGE : found == 0 ? REPLY_UNAUTHORIZED : REPLY_REFUSED;
}

size_t FindReplyHeadEnd(const char* data, size_t length)
{
    bool pending = false;
    const size_t at = FinalStart(data, length, &pending);
    if (pending)
        return 0;
    const size_t end = HeadEnd(data + at, length - at);
    // HeadEnd counts from the final reply's start, so the interim bytes are added back to give an
    // offset in the caller's buffer.
    return end == 0 ? 0 : at + end;
}

int FindDigestChallenge(const char* data, size_t length, std::string* challenge)
{
    static constexpr std::string_view kName = "www-authenticate:";
    bool pending = false;
    const size_t start = FinalStart(data, length, &pending);
    if (pending)
        return -1;
    // From here on offsets count from the final reply, so a challenge in an interim head is not
    // considered.
    data += start;
    length -= start;
    const size_t headEnd = HeadEnd(data, length);
    // Without the blank line the fields received so far are still searched; the check before the
    // copy then decides whether the one found is complete.
    const size_t limit = headEnd != 0 ? headEnd : length;
    // Every field after the status line, up to the blank line that ends the head; a line that
    // begins with a blank continues the field before it (RFC 9112 5.2).
    const size_t begin = FirstLineStart(data, limit);
    const void* first = std::memchr(data + begin, '\n', limit - begin);
    for (size_t line = first != nullptr ? size_t(static_cast<const char*>(first) - data) + 1 : limit; line < limit;) {
        std::string field;
        size_t at = line;
        bool ended = true;
        // Gathers one field with its continuation lines. A line ending in realm="a", followed by
        // an indented nonce="b" becomes realm="a", nonce="b": CR, LF and the indent go, and one
        // space takes their place.
        do {
            const void* lf = std::memchr(data + at, '\n', limit - at);
            size_t end = lf != nullptr ? size_t(static_cast<const char*>(lf) - data) : limit;
            const size_t next = lf != nullptr ? end + 1 : limit;
            ended = lf != nullptr;
            if (end > at && data[end - 1] == '\r')
                --end;
            size_t from = at;
            if (at != line) {
                while (from < end && IsBlank(data[from]))
                    ++from;
                field += ' ';
            }
            field.append(data + from, end - from);
            at = next;
        } while (ended && at < limit && IsBlank(data[at]));
        line = at;
        // The searched span is no longer than the name itself, so a match can only be at 0; a
        // shorter field gives npos and is skipped as well.
        if (FindNoCase(field.data(), std::min(field.size(), kName.size()), kName) != 0)
            continue;
        size_t value = kName.size();
        while (value < field.size() && IsBlank(field[value]))
            ++value;
        // The scheme must be a whole word: "Digest realm=..." or a bare "Digest" counts, "DigestX"
        // does not. Fields with another scheme, such as Basic, are passed over and the search goes
        // on.
        const bool digest = FindNoCase(field.data() + value, std::min(field.size() - value, size_t(6)), "digest") == 0 &&
                            (value + 6 == field.size() || IsBlank(field[value + 6]));
        if (!digest)
            continue;
        // A field whose last line has not ended, or whose next line may still continue it.
        if (headEnd == 0 && (!ended || at >= limit))
            return -1;
        *challenge = field;
        return 1;
    }
    return 0;
}

int CheckHttpReplyHead(const char* data, size_t length, std::string* challenge)
{
    const size_t examined = std::min(length, REPLY_HEAD_MAX);
    const size_t end = FindReplyHeadEnd(data, examined);
    // The cap is tested on length, not examined, and only after the search failed: a head that
    // ends within REPLY_HEAD_MAX is accepted however much body follows it.
    if (end == 0)
        return length >= REPLY_HEAD_MAX ? REPLY_HEAD_TOO_LARGE : REPLY_HEAD_INCOMPLETE;
    // Passing end instead of length keeps the body out of the search, and since the head is then
    // whole, FindDigestChallenge cannot answer -1 here.
    return CheckHttpReplyStatus(data, end, challenge);
}

int ParseMultipartBoundary(char* data, size_t length, std::string* boundary)
{
    // The text stops at the first NUL, so nothing behind it is searched.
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
    // The parameter's offsets count from the substring that began at from, hence the sum.
    const size_t begin = from + found->valueBegin;
    const size_t end = from + found->valueEnd;
    // A value not yet followed by its line's end may still be cut short by the read.
    if (text.find_first_of("\r\n", end) == std::string::npos)
        return 0;
    *boundary = found->value;
    // Overwriting rather than removing keeps the later offsets in the buffer valid. The quotes go
    // too: for "abc" in quotes, five bytes are blanked while *boundary receives three.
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
    // Written as i + 2 < length because length - 2 would wrap around for fewer than two bytes.
    for (size_t i = from; i + 2 < length; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8 && data[i + 2] == 0xFF)
            return i;
    return std::string::npos;
}

int FindJpegEnd(const BYTE* data, size_t length)
{
    if (length <= 80)
        return -1;
    // Runs backwards to find the last marker, stopping at 1 so that at - 1 stays inside. With 100
    // bytes and D9 at 97 the result is 2, and the picture is the first 98 bytes.
    for (size_t at = length - 1; at > 0; --at)
        if (data[at] == 0xD9 && data[at - 1] == 0xFF)
            return int(std::min<size_t>(length - 1 - at, INT32_MAX));
    return -1;
}

bool IsChunkedTransfer(const char* head, size_t length)
{
    const std::string_view text(head, std::min(length, REPLY_HEAD_MAX));
    const size_t value = FindHeaderValue(text, "transfer-encoding");
    if (value == std::string::npos)
        return false;
    // When no line end follows, find_first_of gives npos, the largest size_t, and the minimum
    // falls back to the end of the text.
    const size_t end = std::min(text.find_first_of("\r\n", value), text.size());
    return FindNoCase(head + value, end - value, "chunked") != std::string::npos;
}

size_t FindPartHeadEnd(const char* data, size_t length)
{
    const void* first = std::memchr(data, '\n', length);
    // Starts after the first LF, so the remainder of the delimiter line is not mistaken for the
    // blank line: "\r\n\r\n" gives 4, not 2.
    for (size_t at = first != nullptr ? size_t(static_cast<const char*>(first) - data) + 1 : length; at < length;) {
        if (data[at] == '\n')
            return at + 1;
        if (data[at] == '\r' && at + 1 < length && data[at + 1] == '\n')
            return at + 2;
        const void* lf = std::memchr(data + at, '\n', length - at);
        if (lf == nullptr)
            break;
        at = size_t(static_cast<const char*>(lf) - data) + 1;
    }
    return 0;
}

bool IsNonImagePart(const char* head, size_t length)
{
    const std::string_view text(head, length);
    size_t value = FindHeaderValue(text, "content-type");
    if (value == std::string::npos)
        return false;
    while (value < text.size() && IsBlank(text[value]))
        ++value;
    if (value >= text.size() || IsLineBreak(text[value]))
        return false; // an empty type says nothing
    // Only the first six bytes are compared, so "image/" must open the value; a value cut off
    // before that counts as not an image.
    return FindNoCase(head + value, std::min(text.size() - value, size_t(6)), "image/") != 0;
}

int32_t ParsePartContentLength(const char* head, size_t length)
{
    if (length > REPLY_HEAD_MAX)
        return 0;
    const size_t at = FindNoCase(head, length, "content-length:");
    if (at == std::string::npos)
        return 0;
    // 15 is the length of "content-length:".
    size_t i = at + 15;
    const size_t reach = std::min(length, i + kValueReach);
    while (i < reach && !std::isdigit(static_cast<unsigned char>(head[i])))
        ++i;
    int64_t value = 0;
    while (i < reach && std::isdigit(static_cast<unsigned char>(head[i]))) {
        value = value * 10 + (head[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however many digits follow.
        if (value > INT32_MAX)
            return 0;
        ++i;
    }
    if (value <= 0 || length < 2)
        return int32_t(value);
    // The blank line that ends the head, its lines ended by CR LF or a bare LF.
    for (size_t back = 0; back < kValueReach && back <= length - 2; ++back) {
        // Goes back from the end to the nearest blank line; back <= length - 2 keeps lf at 1 or
        // more, so head[lf - 1] exists.
        const size_t lf = length - 1 - back;
        if (head[lf] == '\n' && (head[lf - 1] == '\n' || (lf >= 2 && head[lf - 1] == '\r' && head[lf - 2] == '\n'))) {
            // Bytes behind the blank line already belong to the body. With 5000 announced, length
            // 120 and the blank line's LF at 109, before is 10 and 4990 remain. If before is not
            // below value, the announced number is returned unreduced.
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
    // from is compared with length first, since length - from would wrap around otherwise.
    if (pattern.empty() || from >= length || pattern.size() > length - from)
        return std::string::npos;
    const void* hit = memmem(data + from, length - from, pattern.data(), pattern.size());
    return hit == nullptr ? std::string::npos : size_t(static_cast<const char*>(hit) - data);
}

size_t FindBytes(const char* data, const char* pattern, size_t length)
{
    // The pattern becomes a std::string here, so it ends at its first NUL; an empty one is
    // reported as 0, like an absent one.
    const size_t at = FindText(data, length, pattern);
    return at == std::string::npos ? 0 : at;
}
