/*
 * Defines the shared channel table and tick counters, initially empty and zero.
 */
#include "channel/ChannelGlobals.h"

std::atomic<CChannel*> g_Channels[MAX_CHANNELS] = {};
std::atomic<DWORD> g_FrameClock{0};
std::atomic<int32_t> g_SecondCount{0};
