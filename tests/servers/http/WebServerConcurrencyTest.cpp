// Many clients against the one listen thread while the channels' pictures change under it.
#include "WebServerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <netinet/tcp.h>

#include "support/DescriptorFamine.h"
#include "support/LoopbackPorts.h"

using namespace webtest;

namespace {

// The server's clock stands still until a test moves it: its time limits then tell nothing of how
// long a loaded machine takes.
class CStillClock : public FixedClock
{
public:
    DWORD TickCount() override { return tick.load(); }
    std::atomic<DWORD> tick{0xFFFFF000}; // close to the wrap
};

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

    CStillClock m_clock;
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

// A loopback connection from `source` (host order) opened without waiting for the server to take
// it; -1 when none could be.
int OpenIdle(WORD port, uint32_t source = INADDR_LOOPBACK)
{
    const int fd = CreateTcpSocket();
    if (fd < 0)
        return -1;
    SetNonBlocking(fd, true);
    if ((source != INADDR_LOOPBACK && !BindLoopbackSource(fd, source))
        || StartConnect(fd, MakeAddress(INADDR_LOOPBACK, port)) < 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

// Raises the descriptor limit to `wanted`; false when the system does not allow that many.
bool RaiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= wanted;
}

// The sockets the server has closed (its end read as EOF or reset) or answered, of `fds`.
int CountAnswered(const std::vector<int>& fds)
{
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    poll(polled.data(), polled.size(), 0);
    return static_cast<int>(std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; }));
}

} // namespace

// Thousands of idle and slow clients from many addresses, held by the server for as long as its
// clock allows: a good client is answered while every one of them is still held (which a server
// serving them in turn could not do, as none of them ends before its time limit), and once the
// limit has passed the idle ones are closed silently and the slow ones answered 408.
TEST_F(WebServerConcurrency, AGoodClientIsAnsweredWhileSlowAndIdleClientsHoldTheirConnections)
{
    constexpr int kIdle = 2000;
    constexpr int kSlow = 200;
    constexpr int kPerAddress = 40; // under the server's limit for one address
    if (!RaiseDescriptorLimit(2 * (kIdle + kSlow) + 512)) // both ends of every connection are ours
        GTEST_SKIP() << "descriptor limit";
    m_channels.SetPicture(0, MakeJpeg(320, 240, 1));
    const WORD port = GetWebServerPort();

    std::vector<int> idle, slow;
    for (int i = 0; i < kIdle + kSlow; ++i) {
        const int fd = OpenIdle(port, LoopbackClientAddress(i / kPerAddress));
        ASSERT_GE(fd, 0) << i;
        (i % ((kIdle + kSlow) / kSlow) == 0 ? slow : idle).push_back(fd);
    }
    // The slow ones send the start of a head, a byte at a time.
    const std::string head = "GET /menu.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (size_t sent = 0; sent < 8; ++sent) {
        for (int fd : slow) {
            WaitWritable(fd, 5000);
            send(fd, head.data() + sent, 1, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<int> crowd = idle;
    crowd.insert(crowd.end(), slow.begin(), slow.end());

    for (int i = 0; i < 3; ++i) {
        const ToolResult r = RunTool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                                      "http://127.0.0.1:" + std::to_string(port) + "/video.jpg"});
        EXPECT_EQ(r.out, "200") << "a good client waited behind the crowd";
    }
    EXPECT_EQ(CountAnswered(crowd), 0) << "the crowd was let go before the good client was served";

    // Past the time limit: every crowd connection ends on its own.
    m_clock.tick += 2000;
    int timedOut = 0;
    std::vector<pollfd> open;
    for (int fd : crowd)
        open.push_back({fd, POLLIN, 0});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    EXPECT_EQ(timedOut, kSlow);
}

// A picture encoded already is answered by the listen thread itself: while every worker waits for
// a channel whose picture is being encoded, another channel's picture goes out at once, whole.
TEST_F(WebServerConcurrency, AnEncodedPictureIsServedWhileEveryWorkerWaitsForAChannel)
{
    constexpr int kWorkers = 8;
    const Bytes ready = PaddedJpeg(MakeJpeg(320, 240, 1), 3000000); // more than a socket takes at once
    const Bytes later = MakeJpeg(320, 240, 2);
    m_channels.SetPicture(0, ready);
    m_channels.SetPicture(1, later);
    m_channels.HoldEncoding(1);
    const WORD port = GetWebServerPort();
    const auto get = [port](int channel, int timeoutMs) {
        return RawExchange(port, "GET /video.jpg?ch=" + std::to_string(channel) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                           timeoutMs);
    };
    std::vector<std::string> waited(kWorkers);
    std::vector<std::thread> clients;
    for (int i = 0; i < kWorkers; ++i)
        clients.emplace_back([&, i] { waited[size_t(i)] = get(2, 60000); });
    for (int i = 0; i < 2000 && m_channels.Waiting() < kWorkers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int busy = m_channels.Waiting();
    const std::string served = busy == kWorkers ? get(1, 20000) : "";
    m_channels.Encoded(1);
    for (std::thread& client : clients)
        client.join();
    ASSERT_EQ(busy, kWorkers) << "every worker waits for channel 2";
    ASSERT_EQ(served.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served.substr(0, 200);
    EXPECT_NE(served.find("Content-Length: " + std::to_string(ready.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(served.size() > ready.size() && served.compare(served.size() - ready.size(), ready.size(),
                                                               std::string(ready.begin(), ready.end())) == 0)
        << "the picture came whole";
    for (const std::string& reply : waited)
        EXPECT_TRUE(reply.size() > later.size() && reply.compare(reply.size() - later.size(), later.size(),
                                                                 std::string(later.begin(), later.end())) == 0);
}

// One address holds at most its share of the server's connections: each past it takes the place
// of the address's oldest, and every other address is served meanwhile.
TEST_F(WebServerConcurrency, OneAddressHoldsAtMostItsShare)
{
    constexpr int kTried = 3 * kWebConnectionsPerAddress;
    if (!RaiseDescriptorLimit(2 * kTried + 512))
        GTEST_SKIP() << "descriptor limit";
    m_channels.SetPicture(0, MakeJpeg(320, 240, 1));
    const WORD port = GetWebServerPort();
    const uint32_t crowded = LoopbackClientAddress(7);
    std::vector<int> crowd;
    for (int i = 0; i < kTried; ++i)
        crowd.push_back(OpenIdle(port, crowded));
    // The server's answers to all of them: as many as are past the share are closed without a word.
    int closed = 0;
    for (int round = 0; round < 600 && closed < kTried - kWebConnectionsPerAddress; ++round) {
        closed = CountAnswered(crowd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(closed, kTried - kWebConnectionsPerAddress);
    const ToolResult other = RunTool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                                      "--interface", "127.1.0.100", "http://127.0.0.1:" + std::to_string(port) + "/video.jpg"});
    EXPECT_EQ(other.out, "200");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(CountAnswered(crowd), closed) << "the held ones stay held";
    for (int fd : crowd)
        CloseSocket(fd);
}

// What the listen thread answers connections that have proven nothing keeps a pace per address: a
// stranger closed after each answer and reconnecting at once draws its address's share at once,
// then nothing (the server's clock stands still: no answer comes due), whether it is a 401 or the
// refusal of a bad head; another address is answered, and a checked login gives its address one
// answer back.
TEST_F(WebServerConcurrency, AStrangerReconnectingAfterEachAnswerIsAnsweredAtItsAddressPace)
{
    m_channels.SetPicture(0, MakeJpeg(320, 240, 1));
    g_SystemConfig.bWebServerLogin = 1;
    const std::string noLogin = "GET /video.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto status = [](const std::string& reply) { return reply.substr(0, reply.find('\r')); };
    struct TCase
    {
        const char* name;
        std::string ask;
        const char* answer;
        int address;
        int other;
    };
    const std::vector<TCase> cases = {
        {"no login", noLogin, "HTTP/1.1 401 Unauthorized", 50, 51},
        {"a bad head", "GET /video.jpg HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 52, 53},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < kWebConnectionsPerAddress; ++i)
            ASSERT_EQ(status(RawExchange(GetWebServerPort(), c.ask, 15000, LoopbackClientAddress(c.address))), c.answer)
                << i;
        EXPECT_EQ(RawExchange(GetWebServerPort(), c.ask, 1000, LoopbackClientAddress(c.address)), "")
            << "answered past its address's pace";
        EXPECT_EQ(status(RawExchange(GetWebServerPort(), c.ask, 15000, LoopbackClientAddress(c.other))), c.answer);
    }

    const uint32_t shared = LoopbackClientAddress(54);
    for (int i = 1; i < kWebConnectionsPerAddress; ++i)
        ASSERT_EQ(status(RawExchange(GetWebServerPort(), noLogin, 15000, shared)), "HTTP/1.1 401 Unauthorized") << i;
    const std::string login = "GET /video.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Authorization: Basic dmlld2VyOnNlZW4=\r\n\r\n"; // viewer:seen
    EXPECT_EQ(status(RawExchange(GetWebServerPort(), login, 15000, shared)), "HTTP/1.1 200 OK");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(status(RawExchange(GetWebServerPort(), noLogin, 15000, shared)), "HTTP/1.1 401 Unauthorized")
            << i << ": the viewer's login gave one back";
    g_SystemConfig.bWebServerLogin = 0;
}

namespace {

// The server with small bounds, so that a test can tell each from its neighbours.
class WebServerBounds : public WebServerConcurrency
{
protected:
    static constexpr int kPerAddress = 4;
    static constexpr int kTotal = 12;
    void SetUp() override
    {
        SetWebConnectionLimits(kPerAddress, kTotal);
        WebServerConcurrency::SetUp();
        m_places = GetWebConnectionPlaces();
        ASSERT_NE(m_places, nullptr);
    }
    void TearDown() override
    {
        for (int fd : m_open)
            CloseSocket(fd);
        m_places.reset();
        WebServerConcurrency::TearDown();
        SetWebConnectionLimits(0, 0);
    }
    // An idle connection from `source`, once the server holds it (so the server's order of
    // arrival is the test's).
    int Hold(uint32_t source)
    {
        const int before = m_places->Held() + int(m_places->Evicted());
        const int fd = OpenIdle(GetWebServerPort(), source);
        m_open.push_back(fd);
        for (int i = 0; i < 1000 && m_places->Held() + int(m_places->Evicted()) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fd;
    }
    static bool Closed(int fd) { return CountAnswered({fd}) == 1; }
    std::vector<int> Closed(const std::vector<int>& fds)
    {
        std::vector<int> closed;
        for (size_t i = 0; i < fds.size(); ++i)
            if (Closed(fds[i]))
                closed.push_back(int(i));
        return closed;
    }
    std::shared_ptr<CAddressPlaces> m_places;
    std::vector<int> m_open;
};

} // namespace

// The bound in total, at N - 1, N and N + 1, one connection of each address: the server holds N,
// and the next makes room by closing the oldest of the addresses holding more than its own.
TEST_F(WebServerBounds, TheTotalIsToldFromItsNeighbours)
{
    std::vector<int> held;
    for (int i = 0; i < kTotal - 1; ++i)
        held.push_back(Hold(LoopbackClientAddress(i)));
    EXPECT_EQ(m_places->Held(), kTotal - 1);
    held.push_back(Hold(LoopbackClientAddress(kTotal - 1)));
    EXPECT_EQ(m_places->Held(), kTotal);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Closed(held), std::vector<int>{});
    const int newcomer = Hold(LoopbackClientAddress(kTotal));
    for (int i = 0; i < 200 && !Closed(held[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Closed(held), std::vector<int>{0});
    EXPECT_FALSE(Closed(newcomer));
    EXPECT_EQ(m_places->Held(), kTotal);
}

// The bound of one address, at N - 1, N and N + 1: the address's own oldest connection makes room
// for its newcomer, and no other address loses one.
TEST_F(WebServerBounds, AnAddressAtItsBoundGivesUpItsOwnOldest)
{
    const uint32_t crowded = LoopbackClientAddress(20);
    const int other = Hold(LoopbackClientAddress(21));
    std::vector<int> own;
    for (int i = 0; i < kPerAddress; ++i)
        own.push_back(Hold(crowded));
    EXPECT_EQ(m_places->HeldBy("127.1.0.21"), kPerAddress);
    EXPECT_EQ(Closed(own), std::vector<int>{});
    own.push_back(Hold(crowded));
    for (int i = 0; i < 200 && !Closed(own[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Closed(own), std::vector<int>{0});
    EXPECT_FALSE(Closed(other));
    EXPECT_EQ(m_places->HeldBy("127.1.0.21"), kPerAddress);
}

// Strangers from four addresses fill every place and open a new connection for each one closed,
// at once or after a pause; the owner gets every picture from a fifth address while they storm,
// and from a stranger's own address, at once or on a retry a second later, while they reconnect
// slower than an address's ration of takings refills (a stranger who shares the owner's address
// and takes its places faster keeps the owner out: README).
TEST_F(WebServerBounds, StrangersFillingEveryPlaceLeaveTheOwnerServed)
{
    m_channels.SetPicture(0, MakeJpeg(320, 240, 1));
    g_SystemConfig.bWebServerLogin = 1;
    std::atomic<bool> filling{true};
    std::atomic<int> pauseMs{0};
    std::thread strangers([&] {
        std::vector<pollfd> fds;
        for (int i = 0; filling.load();) {
            while (fds.size() < size_t(kTotal) + 4)
                if (const int fd = OpenIdle(GetWebServerPort(), LoopbackClientAddress(30 + i++ % 4)); fd >= 0)
                    fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (pollfd& p : fds)
                if (p.revents != 0) {
                    CloseSocket(p.fd);
                    p.fd = -1;
                }
            fds.erase(std::remove_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd < 0; }), fds.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs.load()));
        }
        for (const pollfd& p : fds)
            CloseSocket(p.fd);
    });
    for (int i = 0; i < 200 && m_places->Held() < kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string get = "GET /video.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Authorization: Basic dmlld2VyOnNlZW4=\r\n\r\n"; // viewer:seen
    const auto owner = [&](uint32_t from, const char* what, bool retry) {
        for (int i = 0; i < 5; ++i) {
            std::string reply = RawExchange(GetWebServerPort(), get, 15000, from);
            if (retry && reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                reply = RawExchange(GetWebServerPort(), get, 15000, from);
            }
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << what << " " << i << ": " << reply.substr(0, 100);
        }
    };
    owner(LoopbackClientAddress(40), "from a fifth address", false);
    EXPECT_GT(m_places->Evicted(), 0u);
    pauseMs.store(5000);
    for (int i = 0; i < 1500 && m_places->Held() < kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_places->Held(), kTotal);
    owner(LoopbackClientAddress(30), "from a stranger's address", true);
    filling.store(false);
    strangers.join();
    g_SystemConfig.bWebServerLogin = 0;
}

// A stranger's new connection (the owner's, its head still arriving) ranks above logins their
// addresses' refusals hold back, waiting for their turns: with the server full of them from the
// other addresses, strangers' newcomers from fresh addresses take those places, never the new
// connection's, which is served once its head is whole. (Ranked above it as logins in progress,
// they left the new connection the server's lowest place, the first a guesser's newcomer took.)
TEST_F(WebServerBounds, AStrangersNewConnectionKeepsItsPlaceBeforeLoginsHeldBack)
{
    m_channels.SetPicture(0, MakeJpeg(320, 240, 1));
    g_SystemConfig.bWebServerLogin = 1;
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Http);
    throttle.Reset();
    throttle.SetDelays(30000, 30000); // the server's clock stands still: no turn comes
    const std::string guess = "GET /video.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Authorization: Basic dmlld2VyOmd1ZXNz\r\n\r\n"; // viewer:guess
    for (int i = 0; i < kTotal - 1; ++i) {
        const uint32_t source = LoopbackClientAddress(60 + i);
        ASSERT_EQ(RawExchange(GetWebServerPort(), guess, 15000, source).substr(0, 12), "HTTP/1.1 401") << i;
        const int fd = Hold(source);
        ASSERT_EQ(send(fd, guess.data(), guess.size(), MSG_NOSIGNAL), ssize_t(guess.size())) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // each guess waits for its turn
    ASSERT_EQ(CountAnswered(m_open), 0) << "a guess was answered before its turn";
    const int owner = CreateTcpSocket();
    ASSERT_TRUE(BindLoopbackSource(owner, LoopbackClientAddress(90)));
    ASSERT_TRUE(ConnectWithTimeout(owner, MakeAddress(INADDR_LOOPBACK, GetWebServerPort()), 5000));
    const std::string head = "GET /video.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Basic dmlld2VyOnNlZW4=\r\n\r\n"; // viewer:seen
    const size_t half = head.size() / 2;
    ASSERT_EQ(send(owner, head.data(), half, MSG_NOSIGNAL), ssize_t(half));
    for (int i = 0; i < 500 && m_places->Held() < kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_places->Held(), kTotal);
    for (int i = 0; i < 3; ++i)
        Hold(LoopbackClientAddress(91 + i));
    EXPECT_EQ(m_places->Evicted(), 3u);
    EXPECT_FALSE(Closed(owner)) << "the owner's new connection was closed";
    SendAll(owner, head.data() + half, head.size() - half);
    std::string reply(12, '\0');
    SetRecvTimeout(owner, 10000);
    EXPECT_EQ(recv(owner, reply.data(), reply.size(), MSG_WAITALL), ssize_t(reply.size()));
    EXPECT_EQ(reply, "HTTP/1.1 200");
    CloseSocket(owner);
    g_SystemConfig.bWebServerLogin = 0;
    throttle.SetDelays(0, 0);
    throttle.Reset();
}

// A newcomer of an address whose wrong guesses hold its logins back makes room only of its own
// address's connections: with the server full of strangers' idle connections, the owner's the
// oldest of them, a guessing address's newcomers are closed at the door instead of taking his.
TEST_F(WebServerBounds, AGuessingAddressMakesRoomOnlyOfItsOwnConnections)
{
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Http);
    throttle.Reset();
    throttle.SetDelays(30000, 30000); // the server's clock stands still: the delay never ends
    const int owner = Hold(LoopbackClientAddress(100));
    for (int i = 1; i < kTotal; ++i)
        Hold(LoopbackClientAddress(100 + i));
    ASSERT_EQ(m_places->Held(), kTotal);
    throttle.NoteRefusal("127.1.0.151");
    for (int i = 0; i < 3; ++i) {
        const int guesser = OpenIdle(GetWebServerPort(), LoopbackClientAddress(150));
        m_open.push_back(guesser);
        for (int k = 0; k < 200 && !Closed(guesser); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(Closed(guesser)) << i << ": the guessing address was let in";
    }
    EXPECT_EQ(m_places->Evicted(), 0u);
    EXPECT_FALSE(Closed(owner)) << "the owner's new connection was closed";
    throttle.SetDelays(0, 0);
    throttle.Reset();
}

// The server's own bound in all, at N - 1, N and N + 1: 4,096 idle connections from 100
// addresses (41 each, under their bound of 64) are held, and the next takes the place of the
// oldest of an address holding more than its own.
TEST_F(WebServerConcurrency, FourThousandNinetySixHeldTheNextTakesTheOldestPlace)
{
    constexpr int kAddresses = 100;
    if (!RaiseDescriptorLimit(2 * (kWebConnections + 1) + 512))
        GTEST_SKIP() << "descriptor limit";
    const WORD port = GetWebServerPort();
    std::vector<int> held;
    const auto settle = [&](size_t count) {
        for (int i = 0; i < 500 && GetWebConnectionPlaces()->Held() < int(count); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    // The first is held before the others come: the port's listen queues are taken in turn, so
    // connections made together may be accepted in another order than they were made.
    held.push_back(OpenIdle(port, LoopbackClientAddress(0)));
    settle(held.size());
    for (int i = 1; i < kWebConnections - 1; ++i)
        held.push_back(OpenIdle(port, LoopbackClientAddress(i % kAddresses)));
    settle(held.size());
    EXPECT_EQ(CountAnswered(held), 0);
    held.push_back(OpenIdle(port, LoopbackClientAddress(kAddresses)));
    settle(held.size());
    EXPECT_EQ(CountAnswered(held), 0);
    const int newcomer = OpenIdle(port, LoopbackClientAddress(kAddresses + 1));
    for (int i = 0; i < 500 && CountAnswered(held) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CountAnswered(held), 1);
    EXPECT_EQ(CountAnswered({held[0]}), 1) << "the oldest goes";
    EXPECT_EQ(CountAnswered({newcomer}), 0);
    for (int fd : held)
        CloseSocket(fd);
    CloseSocket(newcomer);
}

// The server's own figures, which the tests above use small.
TEST_F(WebServerConcurrency, BoundsAreSixtyFourAnAddressAndFourThousandNinetySixInAll)
{
    const auto places = GetWebConnectionPlaces();
    ASSERT_NE(places, nullptr);
    EXPECT_EQ(places->PerAddress(), kWebConnectionsPerAddress);
    EXPECT_EQ(places->Total(), kWebConnections);
    EXPECT_EQ(kWebConnectionsPerAddress, 64);
    EXPECT_EQ(kWebConnections, 4096);
}

// Accepts that fail for want of descriptors rest the listener; once descriptors are free again
// the clients queued meanwhile are answered. The listener was left out of the loop's set after its
// first rest, so one moment out of descriptors ended the web server for good.
TEST_F(WebServerConcurrency, AfterAcceptsFailForWantOfDescriptorsTheQueuedClientsAreAnswered)
{
    SKIP_DESCRIPTOR_FAMINE_UNDER_SANITIZERS();
    const WORD port = GetWebServerPort();
    const std::string head = "GET /menu.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The port is known before the loop has made its own descriptors: one answer shows it has.
    ASSERT_EQ(RawExchange(port, head).substr(0, 9), "HTTP/1.1 ");
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(CreateTcpSocket());
    {
        CDescriptorFamine famine;
        for (int fd : clients)
            ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the loop's accepts fail
    }
    m_clock.tick.fetch_add(1000); // past the listener's rest
    for (int fd : clients) {
        ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        SetRecvTimeout(fd, 10000);
        char reply[16] = {};
        ASSERT_EQ(recv(fd, reply, 9, MSG_WAITALL), 9);
        EXPECT_EQ(std::string(reply, 9), "HTTP/1.1 ");
        CloseSocket(fd);
    }
}

// More clients waiting for their accept than one listen queue holds (the kernel's cap, 4,096
// here), while the server accepts nothing (out of descriptors: a crowd reconnecting as fast as it
// is refused keeps as many waiting): the owner's connect is still taken at once, its SYN never
// dropped and sent again a second later. One queue dropped it until the crowd had gone.
TEST_F(WebServerConcurrency, ACrowdPastOneListenQueueLeavesTheOwnersConnectUndropped)
{
    SKIP_DESCRIPTOR_FAMINE_UNDER_SANITIZERS();
    int queue = SOMAXCONN;
    if (std::ifstream cap("/proc/sys/net/core/somaxconn"); cap >> queue)
        queue = std::min(queue, SOMAXCONN);
    if (!RaiseDescriptorLimit(rlim_t(queue) + 1024))
        GTEST_SKIP() << "descriptor limit";
    const WORD port = GetWebServerPort();
    const std::string head = "GET /menu.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(RawExchange(port, head).substr(0, 9), "HTTP/1.1 ");
    std::vector<int> crowd;
    for (int i = 0; i < queue + 2; ++i)
        crowd.push_back(CreateTcpSocket());
    const int owner = CreateTcpSocket();
    ASSERT_GE(owner, 0);
    ASSERT_TRUE(SetNonBlocking(owner, true));
    const sockaddr_in server = MakeAddress(INADDR_LOOPBACK, port);
    tcp_info info{};
    bool connected = false;
    {
        CDescriptorFamine famine;
        for (int fd : crowd) {
            SetNonBlocking(fd, true);
            connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        }
        connect(owner, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        pollfd wait{owner, POLLOUT, 0};
        int error = -1;
        socklen_t length = sizeof error;
        connected = poll(&wait, 1, 10000) == 1 && getsockopt(owner, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                    && error == 0;
        length = sizeof info;
        getsockopt(owner, IPPROTO_TCP, TCP_INFO, &info, &length);
    }
    m_clock.tick.fetch_add(1000); // past the listener's rest
    EXPECT_TRUE(connected);
    EXPECT_EQ(info.tcpi_state, TCP_ESTABLISHED);
    EXPECT_EQ(info.tcpi_total_retrans, 0u) << "the owner's SYN was dropped and sent again";
    for (int fd : crowd)
        CloseSocket(fd);
    CloseSocket(owner);
}
