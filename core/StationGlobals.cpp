/*
 * Holds the shared channel count, zero until start-up code sets it.
 */
#include "core/StationGlobals.h"

BYTE g_ChannelCount = 0;
