#include "core/CameraClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A step between two stamps beyond this is no reordering or gap but a new clock.
constexpr double kJumpMs = 10000;
// The scale is measured over at least this much of the camera's time, and anew after the longest.
constexpr double kScaleRunMs = 10000;
constexpr double kLongestRunMs = 600000;
// No camera's clock is off by more; a measurement beyond these is a camera that paused.
constexpr double kMinScale = 0.75;
constexpr double kMaxScale = 1.33;
// At each key frame the place moves this part of the way towards the arrival, so that the
// network's jitter shows only as a fraction of itself.
constexpr double kPullPart = 1.0 / 8;
// The mean step between pictures without stamps follows the last few dozen of them; a pause
// longer than this counts as this long.
constexpr double kStepWeight = 1.0 / 16;
constexpr double kLongestStepMs = 2000;

} // namespace

DWORD CCameraClock::Start(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival)
{
    m_started = true;
    m_rate = unitsPerSecond;
    m_lastStamp = stamp;
    m_stamp = 0;
    m_lastArrival = arrival;
    m_arrivalMs = 0;
    m_startTick = arrival;
    m_anchorStamp = 0;
    m_anchorMs = 0;
    m_scale = 1.0;
    m_runStamp = 0;
    m_runArrivalMs = 0;
    m_latestMs = 0;
    return arrival;
}

DWORD CCameraClock::ToTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival, bool key)
{
    if (unitsPerSecond == 0)
        return arrival;
    if (!m_started || unitsPerSecond != m_rate)
        return Start(stamp, unitsPerSecond, arrival);
    const int32_t step = int32_t(stamp - m_lastStamp);
    if (std::abs(Milliseconds(step)) > kJumpMs)
        return Start(stamp, unitsPerSecond, arrival);
    m_lastStamp = stamp;
    m_stamp += step;
    m_arrivalMs += int32_t(arrival - m_lastArrival);
    m_lastArrival = arrival;

    if (key) {
        const double predicted = m_anchorMs + Milliseconds(m_stamp - m_anchorStamp) * m_scale;
        const double runMs = Milliseconds(m_stamp - m_runStamp);
        if (runMs >= kScaleRunMs) {
            m_scale = std::clamp(double(m_arrivalMs - m_runArrivalMs) / runMs, kMinScale, kMaxScale);
            if (runMs >= kLongestRunMs) {
                m_runStamp = m_stamp;
                m_runArrivalMs = m_arrivalMs;
            }
        }
        const double pulled = predicted + (double(m_arrivalMs) - predicted) * kPullPart;
        m_anchorMs = std::max(pulled, m_latestMs + 1);
        m_anchorStamp = m_stamp;
    }
    const double ms = m_anchorMs + Milliseconds(m_stamp - m_anchorStamp) * m_scale;
    m_latestMs = std::max(m_latestMs, ms);
    return m_startTick + DWORD(int64_t(std::llround(ms)));
}

DWORD CCameraClock::ArrivalTick(DWORD arrival)
{
    DWORD placed = arrival;
    if (m_placed) {
        const double step = std::clamp(double(int32_t(arrival - m_lastArrivalPlaced)), 0.0, kLongestStepMs);
        m_meanStepMs += (step - m_meanStepMs) * kStepWeight;
        const DWORD least = std::max<DWORD>(DWORD(m_meanStepMs / 2), 1);
        if (int32_t(arrival - m_lastPlaced) < int32_t(least))
            placed = m_lastPlaced + least;
    }
    m_placed = true;
    m_lastArrivalPlaced = arrival;
    m_lastPlaced = placed;
    return placed;
}
