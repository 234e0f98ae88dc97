/*
 * Drives CMediaTick by hand, one Step call per timer tick, and checks which messages it posts to
 * which thread. No timer or worker thread runs: a recording poster collects the posts, and the
 * cases play the other threads by changing the shared global counters themselves. Each table case
 * gets a fresh harness, with the globals reset before and after it. A last test goes through the
 * timer callback instead of calling Step directly.
 */
#include "mainwnd/MediaTick.h"

#include "core/Messages.h"
#include "mainwnd/threads/RecordingPoster.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "view/IVideoGrid.h"

#include "channel/ChannelTestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct CHarness
{
    // Declared before tick, which is constructed from it; members are built in this order.
    CRecordingPoster poster;
    CMediaTick tick{poster};
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tick.Step();
    }
    // One step is 30 ticks, the point at which the once-a-second work is done.
    void Steps(int n) { Ticks(n * kTicksPerSecondStep); }
    // Steps until the next post of msg to target; the number of steps taken (0 if none in limit).
    int StepsUntil(DWORD target, UINT msg, int limit)
    {
        // Posts made earlier do not count, so consecutive calls measure the distance from one post
        // to the next.
        const int before = poster.Count(target, msg);
        for (int s = 1; s <= limit; ++s) {
            Steps(1);
            if (poster.Count(target, msg) > before)
                return s;
        }
        return 0;
    }
    // Frame and frame-rate requests are added up because they draw on one common budget.
    int RenderMessages() const { return poster.Count(kRender, UM_RENDER_FRAME) + poster.Count(kRender, UM_SHOW_FPS); }
    // Does what a live render thread would do after handling n messages.
    static void Serve(int n) { g_RenderMsgServed.fetch_add(n); }
};

struct TTickCase
{
    const char* name;
    std::function<void(CHarness&)> run;
};

// Cases may rely on reset globals and set just the thread ids and options they need.
const TTickCase kTickCases[] = {
    {"StalledRenderThreadGetsSixteenThenOnePerServed",
     [](CHarness& h) {
         g_RenderThreadId.store(kRender);
         // A count of 1 means started with nothing answered yet. From here 16 posts fill the
         // budget, and each further one needs a served message: one served gives 17, two more give
         // 19.
         g_RenderMsgServed.store(1);
         h.Ticks(100);
         EXPECT_EQ(h.RenderMessages(), 16);
         h.Serve(1);
         h.Ticks(5);
         EXPECT_EQ(h.RenderMessages(), 17);
         h.Serve(2);
         h.Ticks(5);
         EXPECT_EQ(h.RenderMessages(), 19);
     }},
    {"NoRenderRequestsBeforeTheThreadCountsItselfOrWithoutIt",
     [](CHarness& h) {
         g_RenderThreadId.store(kRender);
         h.Ticks(10);
         g_RenderThreadId.store(0);
         g_RenderMsgServed.store(1);
         g_SystemConfig.bShowFps = 1;
         h.Steps(2);
         // This looks at posts to kRender alone, so the posted counter is checked as well for the
         // part without a thread.
         EXPECT_EQ(h.RenderMessages(), 0);
         EXPECT_EQ(g_RenderMsgPosted.load(), 0u) << "a post that was not queued is not counted";
     }},
    {"ShowFpsSharesTheBudgetOfSixteen",
     [](CHarness& h) {
         g_SystemConfig.bShowFps = 1;
         g_RenderThreadId.store(kRender);
         // Nothing is posted in these 29 ticks, as the served count is still 0. The next tick is
         // the 30th and therefore a step.
         h.Ticks(29);
         g_RenderMsgServed.store(1); // started just before the first step
         h.Steps(3);
         // One frame-rate request and 15 frame requests fill the budget within 15 ticks, so the
         // second and third step find no room for another frame-rate request.
         EXPECT_EQ(h.RenderMessages(), 16);
         EXPECT_EQ(h.poster.Count(kRender, UM_SHOW_FPS), 1);
         for (const TPost& p : h.poster.posts) {
             if (p.target == kRender) {
                 EXPECT_EQ(p.msg, UM_SHOW_FPS) << "the step's post goes before the frame's";
                 break;
             }
         }
     }},
    {"CountersNearTheWrapKeepRendering",
     [](CHarness& h) {
         g_RenderThreadId.store(kRender);
         // With posted one below served, nothing is open at the start. The 16 posts then carry the
         // posted counter over the wrap to 7.
         g_RenderMsgServed.store(0xFFFFFFF8u);
         g_RenderMsgPosted.store(0xFFFFFFF7u);
         h.Ticks(40);
         EXPECT_EQ(h.RenderMessages(), 16);
         for (int i = 0; i < 60; ++i) { // a live render thread across the wrap
             // The eighth call brings the served count to 0, and that tick posts nothing. A tick
             // posts at most one frame request, so the lost one is not made up: 59 posts in 60
             // ticks, ending at 66.
             h.Serve(1);
             h.Ticks(1);
         }
         // One tick finds the served count at 0, which reads as a thread not started yet.
         EXPECT_EQ(h.RenderMessages(), 16 + 59);
         EXPECT_LT(g_RenderMsgPosted.load(), 100u);
     }},
    {"FtpOnFeedsTheFtpThreadFifteenAndTheIntervalThreadNothing",
     [](CHarness& h) {
         g_EmailFtpConfig.email_enable = 1;
         g_EmailFtpConfig.ftp_enable = 1;
         g_MailThreadId.store(kMail);
         g_FtpThreadId.store(kFtp);
         g_IntervalThreadId.store(kInterval);
         h.Steps(20);
         // Nobody takes the FTP ticks here, so they stop at 15, while the mail thread gets one on
         // each of the 20 steps.
         EXPECT_EQ(h.poster.Count(kFtp, UM_ALARM_TICK), 15);
         EXPECT_EQ(h.poster.Count(kMail, UM_ALARM_TICK), 20);
         EXPECT_EQ(h.poster.Count(kInterval, UM_INTERVAL_TICK), 0);
         g_EmailFtpConfig.ftp_enable = 0;
         h.Steps(1);
         EXPECT_EQ(h.poster.Count(kInterval, UM_INTERVAL_TICK), 1);
         EXPECT_EQ(h.poster.Count(kFtp, UM_ALARM_TICK), 15);
     }},
    {"IntervalTicksStopAtFifteenAndGoOnWhenTaken",
     [](CHarness& h) {
         g_IntervalThreadId.store(kInterval);
         h.Steps(20);
         EXPECT_EQ(h.poster.Count(kInterval, UM_INTERVAL_TICK), 15);
         // Pending drops from 15 to 14, which makes room for exactly one of the next three steps.
         TakeTickPending(g_IntervalTickPending);
         h.Steps(3);
         EXPECT_EQ(h.poster.Count(kInterval, UM_INTERVAL_TICK), 16);
         EXPECT_EQ(h.poster.Count(kMail, UM_ALARM_TICK), 0) << "e-mail off";
     }},
    {"ClockTwoThenNoneResetAndEightBitWrap",
     [](CHarness& h) {
         // Each step raises the pending count, even when it posts nothing, and posts while the
         // result is below 3: the count goes 1, 2, 3 and gives two posts.
         h.Steps(3);
         EXPECT_EQ(h.poster.Count(kWindow, UM_UPDATE_CLOCK), 2);
         g_ClockMsgPending.store(0); // the window handled one
         h.Steps(1);
         EXPECT_EQ(h.poster.Count(kWindow, UM_UPDATE_CLOCK), 3);
         g_ClockMsgPending.store(0);
         // From 0 the count climbs to 255 with posts at 1 and 2 only. The following three steps
         // make it 0, 1 and 2, and all of them post.
         h.Steps(255);
         EXPECT_EQ(h.poster.Count(kWindow, UM_UPDATE_CLOCK), 5);
         h.Steps(3); // the count passes 255 and wraps: three more
         EXPECT_EQ(h.poster.Count(kWindow, UM_UPDATE_CLOCK), 8);
         h.Steps(5);
         EXPECT_EQ(h.poster.Count(kWindow, UM_UPDATE_CLOCK), 8);
     }},
    {"DdnsOnStepSixteenThenEvery301",
     [](CHarness& h) {
         g_DdnsThreadId.store(kDdns);
         EXPECT_EQ(h.StepsUntil(kDdns, UM_DDNS_TICK, 400), 16);
         EXPECT_EQ(h.StepsUntil(kDdns, UM_DDNS_TICK, 400), 301);
     }},
    {"DdnsCounterFrozenWithoutTheThread",
     [](CHarness& h) {
         h.Steps(400);
         // The count did not move in 400 steps without a thread, so the first post still comes 16
         // steps after the thread appears.
         EXPECT_EQ(h.tick.DdnsStepCount(), kDdnsFirstStepCount);
         g_DdnsThreadId.store(kDdns);
         EXPECT_EQ(h.StepsUntil(kDdns, UM_DDNS_TICK, 400), 16);
     }},
    {"PageTourFiveTurnsEverySixthStepAndOneEverySecond",
     [](CHarness& h) {
         g_RenderThreadId.store(kRender);
         g_SystemConfig.nAutoNextPage = 5;
         // A setting of n turns the page on every step n + 1, and the count starts over after each
         // turn.
         EXPECT_EQ(h.StepsUntil(kRender, UM_SET_LAYOUT, 20), 6);
         EXPECT_EQ(h.StepsUntil(kRender, UM_SET_LAYOUT, 20), 6);
         EXPECT_EQ(h.poster.posts.back().wParam, GRID_CMD_NEXT_PAGE_WRAP);
         g_SystemConfig.nAutoNextPage = 1;
         EXPECT_EQ(h.StepsUntil(kRender, UM_SET_LAYOUT, 20), 2);
         EXPECT_EQ(h.StepsUntil(kRender, UM_SET_LAYOUT, 20), 2);
     }},
    {"PageTourLoweredBelowTheCountTurnsNextStepAndOffKeepsTheCount",
     [](CHarness& h) {
         g_RenderThreadId.store(kRender);
         g_SystemConfig.nAutoNextPage = 10;
         h.Steps(4);
         g_SystemConfig.nAutoNextPage = 0;
         h.Steps(7);
         // Switching the tour off stops the count at 4 without clearing it. With the setting at 3
         // that is already past the limit, so the very next step turns the page.
         EXPECT_EQ(h.tick.PageTourCount(), 4);
         g_SystemConfig.nAutoNextPage = 3;
         EXPECT_EQ(h.StepsUntil(kRender, UM_SET_LAYOUT, 5), 1);
     }},
    {"FortyFramesInOneStepAreFortyFramesPerSecond",
     [](CHarness& h) {
         CChannelSet channels(3, {1});
         CChannelTestAccess::AddFrames(channels[0], 40);
         CChannelTestAccess::AddFrames(channels[2], 7);
         // One tick short of the step, so the frames are counted but no rate is worked out yet.
         h.Ticks(29);
         EXPECT_EQ(channels[0].GetFrameRate(), 0);
         h.Ticks(1);
         EXPECT_EQ(channels[0].GetFrameRate(), 40);
         EXPECT_EQ(channels[2].GetFrameRate(), 7);
         h.Steps(1);
         EXPECT_EQ(channels[0].GetFrameRate(), 0) << "the count restarts after each step";
         // The frame clock gains 4 on each tick, and two steps are 60 ticks.
         EXPECT_EQ(g_FrameClock.load(), 4u * 60);
         EXPECT_EQ(g_SecondCount.load(), 2);
     }},
};

// The counters and thread ids are globals, so without a reset on both sides one case would change
// the outcome of the next.
class MediaTick : public ::testing::TestWithParam<TTickCase>
{
protected:
    void SetUp() override { ResetTickWorld(); }
    void TearDown() override { ResetTickWorld(); }
};

TEST_P(MediaTick, Sequence)
{
    CHarness harness;
    GetParam().run(harness);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, MediaTick, ::testing::ValuesIn(kTickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaTickCallback, TheTimerCallbackStepsTheTickItIsGiven)
{
    ResetTickWorld();
    CRecordingPoster poster;
    CMediaTick tick(poster);
    // The tick travels as the callback's user value; 30 calls complete one step and bring the
    // divider back to 0.
    for (int i = 0; i < kTicksPerSecondStep; ++i)
        OnMediaTimerTick(1, 0, reinterpret_cast<uintptr_t>(&tick), 0, 0);
    EXPECT_EQ(g_SecondCount.load(), 1);
    EXPECT_EQ(tick.TickDivider(), 0);
    EXPECT_EQ(poster.Count(kWindow, UM_UPDATE_CLOCK), 1);
}

} // namespace
