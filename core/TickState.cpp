/*
 * Defines the tick's message counters, which all start at zero.
 */
#include "core/TickState.h"

std::atomic<BYTE> g_ClockMsgPending{0};
std::atomic<DWORD> g_FtpTickPending{0};
std::atomic<DWORD> g_IntervalTickPending{0};
std::atomic<DWORD> g_RenderMsgPosted{0};
std::atomic<DWORD> g_RenderMsgServed{0};
