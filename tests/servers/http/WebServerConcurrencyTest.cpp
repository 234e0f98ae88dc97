// Many clients against the one listen thread while the channels' pictures change under it.
#include "WebServerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>

using namespace webtest;

namespace {

// Everything the server reads is set before it starts: the clients' sockets are the only link
// between the test's threads and the server's afterwards.
class WebServerConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetClock(&m_clock);
        SetWebChannels(&m_channels);
        g_Running.store(1);
        g_ChannelCount = 4;
        g_LanguageIndex = 1;
        SetUpAccounts();
        ASSERT_EQ(StartWebServer(0), 1);
        for (int i = 0; i < 500 && GetWebServerPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(GetWebServerPort(), 0);
    }
    void TearDown() override
    {
        g_Running.store(0);
        StopWebServer();
        g_Running.store(1);
        SetWebChannels(nullptr);
        SetClock(nullptr);
    }

    FixedClock m_clock;
    TestWebChannels m_channels;
};

} // namespace

TEST_F(WebServerConcurrency, ThousandRequestsWhilePicturesRefreshThenStop)
{
    std::vector<Bytes> pictures;
    std::vector<std::string> texts;
    for (int phase = 0; phase < 8; ++phase) {
        pictures.push_back(MakeJpeg(320, 240, phase));
        texts.emplace_back(pictures.back().begin(), pictures.back().end());
    }
    for (DWORD ch = 0; ch < 4; ++ch)
        m_channels.SetPicture(ch, pictures[ch]);

    std::atomic<bool> refreshing{true};
    std::thread refresher([&] {
        for (size_t i = 0; refreshing.load(); ++i) {
            m_channels.SetPicture(static_cast<DWORD>(i % 4), pictures[i % pictures.size()]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    constexpr int kClients = 4;
    constexpr int kRequestsEach = 250;
    const WORD port = GetWebServerPort();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kRequestsEach; ++i) {
                const std::string path = "/video.jpg?ch=" + std::to_string((c + i) % 4 + 1);
                const std::string reply = RawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                const size_t end = reply.find("\r\n\r\n");
                if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || end == std::string::npos)
                    continue;
                const std::string body = reply.substr(end + 4);
                if (std::find(texts.begin(), texts.end(), body) != texts.end())
                    ++good;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    refreshing.store(false);
    refresher.join();
    EXPECT_EQ(good.load(), kClients * kRequestsEach);
    EXPECT_GE(m_channels.Asked(), kClients * kRequestsEach);
}

namespace {

// A loopback connection opened without waiting for the server to take it; -1 when none could be.
int OpenIdle(WORD port)
{
    const int fd = CreateTcpSocket();
    if (fd < 0)
        return -1;
    SetNonBlocking(fd, true);
    if (StartConnect(fd, MakeAddress(INADDR_LOOPBACK, port)) < 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(WebServerConcurrency, AGoodClientIsAnsweredWhileSlowAndIdleClientsHoldTheirConnections)
{
    constexpr int kIdle = 2000;
    constexpr int kSlow = 200;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = 2 * (kIdle + kSlow) + 512; // both ends of every connection are ours
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < wanted)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
    m_channels.SetPicture(0, MakeJpeg(320, 240, 1));
    const WORD port = GetWebServerPort();

    // Slow clients send a byte at a time; idle ones nothing. Both kinds keep coming for 3 s, so
    // the server holds thousands of both (each only up to its own 2 s limit) all the while.
    std::vector<int> sockets;
    std::atomic<bool> running{true};
    std::mutex socketsLock;
    std::thread crowd([&] {
        const std::string head = "GET /menu.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        std::vector<std::pair<int, size_t>> slow;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int opened = 0;
        while (running.load() && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 200 && opened < kIdle + kSlow; ++i, ++opened) {
                const int fd = OpenIdle(port);
                if (fd < 0)
                    continue;
                std::lock_guard lock(socketsLock);
                sockets.push_back(fd);
                if (opened % ((kIdle + kSlow) / kSlow) == 0)
                    slow.push_back({fd, 0});
            }
            for (auto& [fd, sent] : slow)
                if (sent < head.size() && send(fd, head.data() + sent, 1, MSG_NOSIGNAL) == 1)
                    ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<double> seconds;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const ToolResult r = RunTool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                                      "http://127.0.0.1:" + std::to_string(port) + "/video.jpg"});
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(r.out, "200");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    running.store(false);
    crowd.join();
    {
        std::lock_guard lock(socketsLock);
        EXPECT_GE(sockets.size(), static_cast<size_t>(kIdle + kSlow));
    }
    for (double s : seconds)
        EXPECT_LT(s, 1.0) << "a good client waited behind the crowd";

    // The crowd's connections end on their own: the idle ones silently, the slow ones with 408.
    int timedOut = 0;
    std::vector<pollfd> open;
    for (int fd : sockets)
        open.push_back({fd, POLLIN, 0});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!open.empty() && std::chrono::steady_clock::now() < until) {
        if (poll(open.data(), open.size(), 500) <= 0)
            continue;
        for (pollfd& p : open) {
            if (p.revents == 0)
                continue;
            char buffer[512];
            const ssize_t n = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 && std::string(buffer, static_cast<size_t>(n)).rfind("HTTP/1.1 408", 0) == 0)
                ++timedOut;
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                CloseSocket(p.fd);
                p.fd = -1;
            }
        }
        open.erase(std::remove_if(open.begin(), open.end(), [](const pollfd& p) { return p.fd < 0; }), open.end());
    }
    EXPECT_TRUE(open.empty()) << open.size() << " connections still open";
    for (const pollfd& p : open)
        CloseSocket(p.fd);
    EXPECT_GE(timedOut, kSlow / 2);
}
