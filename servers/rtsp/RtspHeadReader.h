// A connection's next request head, read as the library's reader will take it: by the gate for a
// first head (taken off the socket once whole and handed over) and by the head hold for the later
// ones (left for the library). Both look at the waiting bytes without taking them and set the
// socket to wake them only when more arrive, so a head in pieces is judged once whole and a peer
// that shuts its sending side mid-head reads as ended, not as a socket that never stops waking.
// Requests whose method the library does not know are answered 501 by the server itself: the
// library's reader drops them without a word (RFC 2326 10.x).
#pragma once

#include "servers/rtsp/RtspFraming.h"

#include <sys/types.h>

#include <functional>
#include <string>

class CRtspHeadReader
{
public:
    explicit CRtspHeadReader(int fd = -1) : m_fd(fd) {}

    enum class EPeek
    {
        Nothing, // no byte waits
        Ended,   // the peer shut its sending side (a wake with no byte more than before), or the socket failed
        Bytes,
    };
    // Up to `size` waiting bytes into `bytes`, left on the socket.
    EPeek Peek(char* bytes, size_t size, size_t* n);
    // The socket wakes its reader only when more than `waiting` bytes wait (0: on any).
    void WakeAbove(size_t waiting);
    // Takes `size` bytes off the socket; false when they were not all there.
    bool Take(char* bytes, size_t size);

private:
    int m_fd;
    size_t m_wakeAbove = 0; // the socket's low-water mark, less one
    bool m_armed = false;   // the bytes below it were peeked and none taken since
};

// What the server makes of a head framed whole.
enum class ERtspHeadAnswer
{
    Library,        // the library's to read and answer
    Tunnel,         // an HTTP head: an RTSP-over-HTTP tunnel, which the server does not serve
    NotImplemented, // answered 501 here, the connection read on
    NotImplementedAndClose,
};
// The one 501 decision: a head of a method the library does not know is answered 501; the
// connection ends with that answer when it has not proven itself (a pipeline of such heads would
// otherwise draw answers as fast as it is sent), or when the head names a body or the reader would
// read past its end (the framing after it is not known). `proven` counts the answer, so it is
// asked only of a head answered here.
ERtspHeadAnswer JudgeRtspHead(const char* bytes, const TRtspFrame& frame, const std::function<bool()>& proven);
// The digits of the head's CSeq, or nothing.
std::string RtspRequestCSeq(const std::string& head);
// The 501 answer to such a head, with its CSeq; "Connection: close" when `closing`.
std::string NotImplementedReply(const std::string& head, bool closing);
