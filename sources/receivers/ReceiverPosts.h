// The posts every camera receive thread makes: status codes to the main window and its end to
// the channel thread.
#pragma once

#include "platform/WinTypes.h"

class CChannel;

// UM_CHANNEL_STATUS (code, the channel's index) to the main window.
void PostCameraStatus(CChannel& channel, WPARAM code);
// UM_DISCONNECT (who, reason) to the channel thread, unless its stop flag is set.
void PostCameraEnd(CChannel& channel, WPARAM who, BYTE reason);
// Sleeps ms in short steps; false as soon as the channel's stop flag is seen.
bool SleepUnlessStopped(CChannel& channel, DWORD ms);
