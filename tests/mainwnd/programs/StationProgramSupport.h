// What the tests that run the built station share: free loopback ports, and the turn every run
// takes for the station's fixed watchdog heartbeat port.
#pragma once

#include <cstdint>

#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

constexpr int kHeartbeatPort = 50857;

// A loopback port nothing listens on at this moment.
inline int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

inline bool PortIsFree(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// The program tests share the station's fixed heartbeat port: each waits for the other's station.
inline bool WaitForFreePort(int port)
{
    for (int i = 0; i < 600; ++i) {
        if (PortIsFree(port))
            return true;
        usleep(100000);
    }
    return false;
}

// Every station run binds the heartbeat port: runs take turns, whichever test (or checkout on this
// machine) starts them, instead of racing for the port between its check and the bind.
class StationRunLock
{
public:
    StationRunLock() : m_fd(::open("/tmp/halcyonwatch-station-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~StationRunLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StationRunLock(const StationRunLock&) = delete;
    StationRunLock& operator=(const StationRunLock&) = delete;

private:
    int m_fd;
};

