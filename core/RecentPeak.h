// The largest size a buffer was asked to hold lately: over the present span and the one before
// it. A buffer that grew for a camera's large pictures asks it what it still needs, so that it
// shrinks back one to two spans after they stopped.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

// How long a size is remembered at least; twice that at most.
constexpr DWORD kRecentPeakSpanMs = 30000;

class CRecentPeak
{
public:
    void Note(int64_t size, DWORD now);
    // The largest size noted in the present and the previous span.
    int64_t Peak(DWORD now);

private:
    void Roll(DWORD now);

    bool m_started = false;
    DWORD m_spanStart = 0;
    int64_t m_present = 0;
    int64_t m_previous = 0;
};
