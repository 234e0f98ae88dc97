// What a connection costs the server before and between its requests: idle strangers hold no
// thread and are bounded per address and in all; a peer that stops halfway keeps nothing busy;
// and a request is answered as soon as its head is whole, whatever its lines end in.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspLiveMedia.h"
#include "support/DescriptorFamine.h"

#include <glib-object.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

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

// The server has closed the connection: its end arrives within the wait (a reset when it closed
// with bytes of ours unread).
bool EndsWithin(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    if (poll(&p, 1, waitMs) != 1)
        return false;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// True when the server closes the connection within `waitMs` with a plain end (no reset).
bool EndsPlainlyWithin(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, waitMs) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Reads what has come; true when the server has closed the connection.
bool ReadToEnd(int fd)
{
    char bytes[4096];
    for (;;) {
        const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0)
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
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
        SetRtspUnprovenPaceMs(kRtspUnprovenPaceMs);
        SetRtspFreedSlotWaitMs(kRtspFreedSlotWaitMs);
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

namespace {

// Polls until the condition holds, at most `seconds` (a bound for a failing run, not a measure).
template <typename Condition>
bool Eventually(Condition condition, int seconds = 20)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace

// Strangers that connect and send nothing hold no thread; a player is served beside them, and each
// is closed once its first request is overdue.
TEST_F(RtspConnections, IdleStrangersHoldNoThreadAndAPlayerIsServedBesideThem)
{
    // Long enough for everything to be counted on a loaded machine.
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(0);
    const int threads = ThreadCount();
    std::vector<int> all;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        const std::vector<int> more = Open(source, 20, server.Port());
        all.insert(all.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(Eventually([] { return GetRtspOpenConnections() == kRtspConnections; }));
    EXPECT_LE(ThreadCount() - threads, 8) << "a thread per idle connection";

    // A player is served beside them: its connection takes the place of one of theirs.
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

// An address's bound: 19 and 20 connections are all held; the 21st takes the place of the
// address's oldest connection still waiting for its first request.
TEST_F(RtspConnections, AnAddressHoldsTwentyConnectionsAndItsTwentyFirstTakesItsOldestPlace)
{
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    CTestRtspServer server(0);
    std::vector<int> fds = Open("127.0.0.2", kRtspConnectionsPerAddress - 1, server.Port());
    for (int held = kRtspConnectionsPerAddress - 1; held <= kRtspConnectionsPerAddress + 1; ++held) {
        SCOPED_TRACE(std::to_string(held) + " connections");
        if (held > kRtspConnectionsPerAddress - 1) {
            const std::vector<int> one = Open("127.0.0.2", 1, server.Port());
            fds.push_back(one[0]);
        }
        const int expected = std::min(held, kRtspConnectionsPerAddress);
        ASSERT_TRUE(Eventually([&] {
            return GetRtspOpenConnections() == expected && uint64_t(held - expected) == GetRtspRefusedConnections();
        })) << GetRtspOpenConnections() << " open, " << GetRtspRefusedConnections() << " refused";
        EXPECT_EQ(Ended(fds), held - expected);
    }
    EXPECT_TRUE(EndsWithin(fds.front(), 5000)) << "the oldest made room";
    EXPECT_FALSE(EndsWithin(fds.back(), 0)) << "the newest was refused";
}

// An address that keeps reconnecting at its bound takes its own places 20 times at once (its
// share), and is then closed at the door, unanswered and costing nothing, until a second has
// passed; another address's newcomer is let in meanwhile.
TEST_F(RtspConnections, AnAddressTakingPlacesPastItsRationIsClosedAtTheDoor)
{
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    CTestRtspServer server(0);
    std::vector<int> fds = Open("127.0.0.2", kRtspConnectionsPerAddress, server.Port());
    ASSERT_TRUE(Eventually([] { return GetRtspOpenConnections() == kRtspConnectionsPerAddress; }));
    const auto places = GetRtspConnectionPlaces();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> takers;
    for (int i = 0; i < kRtspConnectionsPerAddress + 5; ++i) {
        takers.push_back(Open("127.0.0.2", 1, server.Port())[0]);
        // Each is admitted or closed before the next comes, so the count is told exactly.
        ASSERT_TRUE(Eventually([&] { return places->Evicted() + places->Refused() == uint64_t(i + 1); }));
    }
    // A slow run may have had a taking back for each whole second it took.
    const int refilled = int(SecondsSince(start));
    EXPECT_LE(places->RefusedForTaking(), 5u);
    EXPECT_GE(places->RefusedForTaking() + uint64_t(refilled), 5u);
    EXPECT_EQ(places->Evicted(), uint64_t(kRtspConnectionsPerAddress + 5) - places->RefusedForTaking());
    if (refilled == 0) {
        // The 20th taking was let in and the 21st refused: the newest is closed unanswered.
        EXPECT_EQ(places->RefusedForTaking(), 5u);
        EXPECT_TRUE(EndsWithin(takers.back(), 5000));
        EXPECT_FALSE(EndsWithin(takers[kRtspConnectionsPerAddress - 1], 0));
    }
    EXPECT_EQ(places->HeldBy("127.0.0.2"), kRtspConnectionsPerAddress);
    // Another address is let in beside it (there is room), and the ration comes back with time.
    const std::vector<int> other = Open("127.0.0.3", 1, server.Port());
    EXPECT_TRUE(Eventually([&] { return places->HeldBy("127.0.0.3") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const uint64_t refused = places->RefusedForTaking();
    Open("127.0.0.2", 1, server.Port());
    ASSERT_TRUE(Eventually([&] { return places->Evicted() + places->Refused() == uint64_t(kRtspConnectionsPerAddress + 6); }));
    EXPECT_EQ(places->RefusedForTaking(), refused) << "a second later, one more is let in";
}

// The server's bound: 63 and 64 connections from five addresses are all held; the 65th, from an
// address of its own, takes the place of the oldest connection of an address holding the most.
TEST_F(RtspConnections, TheServerHoldsSixtyFourConnectionsAndMakesRoomFromWhoeverHoldsMost)
{
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    CTestRtspServer server(0);
    std::vector<int> fds;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        const std::vector<int> more = Open(source, 16, server.Port());
        fds.insert(fds.end(), more.begin(), more.end());
    }
    const std::vector<int> few = Open("127.0.0.5", 2, server.Port());
    fds.insert(fds.end(), few.begin(), few.end());
    for (int held = kRtspConnections - 1; held <= kRtspConnections + 1; ++held) {
        SCOPED_TRACE(std::to_string(held) + " connections");
        const int first = int(fds.size());
        const std::vector<int> more = Open(("127.0.1." + std::to_string(held)).c_str(), held - first, server.Port());
        fds.insert(fds.end(), more.begin(), more.end());
        const int expected = std::min(held, kRtspConnections);
        ASSERT_TRUE(Eventually([&] {
            return GetRtspOpenConnections() == expected && uint64_t(held - expected) == GetRtspRefusedConnections();
        })) << GetRtspOpenConnections() << " open, " << GetRtspRefusedConnections() << " refused";
        EXPECT_EQ(Ended(fds), held - expected);
    }
    EXPECT_TRUE(EndsWithin(fds.front(), 5000)) << "the oldest of an address holding 16 made room";
    EXPECT_FALSE(EndsWithin(few[0], 0)) << "an address holding few kept its places";
}

// Strangers that hold every place and ask a cheap request every few seconds, with the login off
// and on: a player from another address, and from the address of a quarter of them (one NAT), is
// served on every try; and each stranger is closed at the limit after its first request, whatever
// it asks meanwhile.
TEST_F(RtspConnections, StrangersAskingCheaplyHoldNoPlaceFromAPlayer)
{
    for (const auto& [login, shared] : {std::pair{0, false}, std::pair{1, false}, std::pair{1, true}}) {
        SCOPED_TRACE("login " + std::to_string(login) + (shared ? ", the player's address" : ""));
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        std::strcpy(g_SystemConfig.username[0], "alice");
        std::strcpy(g_SystemConfig.password[0], "wonder");
        g_SystemConfig.viewchannel[0][0] = 1;
        SetRtspTimeLimitsMs(kRtspFirstRequestMs, kRtspIdleMs, 120000);
        CFedChannel channel(0, 1, 0);
        CTestRtspServer server(login);
        const std::string url = server.Url("live.sdp");
        std::vector<std::unique_ptr<CRawRtsp>> strangers(kRtspConnections);
        // Each asks again, on a new connection if its own was closed.
        const auto ask = [&] {
            for (size_t i = 0; i < strangers.size(); ++i) {
                if (strangers[i] == nullptr || strangers[i]->Request("OPTIONS", url).status == 0) {
                    const std::string source = "127.0.0." + std::to_string(shared && i % 4 == 0 ? 1 : 2 + i % 4);
                    strangers[i] = std::make_unique<CRawRtsp>(server.Port(), "", "", source.c_str());
                    strangers[i]->Request("OPTIONS", url);
                }
            }
        };
        int served = 0;
        for (int i = 0; i < 3; ++i) {
            ask();
            ASSERT_TRUE(Eventually([] { return GetRtspOpenConnections() == kRtspConnections; }));
            int exitCode = -1;
            RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                     "stream=codec_name", "-of", "default=nw=1:nk=1", server.Url("live.sdp", "alice:wonder")},
                    &exitCode);
            served += exitCode == 0 ? 1 : 0;
            // The player's place is given back a moment after it has gone; a stranger coming back
            // before that would take another stranger's place of its address, which asked already.
            Eventually([] { return GetRtspConnectionPlaces()->Held() < kRtspConnections; });
        }
        EXPECT_EQ(served, 3);

        // With a limit of 1.5 s, asking every 300 ms keeps no stranger.
        SetRtspTimeLimitsMs(kRtspFirstRequestMs, kRtspIdleMs, 1500);
        std::vector<int> fds;
        for (auto& stranger : strangers)
            fds.push_back(stranger->Fd());
        const std::string options = "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 99\r\n\r\n";
        const auto endedAll = [&] {
            return std::all_of(fds.begin(), fds.end(), [](int fd) { return ReadToEnd(fd); });
        };
        for (int round = 0; round < 40 && !endedAll(); ++round) {
            for (int fd : fds)
                send(fd, options.data(), options.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_TRUE(endedAll()) << "kept by cheap requests";
        m_clients.clear();
    }
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
}

// A served connection holds a thread: one without a session that is answered nothing for the
// idle limit is closed, and so is one that has not logged in within it however much it asks;
// a player's connection stays while it plays.
TEST_F(RtspConnections, ServedConnectionsWithoutASessionEndAtTheIdleLimit)
{
    SetRtspTimeLimitsMs(kRtspFirstRequestMs, 1500, 1500);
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
// answered request: its connection is closed, plainly (no reset), and nothing spins on it meanwhile.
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
        EXPECT_TRUE(EndsPlainlyWithin(c.Fd(), 5000));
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
        // A head the server failed to see whole would wait for a time limit (seconds); the half
        // second beside the ratio keeps a loaded machine's millisecond noise from counting.
        for (const char* when : {"first", "later"}) {
            const double baseline = Median(seconds[std::string(when) + " CR LF"]);
            for (const char* end : {" CR", " LF"})
                EXPECT_LT(Median(seconds[when + std::string(end)]), 3 * baseline + 0.5) << when << end << " against " << baseline;
        }
    }
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
}

// The bytes that begin an interleaved frame and no more, from 60 connections: the server waits for
// the rest without spinning, drops a peer that shuts its sending side at once, and closes the
// others when their first request is overdue.
TEST_F(RtspConnections, AnUnfinishedInterleavedStartKeepsNothingBusy)
{
    SetRtspTimeLimitsMs(4000, kRtspIdleMs);
    CTestRtspServer server(0);
    const std::string starts[] = {"$", std::string("$\0\0", 3), "\r\n$"};
    std::vector<int> waiting;
    for (int i = 0; i < 60; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 3);
        const int fd = Open(source.c_str(), 1, server.Port())[0];
        SendAll(fd, starts[i % 3]);
        waiting.push_back(fd);
    }
    ASSERT_TRUE(Eventually([] { return GetRtspOpenConnections() == 60; }));
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(CpuSeconds() - before, 0.3) << "the loop spins on the unfinished frames";
    for (const std::string& start : starts) {
        const int fd = Open("127.0.0.9", 1, server.Port())[0];
        SendAll(fd, start);
        shutdown(fd, SHUT_WR);
        EXPECT_TRUE(EndsWithin(fd, 2000)) << "a half-closed peer is kept";
    }
    for (int fd : waiting)
        EXPECT_TRUE(EndsWithin(fd, 10000));
}

// RTSP tunnelled over HTTP is answered with a clear refusal and closed, whether its head comes
// whole or ends in a segment of its own.
TEST_F(RtspConnections, TunnelledRtspIsRefusedWithAClearAnswer)
{
    CTestRtspServer server(0);
    for (const char* method : {"GET", "POST"}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(method) + (split ? ", split" : ""));
            const int fd = Open("127.0.0.2", 1, server.Port())[0];
            const std::string head = std::string(method) +
                                     " /live.sdp HTTP/1.0\r\nx-sessioncookie: c" + std::to_string(split) +
                                     "\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n";
            SendAll(fd, head.substr(0, head.size() - 2));
            if (split)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SendAll(fd, head.substr(head.size() - 2));
            std::string reply;
            char bytes[512];
            for (ssize_t n = 0; (n = recv(fd, bytes, sizeof bytes, 0)) > 0;)
                reply.append(bytes, size_t(n));
            EXPECT_EQ(reply.rfind("HTTP/1.0 501 ", 0), 0u) << reply;
            EXPECT_NE(reply.find("RTSP over HTTP is not served"), std::string::npos) << reply;
        }
    }
}

// A first head the gate refuses, of about 1 KB sent a byte a segment, draws its answer and a plain
// end: left waiting on the socket, that many segments woke the gate with no byte more and the
// connection was cut off unanswered.
TEST_F(RtspConnections, ALongFirstHeadArrivingAByteAtATimeIsRefusedWithItsAnswer)
{
    CTestRtspServer server(0);
    const std::string url = server.Url("live.sdp");
    const std::string pad = "X-Pad: " + std::string(900, 'p') + "\r\n";
    const struct
    {
        const char* source;
        std::string head;
        const char* answer;
    } cases[] = {
        {"127.0.0.3", "FOO " + url + " RTSP/1.0\r\nCSeq: 41\r\n" + pad + "\r\n", "RTSP/1.0 501 "},
        {"127.0.0.4", "GET /live.sdp HTTP/1.0\r\n" + pad + "\r\n", "HTTP/1.0 501 "},
        // Refused at the NUL, the head unfinished: nothing follows it.
        {"127.0.0.5", "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 42\r\n" + pad + "X-A: a" + std::string(1, '\0'),
         "RTSP/1.0 400 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const int fd = Open(c.source, 1, server.Port())[0];
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (size_t i = 0; i < c.head.size(); ++i) {
            ASSERT_EQ(send(fd, &c.head[i], 1, MSG_NOSIGNAL), 1) << "cut off after " << i << " of " << c.head.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::string reply;
        char bytes[512];
        ssize_t n = 0;
        while ((n = recv(fd, bytes, sizeof bytes, 0)) > 0)
            reply.append(bytes, size_t(n));
        EXPECT_EQ(n, 0) << "a plain end, no reset";
        EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << reply;
    }
}

// A request of a method nobody knows is answered 501 with its CSeq. A connection that has not
// proven itself gets that one answer and the close, as its first request and after another; one
// that has logged in goes on, unless the request names a body.
TEST_F(RtspConnections, AnUnknownMethodIsAnsweredNotImplemented)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    for (int earlier : {0, 1, 2}) {
        SCOPED_TRACE(earlier == 0 ? "first request" : earlier == 1 ? "after an answered request" : "logged in");
        CRawRtsp c(server.Port(), earlier == 2 ? "alice" : "", earlier == 2 ? "wonder" : "");
        if (earlier > 0) {
            ASSERT_EQ(c.Request("OPTIONS", url).status, earlier == 2 ? 200 : 401);
        }
        const auto reply = c.SendRaw("FOO " + url + " RTSP/1.0\r\nCSeq: 41\r\n\r\n");
        EXPECT_EQ(reply.status, 501);
        EXPECT_EQ(reply.headers.count("cseq") ? reply.headers.at("cseq") : "", "41");
        if (earlier < 2) {
            EXPECT_TRUE(EndsWithin(c.Fd(), 5000)) << "a stranger is answered once";
            continue;
        }
        EXPECT_EQ(c.Request("OPTIONS", url).status, 200) << "the connection goes on";
        const auto withBody = c.SendRaw("BAR " + url + " RTSP/1.0\r\nCSeq: 42\r\nContent-Length: 3\r\n\r\nabc");
        EXPECT_EQ(withBody.status, 501);
        EXPECT_TRUE(EndsWithin(c.Fd(), 5000));
    }
}

// Whatever a connection that has proven nothing draws, the library's refusals of requests it
// cannot read included, counts towards its few answers: it is closed at the last, however it asks.
TEST_F(RtspConnections, EveryAnswerToAStrangerCountsTowardsItsLast)
{
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    SetRtspUnprovenPaceMs(20);
    for (const std::string& ask : {"OPTIONS " + url + " RTSP/3.0\r\nCSeq: 1\r\n\r\n",
                                   "FOO " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"}) {
        SCOPED_TRACE(ask.substr(0, ask.find('\r')));
        CRawRtsp c(server.Port());
        ASSERT_EQ(c.Request("OPTIONS", url).status, 401);
        int answers = 1;
        while (answers < 4 * kRtspUnprovenRequests && c.SendRaw(ask).status != 0)
            ++answers;
        EXPECT_LE(answers, kRtspUnprovenRequests);
        EXPECT_TRUE(EndsWithin(c.Fd(), 5000));
    }
}

// The connections of one address that have proven nothing share one pace of answers: a stranger
// closed after each answer and reconnecting at once draws its address's burst, then no answer at
// once, whether the gate refuses it or the library answers it; another address is answered at
// once, and a connection that logs in gives its address back what it drew.
TEST_F(RtspConnections, AStrangerReconnectingAfterEachAnswerIsAnsweredAtItsAddressPace)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    SetRtspUnprovenPaceMs(3600 * 1000);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    const auto answered = [&](const char* source, const std::string& ask) {
        CRawRtsp c(server.Port(), "", "", source);
        c.SetReplyTimeout(1);
        return c.SendRaw(ask).status;
    };
    struct TCase
    {
        const char* name;
        std::string ask;
        int status;
        const char* source;
        const char* other;
    };
    const std::vector<TCase> cases = {
        {"an unknown method, refused by the gate", "FROB " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 501,
         "127.0.0.2", "127.0.0.3"},
        {"OPTIONS, answered by the library", "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 401,
         "127.0.0.4", "127.0.0.5"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < kRtspUnprovenAnswersPerAddress; ++i)
            ASSERT_EQ(answered(c.source, c.ask), c.status) << "connection " << i;
        EXPECT_EQ(answered(c.source, c.ask), 0) << "answered past its address's pace";
        EXPECT_EQ(answered(c.other, c.ask), c.status) << "another address waits for it";
    }

    const char* shared = "127.0.0.6";
    const std::string options = "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    for (int i = 1; i < kRtspUnprovenAnswersPerAddress; ++i)
        ASSERT_EQ(answered(shared, options), 401) << "connection " << i;
    CRawRtsp owner(server.Port(), "alice", "wonder", shared);
    EXPECT_EQ(owner.Request("OPTIONS", url).status, 200);
    EXPECT_EQ(answered(shared, options), 401) << "the owner's login gave back what it drew";
}

namespace {

int OpenVideoSlots()
{
    std::lock_guard live(g_RtspLiveLock);
    return int(std::count_if(std::begin(g_LiveVideoSlots), std::end(g_LiveVideoSlots),
                             [](const TLIVE_VIDEO_SLOT& slot) { return slot.info != nullptr; }));
}

// The player's live feed set up (DESCRIBE, SETUP over its connection), and played when `play`: the
// status of the first request refused, or of the last.
int SetUpLive(CRawRtsp& player, const std::string& url, bool play)
{
    const auto describe = player.Request("DESCRIBE", url);
    if (describe.status != 200)
        return describe.status;
    const auto setup = player.Request("SETUP", describe.headers.at("content-base") + "stream=0",
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    if (setup.status != 200 || !play)
        return setup.status;
    return player.Request("PLAY", url, "Session: " + setup.Session() + "\r\n").status;
}

} // namespace

// Live feeds: every live name from one address and the 32 live slots in all. A guest account's
// players from one address hold 16 feeds and its 17th takes the place of its own oldest; holding
// all 32 from two addresses, they leave room for the owner's player from a third.
TEST_F(RtspConnections, AGuestsPlayersHoldingEveryLiveSlotLeaveRoomForTheOwner)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    std::strcpy(g_SystemConfig.username[1], "guest");
    std::strcpy(g_SystemConfig.password[1], "guest");
    g_SystemConfig.viewchannel[1][0] = 1;
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> guests;
    const auto play = [&](const char* source) {
        guests.push_back(std::make_unique<CRawRtsp>(server.Port(), "guest", "guest", source));
        return SetUpLive(*guests.back(), url, false);
    };
    for (int feeds = 1; feeds <= kRtspLiveFeedsPerAddress; ++feeds) {
        ASSERT_EQ(play("127.0.0.2"), 200) << feeds;
        ASSERT_EQ(OpenVideoSlots(), feeds);
    }
    ASSERT_EQ(play("127.0.0.2"), 200);
    EXPECT_TRUE(EndsWithin(guests.front()->Fd(), 10000)) << "the address's oldest made room";
    EXPECT_TRUE(Eventually([] { return OpenVideoSlots() == kRtspLiveFeedsPerAddress; }));
    for (int feeds = 1; feeds <= LIVE_SLOTS - kRtspLiveFeedsPerAddress; ++feeds)
        ASSERT_EQ(play("127.0.0.3"), 200) << feeds;
    ASSERT_EQ(OpenVideoSlots(), LIVE_SLOTS);

    int exitCode = -1;
    const std::string codec =
        RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                 "stream=codec_name", "-of", "default=nw=1:nk=1", server.Url("live.sdp", "alice:wonder")},
                &exitCode);
    EXPECT_EQ(exitCode, 0) << "the owner was refused a live slot";
    EXPECT_NE(codec.find("h264"), std::string::npos) << codec;
    EXPECT_LE(OpenVideoSlots(), LIVE_SLOTS);
}

// A guest account playing from 40 addresses, one feed each, while the owner (every right) plays:
// past the 32 live slots the guest's newcomers take each other's feeds, never the owner's (they
// closed it while feeds were shared by address alone), and each of the owner's new players from
// another address is served, taking a guest's.
TEST_F(RtspConnections, AGuestsCrowdOfFeedsNeverClosesTheOwners)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    std::strcpy(g_SystemConfig.username[1], "guest");
    std::strcpy(g_SystemConfig.password[1], "guest");
    g_SystemConfig.viewchannel[1][0] = 1;
    // alice: every right.
    g_SystemConfig.viewchannel[0][0] = g_SystemConfig.viewchannel[0][1] = g_SystemConfig.viewptz[0] = 1;
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    CRawRtsp owner(server.Port(), "alice", "wonder", "127.0.0.50");
    ASSERT_EQ(SetUpLive(owner, url, true), 200);
    std::vector<std::unique_ptr<CRawRtsp>> guests;
    int ownerServed = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i);
        guests.push_back(std::make_unique<CRawRtsp>(server.Port(), "guest", "guest", source.c_str()));
        EXPECT_EQ(SetUpLive(*guests.back(), url, true), 200) << i;
        ASSERT_FALSE(ReadToEnd(owner.Fd())) << "the owner's feed closed at the guest's " << i;
        if (i % 10 == 9) {
            int exitCode = -1;
            const std::string codec = RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                               "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1",
                                               server.Url("live.sdp", "alice:wonder")},
                                              &exitCode);
            ownerServed += exitCode == 0 && codec.find("h264") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(ownerServed, 4);
    EXPECT_LE(OpenVideoSlots(), LIVE_SLOTS);
    int guestsEnded = 0;
    for (const auto& guest : guests)
        guestsEnded += ReadToEnd(guest->Fd()) ? 1 : 0;
    std::printf("guests' feeds taken by newcomers: %d of 40\n", guestsEnded);
    EXPECT_GE(guestsEnded, 40 + 1 - LIVE_SLOTS);
    EXPECT_FALSE(ReadToEnd(owner.Fd()));
}

// The owner's player taking a guest's feed waits for the slots the closed stream gives back, and
// only for those his channel has: on a channel without sound his DESCRIBE is answered once the
// picture's slot is back (here the wait for slots is an hour; he waited all of it for a sound slot
// that never comes, 2 s on every such start with the server full).
TEST_F(RtspConnections, TheOwnerTakingAFeedWaitsOnlyForTheSlotsHisChannelHas)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = g_SystemConfig.viewchannel[0][1] = g_SystemConfig.viewptz[0] = 1;
    std::strcpy(g_SystemConfig.username[1], "guest");
    std::strcpy(g_SystemConfig.password[1], "guest");
    g_SystemConfig.viewchannel[1][0] = 1;
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    SetRtspFreedSlotWaitMs(3600 * 1000);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> guests;
    for (int feed = 0; feed < LIVE_SLOTS; ++feed) {
        guests.push_back(std::make_unique<CRawRtsp>(server.Port(), "guest", "guest",
                                                    feed < kRtspLiveFeedsPerAddress ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_EQ(SetUpLive(*guests.back(), url, true), 200) << feed;
    }
    ASSERT_EQ(OpenVideoSlots(), LIVE_SLOTS);
    CRawRtsp owner(server.Port(), "alice", "wonder", "127.0.0.50");
    owner.SetReplyTimeout(60);
    EXPECT_EQ(SetUpLive(owner, url, true), 200);
    EXPECT_LE(OpenVideoSlots(), LIVE_SLOTS);
}

// A connection that has not logged in (login on) or set up a session (login off) is answered 8
// requests, the 8th its last; one that has is answered on.
TEST_F(RtspConnections, AConnectionThatHasNotProvenItselfIsAnsweredEightRequests)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    CFedChannel channel(0, 1, 0);
    SetRtspUnprovenPaceMs(50);
    for (int login : {0, 1}) {
        SCOPED_TRACE("login " + std::to_string(login));
        CTestRtspServer server(login);
        const std::string url = server.Url("live.sdp");
        CRawRtsp stranger(server.Port());
        for (int i = 1; i <= kRtspUnprovenRequests; ++i) {
            EXPECT_NE(stranger.Request("OPTIONS", url).status, 0) << i;
            if (i < kRtspUnprovenRequests)
                EXPECT_FALSE(EndsWithin(stranger.Fd(), 0)) << i;
        }
        EXPECT_TRUE(EndsWithin(stranger.Fd(), 5000));
        EXPECT_EQ(stranger.Request("OPTIONS", url).status, 0);

        CRawRtsp owner(server.Port(), "alice", "wonder");
        const auto describe = owner.Request("DESCRIBE", url);
        ASSERT_EQ(describe.status, 200);
        if (login == 0) {
            ASSERT_EQ(owner.Request("SETUP", describe.headers.at("content-base") + "stream=0",
                                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                          .status,
                      200);
        }
        for (int i = 0; i < 2 * kRtspUnprovenRequests; ++i)
            EXPECT_EQ(owner.Request("OPTIONS", url).status, 200) << i;
    }
}

// Past the first few, a stranger's answers are paced on its connection's own thread: it is held
// there (here for an hour) while the other connections are served, and a newcomer taking its place
// or the server's stop ends the wait.
TEST_F(RtspConnections, AStrangersLaterAnswersWaitTheirPaceWhileOthersAreServed)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    CFedChannel channel(0, 1, 0);
    SetRtspUnprovenPaceMs(3600 * 1000);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    const auto paced = [&](const char* source) {
        auto stranger = std::make_unique<CRawRtsp>(server.Port(), "", "", source);
        std::string asks;
        for (int i = 0; i <= kRtspPromptUnprovenReplies; ++i)
            asks += stranger->Compose("OPTIONS", url);
        EXPECT_EQ(stranger->SendRaw(asks).status, 401);
        for (int i = 2; i <= kRtspPromptUnprovenReplies; ++i)
            EXPECT_EQ(stranger->SendRaw("").status, 401) << i;
        stranger->SetReplyTimeout(1);
        EXPECT_EQ(stranger->SendRaw("").status, 0) << "an answer past the prompt ones came at once";
        return stranger;
    };
    const auto first = paced("127.0.0.2");
    const auto second = paced("127.0.0.4");

    CRawRtsp owner(server.Port(), "alice", "wonder", "127.0.0.3");
    EXPECT_EQ(owner.Request("DESCRIBE", url).status, 200);
    std::vector<std::unique_ptr<CRawRtsp>> newcomers;
    for (int i = 1; i < kRtspConnectionsPerAddress; ++i) {
        newcomers.push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", "127.0.0.2"));
        EXPECT_EQ(newcomers.back()->Request("OPTIONS", url).status, 401) << i;
    }
    EXPECT_FALSE(EndsWithin(first->Fd(), 0));
    newcomers.push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", "127.0.0.2"));
    EXPECT_EQ(newcomers.back()->Request("OPTIONS", url).status, 401);
    const int firstFd = first->Fd();
    EXPECT_TRUE(Eventually([firstFd] { return ReadToEnd(firstFd); }, 10)) << "the newcomer took the oldest place of its address";

    server.Stop();
    const int secondFd = second->Fd();
    EXPECT_TRUE(Eventually([secondFd] { return ReadToEnd(secondFd); }, 10));
}

// A connection's thread is kept for the next one when it ends: strangers closed and reconnecting
// at once cost no thread's start and end each time.
TEST_F(RtspConnections, TheThreadsOfEndedConnectionsServeTheNextOnes)
{
    const auto threads = [] {
        std::set<std::string> ids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ids.insert(entry.path().filename());
        return ids;
    };
    CTestRtspServer server(0);
    const std::string url = server.Url("live.sdp");
    const int count = kRtspKeptThreads / 2; // GLib's other pools may keep threads of their own
    const auto askAtOnce = [&] {
        std::vector<std::unique_ptr<CRawRtsp>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", "127.0.0.2"));
            EXPECT_EQ(clients.back()->Request("OPTIONS", url).status, 200) << i;
        }
    };
    askAtOnce();
    ASSERT_TRUE(Eventually([] { return GetRtspOpenConnections() == 0; }));
    // A thread waits half a second for its own pool's next task, then goes to wait for any pool's
    // or ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::set<std::string> before = threads();
    askAtOnce();
    const std::set<std::string> after = threads();
    const auto started = std::count_if(after.begin(), after.end(), [&](const std::string& id) { return before.count(id) == 0; });
    EXPECT_LE(started, 2) << "of " << count << " connections";
}

// Out of descriptors, the server cannot accept: it stops trying for a moment rather than waking on
// the waiting connections at once again, and serves them once descriptors are back.
TEST_F(RtspConnections, OutOfDescriptorsTheLoopWaitsAndThenAcceptsAgain)
{
    SKIP_DESCRIPTOR_FAMINE_UNDER_SANITIZERS();
    CTestRtspServer server(0);
    const std::string url = server.Url("live.sdp");
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i)
        fds.push_back(socket(AF_INET, SOCK_STREAM, 0));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    rlimit low = saved;
    low.rlim_cur = rlim_t(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // No descriptor is left free below the limit either.
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        fillers.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.Port());
    for (int fd : fds)
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double spent = CpuSeconds() - before;
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LT(spent, 0.3) << "the loop spins on a listener it cannot accept from";
    const std::string options = "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    SendAll(fds[0], options);
    timeval wait{10, 0};
    setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char reply[64] = {};
    EXPECT_GT(recv(fds[0], reply, sizeof reply - 1, 0), 0);
    EXPECT_EQ(std::string(reply).rfind("RTSP/1.0 200", 0), 0u) << reply;
    for (int fd : fds)
        close(fd);
}

namespace {

// Holds up the end of every RTSP connection for a moment, on whichever thread ends it: the class
// of our connections gets a finalizer that sleeps before the one it had.
class CSlowConnectionEnds
{
public:
    CSlowConnectionEnds()
    {
        m_class = G_OBJECT_CLASS(g_type_class_peek(g_type_from_name("HwRtspClient")));
        if (m_class == nullptr)
            return;
        s_entered = 0;
        s_finalize = m_class->finalize;
        m_class->finalize = [](GObject* object) {
            ++s_entered;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            s_finalize(object);
        };
    }
    ~CSlowConnectionEnds()
    {
        if (m_class != nullptr)
            m_class->finalize = s_finalize;
    }
    bool Armed() const { return m_class != nullptr; }
    int Entered() const { return s_entered.load(); }

private:
    GObjectClass* m_class = nullptr;
    static inline void (*s_finalize)(GObject*) = nullptr;
    static inline std::atomic<int> s_entered{0};
};

} // namespace

// Connections that end on their own threads (their peers gone) while the server stops: the server
// returns only after their ends have finished, every place back, so the process that stopped it
// may end at once.
TEST_F(RtspConnections, AStoppedServerReturnsAfterItsConnectionsHaveEnded)
{
    CTestRtspServer server(0);
    const auto places = GetRtspConnectionPlaces();
    ASSERT_NE(places, nullptr);
    const std::string url = server.Url("live.sdp");
    for (int i = 0; i < 4; ++i) {
        m_clients.push_back(std::make_unique<CRawRtsp>(server.Port()));
        ASSERT_EQ(m_clients.back()->Request("OPTIONS", url).status, 200) << i;
    }
    CSlowConnectionEnds slow;
    ASSERT_TRUE(slow.Armed()) << "the connections' class is there once one was served";
    m_clients.clear();
    ASSERT_TRUE(Eventually([&] { return slow.Entered() == 4; })) << slow.Entered() << " of 4 ending";
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(places->Held() + places->Leaving(), 0) << "connections still ending after the server returned";
}

namespace {

// Counts the connections ended on the server loop's thread: the class of our connections gets a
// handler of its end in place of the one it had. Every other thread that ends one is its own.
class CConnectionEndThreads
{
public:
    CConnectionEndThreads()
    {
        m_class = static_cast<GstRTSPClientClass*>(g_type_class_peek(g_type_from_name("HwRtspClient")));
        if (m_class == nullptr)
            return;
        s_ended = 0;
        s_onLoop = 0;
        s_closed = m_class->closed;
        m_class->closed = [](GstRTSPClient* client) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            s_onLoop += std::strcmp(name, "rtsp-loop") == 0 ? 1 : 0;
            ++s_ended;
            if (s_closed != nullptr)
                s_closed(client);
        };
    }
    ~CConnectionEndThreads()
    {
        if (m_class != nullptr)
            m_class->closed = s_closed;
    }
    bool Armed() const { return m_class != nullptr; }
    int Ended() const { return s_ended.load(); }
    int EndedOnLoop() const { return s_onLoop.load(); }

private:
    GstRTSPClientClass* m_class = nullptr;
    static inline void (*s_closed)(GstRTSPClient*) = nullptr;
    static inline std::atomic<int> s_ended{0};
    static inline std::atomic<int> s_onLoop{0};
};

} // namespace

// A stopping server ends every connection on the connection's own thread, as it ends one anywhere
// else: closed from the loop's thread, a connection's streams and peer address were freed under
// the request or the end of the peer its own thread was still handling.
TEST_F(RtspConnections, AStoppingServerEndsEachConnectionOnItsOwnThread)
{
    CTestRtspServer server(0);
    const std::string url = server.Url("live.sdp");
    for (int i = 0; i < 4; ++i) {
        m_clients.push_back(std::make_unique<CRawRtsp>(server.Port()));
        ASSERT_EQ(m_clients.back()->Request("OPTIONS", url).status, 200) << i;
    }
    CConnectionEndThreads ends;
    ASSERT_TRUE(ends.Armed()) << "the connections' class is there once one was served";
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(ends.Ended(), 4);
    EXPECT_EQ(ends.EndedOnLoop(), 0) << "of " << ends.Ended() << " connections ended";
}

// A DESCRIBE that finds every feed place held by streams still leaving (closed to make room,
// their pipelines not stopped yet) waits its turn for one to leave, within the freed slot's wait,
// and is served then; it was answered 503 at once, so a crowd reopening its streams faster than
// closed ones stop kept the owner out.
TEST_F(RtspConnections, ADescribeWaitsForAPlaceWhileClosedStreamsAreLeaving)
{
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    SetRtspFreedSlotWaitMs(60000);
    // One place: a stream closed to make room for another, still leaving.
    const auto places = MakeRationedPlaces(kRtspLiveFeedsPerAddress, 1, ERoomRule::Ranked);
    SetLiveFeedPlaces(places);
    const auto leaving = places->Admit("127.0.9.1", kWorthStrangerInUse).place;
    const auto held = places->Admit("127.0.9.2", kWorthStrangerInUse);
    ASSERT_EQ(held.evicted, leaving);
    ASSERT_EQ(places->Leaving(), 1);
    std::thread owner([&] {
        CRawRtsp player(server.Port(), "alice", "wonder", "127.0.0.50");
        player.SetReplyTimeout(60);
        EXPECT_EQ(player.Request("DESCRIBE", server.Url("live.sdp")).status, 200);
    });
    for (int i = 0; i < 3000 && places->Refused() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(places->Refused(), 1u) << "the owner's DESCRIBE never met the places leaving";
    places->Release(leaving);
    owner.join();
    places->Release(held.place);
}
