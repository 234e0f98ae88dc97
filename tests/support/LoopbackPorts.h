// Loopback ports for tests that start real peers: one free at this moment, and whether a peer
// already listens on one; and loopback source addresses, so that a test can be many clients.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback TCP port nothing listens on at this moment (bound once, then released).
inline uint16_t FreeLoopbackPort()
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

// A socket listening on 127.0.0.1 at a port the system picks, with this backlog; the port in *port.
inline int ListenOnLoopback(int backlog, uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, backlog);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// True once a socket listens on 127.0.0.1:port, read from the kernel's table: a probe connection
// would take the place of a one-client peer's only client.
inline bool IsLoopbackListening(uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(in, line);)
        if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

// The n-th of many loopback addresses (127.1.0.1 on; all of 127.0.0.0/8 is loopback), in host
// order: clients of many addresses for the servers' per-address limits.
inline uint32_t LoopbackClientAddress(int n)
{
    return 0x7F010001u + static_cast<uint32_t>(n);
}

// Binds an unconnected TCP socket to a loopback source address (host order); false when it cannot.
inline bool BindLoopbackSource(int fd, uint32_t address)
{
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    return bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
}
