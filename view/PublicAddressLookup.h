// The public-address check of the remote-access panel, off the GUI thread: the check can take
// about 30 seconds, and the GUI thread paints the live pictures and runs the window timers.
//
// One check runs at a time on a worker thread; a window that asks while one runs waits for the
// same answer. The answer is posted to every waiting window as (UM_PUBLIC_ADDRESS_FOUND, address
// in host byte order, 0); a window closed meanwhile simply does not get it.
#pragma once

#include "platform/WinTypes.h"

constexpr UINT UM_PUBLIC_ADDRESS_FOUND = 0x8000 + 0x109;

void RequestPublicAddress(HWND window);

// Waits until no check runs (shutdown, tests).
void WaitForPublicAddressLookup();
