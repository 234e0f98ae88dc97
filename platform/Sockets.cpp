/*
 * Wraps socket calls so that callers see plain results, such as a bool, or 1, 0 and -1 for ready,
 * not yet and failed. Timed waits for a descriptor go through WaitFor, and connecting runs
 * StartConnect, then WaitConnected, with ConnectWithTimeout doing both and switching the blocking
 * mode around them. No state is kept between calls, except the process-wide SIGPIPE setting and a
 * lookup thread that ResolveHostIPv4Within may leave running.
 */
#include "platform/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns the time-out into a fixed end, so interruptions do not stretch it: 500 ms interrupted
// after 200 polls again for about 300. INFINITE becomes poll's -1.
int WaitFor(int fd, short events, DWORD timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int wait = timeoutMs == INFINITE ? -1 : static_cast<int>(std::max<int64_t>(0, left.count()));
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, wait);
        // POLLERR and POLLHUP count as ready, since the caller's next call on the descriptor can
        // then report the trouble; a descriptor that is not open gives -1.
        if (r > 0)
            return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

bool SetTimeout(int fd, int option, DWORD ms)
{
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 us; tv_usec has to stay below one million.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

} // namespace

BOOL SocketsStartup()
{
    std::signal(SIGPIPE, SIG_IGN);
    return TRUE;
}

void SocketsCleanup()
{
}

int CreateTcpSocket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int CreateUdpSocket()
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void ShutdownSocket(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd)
{
    if (fd < 0)
        return;
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

bool SetNonBlocking(int fd, bool nonBlocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

bool SetReuseAddress(int fd)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool SetReusePort(int fd)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

bool SetRecvTimeout(int fd, DWORD ms)
{
    return SetTimeout(fd, SO_RCVTIMEO, ms);
}

bool SetSendTimeout(int fd, DWORD ms)
{
    return SetTimeout(fd, SO_SNDTIMEO, ms);
}

bool SetRecvBufferSize(int fd, int bytes)
{
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

sockaddr_in MakeAddress(uint32_t hostOrderAddress, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrderAddress);
    a.sin_port = htons(port);
    return a;
}

int CreateListener(uint32_t hostOrderAddress, uint16_t port, int backlog, bool sharedPort)
{
    const int fd = CreateTcpSocket();
    if (fd < 0)
        return -1;
    const sockaddr_in a = MakeAddress(hostOrderAddress, port);
    // Both options must be set before bind, which is when the kernel checks the port for
    // conflicts.
    if (!SetReuseAddress(fd) || (sharedPort && !SetReusePort(fd)) || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t GetBoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

int WaitReadable(int fd, DWORD timeoutMs)
{
    return WaitFor(fd, POLLIN, timeoutMs);
}

int WaitWritable(int fd, DWORD timeoutMs)
{
    return WaitFor(fd, POLLOUT, timeoutMs);
}

bool PeerHasHungUp(int fd)
{
    // Only POLLRDHUP has to be asked for; poll reports the other three regardless. It is raised by
    // the peer's half close even while received data is still unread.
    pollfd entry{fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int StartConnect(int fd, const sockaddr_in& address)
{
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 1;
    // An interrupted connect goes on in the background just as with EINPROGRESS, so it too is left
    // to WaitConnected; calling connect again would not restart it.
    return (errno == EINPROGRESS || errno == EINTR) ? 0 : -1;
}

int WaitConnected(int fd, DWORD timeoutMs)
{
    const int r = WaitWritable(fd, timeoutMs);
    if (r <= 0)
        return r;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return -1;
    return 1;
}

bool ConnectWithTimeout(int fd, const sockaddr_in& address, DWORD timeoutMs)
{
    if (!SetNonBlocking(fd, true))
        return false;
    int r = StartConnect(fd, address);
    if (r == 0)
        r = WaitConnected(fd, timeoutMs);
    // The blocking mode is restored whatever r is. After a time-out the attempt may still be under
    // way in the kernel, and the socket stays open for the caller to close.
    return SetNonBlocking(fd, false) && r == 1;
}

ssize_t SendSocket(int fd, const void* data, size_t length)
{
    ssize_t n;
    do
        n = send(fd, data, length, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

bool SendAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = SendSocket(fd, p, length);
        // Bytes sent before a failure are not reported, so after false the caller cannot tell
        // where the stream stopped.
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t RecvSocket(int fd, void* buffer, size_t length)
{
    ssize_t n;
    do
        n = recv(fd, buffer, length, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

bool ResolveHostIPv4(const std::string& host, in_addr* address)
{
    if (host.empty())
        return false;
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // The AF_INET hint makes the sockaddr_in cast below valid; of several addresses the first is
    // taken.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

int ResolveHostIPv4Within(const std::string& host, in_addr* address, DWORD timeoutMs, const std::atomic<bool>& stop)
{
    if (host.empty())
        return 0;
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        return 1;
    // The lookup cannot be interrupted: what it finds goes to a state both sides hold, so the
    // thread may outlive a wait that gave up on it.
    struct TLookup
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool found = false;
        in_addr address{};
    };
    // Shared by the caller and the detached thread; whichever lets go last frees it. The thread
    // captures host by value for the same reason and never writes to the caller's address.
    auto lookup = std::make_shared<TLookup>();
    try {
        std::thread([lookup, host] {
            in_addr found{};
            // Looked up before taking the lock, so the waiting side can keep checking stop and its
            // deadline.
            const bool ok = ResolveHostIPv4(host, &found);
            std::lock_guard<std::mutex> hold(lookup->lock);
            lookup->finished = true;
            lookup->found = ok;
            lookup->address = found;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // A thread that cannot be started is reported like an unknown host.
        return 0;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> hold(lookup->lock);
    // In short steps, so that a stop set meanwhile is seen.
    while (!lookup->finished && !stop.load() && std::chrono::steady_clock::now() < end)
        lookup->done.wait_until(hold, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    // The finished flag decides, not the reason the loop ended: an answer that arrives together
    // with stop or the deadline is still used. With 120 ms the steps end near 50, 100 and 120.
    if (!lookup->finished)
        return -1;
    if (lookup->found)
        *address = lookup->address;
    return lookup->found ? 1 : 0;
}

std::vector<TLocalSubnet> GetLocalIPv4Subnets()
{
    std::vector<TLocalSubnet> subnets;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return subnets;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // ifa_addr is null for an interface without an address, so it is tested before the family
        // is read.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        subnets.push_back({ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr),
                           ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)});
    }
    freeifaddrs(list);
    return subnets;
}

std::vector<in_addr> GetLocalIPv4Addresses(LoopbackAddresses loopback)
{
    std::vector<in_addr> adapters, loopbacks;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return adapters;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (i->ifa_flags & IFF_LOOPBACK)
            loopbacks.push_back(a);
        else
            adapters.push_back(a);
    }
    freeifaddrs(list);
    if (loopback == LoopbackAddresses::Last)
        adapters.insert(adapters.end(), loopbacks.begin(), loopbacks.end());
    return adapters;
}

bool WatchInput(int set, int fd, uint64_t key)
{
    epoll_event watch{};
    // Without EPOLLET the watch is level-triggered: input left unread is reported again at the
    // next wait, with key handed back in data.u64.
    watch.events = EPOLLIN;
    watch.data.u64 = key;
    return epoll_ctl(set, EPOLL_CTL_ADD, fd, &watch) == 0;
}
