#include "servers/rtsp/RtspFraming.h"

#include <glib.h>

#include <cerrno>
#include <string>

namespace {

// What the reader keeps between two lines: nothing, a byte it read ahead, or how far it got into
// a line end that needed a byte more.
constexpr int kNothing = 0;
constexpr int kEndOfHead = -1;
constexpr int kAfterCrLf = -2;
constexpr int kAfterCrLfCr = -3;
// The reader's line buffer: what is longer is cut.
constexpr size_t kLineBytes = 4095;

class CLineReader
{
public:
    CLineReader(const unsigned char* data, size_t size, size_t at) : m_data(data), m_size(size), m_at(at) {}

    // The next line into `line` (which may hold its first byte already); false when the bytes
    // end before the reader knows where the line ends.
    bool Next(std::string& line)
    {
        for (;;) {
            int c = 0;
            if (m_ahead == kEndOfHead) {
                m_ahead = kNothing;
                return true;
            }
            if (m_ahead == kAfterCrLf) {
                c = '\n';
            } else if (m_ahead == kAfterCrLfCr) {
                c = '\r';
            } else if (m_ahead != kNothing) {
                c = m_ahead;
                m_ahead = kNothing;
            } else if (!Take(&c)) {
                return false;
            }
            if (c == '\r' || c == '\n') {
                switch (LineEnd(&c)) {
                case End::More:
                    return false;
                case End::Line:
                    return true;
                case End::Folded:
                    break;
                }
            }
            if (line.size() < kLineBytes)
                line += char(c);
        }
    }

    size_t Position() const { return m_at; }
    bool HoldsByte() const { return m_ahead != kNothing; }

private:
    enum class End
    {
        More,
        Line,
        Folded, // the line goes on after a space
    };

    bool Take(int* c)
    {
        if (m_at == m_size)
            return false;
        *c = m_data[m_at++];
        return true;
    }

    // After a CR or LF: the byte that follows tells what it was.
    End LineEnd(int* c)
    {
        for (;;) {
            int next = 0;
            if (!Take(&next))
                return End::More;
            if (next == ' ' || next == '\t') {
                const bool crLfCr = m_ahead == kAfterCrLfCr;
                m_ahead = next;
                if (crLfCr)
                    return End::Line;
                *c = ' ';
                return End::Folded;
            }
            if (m_ahead == kAfterCrLfCr) {
                m_ahead = next == '\r' || next == '\n' ? kEndOfHead : next;
                return End::Line;
            }
            if (m_ahead == kAfterCrLf) {
                if (next == '\r') {
                    m_ahead = kAfterCrLfCr;
                    continue;
                }
                m_ahead = next == '\n' ? kEndOfHead : next;
                return End::Line;
            }
            if (*c == next) {
                m_ahead = kEndOfHead;
                return End::Line;
            }
            if (*c == '\r' && next == '\n') {
                m_ahead = kAfterCrLf;
                continue;
            }
            m_ahead = next;
            return End::Line;
        }
    }

    const unsigned char* m_data;
    size_t m_size;
    size_t m_at;
    int m_ahead = kNothing;
};

// A line as the library parses it: up to its first NUL, each run of white space one space.
std::string Normalized(const std::string& line)
{
    std::string out;
    for (const char c : line) {
        if (c == '\0')
            break;
        if (g_ascii_isspace(c)) {
            if (out.empty() || out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The value of a "Content-Length" header line, or false for any other line (or an empty value,
// which the library does not keep).
bool ContentLengthValue(const std::string& line, std::string* value)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string name = line.substr(0, colon);
    if (name.back() == ' ')
        name.pop_back();
    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") != 0)
        return false;
    std::string v = line.substr(colon + 1);
    if (!v.empty() && v.front() == ' ')
        v.erase(0, 1);
    if (!v.empty() && v.back() == ' ')
        v.pop_back();
    if (v.empty())
        return false;
    *value = v;
    return true;
}

// An HTTP request ("GET / HTTP/1.0") or reply ("HTTP/1.0 200 OK") line.
bool IsHttpLine(const std::string& line)
{
    if (line.compare(0, 4, "HTTP") == 0)
        return true;
    size_t at = 0;
    for (int field = 0; field < 2; ++field) {
        at = line.find(' ', at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    const std::string protocol = line.substr(at, line.find('/', at) - at);
    return g_ascii_strcasecmp(protocol.c_str(), "HTTP") == 0;
}

} // namespace

TRtspFrame FrameRtspMessage(const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    TRtspFrame frame;
    size_t at = 0;
    while (at < size && (bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
    if (at == size)
        return frame;
    if (bytes[at] == '$') {
        if (size - at < 4)
            return frame;
        frame.kind = TRtspFrame::Kind::Data;
        frame.headLength = at + 4;
        frame.bodyLength = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        return frame;
    }

    CLineReader reader(bytes, size, at + 1);
    std::string line(1, char(bytes[at]));
    bool first = true;
    bool haveLength = false;
    std::string length;
    for (;;) {
        if (!reader.Next(line))
            return frame;
        if (line.empty() || line[0] == '\0')
            break;
        const std::string text = Normalized(line);
        if (first)
            frame.http = IsHttpLine(text);
        else if (!haveLength)
            haveLength = ContentLengthValue(text, &length);
        first = false;
        line.clear();
    }

    frame.kind = TRtspFrame::Kind::Message;
    frame.headLength = reader.Position();
    frame.exact = !reader.HoldsByte();
    if (haveLength) {
        errno = 0;
        const gint64 value = g_ascii_strtoll(length.c_str(), nullptr, 10);
        if (errno != 0 || value < 0 || value > gint64(kRequestBodyLimit))
            frame.exact = false;
        else
            frame.bodyLength = size_t(value);
    }
    return frame;
}
