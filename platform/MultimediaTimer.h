// The periodic multimedia timer: a thread of its own that sleeps to absolute deadlines, so the
// period does not drift. timeKillEvent joins the thread: no callback runs after it returns. A
// one-shot timer is gone once it has fired (killing it then fails, as for any unknown id). Timers
// still alive when the process ends are stopped and joined by the exit.
#pragma once

#include "platform/WinTypes.h"

using LPTIMECALLBACK = void (*)(UINT timerId, UINT msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;

// Returns a timer id (non-zero) or 0 on failure.
UINT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, uintptr_t user,
                  UINT flags);
// Stops the timer and waits for a running callback to return. Called from the timer's own
// callback it stops the timer without waiting. Returns 0 on success (TIMERR_NOERROR).
UINT timeKillEvent(UINT timerId);
