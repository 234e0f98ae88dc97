/*
 * Turns frame ticks into presentation and decoding times: a timeline's first frame is placed
 * through the shared origin, later ones by tick differences, while decoding time follows the
 * running time.
 */
#include "servers/rtsp/RtspLiveTimeline.h"

#include <algorithm>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t TickSpanNs(DWORD from, DWORD to)
{
    // The unsigned difference wraps and is then read as signed: from 0xFFFFFFF0 to 0x10 is 32 ms,
    // and an earlier tick gives a negative span.
    return int64_t(int32_t(to - from)) * kNsPerMs;
}

uint64_t NotBeforeStart(int64_t pts)
{
    return pts > 0 ? uint64_t(pts) : 0;
}

} // namespace

int64_t CLiveOrigin::Place(DWORD tick, DWORD nowTick, uint64_t running)
{
    std::lock_guard guard(m_lock);
    if (!m_set) {
        m_set = true;
        m_tick = tick;
        m_pts = std::max<int64_t>(int64_t(running) - TickSpanNs(tick, nowTick), 0);
    }
    return m_pts + TickSpanNs(m_tick, tick);
}

int64_t CLiveTimeline::Placed(DWORD tick, DWORD nowTick, uint64_t running)
{
    const int64_t placed = m_started ? m_lastPlaced + TickSpanNs(m_lastTick, tick) : m_origin.Place(tick, nowTick, running);
    m_started = true;
    m_lastTick = tick;
    m_lastPlaced = placed;
    return placed;
}

uint64_t CLiveTimeline::Leaving(uint64_t running)
{
    // Decoding times never step back, even if running does.
    m_lastDts = std::max(m_lastDts, running);
    return m_lastDts;
}

TLIVE_STAMP CLiveTimeline::Stamp(DWORD tick, DWORD nowTick, uint64_t running)
{
    return {NotBeforeStart(Placed(tick, nowTick, running)), Leaving(running)};
}

TLIVE_STAMP CLiveTimeline::StampFollowing(DWORD tick, DWORD nowTick, uint64_t running, uint64_t lengthNs)
{
    const bool first = !m_started;
    // Called even when m_nextPts is used below, so the next tick difference is taken from this
    // frame.
    const int64_t placed = Placed(tick, nowTick, running);
    int64_t pts = first || lengthNs == 0 ? placed : m_nextPts;
    if (pts - placed > kSoundSlackNs || placed - pts > kSoundSlackNs)
        pts = placed;
    m_nextPts = pts + int64_t(lengthNs);
    return {NotBeforeStart(pts), Leaving(running)};
}
