// How a network source's connection attempts have gone, across its receive threads (one thread,
// one attempt; the health check starts the next): the pause before the health check may connect
// it again, and which attempts the event log hears of.
//
// An attempt that brought no picture (refused, no answer, a refused request, data without a
// picture) makes the next pause longer: the next health tick, then at least 8, 24, 56 and at most
// 60 s. A picture resets it. Attempts that end the same way one after another (a refused camera,
// one that closes after each picture) form a run: its first attempt is logged as it happens, the
// rest are quiet (their statuses still reach the pane captions) and only counted; a different
// end, or pictures again (at once after attempts without any, after a minute of steady pictures
// after attempts that ended with some), is a change, logged with the count of quiet attempts.
// Pure state: times and picture counts come from the caller, the caller locks.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct TSourceRetryTimings
{
    DWORD pauseUnitMs = 8000;  // the pause after the n-th failure: unit x (2^(n-1) - 1)
    DWORD longestPauseMs = 60000;
    DWORD steadyMs = 60000;    // pictures this long end a run of connections that ended with some
};

// The timings in force; tests shorten them (never while a channel runs a source).
TSourceRetryTimings GetSourceRetryTimings();
void SetSourceRetryTimings(const TSourceRetryTimings& timings);

// What the channel logs when an attempt ends.
struct TSourceAttemptEnd
{
    bool quiet = false;        // the same end as the run's: not logged, only counted
    bool runStarts = false;    // a run begins with this (logged) end
    uint32_t repeats = 0;      // quiet attempts before this change, to be logged first (0: none)
    WPARAM outcome = 0;        // a quiet attempt's own status to log now that it is news (0: none)
};

// What the channel logs when a quiet attempt receives pictures again.
struct TSourceRecovery
{
    bool recovered = false;
    uint32_t repeats = 0; // quiet attempts of the run before this one
};

class CSourceRetry
{
public:
    // A receive thread starts; `pictures` is the channel's decoded-picture count now.
    void Begin(uint32_t pictures, DWORD now);
    // The thread could not be started: no attempt runs.
    void Abandon() { m_active = false; }
    // The running attempt's statuses and log lines are quiet.
    bool IsQuiet() const { return m_active && m_quiet; }
    // A status the attempt posted that tells how it went; the last one counts.
    void Note(WPARAM status);
    // The health tick while the attempt runs.
    TSourceRecovery OnTick(uint32_t pictures, DWORD now);
    // The attempt ended for a reason that keeps the source (who and reason of its UM_DISCONNECT).
    TSourceAttemptEnd End(WPARAM who, LPARAM reason, uint32_t pictures, DWORD now);
    // The health check may connect again: no attempt runs and its pause has passed.
    bool IsDue(DWORD now) const;
    // The pause the health check keeps after the last end.
    DWORD PauseMs() const { return m_pauseMs; }
    // The source stopped for good or was set up anew: no run, no pause.
    void Reset();

    // Statuses that tell how an attempt went (a refusal, silence, no picture...), as opposed to
    // its progress (connecting, request sent, ended).
    static bool IsOutcomeStatus(WPARAM status);

private:
    struct TEnd
    {
        WPARAM who = 0;
        LPARAM reason = 0;
        WPARAM status = 0;
        bool pictures = false;
        bool operator==(const TEnd&) const = default;
    };

    bool m_active = false;
    bool m_quiet = false;
    uint32_t m_picturesAtBegin = 0;
    bool m_picturesSeen = false;
    DWORD m_firstPictureTick = 0;
    WPARAM m_noted = 0;

    bool m_inRun = false;
    TEnd m_runEnd;
    uint32_t m_repeats = 0;

    uint32_t m_failures = 0; // attempts without a picture in a row
    DWORD m_endTick = 0;
    DWORD m_pauseMs = 0;
};
