// A hard end for everything done on one socket: at the deadline a thread of its own shuts the
// socket down, so whatever call is blocked on it (a TLS handshake or record a peer dribbles one
// byte at a time, a send the peer never reads) returns at once. The owner disarms it before it
// closes the socket, so a descriptor number used again is never touched.
#pragma once

#include "platform/WinTypes.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class CSocketDeadline
{
public:
    CSocketDeadline() = default;
    ~CSocketDeadline() { Disarm(); }
    CSocketDeadline(const CSocketDeadline&) = delete;
    CSocketDeadline& operator=(const CSocketDeadline&) = delete;

    // Shuts fd down `ms` from now unless disarmed first. Arming again disarms the earlier one.
    void Arm(int fd, DWORD ms);
    // Stops the watch and waits for its thread; afterwards the socket is never touched.
    void Disarm();
    // The deadline passed and the socket was shut down.
    bool HasFired();
    // Any thread: the deadline is now, for the socket armed and for every one armed later.
    void FireNow();

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_disarmed = false;
    bool m_fired = false;
    bool m_now = false;
};
