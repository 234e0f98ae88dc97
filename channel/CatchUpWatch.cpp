/*
 * Judges lateness by comparing looks spaced in camera time.
 */
#include "channel/CatchUpWatch.h"

bool CCatchUpWatch::FallsBehind(DWORD now, DWORD tick)
{
    const int32_t late = int32_t(now - tick);
    if (late <= kLateMs) {
        m_looking = false;
        return false;
    }
    if (m_looking && int32_t(tick - m_tick) < kSpanMs)
        return false;
    // A first look only records; from 5000 ms to 4200 gains 800, too little.
    const bool behind = m_looking && m_lateMs - late < kGainMs;
    m_looking = true;
    m_lateMs = late;
    m_tick = tick;
    return behind;
}
