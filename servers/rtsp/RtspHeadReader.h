// A connection's next request head, as the library's reader will take it (RtspFraming.h): the gate
// reads first heads with it, the head hold later ones. The waiting bytes are looked at, not taken,
// and the socket wakes its reader only when more arrive, so a head in pieces is judged once whole
// and a peer that shuts its sending side mid-head reads as ended. The gate, whose head is its own
// to take, takes a head's bytes as they come (Hold): a head sent a byte a segment and left waiting
// puts the socket's receive memory under pressure, which wakes the reader with no byte more.
#pragma once

#include "servers/rtsp/RtspFraming.h"

#include <sys/types.h>

#include <functional>
#include <string>

class CRtspHeadReader
{
public:
    explicit CRtspHeadReader(int fd = -1) : m_fd(fd) {}

    // The bytes held, then up to `size` in all of those waiting, into `bytes`, left on the socket:
    // how many, 0 when none waits beyond those held, -1 when the peer has shut its sending side
    // (woken with no byte more) or the socket failed.
    ssize_t Peek(char* bytes, size_t size);
    // Takes the first `size` bytes Peek gave (all of a head not yet whole) off the socket and holds
    // them; they stay the first bytes Peek and Take give.
    bool Hold(char* bytes, size_t size);
    // The socket wakes its reader only when more than `waiting` bytes wait (0: on any).
    void WakeAbove(size_t waiting);
    // The head's first `size` bytes, Peek's, taken: those held and the rest off the socket.
    bool Take(char* bytes, size_t size);

private:
    int m_fd;
    size_t m_wakeAbove = 0;
    bool m_armed = false; // the bytes below the mark were peeked, none taken since
    std::string m_held;
};

enum class ERtspHeadAnswer
{
    Library,
    Tunnel, // an HTTP head: RTSP over HTTP, which the server does not serve
    NotImplemented,
    NotImplementedAndClose,
};
// The one decision on a head framed whole. A method the library does not know (its reader drops
// it without a word) is answered 501 by the server; the answer closes the connection unless it has
// proven itself (a pipeline of such heads would draw answers as fast as it is sent) and the head
// names no body and keeps the framing. `proven` counts the answer: it is asked only of a 501.
ERtspHeadAnswer JudgeRtspHead(const char* bytes, const TRtspFrame& frame, const std::function<bool()>& proven);
// The digits of the head's CSeq, or nothing.
std::string RtspRequestCSeq(const std::string& head);
// The 501 answer to such a head, with its CSeq; "Connection: close" when `closing`.
std::string NotImplementedReply(const std::string& head, bool closing);
