// The station-protocol server on loopback: a station's own client session and raw sockets as
// peers, channel 0 on the fake camera.
#include "H264ServerTestSupport.h"
#include "core/PeerEventLog.h"
#include "core/PictureLimits.h"

#include "platform/ui/MessageBox.h"
#include "support/DescriptorFamine.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include "channel/media/Media.h"

#include <tuple>

using namespace h264test;

namespace {

class H264Server : public H264ServerFixture
{
protected:
    // Starts channel 0 for `peer`, which reads no more, and feeds far more than the socket buffers
    // hold: the sender ends up blocked inside a send. False when the start was not answered.
    bool StallStream(CPeer& peer, int frames)
    {
        peer.Login("viewer", "pw");
        peer.Start(0);
        peer.Read(29);
        if (peer.Received().size() != 29u)
            return false;
        const Bytes frame(200000, 0x44);
        for (int i = 0; i < frames; ++i) {
            Feed(frame, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

} // namespace

TEST_F(H264Server, LoginStartAndFramesReachTheClientByteForByte)
{
    CPeer peer(m_port);
    ASSERT_TRUE(peer.Connected());
    peer.Login("viewer", "pw");
    peer.Start(0);
    const Bytes loginOk = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    const Bytes started = Message(H264_CMD_STREAM_STARTED, {0});
    peer.Read(loginOk.size() + started.size());
    Bytes expected = loginOk;
    expected.insert(expected.end(), started.begin(), started.end());
    ASSERT_EQ(peer.Received(), expected);
    EXPECT_EQ(peer.Session().OnReceive(peer.Received().data(), int32_t(peer.Received().size())),
              int(expected.size()));
    EXPECT_TRUE(peer.Session().IsStreaming());

    // A delta frame before the first key frame is held back. A picture as long as the frame word's
    // 18 bits hold goes out whole; a longer one cannot be framed for the peer: it is not sent (and
    // logged once), nor are the pictures after it until the next key frame.
    Bytes wanted;
    Feed(Bytes(100, 0x11), false);
    std::mt19937 random(7);
    struct TSent
    {
        size_t size;
        bool key;
        bool sent;
    };
    const TSent frames[] = {{5000, true, true},    {1, false, true},     {FRAME_WORD_MAX_LENGTH, false, true},
                            {300000, false, false}, {70000, false, false}, {size_t(1) << 20, true, false},
                            {size_t(kMaxPictureBytes), true, false}, {8000, true, true}, {20, false, true}};
    for (const TSent& f : frames) {
        Bytes frame(f.size);
        for (BYTE& b : frame)
            b = BYTE(random());
        Feed(frame, f.key);
        if (!f.sent)
            continue;
        const DWORD word = MakeFrameWord(true, 1, DWORD(f.size), f.key, 0, 0);
        for (int i = 0; i < 4; ++i)
            wanted.push_back(BYTE(word >> (8 * i)));
        wanted.insert(wanted.end(), frame.begin(), frame.end());
    }
    peer.Received().clear();
    peer.Read(wanted.size());
    EXPECT_EQ(peer.Received(), wanted);

    const std::string log = LogTextHolding({"Station 127.0.0.1 logged in", "Station 127.0.0.1 watches channel 0"});
    EXPECT_NE(log.find("Station 127.0.0.1 logged in"), std::string::npos);
    EXPECT_NE(log.find("Station 127.0.0.1 watches channel 0"), std::string::npos);
    EXPECT_NE(log.find("Channel 1: a picture of 300000 bytes is longer than the station stream carries (262143 "
                       "bytes) and was not sent to 127.0.0.1; later ones are not logged"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("a picture of 1048576 bytes"), std::string::npos) << "logged once per connection";
}

// Every pairing of who logs in with what is asked: no stream and no camera move without the right.
TEST_F(H264Server, RightsWithTheLoginOn)
{
    struct Case
    {
        const char* what;
        const char* user; // null: no login
        const char* password;
        bool streams;
        bool moves;
        Bytes reply; // what the server answers first
    } cases[] = {
        {"no login", nullptr, "", false, false, {}},
        {"wrong password", "pilot", "nope", false, false, Message(H264_CMD_LOGIN_FAILED, {})},
        {"no right to channel 0", "other", "pw3", false, false, Message(H264_CMD_NO_RIGHT, {0})},
        {"channel right, no PTZ", "viewer", "pw", true, false, Message(H264_CMD_STREAM_STARTED, {0})},
        {"channel and PTZ right", "pilot", "pw2", true, true, Message(H264_CMD_STREAM_STARTED, {0})},
    };
    const Bytes loginOk = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    Bytes keyFrame(4);
    const DWORD word = MakeFrameWord(true, 1, 64, true, 0, 0);
    for (int i = 0; i < 4; ++i)
        keyFrame[size_t(i)] = BYTE(word >> (8 * i));
    keyFrame.insert(keyFrame.end(), 64, 0x22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t movesBefore = CameraMoves();
        CPeer peer(m_port);
        if (c.user != nullptr)
            peer.Login(c.user, c.password);
        peer.Start(0);
        peer.Ptz(1, 5);
        Bytes expected = c.reply;
        if (c.streams || c.reply == Message(H264_CMD_NO_RIGHT, {0}))
            expected.insert(expected.begin(), loginOk.begin(), loginOk.end());
        // A stream starts at once with the channel's last key frame (the one fed for the case before).
        if (c.streams)
            expected.insert(expected.end(), keyFrame.begin(), keyFrame.end());
        peer.Read(expected.size() + 1, 800);
        EXPECT_EQ(peer.Received(), expected);
        Feed(Bytes(64, 0x22), true);
        peer.Received().clear();
        peer.Read(68, c.streams ? 5000 : 300);
        EXPECT_EQ(peer.Received().size(), c.streams ? 68u : 0u);
        EXPECT_EQ(MovesSince(movesBefore, c.moves ? 1u : 0u), c.moves ? 1u : 0u);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Station server: 1 refused logins from 127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find("nope"), std::string::npos); // never the password
}

TEST_F(H264Server, ThreeRefusedLoginsCloseTheConnectionAndEachRefusalSlowsTheAddress)
{
    const Bytes refused = Message(H264_CMD_LOGIN_FAILED, {});
    const auto start = std::chrono::steady_clock::now();
    CPeer guesser(m_port);
    for (int i = 0; i < 10; ++i)
        guesser.Login("pilot", "guess" + std::to_string(i));
    guesser.Login("pilot", "pw2");
    EXPECT_TRUE(guesser.ClosedWithin(10000));
    // Three answers, the second after 250 ms and the third after 500 ms more; then the end.
    Bytes three;
    for (int i = 0; i < 3; ++i)
        three.insert(three.end(), refused.begin(), refused.end());
    EXPECT_EQ(guesser.Received(), three);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));

    // The address waits 1 s after its third refusal, on a new connection too; then the right
    // password gets in.
    const auto next = std::chrono::steady_clock::now();
    CPeer owner(m_port);
    owner.Login("pilot", "pw2");
    owner.Read(17, 5000);
    EXPECT_EQ(owner.Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0}));
    EXPECT_GE(std::chrono::steady_clock::now() - next, std::chrono::milliseconds(500));

    // One line for the first refusal; the other two wait for the next minute's line.
    const std::string log = LogText();
    EXPECT_NE(log.find("Station server: 1 refused logins from 127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find("refused logins", log.find("refused logins") + 1), std::string::npos);
    EXPECT_EQ(log.find("guess"), std::string::npos);
}

// A hundred connections of one address guessing side by side: one check per delay period, the
// rest answered busy or, past the address's share, closed; the owner of a good password at that
// address is never refused, and another address is served throughout.
TEST_F(H264Server, ParallelGuessesFromOneAddressGetOneCheckPerDelayPeriod)
{
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Station);
    throttle.SetDelays(100, 400);
    const uint32_t guesser = LoopbackClientAddress(1);
    // The first reply's command byte, or 0 when the connection closed without one.
    const auto firstReply = [&](uint32_t from, const std::string& user, const std::string& password) {
        CPeer peer(m_port, 0, from);
        peer.Login(user, password);
        peer.Read(11, 15000);
        return peer.Received().size() >= 11 ? peer.Received()[10] : BYTE(0);
    };
    std::atomic<bool> guessing{true};
    std::atomic<int> refused{0}, busy{0}, closed{0}, other{0};
    std::vector<std::thread> connections;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < 100; ++c)
        connections.emplace_back([&, c] {
            for (int i = 0; guessing.load(); ++i) {
                const BYTE reply = firstReply(guesser, "pilot", "guess" + std::to_string(c) + "-" + std::to_string(i));
                ++(reply == H264_CMD_LOGIN_FAILED ? refused
                   : reply == H264_CMD_STREAM_BUSY ? busy
                   : reply == 0                    ? closed
                                                   : other);
                if (reply == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int ownerRefused = 0;
    for (int i = 0; i < 10; ++i) {
        ownerRefused += firstReply(guesser, "pilot", "pw2") == H264_CMD_LOGIN_FAILED ? 1 : 0;
        EXPECT_EQ(firstReply(LoopbackClientAddress(2), "viewer", "pw"), H264_CMD_LOGIN_OK)
            << "another address waited for the guesser";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool ownerDoneWhileGuessing = guessing.load();
    std::this_thread::sleep_until(start + std::chrono::seconds(2)); // a few periods of guessing at least
    guessing.store(false);
    for (std::thread& t : connections)
        t.join();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ownerRefused, 0);
    EXPECT_TRUE(ownerDoneWhileGuessing);
    // Checks 0, 100, 300 and 700 ms in, then one each 400 ms: the first turns and a period each.
    EXPECT_LE(refused.load(), 4 + elapsedMs / 400 + 1) << elapsedMs << " ms";
    EXPECT_GE(refused.load(), 4);
    EXPECT_GT(busy.load(), 100);
    EXPECT_EQ(other.load(), 0);
    throttle.SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
}

// With the login throttle's tables full, a guesser past them slows everyone who shares its entry
// but holds only its own turns: the owner from a new address logs in in a turn of his own instead
// of being answered busy for as long as the guesser goes on.
TEST_F(H264Server, PastTheThrottlesTablesAGuesserLeavesTheOwnerFromANewAddressATurn)
{
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Station);
    throttle.SetDelays(3000, 3000);
    for (size_t i = 0; i < kLoginThrottleAddresses; ++i)
        throttle.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    for (size_t i = 0; i < kLoginThrottlePrefixes; ++i)
        throttle.NoteRefusal("10.1" + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
    // The guesser's first guess is checked at once; its second waits for the turn it reserved.
    CPeer guesser(m_port, 0, LoopbackClientAddress(1));
    guesser.Login("pilot", "guess1");
    guesser.Read(11);
    ASSERT_EQ(guesser.Received(), Message(H264_CMD_LOGIN_FAILED, {}));
    guesser.Login("pilot", "guess2");
    guesser.Read(12, 300);
    ASSERT_EQ(guesser.Received().size(), 11u) << "checked before its turn";
    CPeer owner(m_port, 0, LoopbackClientAddress(2));
    owner.Login("pilot", "pw2");
    owner.Read(17, 15000);
    EXPECT_EQ(owner.Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0}));
    guesser.Read(22, 15000);
    EXPECT_EQ(guesser.Received().size(), 22u) << "the guesser's own turn was kept";
    throttle.SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
}

// Logins, refused or not, and streams are counted per address, never logged one by one: a
// flood of them from one address and from hundreds leaves a few lines, and the first record stays.
TEST_F(H264Server, LoginsAndStreamsFromManyAddressesAreCountedNotLoggedOneByOne)
{
    const size_t before = LogText().size();
    for (int address = 0; address < 300; ++address) {
        CPeer guesser(m_port, 0, LoopbackClientAddress(address));
        guesser.Login("pilot", "guess");
        guesser.Read(11);
        EXPECT_EQ(guesser.Received().size(), 11u) << "refused at once: each address is new";
    }
    g_SystemConfig.bH264ServerLogin = 0;
    for (int i = 0; i < 300; ++i) {
        CPeer peer(m_port, 0, LoopbackClientAddress(i < 150 ? 1000 : 1000 + i));
        peer.Login("nobody", "x");
        peer.Start(0);
        peer.Read(29);
        EXPECT_EQ(peer.Received().size(), 29u);
    }
    GetLoginThrottle(RemoteServer::Station).LogDueCounts();
    LogDueStationServerCounts();
    const std::string added = LogText().substr(before);
    size_t records = 0;
    for (size_t at = 0; at + 7 <= added.size(); at += 7 + BYTE(added[at + 6]))
        ++records;
    // The named addresses of one minute for each of refusals, logins and streams.
    EXPECT_LE(records, size_t(3 * (kPeerLinesPerPeriod + 1))) << added;
    EXPECT_GE(records, 3u);
}

TEST_F(H264Server, RightsWithTheLoginOff)
{
    g_SystemConfig.bH264ServerLogin = 0;
    struct Case
    {
        const char* user;
        const char* password;
        bool moves;
    } cases[] = {{"nobody", "x", false}, {"pilot", "nope", false}, {"viewer", "pw", false}, {"pilot", "pw2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        const size_t movesBefore = CameraMoves();
        CPeer peer(m_port);
        peer.Login(c.user, c.password);
        peer.Start(0);
        peer.Ptz(1, 5);
        const Bytes loginOk = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
        const Bytes started = Message(H264_CMD_STREAM_STARTED, {0});
        peer.Read(loginOk.size() + started.size());
        Bytes expected = loginOk;
        expected.insert(expected.end(), started.begin(), started.end());
        EXPECT_EQ(peer.Received(), expected);
        peer.Read(expected.size() + 1, 500);
        EXPECT_EQ(MovesSince(movesBefore, c.moves ? 1u : 0u), c.moves ? 1u : 0u);
    }
    EXPECT_EQ(LogText().find("refused"), std::string::npos);
}

TEST_F(H264Server, BrokenOrForeignMessagesCloseOthersKeepTheConnection)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool closes;
    } cases[] = {
        {"length 0", Message(H264_CMD_LOGIN, {}, 0), true},
        {"length 1015", Message(H264_CMD_LOGIN, Bytes(1014, 0), 1015), true},
        {"length 65535", Message(H264_CMD_LOGIN, Bytes(2000, 0), 65535), true},
        {"name past the end", Message(H264_CMD_LOGIN, {40, 'a', 'b'}), true},
        {"password past the end", Message(H264_CMD_LOGIN, {1, 'a', 9, 'b'}), true},
        {"unknown command", Message(70, {0}), true},
        {"channel equal to the count", Message(H264_CMD_START_STREAM, {2, 0xB5}), true},
        {"start before login", Message(H264_CMD_START_STREAM, {0, 0xB5}), false},
    };
    CPeer bystander(m_port);
    bystander.Login("viewer", "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPeer peer(m_port);
        if (std::string(c.what) == "channel equal to the count")
            peer.Login("viewer", "pw");
        peer.Raw(c.bytes);
        EXPECT_EQ(peer.ClosedWithin(c.closes ? 5000 : 500), c.closes);
    }
    bystander.Start(0);
    bystander.Read(29);
    EXPECT_EQ(bystander.Received().size(), 29u); // 34 and 46: served throughout
}

// Only the station's magic opens a message: a login or start under any other is no request of
// the protocol, and the connection ends unanswered.
TEST_F(H264Server, MessagesWithoutTheMagicCloseTheConnectionUnanswered)
{
    const auto foreign = [](Bytes message, const char* magic) {
        std::memcpy(message.data(), magic, 4);
        return message;
    };
    const Bytes login = Message(H264_CMD_LOGIN, LoginPayload("viewer", "pw"));
    const Bytes start = Message(H264_CMD_START_STREAM, {0, 0xB5});
    struct Case
    {
        const char* what;
        Bytes first; // a good login, or nothing
        Bytes bytes;
    } cases[] = {
        {"login XXXX", {}, foreign(login, "XXXX")},
        {"login vsmx", {}, foreign(login, "vsmx")},
        {"login VSM and a NUL", {}, foreign(login, std::string("VSM\0", 4).c_str())},
        {"start VSMY after a login", login, foreign(start, "VSMY")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPeer peer(m_port);
        if (!c.first.empty()) {
            peer.Raw(c.first);
            peer.Read(17);
            ASSERT_EQ(peer.Received().size(), 17u);
            peer.Received().clear();
        }
        peer.Raw(c.bytes);
        EXPECT_TRUE(peer.ClosedWithin(5000));
        EXPECT_TRUE(peer.Received().empty());
    }
    EXPECT_EQ(m_channel->HasStreamClients(), 0);
}

// A reply only a client receives, sent to the server by the thousand, is no event of this station:
// the connection ends at the first and the event log gets nothing.
TEST_F(H264Server, RepliesSentToTheServerCloseTheirConnectionAndAreNeverLogged)
{
    const std::pair<BYTE, Bytes> replies[] = {
        {H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0}}, {H264_CMD_LOGIN_FAILED, {}}, {H264_CMD_STREAM_STARTED, {0}},
        {H264_CMD_STREAM_BUSY, {0}},             {H264_CMD_NO_CHANNEL, {1}},  {H264_CMD_NO_RIGHT, {0}},
    };
    for (bool loggedIn : {false, true})
        for (const auto& [command, payload] : replies) {
            SCOPED_TRACE(std::to_string(command) + (loggedIn ? " after a login" : ""));
            const size_t before = LogText().size();
            CPeer peer(m_port);
            if (loggedIn) {
                peer.Login("viewer", "pw");
                peer.Read(17);
            }
            Bytes flood;
            for (int i = 0; i < 2000; ++i) {
                const Bytes one = Message(command, payload);
                flood.insert(flood.end(), one.begin(), one.end());
            }
            peer.Raw(flood);
            EXPECT_TRUE(peer.ClosedWithin(5000));
            const std::string added = LogText().substr(before);
            EXPECT_EQ(added.find("to station"), std::string::npos) << added;
            EXPECT_EQ(added.find("busy"), std::string::npos) << added;
            EXPECT_EQ(added.find("of station"), std::string::npos) << added;
            // At most the login's own line.
            EXPECT_LE(added.size(), loggedIn ? 64u : 0u) << added;
        }
}

TEST_F(H264Server, StreamingSessionReassemblesPtzAndAnswersASecondStartBusy)
{
    CPeer peer(m_port);
    peer.Login("pilot", "pw2");
    peer.Start(0);
    peer.Read(29);
    ASSERT_EQ(peer.Received().size(), 29u);
    const size_t before = CameraMoves();
    Bytes ptz = Message(H264_CMD_PTZ, {2, 5});
    peer.Raw(Bytes(ptz.begin(), ptz.begin() + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Bytes rest(ptz.begin() + 7, ptz.end());
    const Bytes start = Message(H264_CMD_START_STREAM, {0, 0xB5});
    rest.insert(rest.end(), start.begin(), start.end());
    peer.Raw(rest);
    peer.Received().clear();
    peer.Read(12);
    EXPECT_EQ(peer.Received(), Message(H264_CMD_STREAM_BUSY, {0}));
    EXPECT_EQ(MovesSince(before, 1u), 1u);
    Feed(Bytes(10, 0x33), true);
    peer.Received().clear();
    peer.Read(14);
    EXPECT_EQ(peer.Received().size(), 14u); // the stream goes on
}

// Answers to a streaming connection come from its session, frames from its sender thread: every
// answer must arrive between two whole frames, or the peer reads it as picture bytes.
TEST_F(H264Server, BusyAnswersOfAStreamingConnectionGoBetweenWholeFrames)
{
    CPeer peer(m_port);
    peer.Login("pilot", "pw2");
    peer.Start(0);
    peer.Read(29);
    ASSERT_EQ(peer.Received().size(), 29u);
    peer.Received().clear();
    constexpr int kFrames = 24;
    constexpr int kStarts = 40;
    const Bytes frame(120000, 0x44); // many send pieces each
    const Bytes start = Message(H264_CMD_START_STREAM, {0, 0xB5});
    const Bytes busy = Message(H264_CMD_STREAM_BUSY, {0});
    std::thread asker([&] {
        for (int i = 0; i < kStarts; ++i) {
            peer.Raw(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread reader([&] { peer.Read(kFrames * (4 + frame.size()) + kStarts * busy.size(), 10000); });
    for (int i = 0; i < kFrames; ++i) {
        Feed(frame, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    asker.join();
    reader.join();

    const Bytes& got = peer.Received();
    size_t at = 0;
    int answers = 0;
    int frames = 0;
    while (at + 4 <= got.size()) {
        if (std::equal(busy.begin(), busy.end(), got.begin() + long(at), got.begin() + long(std::min(got.size(), at + busy.size())))) {
            ++answers;
            at += busy.size();
            continue;
        }
        const DWORD word = DWORD(got[at]) | DWORD(got[at + 1]) << 8 | DWORD(got[at + 2]) << 16 | DWORD(got[at + 3]) << 24;
        ASSERT_EQ(word, MakeFrameWord(true, 1, DWORD(frame.size()), true, 0, 0)) << "at byte " << at;
        ASSERT_LE(at + 4 + frame.size(), got.size());
        ASSERT_TRUE(std::all_of(got.begin() + long(at + 4), got.begin() + long(at + 4 + frame.size()),
                                [](BYTE b) { return b == 0x44; }))
            << "frame at byte " << at << " holds other bytes";
        ++frames;
        at += 4 + frame.size();
    }
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(answers, kStarts);
    EXPECT_GT(frames, 0);
}

TEST_F(H264Server, SilentSessionClosedAtItsTimeLimitViewerCloseFreesTheQueue)
{
    SetH264IdleLimitMs(1500);
    CPeer silent(m_port);
    auto viewer = std::make_unique<CPeer>(m_port);
    viewer->Login("viewer", "pw");
    viewer->Start(0);
    viewer->Read(29);
    EXPECT_TRUE(silent.ClosedWithin(10000));
    EXPECT_FALSE(viewer->ClosedWithin(300)); // streaming: no time limit
    EXPECT_EQ(m_channel->HasStreamClients(), 1);
    viewer.reset();
    for (int i = 0; i < 500 && m_channel->HasStreamClients() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_channel->HasStreamClients(), 0);
}

namespace {

// Whether the server has closed the peer's connection, without waiting.
bool ClosedNow(const CPeer& peer)
{
    pollfd p{peer.Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// A peer from `source` once the server holds its session, so the server's order of arrival is
// the test's.
std::unique_ptr<CPeer> HeldPeer(WORD port, uint32_t source)
{
    const auto places = GetH264SessionPlaces();
    const int before = places->Held() + int(places->Evicted());
    auto peer = std::make_unique<CPeer>(port, 0, source);
    for (int i = 0; i < 1000 && places->Held() + int(places->Evicted()) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return peer;
}

} // namespace

// The table at N - 1, N and N + 1, from 16 addresses holding 60 idle sessions each: every one is
// held, and the next (the owner, from a seventeenth address) takes the place of the oldest of an
// address holding more than its own, then logs in and gets its stream.
TEST_F(H264Server, NineHundredSixtySessionsTheNextTakesTheOldestPlaceAndIsServed)
{
    SetH264IdleLimitMs(600000); // a loaded machine may take a while to open them all
    SetH264LoginLimitMs(600000);
    std::vector<std::unique_ptr<CPeer>> peers;
    for (int i = 0; i < MAX_H264_SESSIONS; ++i) {
        peers.push_back(HeldPeer(m_port, LoopbackClientAddress(i % 16)));
        ASSERT_TRUE(peers.back()->Connected()) << i;
        if (i >= MAX_H264_SESSIONS - 2)
            EXPECT_EQ(GetH264SessionPlaces()->Held(), i + 1);
    }
    EXPECT_EQ(std::count_if(peers.begin(), peers.end(), [](const auto& p) { return ClosedNow(*p); }), 0);
    CPeer owner(m_port, 0, LoopbackClientAddress(100));
    EXPECT_TRUE(peers[0]->ClosedWithin(10000)) << "the oldest makes room";
    EXPECT_EQ(std::count_if(peers.begin(), peers.end(), [](const auto& p) { return ClosedNow(*p); }), 1);
    owner.Login("viewer", "pw");
    owner.Start(0);
    owner.Read(29, 10000);
    EXPECT_EQ(owner.Received().size(), 29u);
    EXPECT_FALSE(owner.ClosedWithin(200));
    SetH264LoginLimitMs(kH264LoginLimitMs);
}

// One address's sessions at N - 1, N and N + 1: its 64th is held, and the next takes the place of
// its oldest session not logged in; its logged-in session and every other address stay served.
TEST_F(H264Server, AnAddressAtItsBoundGivesUpItsOldestSessionNotLoggedIn)
{
    const uint32_t crowded = LoopbackClientAddress(3);
    auto member = HeldPeer(m_port, crowded);
    member->Login("viewer", "pw");
    member->Read(17);
    ASSERT_EQ(member->Received().size(), 17u);
    std::vector<std::unique_ptr<CPeer>> idle;
    for (int i = 1; i < kH264SessionsPerAddress; ++i)
        idle.push_back(HeldPeer(m_port, crowded));
    EXPECT_EQ(GetH264SessionPlaces()->HeldBy("127.1.0.4"), kH264SessionsPerAddress);
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [](const auto& p) { return ClosedNow(*p); }), 0);
    for (int extra = 0; extra < 3; ++extra)
        idle.push_back(HeldPeer(m_port, crowded));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(idle[size_t(i)]->ClosedWithin(10000)) << i;
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [](const auto& p) { return ClosedNow(*p); }), 3);
    EXPECT_FALSE(ClosedNow(*member));
    CPeer other(m_port, 0, LoopbackClientAddress(4));
    other.Login("viewer", "pw");
    other.Read(17);
    EXPECT_EQ(other.Received().size(), 17u);
    member->Start(0);
    member->Read(17 + 12);
    EXPECT_EQ(member->Received().size(), 29u);
}

// Beside hundreds of idle sessions, a login held for its address's turn is checked in that turn,
// and what its connection sent while it waited is read after it: the start that came meanwhile
// gets its stream.
TEST_F(H264Server, AHeldLoginBesideHundredsOfIdleSessionsIsCheckedInItsTurnThenReadOn)
{
    SetH264IdleLimitMs(600000);
    SetH264LoginLimitMs(600000);
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Station);
    throttle.SetDelays(1500, 1500);
    std::vector<std::unique_ptr<CPeer>> idle;
    for (int i = 0; i < 640; ++i)
        idle.push_back(HeldPeer(m_port, LoopbackClientAddress(i % 16)));
    const uint32_t owner = LoopbackClientAddress(20);
    {
        CPeer guess(m_port, 0, owner);
        guess.Login("viewer", "wrong");
        guess.Read(11);
        ASSERT_EQ(guess.Received(), Message(H264_CMD_LOGIN_FAILED, {}));
    }
    CPeer held(m_port, 0, owner);
    held.Login("viewer", "pw");
    held.Read(1, 300);
    EXPECT_TRUE(held.Received().empty()) << "checked before its turn";
    held.Start(0);
    held.Read(29, 10000);
    Bytes wanted = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    const Bytes started = Message(H264_CMD_STREAM_STARTED, {0});
    wanted.insert(wanted.end(), started.begin(), started.end());
    EXPECT_EQ(held.Received(), wanted);
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [](const auto& p) { return ClosedNow(*p); }), 0);
    throttle.SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
    SetH264LoginLimitMs(kH264LoginLimitMs);
}

// A streaming session whose sender lost its connection (a reader that stopped reading, past the
// send time-out) is closed though its peer sends nothing: its stream slot and place come back.
TEST_F(H264Server, AStreamingSessionWhoseSenderGaveUpIsClosedWithoutInput)
{
    CPeer stalled(m_port, 4096);
    ASSERT_TRUE(StallStream(stalled, 80));
    for (int i = 0; i < 600 && CChannelTestAccess::StreamClientCount(*m_channel) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CChannelTestAccess::StreamClientCount(*m_channel), 0);
    for (int i = 0; i < 100 && GetH264SessionPlaces()->Held() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(GetH264SessionPlaces()->Held(), 0);
}

// A session must log in within its limit whatever it sends: camera moves before a login renew
// nothing; a logged-in session waits for its stream until the idle limit.
TEST_F(H264Server, ASessionThatHasNotLoggedInWithinTheLimitIsClosedWhateverItSends)
{
    SetH264LoginLimitMs(1500);
    CPeer chatty(m_port);
    CPeer member(m_port);
    member.Login("viewer", "pw");
    member.Read(17);
    ASSERT_EQ(member.Received().size(), 17u);
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        chatty.Ptz(1, 5);
        closed = chatty.ClosedWithin(300);
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(member.ClosedWithin(1000));
    member.Start(0);
    member.Read(17 + 12);
    EXPECT_EQ(member.Received().size(), 29u);
    SetH264LoginLimitMs(kH264LoginLimitMs);
}

namespace {

// The server with small bounds, so that strangers fill them quickly.
class H264ServerBounds : public H264ServerFixture
{
protected:
    static constexpr int kPerAddress = 4;
    static constexpr int kTotal = 12;
    void SetUp() override
    {
        SetH264SessionLimits(kPerAddress, kTotal);
        H264ServerFixture::SetUp();
    }
    void TearDown() override
    {
        H264ServerFixture::TearDown();
        SetH264SessionLimits(0, 0);
    }
};

} // namespace

// Strangers from four addresses fill every place and open a new connection for each one closed,
// at once or after a pause; the owner logs in and gets its stream from a fifth address while they
// storm, and from a stranger's own address, at once or on a retry a second later, while they
// reconnect slower than an address's ration of takings refills.
TEST_F(H264ServerBounds, StrangersFillingEveryPlaceLeaveTheOwnerServed)
{
    std::atomic<bool> filling{true};
    std::atomic<int> pauseMs{0};
    std::thread strangers([&] {
        std::vector<std::unique_ptr<CPeer>> held;
        for (int i = 0; filling.load();) {
            while (held.size() < size_t(kTotal) + 4)
                held.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(30 + i++ % 4)));
            std::vector<pollfd> fds;
            for (const auto& peer : held)
                fds.push_back({peer->Fd(), POLLIN, 0});
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (size_t k = fds.size(); k-- > 0;)
                if (fds[k].revents != 0)
                    held.erase(held.begin() + long(k));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs.load()));
        }
    });
    const auto places = GetH264SessionPlaces();
    for (int i = 0; i < 200 && places->Held() < kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto owner = [&](uint32_t from, const char* what, bool retry) {
        for (int i = 0; i < 5; ++i) {
            const auto served = [&] {
                CPeer peer(m_port, 0, from);
                peer.Login("viewer", "pw");
                peer.Start(0);
                peer.Read(29, 10000);
                return peer.Received().size();
            };
            size_t received = served();
            if (retry && received != 29u) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                received = served();
            }
            EXPECT_EQ(received, 29u) << what << " " << i;
        }
    };
    owner(LoopbackClientAddress(40), "from a fifth address", false);
    EXPECT_GT(places->Evicted(), 0u);
    pauseMs.store(5000);
    for (int i = 0; i < 1500 && places->Held() < kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(places->Held(), kTotal);
    owner(LoopbackClientAddress(30), "from a stranger's address", true);
    filling.store(false);
    strangers.join();
}

// A stranger's new session (the owner's, nothing sent yet) ranks above sessions whose logins their
// addresses' refusals hold back, waiting for their turns or just refused: with the server full of
// such from the other addresses, strangers' newcomers from fresh addresses take those places, never
// the new session's, which logs in once it asks. (Ranked above it, or beside it and newer, they
// left the new session the server's lowest place, the first a guesser's newcomer took.)
TEST_F(H264ServerBounds, AStrangersNewSessionKeepsItsPlaceBeforeLoginsHeldBack)
{
    struct TCrowd
    {
        const char* name;
        bool waiting; // each guesser has a second guess waiting for its turn
    };
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Station);
    const auto places = GetH264SessionPlaces();
    const auto heldWithin = [&](int wanted) {
        for (int i = 0; i < 500 && places->Held() != wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return places->Held();
    };
    int round = 0;
    // The waiting ones are out of the server's watch until their turns: that row comes last.
    for (const TCrowd crowd : {TCrowd{"guesses just refused", false}, TCrowd{"guesses waiting for their turns", true}}) {
        SCOPED_TRACE(crowd.name);
        ASSERT_EQ(heldWithin(0), 0);
        throttle.Reset();
        throttle.SetDelays(30000, 30000);
        const int base = 100 * ++round;
        // Refused, the guessers come after the owner: among equals, they would be the newer.
        auto owner = std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(base));
        ASSERT_EQ(heldWithin(1), 1);
        std::vector<std::unique_ptr<CPeer>> guessers;
        for (int i = 1; i < kTotal; ++i) {
            guessers.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(base + i)));
            guessers.back()->Login("pilot", "guess");
            guessers.back()->Read(11);
            ASSERT_EQ(guessers.back()->Received(), Message(H264_CMD_LOGIN_FAILED, {})) << i;
            if (crowd.waiting) {
                guessers.back()->Login("pilot", "guess again");
                guessers.back()->Read(12, 100);
                ASSERT_EQ(guessers.back()->Received().size(), 11u) << i << ": checked before its turn";
            }
        }
        ASSERT_EQ(heldWithin(kTotal), kTotal);
        std::vector<std::unique_ptr<CPeer>> strangers;
        for (int i = 0; i < 3; ++i)
            strangers.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(base + 50 + i)));
        for (int i = 0; i < 500 && places->Evicted() < uint64_t(3 * round); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        owner->Login("viewer", "pw");
        owner->Read(17, 10000);
        EXPECT_EQ(owner->Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0}))
            << "the owner's new session was closed";
        owner.reset();
        guessers.clear();
        strangers.clear();
    }
    throttle.SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
}

// A newcomer of an address whose wrong guesses hold its logins back makes room only of its own
// address's sessions: with the server full of strangers' sessions, the owner's new one the oldest
// of them, a guessing address's newcomers are closed at the door instead of taking his place.
TEST_F(H264ServerBounds, AGuessingAddressMakesRoomOnlyOfItsOwnSessions)
{
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Station);
    throttle.SetDelays(30000, 30000);
    const auto places = GetH264SessionPlaces();
    CPeer owner(m_port, 0, LoopbackClientAddress(200));
    std::vector<std::unique_ptr<CPeer>> strangers;
    for (int i = 1; i < kTotal; ++i)
        strangers.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(200 + i)));
    for (int i = 0; i < 500 && places->Held() != kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(places->Held(), kTotal);
    throttle.NoteRefusal("127.1.0.251");
    for (int i = 0; i < 3; ++i) {
        CPeer guesser(m_port, 0, LoopbackClientAddress(250));
        EXPECT_TRUE(guesser.ClosedWithin(5000)) << i << ": the guessing address was let in";
    }
    EXPECT_EQ(places->Evicted(), 0u);
    owner.Login("viewer", "pw");
    owner.Read(17, 10000);
    EXPECT_EQ(owner.Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0})) << "the owner's new session was closed";
    throttle.SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
}

// An account's logged-in sessions count toward its share of the server's places: with the server
// full of one account's sessions from 11 addresses and the owner's new session (nothing sent yet,
// the lowest place), strangers' newcomers from fresh addresses take that account's oldest sessions,
// never his, which logs in once it asks. (Ranked by worth alone, his went first.)
TEST_F(H264ServerBounds, AnAccountOverItsShareGivesUpItsSessionsBeforeTheOwnersNewOne)
{
    g_SystemConfig.viewchannel[1][1] = 1; // pilot: every right
    const auto places = GetH264SessionPlaces();
    std::vector<std::unique_ptr<CPeer>> crowd;
    for (int i = 0; i < kTotal - 1; ++i) {
        crowd.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(70 + i)));
        crowd.back()->Login("viewer", "pw");
        crowd.back()->Read(17);
        ASSERT_EQ(crowd.back()->Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0})) << i;
    }
    CPeer owner(m_port, 0, LoopbackClientAddress(90));
    for (int i = 0; i < 500 && places->Held() != kTotal; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(places->Held(), kTotal);
    std::vector<std::unique_ptr<CPeer>> strangers;
    for (int i = 0; i < 3; ++i)
        strangers.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(91 + i)));
    for (int i = 0; i < 500 && places->Evicted() < 3u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(places->Evicted(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(crowd[size_t(i)]->ClosedWithin(5000)) << i << ": not the account's oldest";
    owner.Login("pilot", "pw2");
    owner.Read(17, 10000);
    EXPECT_EQ(owner.Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0})) << "the owner's new session was closed";
}

namespace {

// A peer from `source` logged in as `user` that has asked for channel 0, its replies read.
std::unique_ptr<CPeer> Watcher(WORD port, uint32_t source, const char* user, const char* password)
{
    auto peer = std::make_unique<CPeer>(port, 0, source);
    peer->Login(user, password);
    peer->Start(0);
    peer->Read(29, 10000);
    return peer;
}

Bytes Streams()
{
    Bytes replies = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    const Bytes started = Message(H264_CMD_STREAM_STARTED, {0});
    replies.insert(replies.end(), started.begin(), started.end());
    return replies;
}

size_t ClosedCount(const std::vector<std::unique_ptr<CPeer>>& peers)
{
    return size_t(std::count_if(peers.begin(), peers.end(), [](const auto& p) { return ClosedNow(*p); }));
}

} // namespace

// A guest account asks for more streams of a channel than it has slots, from one address and then
// from four: each of its streams starts, its address's 16th and its account's 32nd are held, the
// next of each takes the place of its own oldest, and the owner from another address is served.
// From one address the guest replaces its share once over at once; the next is answered busy
// (unless a second has passed meanwhile), so a guest restarting streams in a loop costs no start.
TEST_F(H264Server, AGuestFillingAChannelsStreamsLosesItsOwnOldestAndTheOwnerIsServed)
{
    const auto byAddress = GetH264StreamPlaces(0, false);
    Bytes busy = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    const Bytes busyAnswer = Message(H264_CMD_STREAM_BUSY, {0});
    busy.insert(busy.end(), busyAnswer.begin(), busyAnswer.end());
    for (const int addresses : {1, 4}) {
        SCOPED_TRACE(addresses);
        const int share = addresses == 1 ? kH264StreamsPerAddress : kH264StreamsPerUser;
        const int asks = addresses == 1 ? 2 * share + 1 : kStreamClientSlots + 1;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<CPeer>> guest;
        bool lastBusy = false;
        for (int i = 0; i < asks; ++i) {
            guest.push_back(Watcher(m_port, LoopbackClientAddress(10 + i % addresses), "viewer", "pw"));
            const Bytes received = guest.back()->Received();
            if (addresses == 1 && i == asks - 1 && received == busy)
                lastBusy = true;
            else
                ASSERT_EQ(received, Streams()) << i;
            if (i >= share - 2 && i <= share)
                EXPECT_EQ(ClosedCount(guest), size_t(i + 1 - std::min(i + 1, share))) << i;
        }
        if (addresses == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            EXPECT_TRUE(lastBusy) << "the 17th taking within a second is refused";
        EXPECT_TRUE(ClosedNow(*guest[0]));
        if (lastBusy)
            EXPECT_TRUE(guest.back()->ClosedWithin(5000));
        else
            EXPECT_FALSE(ClosedNow(*guest.back()));
        EXPECT_EQ(ClosedCount(guest), size_t(asks - share));
        EXPECT_EQ(byAddress->Held(), share);
        EXPECT_EQ(Watcher(m_port, LoopbackClientAddress(20), "pilot", "pw2")->Received(), Streams());
        guest.clear();
        for (int i = 0; i < 1000 && byAddress->Held() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// One guest account holds its share of a channel's slots through both servers (streams the web
// server added for it, with its name and rank, and station-protocol streams), another guest's web
// streams the rest. The owner's start is served at once, the guest holding most giving up its
// oldest (that stream is told to end), and the guest's later starts take its own, never the owner's.
TEST_F(H264Server, GuestsHoldingAChannelsSlotsThroughBothServersLeaveTheOwnerServed)
{
    g_SystemConfig.viewchannel[1][1] = 1; // the owner: every right
    std::vector<std::unique_ptr<CStreamQueue>> web;
    std::vector<int> ended;
    const auto addWeb = [&](const char* who) {
        web.push_back(std::make_unique<CStreamQueue>());
        ended.push_back(0);
        const size_t index = ended.size() - 1;
        return m_channel->AddStreamClient(web.back().get(), {who, StreamWorth(who), [&ended, index] { ++ended[index]; }});
    };
    constexpr int kStationStreams = 16;
    for (int i = 0; i < kStreamSlotsPerHolder - kStationStreams; ++i)
        ASSERT_EQ(addWeb("viewer"), 1) << i;
    std::vector<std::unique_ptr<CPeer>> guest;
    for (int i = 0; i < kStationStreams; ++i) {
        guest.push_back(Watcher(m_port, LoopbackClientAddress(10 + i % 2), "viewer", "pw"));
        ASSERT_EQ(guest.back()->Received(), Streams()) << i;
    }
    for (int i = 0; i < kStreamClientSlots - kStreamSlotsPerHolder; ++i)
        ASSERT_EQ(addWeb("other"), 1) << i;
    const auto owner = Watcher(m_port, LoopbackClientAddress(20), "pilot", "pw2");
    EXPECT_EQ(owner->Received(), Streams());
    EXPECT_EQ(ended[0], 1) << "the oldest stream of the guest holding most";
    EXPECT_EQ(std::count(ended.begin(), ended.end(), 1), 1);
    for (int i = 0; i < 4; ++i) {
        guest.push_back(Watcher(m_port, LoopbackClientAddress(12 + i), "viewer", "pw"));
        EXPECT_EQ(guest.back()->Received(), Streams()) << i;
    }
    EXPECT_EQ(std::count(ended.begin(), ended.end(), 1), 5) << "the guest's own web streams";
    EXPECT_EQ(ClosedCount(guest), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a sweep of the server
    EXPECT_FALSE(ClosedNow(*owner));
    for (const auto& queue : web)
        m_channel->RemoveStreamClient(queue.get());
}

// With the login off, nameless streams from four addresses fill the channel's slots: the 49th and
// 50th are held, and the owner's, from a fifth address, takes the oldest place of the address
// holding most. When the slots are held elsewhere, a start is answered busy and closed.
TEST_F(H264Server, AFullChannelGivesUpTheOldestStreamOfTheAddressHoldingMost)
{
    g_SystemConfig.bH264ServerLogin = 0;
    std::vector<std::unique_ptr<CPeer>> strangers;
    for (int i = 0; i < kStreamClientSlots; ++i) {
        strangers.push_back(Watcher(m_port, LoopbackClientAddress(30 + i % 4), "nobody", "x"));
        ASSERT_EQ(strangers.back()->Received(), Streams()) << i;
        if (i >= kStreamClientSlots - 2)
            EXPECT_EQ(ClosedCount(strangers), 0u) << i;
    }
    const auto owner = Watcher(m_port, LoopbackClientAddress(40), "pilot", "pw2");
    EXPECT_EQ(owner->Received(), Streams());
    EXPECT_TRUE(ClosedNow(*strangers[0]));
    EXPECT_EQ(ClosedCount(strangers), 1u);

    strangers.clear();
    const auto byAddress = GetH264StreamPlaces(0, false);
    for (int i = 0; i < 1000 && byAddress->Held() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::unique_ptr<CStreamQueue>> elsewhere;
    for (;;) {
        elsewhere.push_back(std::make_unique<CStreamQueue>());
        if (m_channel->AddStreamClient(elsewhere.back().get()) == 0)
            break;
    }
    const auto refused = Watcher(m_port, LoopbackClientAddress(41), "pilot", "pw2");
    Bytes busy = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    const Bytes answer = Message(H264_CMD_STREAM_BUSY, {0});
    busy.insert(busy.end(), answer.begin(), answer.end());
    EXPECT_EQ(refused->Received(), busy);
    EXPECT_TRUE(refused->ClosedWithin(5000));
    for (const auto& queue : elsewhere)
        m_channel->RemoveStreamClient(queue.get());
}

// A stranger who makes the accepts fail (connections while the descriptors are spent) raises no
// box on the station's screen: the failures reach the event log, the first with its reason and
// the rest of its minute counted, and the waiting clients are served once descriptors are free.
TEST_F(H264Server, AcceptFailuresAreLoggedNeverABoxAndTheWaitingAreServedAfter)
{
    SKIP_DESCRIPTOR_FAMINE_UNDER_SANITIZERS();
    CMessageBoxRecorder boxes;
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(CreateTcpSocket());
    {
        CDescriptorFamine famine;
        for (int fd : clients)
            ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, m_port), 5000);
        LogTextHolding({"Station server: a connection could not be accepted (Too many open files)"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // a few of the listener's rests
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Station server: a connection could not be accepted (Too many open files)"),
              std::string::npos);
    // The minute's other failures wait for its count line; the loop did not spin on them.
    EXPECT_EQ(log.find("further connections could not be accepted"), std::string::npos);
    EXPECT_EQ(boxes.Count(), 0u);
    // The clients queued meanwhile are taken now.
    CH264Session session(0x7F000001, clients[0]);
    const Bytes login = LoginPayload("viewer", "pw");
    session.SendCommand(H264_CMD_LOGIN, login.data(), int32_t(login.size()));
    SetRecvTimeout(clients[0], 5000);
    BYTE reply[17] = {};
    EXPECT_EQ(RecvSocket(clients[0], reply, sizeof reply), 17);
    EXPECT_EQ(reply[10], H264_CMD_LOGIN_OK);
    for (int fd : clients)
        CloseSocket(fd);
}

TEST_F(H264Server, StopWithAReaderThatStalledEndsWithinTheSendTimeout)
{
    CPeer stalled(m_port);
    ASSERT_TRUE(StallStream(stalled, 80));
    const auto start = std::chrono::steady_clock::now();
    g_Running = 0;
    StopH264Server();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One pass, then at most the send's 6 s time-out; a sender the stop could not end would hold it
    // the reaper's 25 s.
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(m_channel->HasStreamClients(), 0);
    EXPECT_NE(LogText().find("Station server stopped at "), std::string::npos);
}

// A channel with a codec session: the first item a viewer gets is the channel's stream header
// (its own word and bytes), then the channel's frames byte for byte.
TEST_F(H264Server, StreamStartsWithTheHeaderThenTheChannelsFrames)
{
    ASSERT_EQ(MediaInit(), 1);
    TENCODER_SETTINGS settings{};
    settings.videoCodec = 1;
    settings.audioCodec = 4;
    settings.videoKbps = 800;
    settings.audioKbps = 32;
    settings.width = 352;
    settings.height = 288;
    settings.sampleRate = 22050;
    settings.channels = 1;
    TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
    ASSERT_NE(session, nullptr);
    CChannel local(1);
    CChannelTestAccess::SetSourceType(local, SOURCE_LOCAL_DEVICE);
    CChannelTestAccess::EncoderSettings(local) = settings;
    CChannelTestAccess::SetEncoderSession(local, session);
    CChannelTestAccess::SetMediaPresent(local, 1, 1);
    g_Channels[1] = &local;
    {
        CPeer peer(m_port);
        peer.Login("other", "pw3"); // may watch channel 1 only
        peer.Start(1);
        peer.Read(29);
        ASSERT_EQ(peer.Received().size(), 29u);
        peer.Received().clear();

        Bytes header(8192);
        const int headerLength = local.BuildStreamHeader(header.data(), int32_t(header.size()));
        ASSERT_GT(headerLength, 0);
        header.resize(size_t(headerLength));
        std::mt19937 random(11);
        std::vector<std::pair<Bytes, DWORD>> frames;
        for (const auto& [size, video, key] : {std::tuple{4000, true, true}, {300, false, false}, {900, true, false}}) {
            Bytes frame(static_cast<size_t>(size));
            for (BYTE& b : frame)
                b = BYTE(random());
            frames.emplace_back(frame, MakeFrameWord(video, video ? 1 : 4, DWORD(size), key, 0, 0));
        }
        Bytes wanted;
        auto put = [&wanted](DWORD word, const Bytes& bytes) {
            for (int i = 0; i < 4; ++i)
                wanted.push_back(BYTE(word >> (8 * i)));
            wanted.insert(wanted.end(), bytes.begin(), bytes.end());
        };
        // The header goes out as a video key item of kind 0, its length in the word.
        put(MakeStreamHeaderWord((frames[0].second & 0xFF80001Fu) | DWORD(headerLength) << 5), header);
        for (const auto& [frame, word] : frames) {
            local.DistributeFrame(frame.data(), int32_t(frame.size()), word);
            put(word, frame);
        }
        peer.Read(wanted.size());
        EXPECT_EQ(peer.Received(), wanted);
    }
    for (int i = 0; i < 500 && local.HasStreamClients() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_Running = 0;
    StopH264Server(); // its sessions hold channel 1
    g_Channels[1] = nullptr;
    CChannelTestAccess::SetEncoderSession(local, nullptr);
    MediaCloseSession(session);
    local.PostQuit();
    MediaExit();
}

// A megabyte of random bytes, from the first byte and after a login: that connection is closed,
// the server stays up and a viewer beside it is served throughout.
TEST_F(H264Server, MegabyteOfRandomBytesClosesOnlyThatConnection)
{
    CPeer viewer(m_port);
    viewer.Login("viewer", "pw");
    viewer.Start(0);
    viewer.Read(29);
    ASSERT_EQ(viewer.Received().size(), 29u);
    std::mt19937 random(5);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        CPeer peer(m_port);
        if (round % 2 == 1)
            peer.Login("pilot", "pw2");
        Bytes garbage(1 << 20);
        for (BYTE& b : garbage)
            b = BYTE(random());
        peer.Raw(garbage); // ends early once the server has closed
        EXPECT_TRUE(peer.ClosedWithin(10000));
        Feed(Bytes(64, BYTE(round)), true);
        viewer.Received().clear();
        viewer.Read(68);
        EXPECT_EQ(viewer.Received().size(), 68u);
    }
}

// A session closed while its sender is blocked in a send (a reader that stopped reading): the
// connection accepted right after it gets no stream byte, though frames keep coming, and is
// served as a connection of its own.
TEST_F(H264Server, ConnectionAcceptedAfterABlockedSessionClosedGetsNoStreamByte)
{
    CPeer stalled(m_port, 4096);
    ASSERT_TRUE(StallStream(stalled, 40));
    const Bytes frame(200000, 0x44);
    stalled.Raw(Message(H264_CMD_STREAM_STARTED, {0})); // a 46 from a peer ends its session
    CPeer next(m_port);
    ASSERT_TRUE(next.Connected());
    for (int i = 0; i < 20; ++i) {
        Feed(frame, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    next.Read(1, 1000);
    EXPECT_TRUE(next.Received().empty());
    next.Login("viewer", "pw");
    next.Read(17);
    EXPECT_EQ(next.Received(), Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(stalled.ClosedWithin(15000));
}
