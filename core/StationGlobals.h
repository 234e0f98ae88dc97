// Process-wide values that the main window sets at start-up and the core services read.
#pragma once

#include "platform/WinTypes.h"

// Number of channels the main window created (from nChConfigNum, at most 32); loops over channels
// and the rights checks use it.
extern BYTE g_ChannelCount;
