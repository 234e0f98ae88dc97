#include "core/CameraClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A step between two stamps beyond this is no reordering or gap but a new clock.
constexpr double kJumpMs = 10000;
// The least delays are taken over windows of this much of the camera's time.
constexpr double kWindowMs = 10000;
// No camera's clock is off by more; a measurement beyond these is a camera that paused.
constexpr double kMinScale = 0.75;
constexpr double kMaxScale = 1.33;
// At each key frame the place moves this part of the way towards where the picture would have
// come with the least delay seen lately, so that a change of the network's delay shows only
// gradually.
constexpr double kPullPart = 1.0 / 8;
// Steps between stamps shorter than this are no picture period (a camera's stamps of parts of one
// picture).
constexpr double kLeastPeriodMs = 2;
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
    m_window = 0;
    m_windowLeast = {};
    m_closedCount = 0;
    m_paceCount = 0;
    m_latestStamp = 0;
    m_periodUnits = 0;
    m_latestMs = 0;
    return arrival;
}

void CCameraClock::NoteDelay()
{
    const double atMs = Milliseconds(m_stamp);
    const double delayMs = double(m_arrivalMs) - atMs;
    const auto window = int64_t(std::floor(atMs / kWindowMs));
    // A B-frame stamped just before the window began still counts in it.
    if (window > m_window) {
        std::copy_backward(m_closed, m_closed + kClosed - 1, m_closed + kClosed);
        m_closed[0] = m_windowLeast;
        m_closedCount = std::min(m_closedCount + 1, kClosed);
        NotePace();
        m_window = window;
        m_windowLeast = {delayMs, atMs};
        return;
    }
    if (delayMs < m_windowLeast.delayMs)
        m_windowLeast = {delayMs, atMs};
}

void CCameraClock::NotePace()
{
    // The furthest back kept: two least delays close together give a pace their own jitter swamps.
    for (int i = m_closedCount - 1; i > 0; --i) {
        const double spanMs = m_closed[0].atMs - m_closed[i].atMs;
        if (spanMs >= kWindowMs / 2) {
            m_paces[m_paceCount % kPaces] = (m_closed[0].delayMs - m_closed[i].delayMs) / spanMs;
            ++m_paceCount;
            return;
        }
    }
}

double CCameraClock::OnTimeMs() const
{
    // Where the latest picture would have come with the least delay seen lately, along the
    // camera's pace: a key frame that came late draws nothing by its lateness.
    const double atMs = Milliseconds(m_stamp);
    const auto project = [&](const TLeast& least) { return least.delayMs + (atMs - least.atMs) * (m_scale - 1.0); };
    double delayMs = project(m_windowLeast);
    if (m_closedCount > 0)
        delayMs = std::min(delayMs, project(m_closed[0]));
    return atMs + delayMs;
}

void CCameraClock::MeasureScale()
{
    const int count = std::min(m_paceCount, kPaces);
    if (count == 0)
        return;
    double paces[kPaces];
    for (int i = 0; i < count; ++i) { // in order, as they are few
        int j = i;
        for (; j > 0 && paces[j - 1] > m_paces[i]; --j)
            paces[j] = paces[j - 1];
        paces[j] = m_paces[i];
    }
    const double pace = count % 2 ? paces[count / 2] : (paces[count / 2 - 1] + paces[count / 2]) / 2;
    m_scale = std::clamp(1.0 + pace, kMinScale, kMaxScale);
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
    // Only a picture that comes in the order it is shown tells when pictures are due: one stamped
    // ahead of every picture before it by more than a picture's period (a P-frame sent before the
    // B-frames shown ahead of it) came early by the camera's reordering, not by the network.
    const int64_t ahead = m_stamp - m_latestStamp;
    const bool inOrder = ahead <= 0 || (m_periodUnits > 0 && ahead * 2 <= m_periodUnits * 3);
    if (std::abs(Milliseconds(step)) >= kLeastPeriodMs)
        m_periodUnits = m_periodUnits == 0 ? std::abs(step) : std::min<int64_t>(m_periodUnits, std::abs(step));
    m_latestStamp = std::max(m_latestStamp, m_stamp);
    if (inOrder)
        NoteDelay();

    if (key) {
        const double predicted = m_anchorMs + Milliseconds(m_stamp - m_anchorStamp) * m_scale;
        MeasureScale();
        const double pulled = predicted + (OnTimeMs() - predicted) * kPullPart;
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
