/*
 * Keeps picture times in a ring and derives a rate from them on demand by walking back from the
 * newest. Nothing here locks, so callers must not overlap the calls.
 */
#include "channel/FrameRateWindow.h"

#include <algorithm>

void CFrameRateWindow::Note(DWORD ms)
{
    m_ms[m_next] = ms;
    m_next = (m_next + 1) % kCapacity;
    m_count = std::min(m_count + 1, kCapacity);
}

double CFrameRateWindow::FramesPerSecond() const
{
    if (m_count < 2)
        return 0;
    const DWORD newest = m_ms[(m_next + kCapacity - 1) % kCapacity];
    // Times relative to the newest picture's, walked from the newest back in the order they came.
    int32_t earliest = 0;
    int32_t latest = 0;
    int pictures = 0;
    for (size_t i = 1; i <= m_count; ++i) {
        // The unsigned difference read as signed survives a clock wrap: newest 5 and 0xFFFFFFFB
        // before it give -10.
        const int32_t at = int32_t(m_ms[(m_next + kCapacity - i) % kCapacity] - newest);
        const bool inWindow = at >= -kWindowMs;
        const bool oneOfTheFewest = pictures < kFewestPictures && at >= -kLongestLookMs;
        if (!inWindow && !oneOfTheFewest)
            break;
        earliest = std::min(earliest, at);
        latest = std::max(latest, at);
        ++pictures;
    }
    const int32_t span = latest - earliest;
    // Pictures bound one interval fewer: 11 over 10000 ms give 1.0.
    return pictures >= 2 && span > 0 ? double(pictures - 1) * 1000.0 / double(span) : 0;
}

void CFrameRateWindow::Clear()
{
    m_next = 0;
    m_count = 0;
}
