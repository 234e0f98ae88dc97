/*
 * Computes each tick as the start tick plus the milliseconds the stamps have advanced plus a drift
 * correction. ToTick unwraps stamps and arrivals into 64-bit sums and tracks the least delay of
 * the current window; CloseWindow files it and adjusts m_shiftMs. Start wipes all of this when the
 * rate changes or a trusted stamp jumps.
 */
#include "core/SoundClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A step between two stamps beyond this is no hole but a new clock.
constexpr double kJumpMs = 10000;

} // namespace

DWORD CSoundClock::Start(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival)
{
    *this = CSoundClock{};
    m_started = true;
    m_rate = unitsPerSecond;
    m_lastStamp = stamp;
    m_startTick = arrival;
    m_lastArrival = arrival;
    return arrival;
}

void CSoundClock::CloseWindow()
{
    std::copy_backward(m_closed, m_closed + kWindows - 1, m_closed + kWindows);
    m_closed[0] = m_windowLeast;
    if (++m_closedCount < kWindows)
        return;
    m_closedCount = kWindows;
    const double least = *std::min_element(m_closed, m_closed + kWindows);
    // The first six windows closed only set the reference; correction begins with the seventh.
    if (!m_haveReference) {
        m_reference = least;
        m_haveReference = true;
        return;
    }
    const double drift = least - m_reference;
    if (std::abs(drift) < kDriftStepMs)
        return;
    m_shiftMs += drift;
    // The stored delays were measured with the old shift. With reference 5 and least 50, 45 joins
    // the shift and leaves each delay, or the next close would count it again.
    for (double& closed : m_closed)
        closed -= drift;
}

DWORD CSoundClock::ToTick(uint32_t stamp, uint32_t unitsPerSecond, DWORD arrival)
{
    if (unitsPerSecond == 0) {
        m_started = false;
        return arrival;
    }
    // Tested before the restarts below, so a jump does not win trust back; a new rate does.
    if (m_distrusted && unitsPerSecond == m_rate)
        return arrival;
    if (!m_started || unitsPerSecond != m_rate)
        return Start(stamp, unitsPerSecond, arrival);
    // The signed difference survives the wrap: 0xFFFFFFF0 to 0x10 is +32, and a late packet steps
    // back.
    const int32_t step = int32_t(stamp - m_lastStamp);
    if (std::abs(Milliseconds(step)) > kJumpMs)
        return Start(stamp, unitsPerSecond, arrival);
    m_lastStamp = stamp;
    m_stamp += step;
    m_arrivalMs += int32_t(arrival - m_lastArrival);
    m_lastArrival = arrival;

    const double stampMs = Milliseconds(m_stamp);
    if (!m_paceChecked && m_arrivalMs >= kPaceCheckMs) {
        m_paceChecked = true;
        const double pace = stampMs / double(m_arrivalMs);
        if (pace < 0.8 || pace > 1.25) {
            m_distrusted = true;
            return arrival;
        }
    }
    const int64_t window = int64_t(std::floor(stampMs / double(kWindowMs)));
    if (window > m_window && m_windowPackets >= kWindowPackets) {
        // Must come before the new window's first delay, which uses the corrected shift.
        CloseWindow();
        m_window = window;
        m_windowLeast = double(m_arrivalMs) - (stampMs + m_shiftMs);
        m_windowPackets = 1;
    } else {
        m_windowLeast = std::min(m_windowLeast, double(m_arrivalMs) - (stampMs + m_shiftMs));
        m_windowPackets = std::min(m_windowPackets + 1, kWindowPackets);
    }
    return m_startTick + DWORD(int64_t(std::llround(stampMs + m_shiftMs)));
}
