// Channel start: an unconfigured channel is reported, a camera is connected with its fixed encoder
// settings, and the accounts go to the RTSP server only while its thread runs.
#include "mainwnd/MainDlg.h"

#include "StationFixture.h"
#include "channel/Channel.h"
#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <QApplication>

#include <ctime>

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

TEST_F(MainDlgChannels, UnconfiguredChannelsAreReportedAndRtspAccountsWaitOnlyForARunningServer)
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
    // No RTSP thread runs: no account is tried, nothing sleeps but the two capture restarts.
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

    // A server thread that runs but refuses (login database not there yet) is retried 50 times.
    HANDLE waiting = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_RtspThread = waiting;
    clock.sleeps = 0;
    dlg.StartAllChannels();
    EXPECT_EQ(clock.sleeps, 50 + 2);
    g_RtspThread = nullptr;
    CloseHandle(waiting);

    for (auto& channel : g_Channels)
        channel.store(nullptr);
    g_ChannelCount = 0;
    g_RtspLogin.store(0);
    SetClock(nullptr);
}

} // namespace
