// Peers that never give a steady stream (a camera that calls every Digest nonce stale, nothing
// listening, a station that refuses the login, a camera that closes after each picture) against
// the channel's health check: connections come with growing pauses unless pictures came, and the
// event log hears of the peer once per change, not once per attempt. The health check's 8 s and
// the pauses are scaled down 40 times: 38 checks stand for five minutes.
#include "sources/receivers/ReceiverFixture.h"

#include "channel/ChannelEventLog.h"
#include "channel/SourceRetry.h"
#include "core/AppState.h"
#include "core/LoginThrottle.h"
#include "core/PictureLimits.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "servers/h264/H264Server.h"
#include "support/FakeCamera.h"
#include "support/LoopbackPorts.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

namespace {

constexpr WORD kModelMjpeg = 8;
constexpr WORD kModelAsf = 0x0002; // KORVEX model 2: ASF over HTTP
constexpr int kHealthMs = 200;     // the health check's 8 s
constexpr int kFiveMinutes = 38;   // health checks

class ReceiverRetry : public ReceiverTest
{
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        TReceiveTimings timings;
        timings.failedConnectMs = 25;
        timings.roundMs = 100;
        SetReceiveTimings(timings);
        SetSourceRetryTimings({kHealthMs, 60000 / 40, 60000 / 40});
        if (!std::filesystem::exists("red.jpg"))
            std::system("ffmpeg -y -f lavfi -i color=c=red:s=320x240 -frames:v 1 red.jpg >/dev/null 2>&1");
    }
    void TearDown() override
    {
        SetSourceRetryTimings({});
        ReceiverTest::TearDown();
    }
    // The main window's health check, `checks` times: a channel whose source needs it is
    // connected again, and every channel gets its keep-alive tick.
    void RunHealthChecks(int checks, UINT connect, const std::function<void()>& beforeEach = [] {})
    {
        for (int i = 0; i < checks; ++i) {
            beforeEach();
            SpinFor(kHealthMs);
            if (channel->NeedsReconnect())
                Post(connect);
            Post(UM_KEEPALIVE_TICK);
        }
        SpinFor(500);
    }
    // What the event log would hold of this channel: the statuses the main window writes (the
    // quiet ones it leaves out) and the lines written straight to the log.
    size_t LoggedLines() const
    {
        size_t lines = 0;
        for (const TPost& p : wnd.seen)
            if (p.msg == UM_CHANNEL_STATUS && p.wParam != kChannelStatusFrameDropped &&
                (p.lParam & kChannelStatusQuiet) == 0)
                ++lines;
        for (const TEVENTLOG_RECORD& record : log.Records())
            lines += std::string(record.text).find("Channel 6") != std::string::npos ||
                     std::string(record.text).find("station 127.0.0.1") != std::string::npos;
        return lines;
    }
    std::string LogTexts() const
    {
        std::string texts;
        for (const TEVENTLOG_RECORD& record : log.Records())
            texts += std::string(record.text) + "\n";
        return texts;
    }

    CTestEventLog log;
};

TEST_F(ReceiverRetry, ACameraThatCallsEveryNonceStaleIsAskedRarelyAndLoggedOnce)
{
    for (const WORD model : {kModelMjpeg, kModelAsf}) {
        SCOPED_TRACE(model);
        channel = std::make_unique<CChannel>(kIndex);
        wnd.seen.clear();
        FakeCamera camera({"--auth", "digest", "--stale-forever", "--password", "pw"});
        TCHANNEL_CONFIG config{};
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = camera.port;
        config.ipcamera = 1;
        config.ipcammodel = model;
        config.audioasf = model == kModelAsf ? 1 : 0;
        std::snprintf(config.accessname, sizeof config.accessname, "videostream.cgi");
        std::snprintf(config.username, sizeof config.username, "admin");
        std::snprintf(config.passwd, sizeof config.passwd, "pw");
        channel->SetConnectionSettings(config);
        Post(UM_CONNECT_CAMERA);
        RunHealthChecks(kFiveMinutes, UM_CONNECT_CAMERA);
        const size_t connections = camera.Requests().size();
        // Each attempt answers the stale nonce once and takes the next challenge for a refusal.
        if (model == kModelAsf) {
            // An ASF camera's refusal ends its source for good.
            EXPECT_EQ(connections, 2u);
            continue;
        }
        // Seven attempts: at the next check, then after 8, 24, 56 s and each minute.
        EXPECT_GE(connections, 12u);
        EXPECT_LE(connections, 16u);
        EXPECT_LE(LoggedLines(), 10u) << LogTexts();
        StopAndWait();
    }
}

TEST_F(ReceiverRetry, ARefusedCameraIsRetriedWithGrowingPausesAndLoggedOncePerChange)
{
    const uint16_t port = FreeLoopbackPort();
    ConnectCamera(kModelMjpeg, port);
    RunHealthChecks(kFiveMinutes, UM_CONNECT_CAMERA);
    const size_t attempts = wnd.Stops().size();
    EXPECT_GE(attempts, 6u);
    EXPECT_LE(attempts, 8u);
    EXPECT_EQ(wnd.Count(kChannelStatusConnectRefused), attempts) << "every attempt's caption says why";
    const size_t lines = LoggedLines();
    EXPECT_LE(lines, 8u) << LogTexts();

    // The camera comes: pictures again, told once with the count of quiet attempts.
    FakeCamera camera({"--port", std::to_string(port), "--jpeg", "red.jpg", "--fps", "10", "--stream-seconds", "60"});
    RunHealthChecks(12, UM_CONNECT_CAMERA);
    const std::string texts = LogTexts();
    EXPECT_NE(texts.find("Channel 6: " + std::to_string(attempts - 1) + " more connection attempts ended the same way"),
              std::string::npos) << texts;
    EXPECT_NE(texts.find("Channel 6: receiving again"), std::string::npos) << texts;
    StopAndWait();
}

TEST_F(ReceiverRetry, ACameraThatClosesAfterEachPictureIsLoggedOnce)
{
    FakeCamera camera({"--jpeg", "red.jpg", "--count", "1", "--stream-seconds", "0.1"});
    ConnectCamera(kModelMjpeg, camera.port);
    RunHealthChecks(kFiveMinutes, UM_CONNECT_CAMERA);
    // Each connection gave a picture: no pause grows, every check connects again.
    EXPECT_GE(camera.Requests().size(), size_t(kFiveMinutes) / 2);
    EXPECT_LE(LoggedLines(), 12u) << LogTexts();
    StopAndWait();
}

// A camera refused first, then there, sending a picture past the largest the station takes among
// its pictures and every other part with a Content-Length that lies: its connection begins quiet
// (it may end as the refused ones did), which leaves the drop's report to the first drop once the
// connection is heard again rather than spending it. The connection's end logs its counts.
TEST_F(ReceiverRetry, ADropDuringAQuietAttemptIsToldOnceItIsHeardAndCountedAtItsEnd)
{
    const uint16_t port = FreeLoopbackPort();
    ConnectCamera(kModelMjpeg, port);
    RunHealthChecks(4, UM_CONNECT_CAMERA);
    ASSERT_GE(wnd.Stops().size(), 2u) << "refused attempts before the camera came";

    // Red padded past 4 MiB with comment segments: a whole JPEG, just too large.
    std::ifstream in("red.jpg", std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string padded = jpeg.substr(0, 2);
    const std::string comment(65533, 'x');
    for (int i = 0; i < 66; ++i)
        padded += std::string("\xFF\xFE\xFF\xFF", 4) + comment;
    padded += jpeg.substr(2);
    ASSERT_GT(padded.size(), size_t(kMaxPictureBytes));
    const std::string large = "large-" + std::to_string(::getpid()) + ".jpg";
    std::ofstream(large, std::ios::binary) << padded;
    // The large picture first: dropped before the attempt can be heard.
    FakeCamera camera({"--port", std::to_string(port), "--jpeg", large, "--jpeg", "red.jpg", "--jpeg", "red.jpg",
                       "--fps", "10", "--stream-seconds", "60", "--length-error", "7"});
    RunHealthChecks(20, UM_CONNECT_CAMERA);
    StopAndWait();
    std::filesystem::remove(large);

    const TCHANNEL_DROPS drops = channel->GetDropCounts();
    EXPECT_GE(drops.intakeDropped, 2u);
    EXPECT_GE(drops.lyingLengths, 2u);
    EXPECT_EQ(wnd.Count(kChannelStatusFrameDropped), 1u) << "the drop is told once";
    const std::string texts = LogTexts();
    const std::string line = "Channel 6: connection ended with pictures refused (channel behind) 0, dropped at intake " +
                             std::to_string(drops.intakeDropped) + ", with a lying length " +
                             std::to_string(drops.lyingLengths) + ", damaged 0,";
    EXPECT_NE(texts.find(line), std::string::npos) << texts;
}

// The main window stores a channel's settings as the user set them (no stream kind) before every
// connect it posts, and a late health check may do so while the channel starts its receive thread.
// A receive thread that read those instead of what its connect derived found no stream kind and
// ended without a word: the channel kept the ended thread, was never connected again and showed
// its last caption ("Stopping") for good. Stored here without pause, the settings land in every
// window there is; every health check still reaches the camera.
TEST_F(ReceiverRetry, SettingsStoredWhileAReceiveThreadStartsNeverLeaveTheChannelWithoutOne)
{
    FakeCamera camera({"--jpeg", "red.jpg", "--count", "1", "--stream-seconds", "0.1"});
    ConnectCamera(kModelMjpeg, camera.port);
    TCHANNEL_CONFIG stored = channel->GetConnectionSettings();
    stored.accessmode = 0; // as the user's settings hold it: the connect derives the kind
    std::atomic<bool> done{false};
    std::thread mainWindow([&] {
        while (!done.load())
            channel->SetConnectionSettings(stored);
    });
    constexpr int kChecks = 20;
    RunHealthChecks(kChecks, UM_CONNECT_CAMERA);
    done.store(true);
    mainWindow.join();
    EXPECT_GE(camera.Requests().size(), size_t(kChecks) / 2);
    EXPECT_GE(wnd.Stops().size(), size_t(kChecks) / 2) << "each attempt ended and was heard";
    StopAndWait();
}

// The station server of the station itself, refusing the login: the client side's attempts end
// alike and are logged once.
TEST_F(ReceiverRetry, AStationThatRefusesTheLoginIsLoggedOnce)
{
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::strcpy(g_SystemConfig.username[0], "viewer");
    std::strcpy(g_SystemConfig.password[0], "right");
    g_SystemConfig.bH264ServerLogin = 1;
    g_Running = 1;
    ASSERT_EQ(StartH264Server(0), 1);
    for (int i = 0; i < 500 && GetH264ServerPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(GetH264ServerPort(), 0);
    ConnectStation(GetH264ServerPort(), "viewer", "wrong", 0);
    // Every refusal here is this test's own: the server's delay for the address is not what is
    // tested.
    RunHealthChecks(kFiveMinutes, UM_CONNECT_STATION, [] { GetLoginThrottle(RemoteServer::Station).Reset(); });
    const size_t attempts = wnd.Stops().size();
    EXPECT_GE(attempts, 5u);
    const std::string texts = LogTexts();
    size_t clientLines = 0;
    for (size_t at = texts.find("Login refused by station"); at != std::string::npos;
         at = texts.find("Login refused by station", at + 1))
        ++clientLines;
    EXPECT_EQ(clientLines, 1u) << texts;
    size_t statusLines = 0;
    for (const TPost& p : wnd.seen)
        statusLines += p.msg == UM_CHANNEL_STATUS && (p.lParam & kChannelStatusQuiet) == 0;
    EXPECT_LE(statusLines, 6u);
    StopAndWait();
    g_Running = 0;
    StopH264Server();
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
}

} // namespace
