// Time as the station sees it: a 32-bit millisecond tick, local wall-clock time and Sleep.
// Tests replace the clock so that long waits and tick wrap-around need no real time.
#pragma once

#include "platform/WinTypes.h"

#include <ctime>

class IClock
{
public:
    virtual ~IClock() = default;
    virtual DWORD TickCount() = 0;             // ms since boot, wraps after 49.7 days
    virtual time_t Now() = 0;                  // seconds since the epoch
    virtual void LocalTime(SYSTEMTIME* out) = 0;
    virtual void Sleep(DWORD ms) = 0;
};

// The clock in force; null restores the system clock. Not meant to be switched while other
// threads use it.
void SetClock(IClock* clock);
IClock& GetClock();

DWORD GetTickCount();
void GetLocalTime(SYSTEMTIME* out);
void Sleep(DWORD ms);

// Wrap-safe tick comparison: true while less than `span` ms have passed from `then` to `now`.
inline bool TickWithin(DWORD now, DWORD then, DWORD span)
{
    return static_cast<DWORD>(now - then) < span;
}

// Wrap-safe: true once `now` is at or past `due`.
inline bool TickReached(DWORD now, DWORD due)
{
    return static_cast<int32_t>(now - due) >= 0;
}

// Wrap-safe: ms from `then` to `now`.
inline DWORD TickElapsed(DWORD now, DWORD then)
{
    return static_cast<DWORD>(now - then);
}
