// A connected pair of TCP sockets on 127.0.0.1: the station's end and the peer's end, so that a
// target reads and sends through real sockets as the station does.
#pragma once

#include "platform/Sockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// Accepts the connection of a client this process runs, waiting as long as that client may still
// connect: -1 once `clientDone` is set with no connection waiting. Like every wait of the targets
// it has no time limit of its own (libFuzzer's -timeout ends an input that hangs), so a loaded
// machine that is only slow fails nothing.
inline int AcceptUnlessDone(int listener, const std::atomic<bool>& clientDone)
{
    for (;;) {
        const bool done = clientDone.load();
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, done ? 0 : 10) > 0)
            return AcceptThroughTimer(listener);
        if (done)
            return -1;
    }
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
        if (peer < 0 || !ConnectWithTimeout(peer, MakeAddress(INADDR_LOOPBACK, GetBoundPort(listener)), INFINITE))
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

// The station's end of a loopback connection that the station's own code (a server's accept, a
// receive thread's connect) holds in this process, found from the target's end, so that the
// target can see when the station has read what it was sent.
class CStationEnd
{
public:
    explicit CStationEnd(int targetEnd)
    {
        socklen_t n = sizeof m_targetAddress;
        getsockname(targetEnd, reinterpret_cast<sockaddr*>(&m_targetAddress), &n);
        n = sizeof m_stationAddress;
        getpeername(targetEnd, reinterpret_cast<sockaddr*>(&m_stationAddress), &n);
    }

    // Waits until the station holds its end (an input whose station never takes it hangs, and
    // libFuzzer's -timeout reports it).
    bool Find()
    {
        for (;;) {
            if (DIR* fds = opendir("/proc/self/fd")) {
                while (dirent* entry = readdir(fds)) {
                    const int fd = std::atoi(entry->d_name);
                    if (fd > 2 && IsOurs(fd)) {
                        m_fd = fd;
                        break;
                    }
                }
                closedir(fds);
            }
            if (m_fd >= 0)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // Waits until the station has read all that came, or has closed its end (false then). A
    // station that stops reading a connection it keeps hangs the input: libFuzzer's -timeout.
    bool AwaitRead() const
    {
        for (int turn = 0; IsOpen(); ++turn) {
            int pending = 0;
            if (ioctl(m_fd, FIONREAD, &pending) == 0 && pending == 0)
                return true;
            if (turn < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return false;
    }

    // As AwaitRead, for a station that may leave bytes on the socket until more arrive (an
    // unfinished head): it looks `turns` times at most.
    void AwaitSomeRead(int turns) const
    {
        for (int turn = 0; turn < turns && IsOpen(); ++turn) {
            int pending = 0;
            if (ioctl(m_fd, FIONREAD, &pending) == 0 && pending == 0)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    // Whether the station still holds its end (a descriptor number is reused once it is closed).
    bool IsOpen() const { return m_fd >= 0 && IsOurs(m_fd); }

private:
    // The station's end has the target's addresses the other way round.
    bool IsOurs(int fd) const
    {
        sockaddr_in local{}, peer{};
        socklen_t n = sizeof local, m = sizeof peer;
        return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) == 0
            && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) == 0 && local.sin_family == AF_INET
            && local.sin_port == m_stationAddress.sin_port && peer.sin_port == m_targetAddress.sin_port
            && local.sin_addr.s_addr == m_stationAddress.sin_addr.s_addr
            && peer.sin_addr.s_addr == m_targetAddress.sin_addr.s_addr;
    }

    sockaddr_in m_targetAddress{};
    sockaddr_in m_stationAddress{};
    int m_fd = -1;
};
