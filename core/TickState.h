// The back-pressure counters of the 33 ms tick that other threads read or count down. The tick
// counts a message up when it has queued it; its receiver counts it down (or clears it) when it
// takes it, so a stalled receiver never gets more than a few messages. All comparisons are on
// unsigned 32-bit (the clock count: 8-bit) values.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

// One-second steps since the main window last handled UM_UPDATE_CLOCK (wraps at 256).
extern std::atomic<BYTE> g_ClockMsgPending;
// UM_ALARM_TICK queued for the FTP thread and not yet taken (limit 15).
extern std::atomic<DWORD> g_FtpTickPending;
// UM_INTERVAL_TICK queued for the snapshot-interval thread and not yet taken (limit 15).
extern std::atomic<DWORD> g_IntervalTickPending;
// UM_RENDER_FRAME and UM_SHOW_FPS queued for the render thread (written by the tick only) and
// taken by it (written by the render thread only; 1 from its start on).
extern std::atomic<DWORD> g_RenderMsgPosted;
extern std::atomic<DWORD> g_RenderMsgServed;

constexpr DWORD kTickPendingLimit = 15;
constexpr DWORD kRenderMsgBudget = 16;

// A receiver took one counted message.
inline void TakeTickPending(std::atomic<DWORD>& pending)
{
    pending.fetch_sub(1);
}
