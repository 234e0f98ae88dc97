// Process-wide values the channels read: the channel table, which the main window fills at
// start-up and empties at shutdown, and the tick values the multimedia timer advances.
#pragma once

#include "core/SettingsRecords.h"
#include "platform/WinTypes.h"

#include <atomic>

class CChannel;

// Index = channel number 0-31; entries from g_ChannelCount on, and channels that could not be
// created, are empty.
extern std::atomic<CChannel*> g_Channels[MAX_CHANNELS];

// +4 on every 33 ms tick; captured pictures are stamped with it. Wraps: compare differences.
extern std::atomic<DWORD> g_FrameClock;
// One-second steps (30 ticks) since the timer started.
extern std::atomic<int32_t> g_SecondCount;
