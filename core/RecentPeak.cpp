/*
 * Keeps one maximum for the current span and one for the span before, rolled forward on each Note
 * or Peak call, so no timer is needed.
 */
#include "core/RecentPeak.h"

#include "platform/Clock.h"

#include <algorithm>

void CRecentPeak::Roll(DWORD now)
{
    if (!m_started) {
        m_started = true;
        m_spanStart = now;
        return;
    }
    const DWORD elapsed = TickElapsed(now, m_spanStart);
    if (elapsed < kRecentPeakSpanMs)
        return;
    // At 45 s the present peak becomes the previous one; from 60 s on it is too old and counts as
    // 0.
    m_previous = elapsed < 2 * kRecentPeakSpanMs ? m_present : 0;
    m_present = 0;
    m_spanStart = now;
}

void CRecentPeak::Note(int64_t size, DWORD now)
{
    Roll(now);
    m_present = std::max(m_present, size);
}

int64_t CRecentPeak::Peak(DWORD now)
{
    Roll(now);
    return std::max(m_present, m_previous);
}
