/*
 * Looks at a request head while it is still arriving, then decides who answers it once it is
 * whole. CRtspHeadReader joins the bytes it already holds to those on the socket, so callers pass
 * sizes counted from the head's start. Peek comes first, because Hold and Take fill in only the
 * part not yet held and rely on the buffer Peek filled.
 */
#include "servers/rtsp/RtspHeadReader.h"

#include <gst/rtsp/gstrtspdefs.h>

#include <glib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

// A request whose method is none the library knows, on the first line past the line ends the
// reader skips. A reply (a status line) or an unreadable line is no such request.
bool IsUnknownRtspMethod(const std::string& head)
{
    const size_t start = head.find_first_not_of("\r\n");
    if (start == std::string::npos || head[start] == ' ' || head.compare(start, 5, "RTSP/") == 0)
        return false;
    const size_t end = head.find_first_of(" \r\n", start);
    const std::string method = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return gst_rtsp_find_method(method.c_str()) == GST_RTSP_INVALID;
}

} // namespace

ssize_t CRtspHeadReader::Peek(char* bytes, size_t size)
{
    const size_t held = std::min(m_held.size(), size);
    m_held.copy(bytes, held);
    // A buffer filled by held bytes alone also gives 0, without asking the socket.
    if (held == size)
        return 0;
    const ssize_t got = recv(m_fd, bytes + held, size - held, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    // The mark counts bytes on the socket, not held ones: after WakeAbove(10), a peek of 10 gives
    // -1, while 11 gives the held count plus 11.
    return got <= 0 || (m_armed && size_t(got) <= m_wakeAbove) ? -1 : ssize_t(held) + got;
}

void CRtspHeadReader::WakeAbove(size_t waiting)
{
    // Set ahead of the early return, since Hold or Take may have disarmed a mark that stays the
    // same.
    m_armed = waiting > 0;
    if (m_wakeAbove == waiting)
        return;
    const int lowest = int(waiting) + 1;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVLOWAT, &lowest, sizeof lowest);
    m_wakeAbove = waiting;
}

bool CRtspHeadReader::Hold(char* bytes, size_t size)
{
    if (size < m_held.size())
        return false;
    const size_t more = size - m_held.size();
    // Taking bytes lowers what waits: with a mark of 10, 3 new bytes would otherwise read as the
    // peer's end.
    m_armed = false;
    if (recv(m_fd, bytes + m_held.size(), more, MSG_DONTWAIT) != ssize_t(more))
        return false;
    m_held.assign(bytes, size);
    return true;
}

bool CRtspHeadReader::Take(char* bytes, size_t size)
{
    // What waits now is below the mark for another reason than a peer's end.
    m_armed = false;
    if (size < m_held.size())
        return false;
    const size_t more = size - m_held.size();
    m_held.clear();
    return recv(m_fd, bytes + size - more, more, MSG_DONTWAIT) == ssize_t(more);
}

ERtspHeadAnswer JudgeRtspHead(const char* bytes, const TRtspFrame& frame, const std::function<bool()>& proven)
{
    if (frame.http)
        return ERtspHeadAnswer::Tunnel;
    if (!IsUnknownRtspMethod(std::string(bytes, frame.headLength)))
        return ERtspHeadAnswer::Library;
    // proven() stands first so that short-circuiting cannot skip its count.
    const bool closing = !proven() || frame.bodyLength > 0 || !frame.exact;
    return closing ? ERtspHeadAnswer::NotImplementedAndClose : ERtspHeadAnswer::NotImplemented;
}

std::string RtspRequestCSeq(const std::string& head)
{
    std::string cseq;
    for (size_t at = 0; at < head.size() && cseq.empty();) {
        const size_t end = std::min(head.find_first_of("\r\n", at), head.size());
        if (end - at > 5 && g_ascii_strncasecmp(head.c_str() + at, "CSeq:", 5) == 0) {
            // At most ten digits are kept, stopping at the first other character: "CSeq: 42x"
            // gives 42.
            for (size_t c = head.find_first_not_of(" \t", at + 5); c < end && cseq.size() < 10 &&
                                                                    g_ascii_isdigit(head[c]);
                 ++c)
                cseq += head[c];
        }
        at = end + 1;
    }
    return cseq;
}

std::string NotImplementedReply(const std::string& head, bool closing)
{
    const std::string cseq = RtspRequestCSeq(head);
    std::string reply = "RTSP/1.0 501 Not Implemented\r\n";
    if (!cseq.empty())
        reply += "CSeq: " + cseq + "\r\n";
    if (closing)
        reply += "Connection: close\r\n";
    return reply + "\r\n";
}
