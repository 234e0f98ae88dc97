// A connected pair of TCP sockets on 127.0.0.1: the station's end and the peer's end, so that a
// target reads and sends through real sockets as the station does.
#pragma once

#include "platform/Sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

// A peer's end whose small writes go out at once, as a peer on the same host can send them, rather
// than each waiting for the ACK of the one before, which the station's end may hold back 40 ms.
inline void SendPromptly(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Accepts one connection; libFuzzer's own timer interrupts the wait, which is then taken up again.
inline int AcceptThroughTimer(int listener)
{
    int fd;
    do
        fd = accept(listener, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    return fd;
}

struct TLoopbackPair
{
    int station = -1;
    int peer = -1;

    TLoopbackPair()
    {
        static const int listener = CreateListener(INADDR_LOOPBACK, 0, 64);
        if (listener < 0)
            abort();
        peer = CreateTcpSocket();
        if (peer < 0 || !ConnectWithTimeout(peer, MakeAddress(INADDR_LOOPBACK, GetBoundPort(listener)), 1000))
            abort();
        station = AcceptThroughTimer(listener);
        if (station < 0)
            abort();
        SendPromptly(peer);
    }
    ~TLoopbackPair()
    {
        CloseSocket(station);
        CloseSocket(peer);
    }
    TLoopbackPair(const TLoopbackPair&) = delete;
    TLoopbackPair& operator=(const TLoopbackPair&) = delete;

    // Throws away what the station sent, without waiting.
    void DrainPeer() const
    {
        char sink[65536];
        while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    // Bytes that arrived at the station's end and were not read yet.
    int StationUnread() const
    {
        int pending = 0;
        return ioctl(station, FIONREAD, &pending) == 0 ? pending : 0;
    }
};
