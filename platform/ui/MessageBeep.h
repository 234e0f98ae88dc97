// MessageBeep: the window system's alert sound.
#pragma once

#include "platform/WinTypes.h"

constexpr UINT MB_ICONASTERISK = 0x00000040;

// Sounds the alert (the type is not told apart here) and counts it. TRUE.
BOOL MessageBeep(UINT type);
// Beeps since the process started, for tests.
DWORD GetMessageBeepCount();
