/*
 * Checks the counting of timed snapshots by calling Tick() directly and reading the posts from a
 * recording poster, then runs the real thread once to check how it ends. A tick looks at the
 * created channels below the channel count and advances the counter of those with an open schedule
 * and timed snapshots on. When the counter reaches the channel's gap, the channel's thread is sent
 * UM_INTERVAL_SNAPSHOT and counting starts over.
 */
#include "mainwnd/SnapshotIntervalThread.h"

#include "core/Messages.h"
#include "mainwnd/threads/RecordingPoster.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"

#include "channel/ChannelTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

class SnapshotInterval : public ::testing::Test
{
protected:
    void SetUp() override { ResetTickWorld(); }
    void TearDown() override { ResetTickWorld(); }

    // Channel `i` with its schedule open (or not), timed snapshots on (or not) and its interval.
    static void Configure(CChannel& channel, int open, BYTE save, WORD gap)
    {
        CChannelTestAccess::SetSnapshotSchedule(channel, open);
        g_MotionConfig[channel.GetChannelIndex()].snpSave = save;
        g_MotionConfig[channel.GetChannelIndex()].snpGap = gap;
    }
    // Runs `ticks` ticks; the ticks (from 1) on which channel `i` was asked for a snapshot.
    std::vector<int> Run(int ticks, CChannel& channel)
    {
        std::vector<int> fired;
        for (int t = 1; t <= ticks; ++t) {
            // The record is not cleared between ticks, so only the posts added from here on belong
            // to tick `t`.
            const size_t before = poster.posts.size();
            interval.Tick();
            for (size_t k = before; k < poster.posts.size(); ++k) {
                if (poster.posts[k].target == channel.GetThreadId() && poster.posts[k].msg == UM_INTERVAL_SNAPSHOT)
                    fired.push_back(t);
            }
        }
        return fired;
    }

    CRecordingPoster poster;
    CSnapshotInterval interval{poster};
};

TEST_F(SnapshotInterval, OpenScheduleFiresEveryGapTicks)
{
    CChannelSet channels(3);
    Configure(channels[0], 1, 1, 10);
    Configure(channels[1], 1, 1, 0);
    Configure(channels[2], 1, 1, 1);
    // One run ticks all three channels; the results for channels 1 and 2 are then counted from the
    // same record.
    EXPECT_EQ(Run(30, channels[0]), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(poster.Count(channels[1].GetThreadId(), UM_INTERVAL_SNAPSHOT), 30) << "gap 0: every tick";
    EXPECT_EQ(poster.Count(channels[2].GetThreadId(), UM_INTERVAL_SNAPSHOT), 30) << "gap 1: every tick";
}

TEST_F(SnapshotInterval, ACounterStandsStillWhileClosedOrOffAndGoesOnFromThere)
{
    CChannelSet channels(1);
    Configure(channels[0], 1, 1, 10);
    EXPECT_TRUE(Run(7, channels[0]).empty());
    Configure(channels[0], 0, 1, 10);
    EXPECT_TRUE(Run(5, channels[0]).empty());
    Configure(channels[0], 1, 0, 10);
    EXPECT_TRUE(Run(5, channels[0]).empty());
    EXPECT_EQ(interval.Counter(0), 7);
    Configure(channels[0], 1, 1, 10);
    // 7 ticks were counted before the pauses, so the 10th comes on the third tick of this run;
    // Run() numbers its ticks from 1 again.
    EXPECT_EQ(Run(3, channels[0]), (std::vector<int>{3}));
}

TEST_F(SnapshotInterval, OnlyCreatedChannelsBelowTheCountAreCounted)
{
    CChannelSet channels(3, {1});
    Configure(channels[0], 1, 1, 2);
    Configure(channels[2], 1, 1, 2);
    // Set directly, since there is no channel to hand to Configure(). With its gap of 0, entry 1
    // would fire on each tick if it were counted.
    g_MotionConfig[1].snpSave = 1;
    g_ChannelCount = 1; // channel 2 exists but is beyond the count
    g_IntervalTickPending.store(4);
    Run(3, channels[0]);
    // With a gap of 2, the second tick fires and the third leaves the counter at 1, hence the
    // single post.
    EXPECT_EQ(interval.Counter(0), 1);
    EXPECT_EQ(interval.Counter(1), 0);
    EXPECT_EQ(interval.Counter(2), 0);
    EXPECT_EQ(poster.posts.size(), 1u);
    EXPECT_EQ(g_IntervalTickPending.load(), 1u) << "each tick counts itself taken once";
    g_ChannelCount = 3;
}

TEST_F(SnapshotInterval, QuitOnlyWakesTheThreadWhichEndsOnTheRunningFlag)
{
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, SnapshotIntervalThreadProc, nullptr, 0, &id);
    ASSERT_NE(thread, nullptr);
    // Makes the tick visible from outside: the thread has taken it once this drops to 0.
    g_IntervalTickPending.store(1);
    ASSERT_TRUE(PostThreadMessage(id, UM_QUIT_THREAD, 0, 0));
    ASSERT_TRUE(PostThreadMessage(id, UM_INTERVAL_TICK, 0, 0));
    // The tick behind the quit is still taken.
    for (int i = 0; i < 3000 && g_IntervalTickPending.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_IntervalTickPending.load(), 0u);
    // A wait of 0 ms only asks for the state: the thread is still running after the quit.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    // Cleared before the quit is posted; the other way round, the thread could wake, find the flag
    // set and go back to waiting.
    g_Running.store(0);
    ASSERT_TRUE(PostThreadMessage(id, UM_QUIT_THREAD, 0, 0));
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

} // namespace
