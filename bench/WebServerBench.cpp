// Snapshot requests per second on loopback: our web server's "/video.jpg" beside nginx serving the
// same JPEG as a file, with 1 and 8 clients, in one run; then ours again while 200 idle web
// connections stand open, and while 2,000 idle web and 2,000 idle RTSP connections from many
// addresses do (each server keeps what its limits let it keep; the rest are refused at once and
// tried again). Each request is a fresh connection (the station serves one request per
// connection), read until the server closes it.
//   WebServerBench [seconds per measurement, default 3]
// BENCH_WEB_WORKER=1: the channel has no picture encoded already, so every request is a worker's.
#include "BenchRtspServer.h"
#include "BenchWebServer.h"
#include "core/AppState.h"
#include "core/JpegCodec.h"
#include "core/StationGlobals.h"
#include "platform/Sockets.h"
#include "servers/http/HttpServer.h"
#include "servers/http/WebChannels.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<BYTE> MakePicture()
{
    constexpr int w = 640, h = 480;
    std::vector<BYTE> y(w * h), u(w * h / 4), v(w * h / 4);
    for (int i = 0; i < w * h; ++i)
        y[static_cast<size_t>(i)] = static_cast<BYTE>((i % w) ^ (i / w));
    std::memset(u.data(), 100, u.size());
    std::memset(v.data(), 150, v.size());
    std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
    out.resize(static_cast<size_t>(JpegCompressYuv420ToMemory(out.data(), y.data(), u.data(), v.data(), w, h, w, w / 2, 85)));
    return out;
}

// One request on a fresh connection; true when a body of `expected` bytes came back.
bool FetchOnce(WORD port, const std::string& request, size_t expected)
{
    const int fd = CreateTcpSocket();
    if (fd < 0 || !ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000)) {
        CloseSocket(fd);
        return false;
    }
    SetRecvTimeout(fd, 5000);
    SendAll(fd, request.data(), request.size());
    const std::string reply = ReadUntilClosed(fd);
    CloseSocket(fd);
    const size_t end = reply.find("\r\n\r\n");
    return end != std::string::npos && reply.size() - end - 4 == expected;
}

double RequestsPerSecond(WORD port, const std::string& path, size_t expected, int clients, double seconds)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::atomic<bool> go{true};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            while (go.load())
                (FetchOnce(port, request, expected) ? done : failed)++;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    go.store(false);
    for (std::thread& t : threads)
        t.join();
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed.load() > 0)
        std::printf("  (%ld failed requests on port %u)\n", failed.load(), port);
    return static_cast<double>(done.load()) / spent;
}

// Holds `count` connections open that send nothing, `perAddress` from each loopback address from
// 127.2.0.1 on (all of 127.0.0.0/8 is loopback); each one the server drops is replaced, at most 200
// a pass, so that as many stand open as the server lets stand, for as long as the object lives.
class CIdleCrowd
{
public:
    CIdleCrowd(WORD port, int count, int perAddress = 0)
        : m_port(port), m_count(count), m_perAddress(perAddress), m_thread([this] { Run(); })
    {
    }
    ~CIdleCrowd()
    {
        m_go.store(false);
        m_thread.join();
    }
    CIdleCrowd(const CIdleCrowd&) = delete;
    CIdleCrowd& operator=(const CIdleCrowd&) = delete;

private:
    void Run()
    {
        std::vector<pollfd> fds;
        int opened = 0;
        while (m_go.load()) {
            for (int added = 0; static_cast<int>(fds.size()) < m_count && added < 200; ++added, ++opened) {
                const int fd = CreateTcpSocket();
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(0x7F020001u + uint32_t(m_perAddress > 0 ? opened % m_count / m_perAddress : 0));
                if (fd < 0 || (m_perAddress > 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                    || !ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, m_port), 5000)) {
                    CloseSocket(fd);
                    break;
                }
                fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (pollfd& p : fds)
                if (p.revents != 0) {
                    CloseSocket(p.fd);
                    p.fd = -1;
                }
            fds.erase(std::remove_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd < 0; }), fds.end());
        }
        for (const pollfd& p : fds)
            CloseSocket(p.fd);
    }

    WORD m_port;
    int m_count;
    int m_perAddress;
    std::atomic<bool> m_go{true};
    std::thread m_thread;
};

WORD FreePort()
{
    const int fd = CreateListener(INADDR_LOOPBACK, 0, 1);
    const WORD port = GetBoundPort(fd);
    CloseSocket(fd);
    return port;
}

// nginx serving the picture from a private folder; its pid or -1.
pid_t StartNginx(const fs::path& folder, WORD port, const std::vector<BYTE>& jpeg)
{
    fs::create_directories(folder / "www");
    fs::create_directories(folder / "logs");
    std::ofstream(folder / "www" / "video.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    std::ofstream(folder / "nginx.conf")
        << "worker_processes 1;\nerror_log " << (folder / "logs" / "error.log").string() << ";\npid "
        << (folder / "nginx.pid").string() << ";\nevents { worker_connections 256; }\nhttp {\n access_log off;\n"
        << " server {\n  listen 127.0.0.1:" << port << ";\n  root " << (folder / "www").string()
        << ";\n  keepalive_timeout 0;\n }\n client_body_temp_path " << (folder / "tmp").string() << ";\n proxy_temp_path "
        << (folder / "tmp").string() << ";\n fastcgi_temp_path " << (folder / "tmp").string() << ";\n}\n";
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    fs::permissions(folder / "www" / "video.jpg", fs::perms::others_read, fs::perm_options::add);
    const std::string conf = (folder / "nginx.conf").string(), prefix = folder.string() + "/";
    const char* argv[] = {"nginx", "-c", conf.c_str(), "-p", prefix.c_str(), "-g", "daemon off;", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    for (int i = 0; i < 100; ++i) {
        const int fd = CreateTcpSocket();
        const bool up = ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 200);
        CloseSocket(fd);
        if (up)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    SocketsStartup();
    const std::vector<BYTE> jpeg = MakePicture();
    // BENCH_WEB_WORKER=1: every picture through a worker, as the server answered before the listen
    // thread answered pictures encoded already.
    const char* worker = std::getenv("BENCH_WEB_WORKER");
    CFixedPicture channels(jpeg, worker == nullptr || std::strcmp(worker, "1") != 0);
    CBenchWebServer web(channels);
    const WORD ours = web.Port();
    if (ours == 0)
        return 1;

    char pattern[] = "/tmp/hw-web-bench.XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const WORD nginxPort = FreePort();
    const pid_t nginx = StartNginx(folder, nginxPort, jpeg);

    std::printf("Snapshot of %zu bytes, fresh connection per request, %.1f s per figure\n", jpeg.size(), seconds);
    std::printf("%-8s %14s %14s %8s\n", "clients", "ours req/s", "nginx req/s", "ratio");
    for (int clients : {1, 8}) {
        const double a = RequestsPerSecond(ours, "/video.jpg?ch=1", jpeg.size(), clients, seconds);
        const double b = nginx > 0 ? RequestsPerSecond(nginxPort, "/video.jpg", jpeg.size(), clients, seconds) : 0;
        std::printf("%-8d %14.0f %14.0f %8.2f\n", clients, a, b, b > 0 ? a / b : 0.0);
    }

    // The same requests while idle connections stand open: 200 on our web server, then 2,000 on it
    // and 2,000 on the RTSP server, 40 from each address.
    auto rtsp = std::make_unique<CBenchRtspServer>(1);
    const WORD rtspPort = rtsp->Port();
    std::printf("\n%-8s %14s %14s %8s %18s %8s\n", "clients", "no idle req/s", "200 idle req/s", "ratio",
                "2000+2000 req/s", "ratio");
    for (int clients : {1, 8}) {
        const double quiet = RequestsPerSecond(ours, "/video.jpg?ch=1", jpeg.size(), clients, seconds);
        double crowded = 0, thousands = 0;
        {
            CIdleCrowd crowd(ours, 200, 40);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            crowded = RequestsPerSecond(ours, "/video.jpg?ch=1", jpeg.size(), clients, seconds);
        }
        {
            CIdleCrowd web(ours, 2000, 40);
            CIdleCrowd rtspCrowd(rtspPort, 2000, 40);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            thousands = RequestsPerSecond(ours, "/video.jpg?ch=1", jpeg.size(), clients, seconds);
        }
        std::printf("%-8d %14.0f %14.0f %8.2f %18.0f %8.2f\n", clients, quiet, crowded,
                    quiet > 0 ? crowded / quiet : 0.0, thousands, quiet > 0 ? thousands / quiet : 0.0);
    }
    rtsp.reset();
    if (nginx > 0) {
        kill(nginx, SIGQUIT);
        waitpid(nginx, nullptr, 0);
    } else {
        std::printf("nginx could not be started: no peer figures\n");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
