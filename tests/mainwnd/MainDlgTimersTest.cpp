/*
 * Drives the main window's timer handler by calling OnTimer directly, so no test waits for a real
 * timer to run out. CTimerSpyDlg replaces the window's virtual steps with ones that write a line
 * of text into a single list, which lets a test compare both the calls and their order. The blink
 * tests look at the button's bitmaps, the look number and the beep count instead. All tests share
 * global state, which ResetTickWorld resets before and after each one, and channels must be made
 * after the window that clears their table.
 */
#include "mainwnd/MainDlg.h"
#include "mainwnd/MainDlgTestAccess.h"

#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBeep.h"
#include "view/controls/SkinButton.h"

#include "channel/ChannelTestAccess.h"

#include "support/ManualClock.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>


namespace {

using Calls = std::vector<std::string>;

// The window timers' calls and channel posts, in order.
class CTimerSpyDlg : public CMainDlg
{
public:
    Calls calls;

    void StartAllChannels() override { calls.push_back("StartAllChannels"); }
    // Reports success without connecting, so the handler carries on as after a good connect.
    BOOL ConnectNetworkChannel(int channel) override
    {
        calls.push_back("Connect " + std::to_string(channel));
        return TRUE;
    }
    void CheckRecordDrive() override { calls.push_back("CheckRecordDrive"); }
    void EvaluateSchedules() override { calls.push_back("EvaluateSchedules"); }
    LRESULT OnUpdateControls(WPARAM, LPARAM) override
    {
        calls.push_back("OnUpdateControls");
        return 0;
    }
    // The text holds channel, message number and wParam, as in "Post 1 1904 3"; lParam is dropped.
    // Nothing is delivered, so no channel ever works off a command posted here.
    BOOL PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM) override
    {
        calls.push_back("Post " + std::to_string(channel) + " " + std::to_string(msg) + " " + std::to_string(wParam));
        return TRUE;
    }
};

class MainDlgTimers : public ::testing::Test
{
protected:
    void SetUp() override { ResetTickWorld(); }
    void TearDown() override
    {
        // The channels go before the shared state is reset, while the window they were made after
        // still exists.
        channels.reset();
        ResetTickWorld();
    }
    // The main window clears the channel table when it is made, so channels come after it.
    CChannelSet& MakeChannels(int count, std::initializer_list<int> empty = {})
    {
        channels = std::make_unique<CChannelSet>(count, empty);
        return *channels;
    }

    CTimerSpyDlg main;
    std::unique_ptr<CChannelSet> channels;
};

// The order is normal, hover, pressed, disabled, the same as in the expected arrays below.
std::array<UINT, 4> BitmapsOf(const CSkinButton& button)
{
    return {button.GetNormalBitmap(), button.GetHoverBitmap(), button.GetPressedBitmap(), button.GetDisabledBitmap()};
}

struct TBlinkCase
{
    const char* name;
    int32_t source;
    int fileOpen, manual, scheduled, alarm, beepOn;
    std::array<UINT, 4> shown;
    BYTE shownLook;
    std::array<UINT, 4> restored;
    BYTE restoredLook;
    DWORD beeps; // over both phases
};

// The value 9 is none of the looks SetButton hands out, so it proves that a tick left the button
// alone.
constexpr std::array<UINT, 4> kUntouched{9, 9, 9, 9};
// The pressed bitmap is already the recording look, 2, while normal and hover show 1.
constexpr std::array<UINT, 4> kNormal{1, 1, 2, 0};
constexpr std::array<UINT, 4> kRecording{2, 2, 2, 0};

// Motion wins over scheduled, and scheduled over manual, for the look that is shown. The second
// tick goes back to the recording bitmaps with look 1 if a manual recording runs beside another
// cause, else to the normal ones with look 0. So "scheduled and manual" shows 4, then 2 with look
// 1. Without an open file or a source nothing changes and nothing beeps.
const TBlinkCase kBlinkCases[] = {
    {"manual", SOURCE_HTTP_JPEG, 1, 1, 0, 0, 0, kRecording, 2, kNormal, 0, 0},
    {"scheduled", SOURCE_REMOTE_STATION, 1, 0, 1, 0, 0, {4, 4, 4, 0}, 4, kNormal, 0, 0},
    {"scheduled and manual", SOURCE_HTTP_H264, 1, 1, 1, 0, 0, {4, 4, 4, 0}, 4, kRecording, 1, 0},
    {"motion beeping", SOURCE_LOCAL_DEVICE, 1, 0, 1, 1, 1, {3, 3, 3, 0}, 3, kNormal, 0, 1},
    {"motion and manual", SOURCE_HTTP_JPEG, 1, 1, 0, 1, 0, {3, 3, 3, 0}, 3, kRecording, 1, 0},
    {"no file open", SOURCE_HTTP_JPEG, 0, 1, 1, 1, 1, kUntouched, 0, kUntouched, 0, 0},
    {"no source", SOURCE_NONE, 1, 1, 0, 1, 1, kUntouched, 0, kUntouched, 0, 0},
};

TEST_F(MainDlgTimers, BlinkShowsTheStatusLookThenRestoresAndBeepsOnMotion)
{
    for (const TBlinkCase& c : kBlinkCases) {
        SCOPED_TRACE(c.name);
        CTimerSpyDlg window;
        // Channel 1 is left empty, so each tick also has to get past a gap in the table.
        CChannelSet set(2, {1});
        CSkinButton button;
        button.ChangeBitmaps(9, 9, 9, 9);
        CMainDlgTestAccess::SetButton(window, 0, &button);
        CChannelTestAccess::SetSourceType(set[0], c.source);
        CChannelTestAccess::SetRecordFlags(set[0], c.fileOpen, c.manual, c.scheduled, c.alarm);
        g_MotionConfig[0].audalarm = static_cast<BYTE>(c.beepOn);
        // The beep count runs on across cases, so only the difference is compared.
        const DWORD beeps = GetMessageBeepCount();

        window.OnTimer(TIMER_BLINK);
        EXPECT_EQ(BitmapsOf(button), c.shown);
        EXPECT_EQ(CMainDlgTestAccess::Look(window, 0), c.shownLook);
        // The second tick is the other half of the blink and needs no change in the channel's
        // state.
        window.OnTimer(TIMER_BLINK);
        EXPECT_EQ(BitmapsOf(button), c.restored);
        EXPECT_EQ(CMainDlgTestAccess::Look(window, 0), c.restoredLook);
        EXPECT_EQ(GetMessageBeepCount() - beeps, c.beeps);
        EXPECT_TRUE(window.calls.empty());
    }
}

TEST_F(MainDlgTimers, AMotionAlarmBeepsOncePerTwelveHundredMilliseconds)
{
    CChannelSet& set = MakeChannels(1);
    CChannelTestAccess::SetSourceType(set[0], SOURCE_HTTP_JPEG);
    CChannelTestAccess::SetRecordFlags(set[0], 1, 0, 1, 1);
    g_MotionConfig[0].audalarm = 1;
    const DWORD beeps = GetMessageBeepCount();
    // One beep falls on every second tick: 6 ticks make 3600 ms, and 3600 / 1200 gives 3.
    for (int tick = 0; tick < 6; ++tick) // 6 x 600 ms
        main.OnTimer(TIMER_BLINK);
    EXPECT_EQ(GetMessageBeepCount() - beeps, 3u);
}

TEST_F(MainDlgTimers, ConnectKillsItselfStartsTheChannelsAndAsksForAnUpdate)
{
    CTimerSpyDlg& window = main;
    CMainDlgTestAccess::TimerConnect(window) = static_cast<DWORD>(window.SetTimer(TIMER_CONNECT, 150));
    ASSERT_NE(CMainDlgTestAccess::TimerConnect(window), 0u);
    MSG msg{};
    // Peeking without removal makes sure the thread has a message queue before anything is posted
    // to it.
    PeekMessage(&msg, nullptr, 0, 0, 0); // this thread's queue stands in for the render thread's

    window.OnTimer(TIMER_CONNECT); // without a render thread
    EXPECT_EQ(CMainDlgTestAccess::TimerConnect(window), 0u);
    EXPECT_FALSE(window.KillTimer(TIMER_CONNECT)) << "the timer is gone";
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

    g_RenderThreadId.store(GetCurrentThreadId());
    window.OnTimer(TIMER_CONNECT);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UM_RELAYOUT);
    QCoreApplication::sendPostedEvents();
    // Both OnUpdateControls calls come last because the handler posts them: they wait until
    // sendPostedEvents, by which time both ticks have started the channels.
    EXPECT_EQ(window.calls, (Calls{"StartAllChannels", "StartAllChannels", "OnUpdateControls", "OnUpdateControls"}));
}

TEST_F(MainDlgTimers, HealthReconnectsWhereNeededSendsKeepAlivesInOrderThenChecksTheDrive)
{
    CChannelSet& set = MakeChannels(5, {2});
    CChannelTestAccess::SetSourceType(set[0], SOURCE_HTTP_H264); // no receive thread
    CChannelTestAccess::SetSourceType(set[1], SOURCE_LOCAL_DEVICE);
    CChannelTestAccess::SetSourceType(set[4], SOURCE_REMOTE_STATION);
    main.OnTimer(TIMER_HEALTH);
    // Channels 0 and 4 are network sources without a receive thread, so each is reconnected just
    // before its message. Local channel 1 and channel 3, which has no source, get only the
    // message, and empty channel 2 gets nothing.
    EXPECT_EQ(main.calls, (Calls{"Connect 0", "Post 0 1901 0", "Post 1 1901 0", "Post 3 1901 0", "Connect 4",
                                 "Post 4 1901 0", "CheckRecordDrive"}));
}

TEST_F(MainDlgTimers, ScheduleStepsTheTourEveryGapSecondsOnNetworkChannelsOnly)
{
    CManualClock clock;
    CChannelSet& set = MakeChannels(3);
    CChannelTestAccess::SetSourceType(set[0], SOURCE_HTTP_JPEG);
    CChannelTestAccess::SetSourceType(set[1], SOURCE_LOCAL_DEVICE);
    main.OnTimer(TIMER_SCHEDULE); // the tours are off until now
    // All three channels get the same tour, so only their source type can explain why just channel
    // 0 moves.
    for (int i = 0; i < 3; ++i) {
        g_RecordConfig[i].nAutoPTZCycles = 3;
        g_RecordConfig[i].nAutoPTZGap = 5;
    }
    std::vector<int> steps;
    for (int tick = 1; tick <= 10; ++tick) {
        clock.Advance(1000);
        main.calls.clear();
        main.OnTimer(TIMER_SCHEDULE);
        ASSERT_FALSE(main.calls.empty());
        EXPECT_EQ(main.calls.front(), "EvaluateSchedules");
        if (main.calls.size() > 1) {
            EXPECT_EQ(main.calls, (Calls{"EvaluateSchedules", "Post 0 1927 0"}));
            steps.push_back(tick);
        }
    }
    // With a gap of 5 and one second per tick, the steps fall on ticks 5 and 10.
    EXPECT_EQ(steps, (std::vector<int>{5, 10}));
}

TEST_F(MainDlgTimers, PtzRepeatsQueueAtMostTwoAndKillThemselvesWithoutAMove)
{
    CChannelSet& set = MakeChannels(3);
    CChannelTestAccess::SetSourceType(set[1], SOURCE_REMOTE_STATION);
    CChannelTestAccess::SetSourceType(set[2], SOURCE_LOCAL_DEVICE);

    // A held button repeats on the selected channel while fewer than two commands wait.
    g_SelectedChannel.store(1);
    CMainDlgTestAccess::HeldPtzMove(main) = 3;
    CMainDlgTestAccess::TimerPtzRepeat(main) = static_cast<DWORD>(main.SetTimer(TIMER_PTZ_REPEAT, 400));
    for (int tick = 0; tick < 3; ++tick)
        main.OnTimer(TIMER_PTZ_REPEAT);
    // Each post raises the channel's pending count and the spy never lowers it, so the third tick
    // finds two waiting and posts nothing.
    EXPECT_EQ(main.calls, (Calls{"Post 1 1904 3", "Post 1 1904 3"}));
    g_SelectedChannel.store(2); // a local device gets nothing
    main.OnTimer(TIMER_PTZ_REPEAT);
    EXPECT_EQ(main.calls.size(), 2u);
    // A move of 0 means that no button is held; the next tick then ends the timer by itself.
    CMainDlgTestAccess::HeldPtzMove(main) = 0;
    main.OnTimer(TIMER_PTZ_REPEAT);
    EXPECT_EQ(CMainDlgTestAccess::TimerPtzRepeat(main), 0u);
    EXPECT_FALSE(main.KillTimer(TIMER_PTZ_REPEAT));

    // The remote move repeats on its own channel, whatever is selected.
    main.calls.clear();
    // With one command already waiting there is room for just one more, so two ticks give one
    // post.
    set[1].SetPendingCameraCommands(1);
    CMainDlgTestAccess::RemotePtzMove(main) = 5;
    CMainDlgTestAccess::RemotePtzChannel(main) = 1;
    CMainDlgTestAccess::TimerRemotePtzRepeat(main) = static_cast<DWORD>(main.SetTimer(TIMER_REMOTE_PTZ_REPEAT, 400));
    main.OnTimer(TIMER_REMOTE_PTZ_REPEAT);
    main.OnTimer(TIMER_REMOTE_PTZ_REPEAT);
    EXPECT_EQ(main.calls, (Calls{"Post 1 1904 5"}));
    CMainDlgTestAccess::RemotePtzChannel(main) = 7; // beyond the count: skipped
    main.OnTimer(TIMER_REMOTE_PTZ_REPEAT);
    CMainDlgTestAccess::RemotePtzMove(main) = 0;
    main.OnTimer(TIMER_REMOTE_PTZ_REPEAT);
    EXPECT_EQ(CMainDlgTestAccess::TimerRemotePtzRepeat(main), 0u);
    EXPECT_EQ(main.calls.size(), 1u);
}

TEST_F(MainDlgTimers, TheClockHandlerClearsThePendingCount)
{
    // Starting at 2 shows that the handler sets the count to zero and does not just take one off.
    g_ClockMsgPending.store(2);
    main.Dispatch(UM_UPDATE_CLOCK, 0, 0);
    EXPECT_EQ(g_ClockMsgPending.load(), 0);
}

} // namespace
