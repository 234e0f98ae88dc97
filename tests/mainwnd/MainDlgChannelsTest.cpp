// Channel start: an unconfigured channel is reported and a camera is connected with its fixed
// encoder settings; the RTSP server, however late it comes up, has every account from its start.
#include "mainwnd/MainDlg.h"

#include "StationFixture.h"
#include "channel/media/MuxerTestSupport.h"
#include "servers/rtsp/RtspTestSupport.h"
#include "channel/Channel.h"
#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <QApplication>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// Real time, counted sleeps that return at once.
class CSleepCounter : public IClock
{
public:
    int sleeps = 0;
    DWORD TickCount() override { return 0; }
    time_t Now() override { return std::time(nullptr); }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{}; out->wDay = 1; }
    void Sleep(DWORD) override { ++sleeps; }
};

class CStatusSpyDlg : public CMainDlg
{
public:
    std::vector<std::pair<WPARAM, LPARAM>> statuses;
    LRESULT OnChannelStatus(WPARAM code, LPARAM channel) override
    {
        statuses.emplace_back(code, channel);
        return 0;
    }
};

using MainDlgChannels = StationFixture;

TEST_F(MainDlgChannels, UnconfiguredChannelsAreReportedAndNetworkChannelsConnect)
{
    CSleepCounter clock;
    SetClock(&clock);
    g_ChannelCount = 3;
    for (int i = 0; i < 3; ++i) {
        g_ChannelConfig[i].status = i == 1 ? 0 : 1;
        g_ChannelConfig[i].mode = CHANNEL_MODE_NETWORK;
        g_ChannelConfig[i].ipcamera = 1;
    }
    g_ChannelConfig[2].mode = 0; // no source: nothing is started
    std::strcpy(g_SystemConfig.username[0], "viewer");
    std::strcpy(g_SystemConfig.password[0], "pw");
    g_RtspLogin.store(1);

    CStatusSpyDlg dlg;
    CChannel channels[3] = {CChannel(0), CChannel(1), CChannel(2)};
    for (int i = 0; i < 3; ++i)
        g_Channels[i].store(&channels[i]);
    // Nothing sleeps but the two capture restarts.
    dlg.StartAllChannels();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.statuses, (std::vector<std::pair<WPARAM, LPARAM>>{{36, 1}}));
    EXPECT_EQ(clock.sleeps, 2);

    EXPECT_EQ(dlg.ConnectNetworkChannel(0), TRUE);
    EXPECT_EQ(dlg.ConnectNetworkChannel(1), FALSE) << "not configured";
    EXPECT_EQ(dlg.ConnectNetworkChannel(2), FALSE) << "not a network source";
    EXPECT_EQ(dlg.ConnectNetworkChannel(3), FALSE) << "beyond the count";
    EXPECT_EQ(channels[0].GetVideoWidth(), 320);
    EXPECT_EQ(channels[0].GetVideoHeight(), 240);

    for (auto& channel : g_Channels)
        channel.store(nullptr);
    g_ChannelCount = 0;
    g_RtspLogin.store(0);
    SetClock(nullptr);
}

// A cold media registry can keep the RTSP server from listening for half a minute after the
// channels start: the window does not wait for it, and every account plays from its first answer.
TEST_F(MainDlgChannels, AnRtspServerThatStartsLateHasEveryAccount)
{
    MediaInit();
    g_ChannelCount = 1;
    const struct
    {
        const char* name;
        const char* password;
    } accounts[] = {{"admin", "adminpw"}, {"viewer", "pw"}, {"guard", "night"}};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(g_SystemConfig.username[i], accounts[i].name);
        std::strcpy(g_SystemConfig.password[i], accounts[i].password);
        g_SystemConfig.viewchannel[i][0] = 1;
    }
    g_SystemConfig.bRtspServerLogin = 1;
    g_RtspLogin.store(1);
    HANDLE running = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_RtspThread = running;

    // The RTSP thread as it runs when the media library takes 30 s to load.
    const WORD port = FreeLoopbackPort();
    std::atomic<BYTE> stop{0};
    std::thread rtsp([&] {
        for (int i = 0; i < 300 && stop.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RunRtspServer(&stop, port, 1);
    });
    CMainDlg dlg;
    const auto start = std::chrono::steady_clock::now();
    dlg.StartAllChannels();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the window waited";

    // Ended before MediaExit, which frees the encoder its feeding thread uses.
    auto channel = std::make_unique<CFedChannel>(0, 1, 0);
    bool listening = false;
    for (int i = 0; i < 600 && !listening; ++i) {
        CRawRtsp probe(port);
        listening = probe.Connected();
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening);
    const std::string url = "127.0.0.1:" + std::to_string(port) + "/live.sdp";
    for (const auto& a : accounts) {
        auto v = ProbeFlat("rtsp://" + std::string(a.name) + ":" + a.password + "@" + url,
                           {"-rtsp_transport", "tcp", "-show_streams", "-show_entries", "stream=codec_name"});
        EXPECT_EQ(v["streams.stream.0.codec_name"], "h264") << a.name;
    }
    CRawRtsp wrong(port, "admin", "guess");
    EXPECT_EQ(wrong.Request("DESCRIBE", "rtsp://" + url).status, 401);

    stop = 1;
    rtsp.join();
    channel.reset();
    g_RtspThread = nullptr;
    CloseHandle(running);
    g_RtspLogin.store(0);
    g_ChannelCount = 0;
    MediaExit();
}

} // namespace
