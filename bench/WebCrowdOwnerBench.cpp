// The owner's /video.jpg beside a crowd of idle web connections past the server's 4,096 in all:
// the web server in this process with its login on, the crowd in child processes of this program
// (at most 10,000 connections each, for the descriptor limit), each connection from one of
// `addresses` loopback addresses from 127.2.0.1 on, sending nothing and opened again at once
// whenever the server closes it. Meanwhile the owner, from 127.0.0.1, fetches /video.jpg with his
// password every 250 ms on a fresh connection: per try its connect time (a dropped SYN comes back
// a second later) and its whole time, and the listener's overflows and drops the kernel counted
// (run in a private network namespace for counts of this run alone). A second client, from
// 127.0.0.3, asks /video.jpg with the owner's password as fast as it is answered.
//   unshare -n sh -c 'ip link set lo up; WebCrowdOwnerBench [connections] [addresses] [seconds]'
// BENCH_WEB_LOGIN=0: the same with the web login off.
// Defaults: 6,000 connections, 1,000 addresses, 20 s.
#include "BenchWebServer.h"
#include "core/AppState.h"
#include "core/JpegCodec.h"
#include "core/StationGlobals.h"
#include "platform/Sockets.h"
#include "servers/http/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<BYTE> MakePicture()
{
    constexpr int w = 320, h = 240;
    std::vector<BYTE> y(w * h, 90), u(w * h / 4, 100), v(w * h / 4, 150);
    std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
    out.resize(size_t(JpegCompressYuv420ToMemory(out.data(), y.data(), u.data(), v.data(), w, h, w, w / 2, 85)));
    return out;
}

// The crowd's part in a child: `count` connections, connection i from address `first + i % addresses`
// (host order), each opened again as soon as the server closes it.
int RunCrowd(WORD port, int count, int addresses, uint32_t first)
{
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> slotOf(65536, -1);
    const auto open = [&](int slot) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const int one = 1;
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(first + uint32_t(slot % addresses));
        const sockaddr_in to = MakeAddress(INADDR_LOOPBACK, port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
            || (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            close(fd);
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = uint64_t(slot) << 32 | uint32_t(fd);
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    };
    for (int slot = 0; slot < count; ++slot)
        open(slot);
    epoll_event events[512];
    for (;;) {
        const int ready = epoll_wait(epoll, events, 512, 1000);
        for (int i = 0; i < ready; ++i) {
            const int fd = int(uint32_t(events[i].data.u64));
            const int slot = int(events[i].data.u64 >> 32);
            close(fd);
            open(slot);
        }
        if (getppid() == 1)
            return 0;
    }
}

// The listener's overflows and drops so far (TcpExt of /proc/net/netstat).
std::pair<long, long> ListenCounts()
{
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        long overflows = 0, drops = 0;
        while (n >> name && v >> value) {
            if (name == "ListenOverflows")
                overflows = std::atol(value.c_str());
            if (name == "ListenDrops")
                drops = std::atol(value.c_str());
        }
        return {overflows, drops};
    }
    return {0, 0};
}

struct TTry
{
    double connectS = 0, wholeS = 0;
    bool served = false;
};

TTry Fetch(WORD port, uint32_t source)
{
    static const std::string request = "GET /video.jpg?ch=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Authorization: Basic b3duZXI6cmlnaHQ=\r\n\r\n"; // owner:right
    TTry result;
    const auto start = Clock::now();
    const int fd = CreateTcpSocket();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    const bool connected = ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 30000);
    result.connectS = std::chrono::duration<double>(Clock::now() - start).count();
    if (connected) {
        SetRecvTimeout(fd, 30000);
        SendAll(fd, request.data(), request.size());
        result.served = ReadUntilClosed(fd).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    }
    CloseSocket(fd);
    result.wholeS = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--crowd") == 0)
        return RunCrowd(WORD(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                        uint32_t(std::strtoul(argv[5], nullptr, 10)));
    const int connections = argc > 1 ? std::atoi(argv[1]) : 6000;
    const int addresses = std::max(1, argc > 2 ? std::atoi(argv[2]) : 1000);
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    std::signal(SIGPIPE, SIG_IGN);
    SocketsStartup();
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::strcpy(g_SystemConfig.username[0], "owner");
    std::strcpy(g_SystemConfig.password[0], "right");
    g_SystemConfig.viewchannel[0][0] = 1;
    g_SystemConfig.viewptz[0] = 1;
    // BENCH_WEB_LOGIN=0: the login off, so no taking is given back for a checked password.
    const char* login = std::getenv("BENCH_WEB_LOGIN");
    g_SystemConfig.bWebServerLogin = login != nullptr && std::strcmp(login, "0") == 0 ? 0 : 1;
    CFixedPicture channels(MakePicture(), true);
    CBenchWebServer web(channels);
    const WORD port = web.Port();
    if (port == 0)
        return 1;

    // The crowd, in children of at most 10,000 connections; each child's addresses are its own
    // share of the crowd's, so every address holds its part of the connections.
    std::vector<pid_t> children;
    constexpr int kPerChild = 10000;
    const int parts = (connections + kPerChild - 1) / kPerChild;
    for (int part = 0; part < parts; ++part) {
        const int count = std::min(kPerChild, connections - part * kPerChild);
        const int own = std::max(1, addresses / parts);
        const std::string self = "/proc/self/exe", portText = std::to_string(port), countText = std::to_string(count),
                          addressText = std::to_string(own),
                          firstText = std::to_string(0x7F020001u + uint32_t(part * own));
        const char* args[] = {argv[0], "--crowd", portText.c_str(), countText.c_str(), addressText.c_str(),
                              firstText.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(args), environ) == 0)
            children.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto places = GetWebConnectionPlaces();
    const auto before = ListenCounts();
    const uint64_t evictedBefore = places->Evicted(), refusedBefore = places->Refused();

    std::atomic<bool> go{true};
    std::atomic<long> fastServed{0}, fastFailed{0};
    std::thread fast([&] {
        while (go.load())
            (Fetch(port, 0x7F000003u).served ? fastServed : fastFailed)++;
    });
    std::vector<TTry> tries;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int held = 0;
    while (Clock::now() < end) {
        const auto next = Clock::now() + std::chrono::milliseconds(250);
        tries.push_back(Fetch(port, INADDR_LOOPBACK));
        held = std::max(held, places->Held());
        std::this_thread::sleep_until(next);
    }
    go.store(false);
    fast.join();
    const auto after = ListenCounts();

    int served = 0, late = 0, slowConnects = 0;
    double worst = 0, worstConnect = 0;
    for (const TTry& t : tries) {
        served += t.served ? 1 : 0;
        late += t.wholeS > 1.0 ? 1 : 0;
        slowConnects += t.connectS > 0.9 ? 1 : 0;
        worst = std::max(worst, t.wholeS);
        worstConnect = std::max(worstConnect, t.connectS);
    }
    std::printf("crowd %d idle connections from %d addresses; the server held up to %d\n", connections, addresses,
                held);
    std::printf("owner: %d/%zu served, %d over 1 s, worst %.3f s; connects over 0.9 s: %d, worst connect %.3f s\n",
                served, tries.size(), late, worst, slowConnects, worstConnect);
    std::printf("as fast as answered: %ld served, %ld failed (%.0f/s)\n", fastServed.load(), fastFailed.load(),
                double(fastServed.load()) / seconds);
    std::printf("listener: %ld overflows, %ld drops; places: %llu taken, %llu refused\n", after.first - before.first,
                after.second - before.second, static_cast<unsigned long long>(places->Evicted() - evictedBefore),
                static_cast<unsigned long long>(places->Refused() - refusedBefore));
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
