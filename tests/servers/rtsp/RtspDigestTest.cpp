// Digest logins: what a player sends is worth nothing taken elsewhere. Raw sockets replay and bend
// what a player would send; real players log in as they always have.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "core/LoginThrottle.h"
#include "servers/rtsp/RtspDigest.h"

namespace {

class RtspDigest : public ::testing::Test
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
        g_SystemConfig.viewchannel[0][1] = 1;
        // The refused logins here would otherwise slow every later one from 127.0.0.1.
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(0, 0);
    }
    void TearDown() override
    {
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
        GetLoginThrottle(RemoteServer::Rtsp).Reset();
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_ChannelCount = 0;
        MediaExit();
    }
};

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

TEST_F(RtspDigest, ReplayedForeignRealmAndOtherChannelDigestsAreRefused)
{
    CFedChannel first(0, 1, 0);
    CFedChannel second(1, 1, 0);
    CTestRtspServer server(1);
    const std::string one = server.Url("live.sdp?ch=1");
    const std::string two = server.Url("live.sdp?ch=2");

    // A player's login, captured as it went over the wire.
    auto player = std::make_unique<CRawRtsp>(server.Port(), "alice", "wonder");
    ASSERT_EQ(player->Request("OPTIONS", one).status, 200);
    const std::string captured = player->Compose("DESCRIBE", one);
    ASSERT_EQ(player->SendRaw(captured).status, 200);
    // Replayed on fresh connections, from the player's address and from another, while the player
    // is connected and after it has left.
    auto replay = [&] {
        for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.1"}) {
            CRawRtsp thief(server.Port(), "", "", source);
            const auto reply = thief.SendRaw(captured);
            EXPECT_EQ(reply.status, 401) << source;
            EXPECT_EQ(reply.body.find("m=video"), std::string::npos);
        }
    };
    replay();

    // On its own connection, a digest made for channel 1 does not open channel 2, while the
    // player's own digest for channel 2 does.
    const std::string misdirected = Replaced(player->Compose("DESCRIBE", one), "DESCRIBE " + one, "DESCRIBE " + two);
    EXPECT_EQ(player->SendRaw(misdirected).status, 401);
    EXPECT_EQ(player->SendRaw(player->Compose("DESCRIBE", two)).status, 200);
    player.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    replay();

    // The right password for a realm of the client's choosing.
    CRawRtsp stranger(server.Port(), "alice", "wonder");
    const auto challenge = stranger.SendRaw(stranger.Compose("OPTIONS", one));
    ASSERT_EQ(challenge.status, 401);
    stranger.TakeChallenge(Replaced(challenge.headers.at("www-authenticate"), kRtspRealm, "evil"));
    EXPECT_EQ(stranger.SendRaw(stranger.Compose("DESCRIBE", one)).status, 401);

    // Players that log in as players do are served.
    int exitCode = -1;
    const std::string said = RunTool({"sh", "-c",
                                      "timeout 30 gst-launch-1.0 -q rtspsrc location='" + one +
                                          "' user-id=alice user-pw=wonder protocols=tcp ! rtph264depay ! fakesink "
                                          "num-buffers=10 2>&1"},
                                     &exitCode);
    EXPECT_EQ(exitCode, 0) << "gst-launch-1.0 rtspsrc: " << said;
    const std::string codec =
        RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                 "stream=codec_name", "-of", "default=nw=1:nk=1", server.Url("live.sdp?ch=2", "alice:wonder")},
                &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(codec.find("h264"), std::string::npos) << codec;
}

// A nonce serves the address it was sent to and the first connection that logs in with it; one
// nobody logs in with is forgotten after its time or when too many wait.
TEST(RtspNonces, EachNonceServesOneAddressAndOneConnection)
{
    CRtspNonces nonces;
    int a = 0;
    int b = 0;
    const std::string n = nonces.Issue("10.0.0.1", 0);
    EXPECT_EQ(n.size(), 32u);
    EXPECT_NE(nonces.Issue("10.0.0.1", 0), n);
    EXPECT_FALSE(nonces.Take(n, "10.0.0.2", &a, 1000));
    EXPECT_TRUE(nonces.Take(n, "10.0.0.1", &a, 1000));
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", &b, 2000));
    // Taken, it lasts as long as its connection, past the time an unused one is kept.
    EXPECT_TRUE(nonces.Take(n, "10.0.0.1", &a, 10 * kRtspNonceUnusedUs));
    nonces.ForgetConnection(&a);
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", &a, 10 * kRtspNonceUnusedUs));

    const std::string late = nonces.Issue("10.0.0.1", 0);
    EXPECT_FALSE(nonces.Take(late, "10.0.0.1", &a, kRtspNonceUnusedUs));
    const std::string oldest = nonces.Issue("10.0.0.1", 0);
    for (size_t i = 0; i < kRtspUnusedNonces; ++i)
        nonces.Issue("10.0.0.3", 0);
    EXPECT_FALSE(nonces.Take(oldest, "10.0.0.1", &a, 0));
    EXPECT_LE(nonces.Size(), kRtspUnusedNonces);
}
