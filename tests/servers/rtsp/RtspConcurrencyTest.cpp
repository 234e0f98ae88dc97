// The main window's thread changes the user table while the loop authenticates, opens and closes
// slots and the sources read them.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "core/LoginThrottle.h"
#include "platform/DriveMap.h"

#include <algorithm>
#include <filesystem>

TEST(RtspConcurrency, UsersComeAndGoWhilePlayersStream)
{
    MediaInit();
    g_ChannelCount = 2;
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    {
        CTestRtspServer server(1);
        CFedChannel channel(0, 1, 4);
        std::atomic<bool> run{true};
        std::thread churn([&] {
            int round = 0;
            while (run) {
                const std::string name = "user" + std::to_string(round++ % 8);
                AddRtspUser(name.c_str(), "pw");
                RemoveRtspUser(name.c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Refused while user3 is away, from an address of their own: their waits hold back
        // neither alice nor the table's changes.
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(100, 400);
        std::thread strangers([&] {
            while (run) {
                CRawRtsp c(server.Port(), "user3", "pw", "127.0.0.2");
                c.Request("DESCRIBE", server.Url("live.sdp"));
            }
        });
        int code = -1;
        RunTool({"timeout", "60", "ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                 server.Url("live.sdp", "alice:wonder"), "-t", "3", "-f", "null", "-"},
                &code);
        EXPECT_EQ(code, 0);
        run = false;
        churn.join();
        strangers.join();
        GetLoginThrottle(RemoteServer::Rtsp).SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
        GetLoginThrottle(RemoteServer::Rtsp).Reset();
    }
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    g_ChannelCount = 0;
    MediaExit();
}

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Cameras that announce streams and send nothing: a camera without a microphone is served with
// its picture alone, and while requests for such cameras wait and another client trickles its
// request in byte by byte, players of another channel and of a file are served at once.
TEST(RtspConcurrency, ACameraThatSendsNothingHoldsUpNoOtherClient)
{
    namespace fs = std::filesystem;
    MediaInit();
    g_ChannelCount = 4;
    const fs::path root = fs::current_path() / "silent";
    fs::remove_all(root);
    fs::create_directories(root / "BraMo_Rec");
    int exitCode = -1;
    RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=2", "-c:a", "libmp3lame",
             (root / "BraMo_Rec" / "t.mp3").string()},
            &exitCode);
    ASSERT_EQ(exitCode, 0);
    setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
    ReloadDriveMap();
    {
        CTestRtspServer server(0);
        CFedChannel mute(0, 1, 4);
        mute.SilenceAudio();
        CFedChannel stalled(2, 1, 4, CFedChannel::NothingSent{});
        CFedChannel live(1, 1, 0);

        CRawRtsp::TReply muteReply;
        double muteSeconds = 0;
        std::thread muteDescribe([&] {
            CRawRtsp c(server.Port());
            const auto start = std::chrono::steady_clock::now();
            muteReply = c.Request("DESCRIBE", server.Url("live.sdp?ch=1"));
            muteSeconds = SecondsSince(start);
        });
        CRawRtsp::TReply stalledReply;
        std::thread stalledDescribe([&] {
            CRawRtsp c(server.Port());
            c.SetReplyTimeout(40);
            stalledReply = c.Request("DESCRIBE", server.Url("live.sdp?ch=3"));
        });
        // A client that sends its request a byte at a time, never finishing it.
        std::atomic<bool> trickling{true};
        std::thread trickle([&] {
            CRawRtsp c(server.Port());
            const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: ";
            for (size_t i = 0; trickling; ++i) {
                send(c.Fd(), i < options.size() ? &options[i] : "a", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        struct Player
        {
            std::string name;
            const char* codec;
        } players[] = {{"live.sdp?ch=2", "h264"}, {"t.mp3", "mp3"}};
        for (const Player& p : players) {
            const auto start = std::chrono::steady_clock::now();
            const std::string out =
                RunTool({"timeout", "30", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                         "stream=codec_name", "-of", "default=nw=1:nk=1", server.Url(p.name)},
                        &exitCode);
            const double seconds = SecondsSince(start);
            EXPECT_EQ(exitCode, 0) << p.name;
            EXPECT_NE(out.find(p.codec), std::string::npos) << p.name << ": " << out;
            EXPECT_LT(seconds, 10.0) << p.name; // loose for a loaded machine: the fault is a hang
        }
        trickling = false;
        trickle.join();

        muteDescribe.join();
        EXPECT_EQ(muteReply.status, 200);
        EXPECT_NE(muteReply.body.find("m=video"), std::string::npos) << muteReply.body;
        EXPECT_EQ(muteReply.body.find("m=audio"), std::string::npos) << muteReply.body;
        EXPECT_LT(muteSeconds, 5.0);
        // The wait for a camera that sends nothing at all ends, for it alone.
        stalledDescribe.join();
        EXPECT_EQ(stalledReply.status, 503);
    }
    unsetenv("HALCYONWATCH_DRIVES");
    ReloadDriveMap();
    g_ChannelCount = 0;
    MediaExit();
}

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A DESCRIBE's time on a fresh connection, and its reply.
double TimedDescribe(const CTestRtspServer& server, const std::string& name, CRawRtsp::TReply* reply = nullptr)
{
    CRawRtsp c(server.Port());
    const auto start = std::chrono::steady_clock::now();
    const auto r = c.Request("DESCRIBE", server.Url(name));
    if (reply != nullptr)
        *reply = r;
    return SecondsSince(start);
}

} // namespace

// Ten players of a camera that announces sound and sends none: each waits for the sound on its
// own, side by side, and players of another channel are answered without waiting for them.
TEST(RtspConcurrency, TenClientsOfASilentCameraDelayNoOtherChannel)
{
    MediaInit();
    g_ChannelCount = 2;
    {
        CFedChannel silent(0, 1, 4);
        silent.SilenceAudio();
        CFedChannel other(1, 1, 4);
        CTestRtspServer server(0);

        std::vector<double> alone;
        for (int i = 0; i < 5; ++i)
            alone.push_back(TimedDescribe(server, "live.sdp?ch=2"));
        const double oneSilent = TimedDescribe(server, "live.sdp?ch=1");

        std::vector<std::thread> waiting;
        std::vector<double> silentSeconds(10);
        std::vector<CRawRtsp::TReply> silentReplies(10);
        for (int i = 0; i < 10; ++i)
            waiting.emplace_back([&, i] { silentSeconds[i] = TimedDescribe(server, "live.sdp?ch=1", &silentReplies[i]); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<double> beside(5);
        std::vector<CRawRtsp::TReply> besideReplies(5);
        for (int i = 0; i < 5; ++i)
            waiting.emplace_back([&, i] { beside[i] = TimedDescribe(server, "live.sdp?ch=2", &besideReplies[i]); });
        for (std::thread& t : waiting)
            t.join();

        // Held behind the silent camera's players, each would take at least one wait for its
        // sound; a loaded machine stretches the answers alone as well, so no ratio to them.
        EXPECT_LT(Median(beside), oneSilent) << "alone " << Median(alone);
        for (const auto& reply : besideReplies) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_NE(reply.body.find("m=audio"), std::string::npos);
        }
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(silentReplies[i].status, 200);
            EXPECT_NE(silentReplies[i].body.find("m=video"), std::string::npos);
            EXPECT_EQ(silentReplies[i].body.find("m=audio"), std::string::npos);
            // Side by side: none waits for the others' waits.
            EXPECT_LT(silentSeconds[i], 3 * oneSilent) << "one alone " << oneSilent;
        }
    }
    g_ChannelCount = 0;
    MediaExit();
}

// A channel that has no picture now is unavailable, not a bad request; it serves again once its
// camera is back.
TEST(RtspConcurrency, ADescribeOfAChannelWithoutAPictureIsUnavailable)
{
    MediaInit();
    g_ChannelCount = 2;
    {
        CFedChannel camera(0, 1, 4);
        CTestRtspServer server(0);
        CChannelTestAccess::SetMediaPresent(camera.Channel(), 0, 0);
        CRawRtsp::TReply reply;
        TimedDescribe(server, "live.sdp?ch=1", &reply);
        EXPECT_EQ(reply.status, 503);
        CChannelTestAccess::SetMediaPresent(camera.Channel(), 1, 1);
        TimedDescribe(server, "live.sdp?ch=1", &reply);
        EXPECT_EQ(reply.status, 200);
    }
    g_ChannelCount = 0;
    MediaExit();
}
