// Refused logins: a connection ends at its third, an address's refusals hold back its next login
// while every other client is served, and the event log gets one line a minute per address.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "core/EventLog.h"
#include "core/LoginThrottle.h"
#include "servers/rtsp/RtspConnectionLimits.h"

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class RtspLogins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        g_ChannelCount = 2;
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        std::strcpy(g_SystemConfig.username[0], "alice");
        std::strcpy(g_SystemConfig.password[0], "wonder");
        g_SystemConfig.viewchannel[0][0] = 1;
        ASSERT_TRUE(m_log.OpenEventLog());
        SetEventLog(&m_log);
        GetLoginThrottle(RemoteServer::Rtsp).Reset();
        // Waits of 1 s, 2 s, 4 s: long enough to tell a held request from a served one.
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(1000, 4000);
    }
    void TearDown() override
    {
        SetRtspTimeLimitsMs(kRtspFirstRequestMs, kRtspIdleMs);
        SetRtspUnprovenPaceMs(kRtspUnprovenPaceMs);
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
        GetLoginThrottle(RemoteServer::Rtsp).Reset();
        SetEventLog(nullptr);
        std::filesystem::remove_all(m_folder);
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_ChannelCount = 0;
        MediaExit();
    }
    // Strangers' connections of `count` addresses `prefix`1, 2...: each asked for its credentials
    // (a DESCRIBE answered 401) and holding its place.
    static void FillWithChallenged(const CTestRtspServer& server, const std::string& url, const std::string& prefix,
                                   int count, std::vector<std::unique_ptr<CRawRtsp>>* challenged)
    {
        for (int i = 0; i < count; ++i) {
            const std::string source = prefix + std::to_string(1 + i);
            challenged->push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", source.c_str()));
            ASSERT_EQ(challenged->back()->SendRaw("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n").status, 401) << i;
        }
    }
    // The owner's new connection from 127.0.0.50 with half its DESCRIBE sent, once the server holds
    // it; the rest of the head in *rest.
    static std::unique_ptr<CRawRtsp> OwnersHalfSentRequest(const CTestRtspServer& server, const std::string& url,
                                                           std::string* rest)
    {
        auto owner = std::make_unique<CRawRtsp>(server.Port(), "alice", "wonder", "127.0.0.50");
        const std::string head = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        const size_t half = head.size() / 2;
        EXPECT_EQ(send(owner->Fd(), head.data(), half, MSG_NOSIGNAL), ssize_t(half));
        *rest = head.substr(half);
        const auto places = GetRtspConnectionPlaces();
        for (int waited = 0; places->HeldBy("127.0.0.50") == 0 && waited < 5000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return owner;
    }
    // The server full of guessers' logins waiting their turns: one connection of each of
    // `count` addresses, refused once and its next guess sent. They stay for the test (a first
    // request may wait two minutes) and each waits half a minute for its turn.
    static void FillWithWaitingGuesses(const CTestRtspServer& server, const std::string& url, int count,
                                       std::vector<std::unique_ptr<CRawRtsp>>* guessers)
    {
        SetRtspTimeLimitsMs(120000, kRtspIdleMs);
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(30000, 30000);
        for (int i = 0; i < count; ++i) {
            const std::string source = "127.0.4." + std::to_string(1 + i);
            guessers->push_back(std::make_unique<CRawRtsp>(server.Port(), "alice", "guess", source.c_str()));
            ASSERT_EQ(guessers->back()->Request("DESCRIBE", url).status, 401) << i; // refused at once
            const std::string again = guessers->back()->Compose("DESCRIBE", url);
            ASSERT_EQ(send(guessers->back()->Fd(), again.data(), again.size(), MSG_NOSIGNAL), ssize_t(again.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every second guess waits its turn
    }

    std::string LogText() const
    {
        std::ifstream in(m_folder + "/" + CEventLog::FileName(1), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static std::string MakeFolder()
    {
        char folder[] = "/tmp/hw-rtsp-log-XXXXXX";
        return mkdtemp(folder);
    }
    std::string m_folder = MakeFolder();
    CEventLog m_log{m_folder};
};

} // namespace

TEST_F(RtspLogins, ThreeRefusalsEndTheConnectionAndHoldBackOnlyTheirAddress)
{
    CTestRtspServer server(1);
    CFedChannel channel(0, 1, 0);
    const std::string url = server.Url("live.sdp");

    // Three wrong passwords on one connection from 127.0.0.2: each answered 401, the second
    // after 1 s, the third after 2 s more; then the connection is gone.
    const auto guessing = std::chrono::steady_clock::now();
    CRawRtsp guesser(server.Port(), "alice", "guess", "127.0.0.2");
    EXPECT_EQ(guesser.Request("DESCRIBE", url).status, 401); // the challenge, then the first refusal
    EXPECT_EQ(guesser.SendRaw(guesser.Compose("DESCRIBE", url)).status, 401);
    EXPECT_GE(SecondsSince(guessing), 0.9);
    const auto third = guesser.SendRaw(guesser.Compose("DESCRIBE", url));
    EXPECT_EQ(third.status, 401);
    EXPECT_EQ(third.headers.count("connection") ? third.headers.at("connection") : "", "close");
    EXPECT_GE(SecondsSince(guessing), 2.8);
    EXPECT_EQ(guesser.SendRaw(guesser.Compose("OPTIONS", url)).status, 0) << "the connection ends at its third refusal";

    // The right password from that address (curl's OPTIONS) now waits out its 4 s on a new
    // connection too, while a player from another address is served at once.
    std::atomic<bool> ownerDone{false};
    std::string ownerStatus;
    double ownerSeconds = 0;
    std::thread owner([&] {
        const auto start = std::chrono::steady_clock::now();
        ownerStatus = RunTool({"timeout", "30", "curl", "-s", "-o", "/dev/null", "-w", "%{response_code}",
                               "--interface", "127.0.0.2", "--digest", "-u", "alice:wonder", url});
        ownerSeconds = SecondsSince(start);
        ownerDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int exitCode = -1;
    const std::string codec =
        RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                 "stream=codec_name", "-of", "default=nw=1:nk=1", server.Url("live.sdp", "alice:wonder")},
                &exitCode);
    EXPECT_FALSE(ownerDone.load()) << "a player from 127.0.0.1 waited for the slowed address";
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(codec.find("h264"), std::string::npos) << codec;
    owner.join();
    EXPECT_EQ(ownerStatus, "200");
    EXPECT_GE(ownerSeconds, 3.0);

    // One line for the first refusal; the other two wait for the next minute's line.
    const std::string log = LogText();
    EXPECT_NE(log.find("RTSP server: 1 refused logins from 127.0.0.2"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused logins", log.find("refused logins") + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("guess"), std::string::npos);
}

// A hundred connections of one address guessing side by side: one check per delay period, the
// rest answered 503 with a time to come back; the owner of the right password at that address is
// answered while the guessing goes on (it is never kept waiting behind it) and never refused.
TEST_F(RtspLogins, ParallelGuessesFromOneAddressGetOneCheckPerDelayPeriod)
{
    // The turns are what is counted here: the address's pace of answers is out of the way.
    SetRtspUnprovenPaceMs(1);
    CTestRtspServer server(1);
    CFedChannel channel(0, 1, 0);
    const std::string url = server.Url("live.sdp");
    GetLoginThrottle(RemoteServer::Rtsp).SetDelays(100, 400);
    std::atomic<bool> guessing{true};
    std::atomic<int> refused{0}, busy{0}, closed{0}, other{0};
    std::vector<std::thread> connections;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < 100; ++c)
        connections.emplace_back([&, c] {
            for (int i = 0; guessing.load(); ++i) {
                CRawRtsp guesser(server.Port(), "alice", "guess" + std::to_string(c) + "-" + std::to_string(i),
                                 "127.1.0.2");
                const int status = guesser.Request("OPTIONS", url).status;
                ++(status == 401 ? refused : status == 503 ? busy : status == 0 ? closed : other);
                if (status == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    // A loaded machine may start the guessers late: the owner comes once they are refused, and the
    // guessing goes on until a few periods of checks have been made (or long past them).
    const auto guessedFor = [&](int refusals, std::chrono::seconds atMost) {
        const auto deadline = std::chrono::steady_clock::now() + atMost;
        while (refused.load() < refusals && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    guessedFor(1, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int> owner;
    for (int i = 0; i < 5; ++i) {
        CRawRtsp admin(server.Port(), "alice", "wonder", "127.1.0.2");
        owner.push_back(admin.Request("OPTIONS", url).status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool ownerAnsweredWhileGuessing = guessing.load();
    std::this_thread::sleep_until(start + std::chrono::seconds(2));
    guessedFor(6, std::chrono::seconds(20));
    guessing.store(false);
    for (std::thread& t : connections)
        t.join();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(ownerAnsweredWhileGuessing) << "the owner waited behind the guesser";
    // Served, told to come back, or (past the address's share of connections) closed at once.
    for (int status : owner)
        EXPECT_TRUE(status == 200 || status == 503 || status == 0) << status;
    // Checks 0, 100, 300 and 700 ms in, then one each 400 ms: the first turns and a period each.
    EXPECT_LE(refused.load(), 4 + elapsedMs / 400 + 1) << elapsedMs << " ms";
    EXPECT_GE(refused.load(), 6) << "the address's turns stopped coming";
    EXPECT_GT(busy.load(), 100);
    EXPECT_EQ(other.load(), 0);
}

// An account that has logged in from an address is let in at once from there again, as the web
// and station servers let a known password in, while the address's refusals still hold back every
// other login; a guess from the address ends that.
TEST_F(RtspLogins, AnAccountThatLoggedInIsLetInAgainAtOnceUntilTheNextGuess)
{
    CTestRtspServer server(1);
    CFedChannel channel(0, 1, 0);
    const std::string url = server.Url("live.sdp");
    GetLoginThrottle(RemoteServer::Rtsp).SetDelays(200, 200);
    CRawRtsp typo(server.Port(), "alice", "typo", "127.0.0.2");
    ASSERT_EQ(typo.Request("OPTIONS", url).status, 401);
    CRawRtsp first(server.Port(), "alice", "wonder", "127.0.0.2");
    ASSERT_EQ(first.Request("OPTIONS", url).status, 200); // in the turn after the refusal
    // From now on a login that is not known waits a minute for its turn.
    GetLoginThrottle(RemoteServer::Rtsp).SetDelays(60000, 60000);
    for (int i = 0; i < 3; ++i) {
        CRawRtsp again(server.Port(), "alice", "wonder", "127.0.0.2");
        EXPECT_EQ(again.Request("DESCRIBE", url).status, 200) << i;
    }
    CRawRtsp guess(server.Port(), "alice", "guess", "127.0.0.2");
    EXPECT_EQ(guess.Request("OPTIONS", url).status, 401);
    CRawRtsp after(server.Port(), "alice", "wonder", "127.0.0.2");
    after.SetReplyTimeout(2);
    EXPECT_NE(after.Request("OPTIONS", url).status, 200) << "let in at once after a guess";
}

// A login refused or not yet checked proves nothing: a guesser's connection that took a place and
// waits for its address's reserved turn must not give the taking back, or an address at its bound
// buys one more taking with each wrong password (one a delay period, past its ration).
TEST_F(RtspLogins, AGuessWaitingItsTurnGivesNoTakingBack)
{
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    struct TLimitsBack
    {
        ~TLimitsBack() { SetRtspTimeLimitsMs(kRtspFirstRequestMs, kRtspIdleMs); }
    } limitsBack;
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> idle;
    for (int i = 0; i < kRtspConnectionsPerAddress; ++i)
        idle.push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", "127.0.0.2"));
    const auto places = GetRtspConnectionPlaces();
    const auto until = [](auto condition) {
        for (int i = 0; i < 2000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    ASSERT_TRUE(until([&] { return places->HeldBy("127.0.0.2") == kRtspConnectionsPerAddress; }));
    // The address's whole ration spent at its bound, the last taking the guesser's connection.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRtspConnectionsPerAddress; ++i) {
        const bool last = i == kRtspConnectionsPerAddress - 1;
        idle.push_back(std::make_unique<CRawRtsp>(server.Port(), last ? "alice" : "", last ? "guess" : "", "127.0.0.2"));
        ASSERT_TRUE(until([&] { return places->Evicted() == uint64_t(i + 1); }));
    }
    CRawRtsp& guesser = *idle.back();
    EXPECT_EQ(guesser.Request("DESCRIBE", url).status, 401); // checked at once and refused
    // The next guess waits for the address's turn, a second away; meanwhile a newcomer of the
    // address finds no taking left.
    const std::string again = guesser.Compose("DESCRIBE", url);
    ASSERT_EQ(send(guesser.Fd(), again.data(), again.size(), MSG_NOSIGNAL), ssize_t(again.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t evicted = places->Evicted();
    CRawRtsp newcomer(server.Port(), "", "", "127.0.0.2");
    ASSERT_TRUE(until([&] { return places->Evicted() > evicted || places->RefusedForTaking() > 0; }));
    if (SecondsSince(start) >= 1.0)
        GTEST_SKIP() << "a slow run: the ration refilled a taking meanwhile";
    EXPECT_EQ(places->Evicted(), evicted) << "the newcomer took a place with the guess's taking";
    EXPECT_EQ(places->RefusedForTaking(), 1u);
}

// Logins waiting for their turns rank above every stranger and below every logged-in connection,
// as on the other servers: with the server full of guessers' waiting logins from 63 addresses and
// the owner logged in (the oldest), a stranger's newcomer takes a waiting login's place, never the
// owner's (they ranked as logged in, and the oldest of them went).
TEST_F(RtspLogins, WaitingLoginsGoBeforeTheOwnersLoggedInConnection)
{
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    CRawRtsp owner(server.Port(), "alice", "wonder", "127.0.0.50");
    ASSERT_EQ(owner.Request("OPTIONS", url).status, 200);
    std::vector<std::unique_ptr<CRawRtsp>> guessers;
    ASSERT_NO_FATAL_FAILURE(FillWithWaitingGuesses(server, url, kRtspConnections - 1, &guessers));
    ASSERT_EQ(GetRtspConnectionPlaces()->Held(), kRtspConnections);
    for (int i = 0; i < 3; ++i) {
        const std::string source = "127.0.5." + std::to_string(1 + i);
        CRawRtsp stranger(server.Port(), "", "", source.c_str());
        EXPECT_EQ(stranger.Request("OPTIONS", url).status, 401) << i;
    }
    // The connection that made room may close a moment after the stranger's answer: looked for
    // until it shows (the bound is for a failing run only).
    const auto someGuesserEnded = [&] {
        for (const auto& guesser : guessers) {
            pollfd p{guesser->Fd(), POLLIN, 0};
            if (poll(&p, 1, 0) == 1)
                return true;
        }
        return false;
    };
    bool ended = someGuesserEnded();
    for (int waited = 0; !ended && waited < 20000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = someGuesserEnded();
    }
    EXPECT_TRUE(ended) << "no waiting login made room";
    EXPECT_EQ(owner.Request("OPTIONS", url).status, 200) << "the owner's connection was closed";
    guessers.clear();
}

// The owner asked for his credentials is in the middle of his login, on the same rung as the
// guessers' waiting logins: with the server full of those from 63 addresses, strangers' newcomers
// from fresh addresses take the oldest waiting login's place, never the owner's between his 401
// and his answer (ranked as a stranger only asked, his would go first).
TEST_F(RtspLogins, TheOwnerBetweenHisChallengeAndHisAnswerKeepsHisPlace)
{
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> guessers;
    ASSERT_NO_FATAL_FAILURE(FillWithWaitingGuesses(server, url, kRtspConnections - 1, &guessers));
    CRawRtsp owner(server.Port(), "alice", "wonder", "127.0.0.50");
    const auto challenge = owner.SendRaw("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_EQ(challenge.status, 401);
    owner.TakeChallenge(challenge.headers.at("www-authenticate"));
    ASSERT_EQ(GetRtspConnectionPlaces()->Held(), kRtspConnections);
    for (int i = 0; i < 3; ++i) {
        const std::string source = "127.0.5." + std::to_string(1 + i);
        CRawRtsp stranger(server.Port(), "", "", source.c_str());
        EXPECT_EQ(stranger.Request("OPTIONS", url).status, 401) << i;
    }
    EXPECT_EQ(owner.SendRaw(owner.Compose("OPTIONS", url)).status, 200) << "the owner's connection was closed";
    guessers.clear();
}

// A guess refused, or answered busy, has had its answer: it ranks below a login still in progress
// (a challenge not answered yet), so a stranger's newcomer takes its place first, though it came
// last.
TEST_F(RtspLogins, ARefusedGuessGivesUpItsPlaceBeforeALoginInProgress)
{
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> challenged;
    ASSERT_NO_FATAL_FAILURE(FillWithChallenged(server, url, "127.0.4.", kRtspConnections - 1, &challenged));
    CRawRtsp refused(server.Port(), "alice", "guess", "127.0.0.60");
    ASSERT_EQ(refused.Request("DESCRIBE", url).status, 401); // its address's first guess: refused at once
    ASSERT_EQ(GetRtspConnectionPlaces()->Held(), kRtspConnections);
    CRawRtsp stranger(server.Port(), "", "", "127.0.5.1");
    EXPECT_EQ(stranger.Request("OPTIONS", url).status, 401);
    pollfd p{refused.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1) << "a login in progress was closed before the refused guess";
}

// A stranger's new connection (the owner's player, its request still arriving, or just handed to
// the library) ranks above logins their addresses' refusals hold back (waiting for their turns, or
// just challenged, their guesses not read yet) and above strangers whose answers wait for their
// pace: with the server full of any of these from 63 addresses, strangers' newcomers from fresh
// addresses take those places, never the new connection's, which is answered once its request is
// whole. (Ranked above it, they left the new connection the server's lowest place, the first a
// guesser's newcomer took.)
TEST_F(RtspLogins, AStrangersNewConnectionKeepsItsPlaceBeforeThoseHeldBack)
{
    enum class ECrowd
    {
        WaitingTurns,
        ChallengedGuessers,
        Paced,
    };
    struct TCrowd
    {
        const char* name;
        ECrowd kind;
    };
    for (const TCrowd crowd : {TCrowd{"guesses waiting for their turns", ECrowd::WaitingTurns},
                               TCrowd{"guessers' addresses just challenged", ECrowd::ChallengedGuessers},
                               TCrowd{"answers waiting for their pace", ECrowd::Paced}}) {
        SCOPED_TRACE(crowd.name);
        GetLoginThrottle(RemoteServer::Rtsp).Reset();
        CTestRtspServer server(1);
        const std::string url = server.Url("live.sdp");
        std::vector<std::unique_ptr<CRawRtsp>> crowders;
        if (crowd.kind == ECrowd::WaitingTurns) {
            ASSERT_NO_FATAL_FAILURE(FillWithWaitingGuesses(server, url, kRtspConnections - 1, &crowders));
        } else if (crowd.kind == ECrowd::ChallengedGuessers) {
            // Each address has guessed wrong once (on a connection gone since); its new connection
            // is asked for credentials and has not answered yet.
            SetRtspTimeLimitsMs(120000, kRtspIdleMs);
            GetLoginThrottle(RemoteServer::Rtsp).SetDelays(30000, 30000);
            for (int i = 0; i < kRtspConnections - 1; ++i) {
                const std::string source = "127.0.7." + std::to_string(1 + i);
                GetLoginThrottle(RemoteServer::Rtsp).NoteRefusal(source);
                crowders.push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", source.c_str()));
                ASSERT_EQ(crowders.back()->SendRaw("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n").status, 401)
                    << i;
            }
        } else {
            SetRtspTimeLimitsMs(120000, kRtspIdleMs, 120000);
            SetRtspUnprovenPaceMs(30000);
            for (int i = 0; i < kRtspConnections - 1; ++i) {
                const std::string source = "127.0.6." + std::to_string(1 + i);
                crowders.push_back(std::make_unique<CRawRtsp>(server.Port(), "", "", source.c_str()));
                for (int prompt = 0; prompt < kRtspPromptUnprovenReplies; ++prompt)
                    ASSERT_EQ(crowders.back()->Request("OPTIONS", url).status, 401) << i;
                const std::string paced = crowders.back()->Compose("OPTIONS", url);
                ASSERT_EQ(send(crowders.back()->Fd(), paced.data(), paced.size(), MSG_NOSIGNAL), ssize_t(paced.size()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every last answer waits its pace
        }
        const auto places = GetRtspConnectionPlaces();
        std::string rest;
        const auto owner = OwnersHalfSentRequest(server, url, &rest);
        ASSERT_EQ(places->Held(), kRtspConnections);
        for (int i = 0; i < 3; ++i) {
            const std::string source = "127.0.5." + std::to_string(1 + i);
            CRawRtsp stranger(server.Port(), "", "", source.c_str());
            EXPECT_EQ(stranger.Request("OPTIONS", url).status, 401) << i;
        }
        EXPECT_EQ(owner->SendRaw(rest).status, 401) << "the owner's new connection was closed";
        crowders.clear();
    }
}

// A newcomer of an address whose wrong guesses hold its logins back makes room only of its own
// address's places: with the server full of strangers' connections, the owner's new one (its
// request still arriving) the lowest of them, a guessing address's newcomers are closed at the
// door instead of taking his place (a crowd of guessing addresses reconnecting at once closed his
// new connections before they were answered).
TEST_F(RtspLogins, AGuessingAddressMakesRoomOnlyOfItsOwnPlaces)
{
    GetLoginThrottle(RemoteServer::Rtsp).Reset();
    SetRtspTimeLimitsMs(120000, kRtspIdleMs);
    GetLoginThrottle(RemoteServer::Rtsp).SetDelays(30000, 30000);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> challenged;
    ASSERT_NO_FATAL_FAILURE(FillWithChallenged(server, url, "127.0.8.", kRtspConnections - 1, &challenged));
    const auto places = GetRtspConnectionPlaces();
    std::string rest;
    const auto owner = OwnersHalfSentRequest(server, url, &rest);
    ASSERT_EQ(places->Held(), kRtspConnections);
    GetLoginThrottle(RemoteServer::Rtsp).NoteRefusal("127.0.9.1");
    for (int i = 0; i < 3; ++i) {
        CRawRtsp guesser(server.Port(), "", "", "127.0.9.1");
        EXPECT_EQ(guesser.Request("OPTIONS", url).status, 0) << i << ": the guessing address was let in";
    }
    EXPECT_EQ(places->Evicted(), 0u);
    EXPECT_EQ(owner->SendRaw(rest).status, 401) << "the owner's new connection was closed";
}

// An account's logged-in connections count toward its share of the door: with the door full of a
// guest account's logins from 63 addresses and the owner's new connection (a stranger's until he
// logs in, the lowest place), the guest's newcomers from fresh addresses take the guest's oldest
// places, never his, so he logs in and plays while they keep coming. (Ranked by worth alone, each
// guest's newcomer took the owner's place, his connection closed before his answer.)
TEST_F(RtspLogins, AnAccountsCrowdAtTheDoorLeavesTheOwnerHisWayIn)
{
    g_SystemConfig.viewchannel[0][1] = g_SystemConfig.viewptz[0] = 1; // alice: every right
    std::strcpy(g_SystemConfig.username[1], "guest");
    std::strcpy(g_SystemConfig.password[1], "guest");
    g_SystemConfig.viewchannel[1][0] = 1;
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    std::vector<std::unique_ptr<CRawRtsp>> crowd;
    int next = 0;
    const auto arrive = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            const std::string source = "127.0." + std::to_string(10 + next / 200) + "." + std::to_string(1 + next % 200);
            crowd.push_back(std::make_unique<CRawRtsp>(server.Port(), "guest", "guest", source.c_str()));
            ASSERT_EQ(crowd.back()->Request("OPTIONS", url).status, 200) << source;
        }
    };
    ASSERT_NO_FATAL_FAILURE(arrive(kRtspConnections - 1));
    const auto places = GetRtspConnectionPlaces();
    std::string rest;
    const auto owner = OwnersHalfSentRequest(server, url, &rest);
    ASSERT_EQ(places->Held(), kRtspConnections);
    ASSERT_NO_FATAL_FAILURE(arrive(3));
    const auto challenge = owner->SendRaw(rest);
    ASSERT_EQ(challenge.status, 401) << "the owner's new connection was closed";
    owner->TakeChallenge(challenge.headers.at("www-authenticate"));
    ASSERT_NO_FATAL_FAILURE(arrive(3));
    const auto describe = owner->SendRaw(owner->Compose("DESCRIBE", url));
    ASSERT_EQ(describe.status, 200) << "the owner's connection was closed during his login";
    ASSERT_NO_FATAL_FAILURE(arrive(3));
    const auto setup = owner->Request("SETUP", describe.headers.at("content-base") + "stream=0",
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    ASSERT_EQ(owner->Request("PLAY", url, "Session: " + setup.Session() + "\r\n").status, 200);
    ASSERT_NO_FATAL_FAILURE(arrive(kRtspConnections));
    EXPECT_EQ(places->HeldBy("127.0.0.50"), 1) << "the owner's stream was closed";
}

// Fifteen accounts, each at its share of the door (four connections logged in), leave a few places
// to those not yet logged in: the owner's new connection is one. A newcomer from an address that
// last logged in as one of those accounts is that account's, so it is turned away rather than
// taking his place. (Seen as strangers, each took the lowest place: his, before his challenge.)
TEST_F(RtspLogins, ANewcomerOfAnAccountAtItsShareLeavesTheOwnersNewConnection)
{
    constexpr int kAccounts = 15;
    const int share = kRtspConnections / (kAccounts + 1);
    g_SystemConfig.viewchannel[0][1] = g_SystemConfig.viewptz[0] = 1; // alice: every right
    for (int slot = 1; slot <= kAccounts; ++slot) {
        std::snprintf(g_SystemConfig.username[slot], sizeof g_SystemConfig.username[slot], "g%d", slot);
        std::snprintf(g_SystemConfig.password[slot], sizeof g_SystemConfig.password[slot], "g%d", slot);
        g_SystemConfig.viewchannel[slot][0] = 1;
    }
    CFedChannel channel(0, 1, 0);
    CTestRtspServer server(1);
    const std::string url = server.Url("live.sdp");
    const auto places = GetRtspConnectionPlaces();
    const auto logIn = [&](int account, int n) {
        const std::string source = "127.0." + std::to_string(10 + account) + "." + std::to_string(1 + n);
        const std::string name = "g" + std::to_string(account);
        auto connection = std::make_unique<CRawRtsp>(server.Port(), name, name, source.c_str());
        EXPECT_EQ(connection->Request("OPTIONS", url).status, 200) << source;
        return connection;
    };
    // Each account's first address logs in and leaves; the others stay.
    std::vector<std::unique_ptr<CRawRtsp>> crowd;
    for (int account = 1; account <= kAccounts; ++account) {
        logIn(account, 0);
        for (int n = 1; n <= share; ++n)
            crowd.push_back(logIn(account, n));
    }
    for (int waited = 0; places->Held() > kAccounts * share && waited < 5000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(places->Held(), kAccounts * share);
    std::vector<std::unique_ptr<CRawRtsp>> strangers;
    ASSERT_NO_FATAL_FAILURE(
        FillWithChallenged(server, url, "127.0.1.", kRtspConnections - kAccounts * share - 1, &strangers));
    std::string rest;
    const auto owner = OwnersHalfSentRequest(server, url, &rest);
    ASSERT_EQ(places->Held(), kRtspConnections);
    for (int account = 1; account <= kAccounts; ++account) {
        const std::string source = "127.0." + std::to_string(10 + account) + ".1";
        const std::string name = "g" + std::to_string(account);
        CRawRtsp(server.Port(), name, name, source.c_str()).Request("OPTIONS", url);
    }
    const auto challenge = owner->SendRaw(rest);
    ASSERT_EQ(challenge.status, 401) << "the owner's new connection was closed";
    owner->TakeChallenge(challenge.headers.at("www-authenticate"));
    EXPECT_EQ(owner->SendRaw(owner->Compose("DESCRIBE", url)).status, 200);
}
