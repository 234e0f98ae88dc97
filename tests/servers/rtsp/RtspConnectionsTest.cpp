// What a connection costs the server before and between its requests: idle strangers hold no
// thread and are bounded per address and in all; a peer that stops halfway keeps nothing busy;
// and a request is answered as soon as its head is whole, whatever its lines end in.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "servers/rtsp/RtspConnectionLimits.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

namespace {

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The server has closed the connection: its end arrives within the wait.
bool EndsWithin(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, waitMs) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Of these connections, those the server has closed by now.
int Ended(const std::vector<int>& fds)
{
    return int(std::count_if(fds.begin(), fds.end(), [](int fd) { return EndsWithin(fd, 0); }));
}

void SendAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

class RtspConnections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        g_ChannelCount = 2;
    }
    void TearDown() override
    {
        SetRtspTimeLimitsMs(kRtspFirstRequestMs, kRtspIdleMs);
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        m_clients.clear();
        g_ChannelCount = 0;
        MediaExit();
    }
    // Connections from `source` that send nothing; their sockets.
    std::vector<int> Open(const char* source, int count, WORD port)
    {
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            m_clients.push_back(std::make_unique<CRawRtsp>(port, "", "", source));
            EXPECT_TRUE(m_clients.back()->Connected());
            fds.push_back(m_clients.back()->Fd());
        }
        return fds;
    }
    std::vector<std::unique_ptr<CRawRtsp>> m_clients;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Strangers that connect and send nothing: 20 are held from one address and 64 in all, the rest
// refused at once, or, when the server is full, each newcomer takes the place of the connection
// that has waited longest; none of them holds a thread, a player is served beside them, and each
// is closed once its first request is overdue.
TEST_F(RtspConnections, IdleStrangersHoldNoThreadAndTheBoundsRefuseTheRest)
{
    // Long enough for everything to be counted on a loaded machine.
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(0);
    const int threads = ThreadCount();

    const std::vector<int> first = Open("127.0.0.2", 30, server.Port());
    std::vector<int> all = first;
    for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        const std::vector<int> more = Open(source, 20, server.Port());
        all.insert(all.end(), more.begin(), more.end());
    }
    // A request from its own address is answered while they wait, taking one waiting place more;
    // the answer also tells that everything accepted before it has been dealt with.
    CRawRtsp asking(server.Port());
    EXPECT_EQ(asking.Request("OPTIONS", server.Url("live.sdp")).status, 200);
    // Of 127.0.0.2's 30, 10 were refused at once and 17 made room for 127.0.0.5's 16 and the request.
    EXPECT_EQ(Ended(first), 27);
    EXPECT_EQ(int(all.size()) - Ended(all), kRtspConnections - 1);
    EXPECT_LE(ThreadCount() - threads, 8) << "a thread per idle connection";

    // A player is served beside them.
    int exitCode = -1;
    const std::string codec =
        RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                 "stream=codec_name", "-of", "default=nw=1:nk=1", server.Url("live.sdp")},
                &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(codec.find("h264"), std::string::npos) << codec;

    // Once a first request is overdue, the connection is closed; none was given a thread.
    m_clients.clear();
    SetRtspTimeLimitsMs(1000, kRtspIdleMs);
    for (int fd : Open("127.0.0.6", 20, server.Port()))
        EXPECT_TRUE(EndsWithin(fd, 10000));
    EXPECT_LE(ThreadCount() - threads, 8) << "idle connections were handed a thread each";
}

// A served connection holds a thread: one without a session that is answered nothing for the
// idle limit is closed, and so is one that has not logged in within it however much it asks;
// a player's connection stays while it plays.
TEST_F(RtspConnections, ServedConnectionsWithoutASessionEndAtTheIdleLimit)
{
    SetRtspTimeLimitsMs(kRtspFirstRequestMs, 1500);
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");

    CRawRtsp idle(server.Port(), "alice", "wonder");
    ASSERT_EQ(idle.Request("OPTIONS", url).status, 200);
    CRawRtsp asking(server.Port());
    CRawRtsp player(server.Port(), "alice", "wonder");
    const auto describe = player.Request("DESCRIBE", url);
    ASSERT_EQ(describe.status, 200);
    const auto setup = player.Request("SETUP", describe.headers.at("content-base") + "stream=0",
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    ASSERT_EQ(player.Request("PLAY", url, "Session: " + setup.Session() + "\r\n").status, 200);

    // The stranger asks for a challenge every 300 ms and is answered each time, until closed.
    int challenges = 0;
    for (int i = 0; i < 40 && asking.Request("OPTIONS", url).status == 401; ++i) {
        ++challenges;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_LT(challenges, 40) << "a connection that never logs in is kept";
    EXPECT_TRUE(EndsWithin(idle.Fd(), 10000));
    // The player's connection outlives them: its keep-alive is answered between its pictures.
    EXPECT_EQ(player.Request("GET_PARAMETER", url, "Session: " + setup.Session() + "\r\n").status, 200);
}

// A stranger's request naming a body of 100 MB would have the server hold that much for it: it is
// refused at once, and the next player is served.
TEST_F(RtspConnections, ARequestNamingAnOversizedBodyIsRefusedAtOnce)
{
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(0);
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "after an answered request" : "first request");
        CRawRtsp c(server.Port());
        if (later) {
            ASSERT_EQ(c.Request("OPTIONS", server.Url("live.sdp")).status, 200);
        }
        const auto reply = c.SendRaw("SET_PARAMETER " + server.Url("live.sdp") +
                                     " RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 100000000\r\n\r\n");
        EXPECT_GE(reply.status, 400) << "no answer while the body was awaited";
    }
    CRawRtsp player(server.Port());
    EXPECT_EQ(player.Request("DESCRIBE", server.Url("live.sdp")).status, 200);
}

// A peer that sends part of a request and shuts its sending side, on a new connection or after an
// answered request: its connection is closed, and nothing spins on it meanwhile.
TEST_F(RtspConnections, AHalfClosedPartialRequestKeepsNoThreadBusy)
{
    CTestRtspServer server(0);
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "after an answered request" : "first request");
        CRawRtsp c(server.Port());
        if (later) {
            ASSERT_EQ(c.Request("OPTIONS", server.Url("live.sdp")).status, 200);
        }
        const double before = CpuSeconds();
        SendAll(c.Fd(), "OPTIONS * RTSP/1.0\r\nCSe");
        shutdown(c.Fd(), SHUT_WR);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(CpuSeconds() - before, 0.05);
        EXPECT_TRUE(EndsWithin(c.Fd(), 5000));
    }
}

namespace {

std::string WithLineEnds(std::string request, const std::string& end)
{
    std::string out;
    for (size_t at = 0; at < request.size();) {
        const size_t crlf = request.find("\r\n", at);
        if (crlf == std::string::npos) {
            out += request.substr(at);
            break;
        }
        out += request.substr(at, crlf - at) + end;
        at = crlf + 2;
    }
    return out;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// RTSP lets a line end in CR, LF or both; a request with CR alone is answered as soon as one
// with CR LF, as the connection's first request and after another, with and without a login.
TEST_F(RtspConnections, LinesEndingInCrAloneAreAnsweredAsSoonAsCrLfOnes)
{
    for (int login : {0, 1}) {
        SCOPED_TRACE("login " + std::to_string(login));
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        std::strcpy(g_SystemConfig.username[0], "alice");
        std::strcpy(g_SystemConfig.password[0], "wonder");
        g_SystemConfig.viewchannel[0][0] = 1;
        CFedChannel channel(0, 1, 0);
        CTestRtspServer server(login);
        const std::string url = server.Url("live.sdp");
        std::map<std::string, std::vector<double>> seconds;
        for (int round = 0; round < 5; ++round) {
            for (bool later : {false, true}) {
                for (const char* end : {"\r\n", "\r", "\n"}) {
                    CRawRtsp c(server.Port(), "alice", "wonder");
                    // The credentials come with a challenge from a request before, on this
                    // connection or (for a first request) on another.
                    CRawRtsp challenger(server.Port());
                    if (later) {
                        ASSERT_EQ(c.Request("OPTIONS", url).status, 200);
                    } else if (login) {
                        c.TakeChallenge(challenger.Request("OPTIONS", url).headers["www-authenticate"]);
                    }
                    const std::string request = WithLineEnds(c.Compose("DESCRIBE", url), end);
                    const auto start = std::chrono::steady_clock::now();
                    const auto reply = c.SendRaw(request);
                    const std::string kind = std::string(later ? "later" : "first") + (end[0] == '\n' ? " LF" : end[1] ? " CR LF" : " CR");
                    seconds[kind].push_back(SecondsSince(start));
                    ASSERT_EQ(reply.status, 200) << kind;
                    EXPECT_NE(reply.body.find("m=video"), std::string::npos) << kind;
                }
            }
        }
        for (const char* when : {"first", "later"}) {
            const double baseline = Median(seconds[std::string(when) + " CR LF"]);
            for (const char* end : {" CR", " LF"})
                EXPECT_LT(Median(seconds[when + std::string(end)]), 3 * baseline) << when << end << " against " << baseline;
        }
    }
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
}
