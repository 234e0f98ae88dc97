// Turns the one-second interval tick into timed snapshots: per channel it counts the ticks while
// the channel's snapshot schedule is open and timed snapshots are on, and asks the channel's
// thread for a picture when the channel's interval is over.
#pragma once

#include "core/SettingsRecords.h"
#include "mainwnd/MediaTick.h"
#include "platform/WinTypes.h"

#include <array>

class CSnapshotInterval
{
public:
    explicit CSnapshotInterval(ITickPoster& poster) : m_poster(poster) {}

    // One UM_INTERVAL_TICK: counts the tick as taken, then counts the channels.
    void Tick();
    int32_t Counter(int channel) const { return m_counters[channel]; }

private:
    ITickPoster& m_poster;
    std::array<int32_t, MAX_CHANNELS> m_counters{};
};

// The thread procedure; the parameter is not used. Every message, UM_QUIT_THREAD included, only
// wakes it: it ends when it finds the running flag clear (or on WM_QUIT).
DWORD SnapshotIntervalThreadProc(void* param);
