// The real 33 ms timer driving the real render and snapshot-interval threads.
#include "core/Messages.h"
#include "core/SurfaceFormats.h"
#include "mainwnd/MediaTick.h"
#include "mainwnd/RenderThread.h"
#include "mainwnd/SnapshotIntervalThread.h"
#include "mainwnd/threads/FakeVideoGrid.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/KernelObject.h"
#include "platform/MultimediaTimer.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The served count includes one for the thread's own start, hence the minus one: 20 posted and 5
// served leave 16 open. Unsigned arithmetic keeps the difference right when the counters wrap.
DWORD Unanswered()
{
    return g_RenderMsgPosted.load() - (g_RenderMsgServed.load() - 1);
}

TEST(MainThreadsConcurrency, TimerRenderAndIntervalThreadsAgainstAStalledThenALiveGrid)
{
    ResetTickWorld();
    CChannelSet channels(4, {2});
    g_SystemConfig.bShowFps = 1;
    CFakeVideoGrid grid(SURFACE_FMT_YUY2);
    grid.overlay = true;
    // Stalled before the render thread exists, so that its very first pass is caught.
    grid.Stall(true);
    g_VideoGrid.store(&grid);

    DWORD renderId = 0;
    DWORD intervalId = 0;
    HANDLE render = CreateThread(nullptr, 0, RenderThreadProc, nullptr, 0, &renderId);
    HANDLE interval = CreateThread(nullptr, 0, SnapshotIntervalThreadProc, nullptr, 0, &intervalId);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(interval, nullptr);
    g_RenderThreadId.store(renderId);
    g_IntervalThreadId.store(intervalId);

    CTickPoster poster;
    CMediaTick tick(poster);
    const UINT timer = timeSetEvent(33, 0, OnMediaTimerTick, reinterpret_cast<uintptr_t>(&tick), TIME_PERIODIC);
    ASSERT_NE(timer, 0u);

    // Stalled: the first pass never ends, the queue holds what the budget lets through.
    for (int i = 0; i < 15; ++i) {
        // Fifteen rounds of 100 ms make about 45 timer ticks, far more than the 16 requests
        // allowed, so the limit is really reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(Unanswered(), 16u);
        EXPECT_LE(GetThreadQueueLength(renderId), 16u);
    }
    EXPECT_EQ(grid.Count("FinishFrame"), 1);

    grid.Stall(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The callback works on tick, a local object, so the timer has to end before this scope does.
    EXPECT_EQ(timeKillEvent(timer), 0u);
    EXPECT_GT(grid.Count("FinishFrame"), 2) << "passes go on once the grid answers";
    EXPECT_LE(Unanswered(), 16u);
    EXPECT_LE(g_IntervalTickPending.load(), 15u);

    g_Running.store(0);
    PostThreadMessage(renderId, UM_QUIT_THREAD, 0, 0);
    PostThreadMessage(intervalId, UM_QUIT_THREAD, 0, 0);
    // Both threads must be gone before the test returns, since the render thread draws into the
    // local grid.
    EXPECT_EQ(WaitForSingleObject(render, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(interval, 60000), WAIT_OBJECT_0);
    CloseHandle(render);
    CloseHandle(interval);
    // About three seconds have passed and a step takes 30 ticks of 33 ms; asking for just one
    // leaves room for a slow machine.
    EXPECT_GE(g_SecondCount.load(), 1);
    ResetTickWorld();
}

} // namespace
