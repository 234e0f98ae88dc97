// Loopback ports for tests that start real peers: one free at this moment, and whether a peer
// already listens on one; and loopback source addresses, so that a test can be many clients.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback_ports_detail {
// True when a TCP socket can bind this port on every address (servers under test bind 0.0.0.0).
inline bool Bindable(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// The lowest port the system hands out to outgoing connections and to bind(0).
inline int FirstEphemeralPort()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 32768;
    in >> first;
    return first;
}
} // namespace loopback_ports_detail

// A loopback TCP port nothing listens on at this moment (bound once, then released). It is taken
// below the system's ephemeral range: a port from bind(0) can be handed to another test's outgoing
// connection (hundreds of clients at once) before the program under test binds it, and the
// program then fails to start its server.
inline uint16_t FreeLoopbackPort()
{
    const int first = loopback_ports_detail::FirstEphemeralPort();
    if (first > 12000) {
        std::random_device random;
        std::uniform_int_distribution<int> pick(10000, first - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<uint16_t>(pick(random));
            if (loopback_ports_detail::Bindable(port))
                return port;
        }
    }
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
