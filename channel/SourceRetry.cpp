/*
 * Each attempt is bracketed by Begin and End, with Note and OnTick acting only between them. Begin
 * takes its quietness from the run left by earlier attempts; OnTick can end that run early once
 * pictures return, and otherwise End compares the attempt's end with the run's. End also sets the
 * pause that IsDue measures.
 */
#include "channel/SourceRetry.h"

#include "core/LockedValue.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {

CLockedValue<TSourceRetryTimings> g_timings;

// Status codes of UM_CHANNEL_STATUS that say how an attempt went.
constexpr WPARAM kOutcomeStatuses[] = {2, 4, 7, 8, 9, 13, 14, 17};

} // namespace

TSourceRetryTimings GetSourceRetryTimings()
{
    return g_timings.Get();
}

void SetSourceRetryTimings(const TSourceRetryTimings& timings)
{
    g_timings.Set(timings);
}

bool CSourceRetry::IsOutcomeStatus(WPARAM status)
{
    return std::find(std::begin(kOutcomeStatuses), std::end(kOutcomeStatuses), status) != std::end(kOutcomeStatuses);
}

void CSourceRetry::Begin(uint32_t pictures, DWORD)
{
    m_active = true;
    m_quiet = m_inRun;
    m_picturesAtBegin = pictures;
    m_picturesSeen = false;
    m_noted = 0;
}

void CSourceRetry::Note(WPARAM status)
{
    if (m_active && IsOutcomeStatus(status))
        m_noted = status;
}

TSourceRecovery CSourceRetry::OnTick(uint32_t pictures, DWORD now)
{
    TSourceRecovery recovery;
    if (!m_active || pictures == m_picturesAtBegin)
        return recovery;
    if (!m_picturesSeen) {
        m_picturesSeen = true;
        m_firstPictureTick = now;
    }
    // A logged attempt has no run to end, and a recovered one stops here too, so recovery is
    // reported once.
    if (!m_quiet)
        return recovery;
    // After attempts that brought nothing the first pictures are news; after attempts that ended
    // with some, only pictures that keep coming.
    if (m_runEnd.pictures && TickElapsed(now, m_firstPictureTick) < GetSourceRetryTimings().steadyMs)
        return recovery;
    recovery.recovered = true;
    recovery.repeats = m_repeats;
    // With both flags cleared, this attempt's End takes the logged branch and starts a new run.
    m_quiet = false;
    m_inRun = false;
    m_repeats = 0;
    return recovery;
}

TSourceAttemptEnd CSourceRetry::End(WPARAM who, LPARAM reason, uint32_t pictures, DWORD now)
{
    TSourceAttemptEnd result;
    if (!m_active)
        return result;
    m_active = false;
    // Ends match only if who, the reason's low byte, the last noted status and the had-pictures
    // flag all agree.
    const TEnd end{who, reason & 0xFF, m_noted, pictures != m_picturesAtBegin};

    const TSourceRetryTimings timings = GetSourceRetryTimings();
    m_failures = end.pictures ? 0 : m_failures + 1;
    // The first failure gives 0, the third 3 units. Capping the shift at 16 and multiplying in 64
    // bits keeps long failure runs from overflowing before the limit applies.
    const uint64_t growth = m_failures == 0 ? 0 : (uint64_t(1) << std::min<uint32_t>(m_failures - 1, 16)) - 1;
    m_pauseMs = DWORD(std::min<uint64_t>(uint64_t(timings.pauseUnitMs) * growth, timings.longestPauseMs));
    m_endTick = now;

    if (!m_quiet) {
        // A logged attempt: what comes after it is measured against its end.
        result.runStarts = !m_inRun;
        m_inRun = true;
        m_runEnd = end;
        m_repeats = 0;
        return result;
    }
    if (end == m_runEnd) {
        result.quiet = true;
        ++m_repeats;
        return result;
    }
    result.repeats = m_repeats;
    result.outcome = m_noted;
    // The run continues with this end as its new measure, so the next attempt is quiet too.
    m_runEnd = end;
    m_repeats = 0;
    return result;
}

bool CSourceRetry::IsDue(DWORD now) const
{
    return !m_active && TickElapsed(now, m_endTick) >= m_pauseMs;
}

void CSourceRetry::Reset()
{
    *this = CSourceRetry();
}
