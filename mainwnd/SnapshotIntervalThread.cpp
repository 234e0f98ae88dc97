/*
 * Counts interval ticks per channel and posts a snapshot request when a channel's count reaches
 * its configured gap. The counters belong to an object local to the thread procedure, so they
 * start at zero with the thread.
 */
#include "mainwnd/SnapshotIntervalThread.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/AppState.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/TickState.h"
#include "platform/Threads.h"

void CSnapshotInterval::Tick()
{
    TakeTickPending(g_IntervalTickPending);
    // The cap keeps the index inside g_Channels and m_counters.
    const int count = g_ChannelCount < MAX_CHANNELS ? g_ChannelCount : MAX_CHANNELS;
    for (int i = 0; i < count; ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        // A counter stands still while the schedule is closed or timed snapshots are off.
        if (!channel->IsSnapshotScheduleActive() || MotionConfigField(i, &TMOTION_CONFIG::snpSave) == 0)
            continue;
        // A gap of 5 posts on the fifth counted tick, and a gap of 0 or 1 on each one. Because the
        // test is "at least", a gap lowered below the current count posts on the next counted
        // tick.
        if (++m_counters[i] >= static_cast<int32_t>(MotionConfigField(i, &TMOTION_CONFIG::snpGap))) {
            m_poster.PostThread(channel->GetThreadId(), UM_INTERVAL_SNAPSHOT, 0, 0);
            m_counters[i] = 0;
        }
    }
}

DWORD SnapshotIntervalThreadProc(void*)
{
    CTickPoster poster;
    CSnapshotInterval interval(poster);
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0)) {
        if (msg.message == UM_INTERVAL_TICK)
            interval.Tick();
    }
    return 0;
}
