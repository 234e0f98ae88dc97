#include "channel/media/DecodeTimestamps.h"

#include <algorithm>

CDecodeTimestamps::CDecodeTimestamps(int depth, bool equalAllowed, int64_t step)
    : m_depth(std::clamp(depth, 0, kMaxDepth)), m_equalAllowed(equalAllowed), m_step(std::max<int64_t>(step, 1)),
      m_largest{}
{
}

int64_t CDecodeTimestamps::Next(int64_t* pts)
{
    const int slots = m_depth + 1;
    if (m_filled < slots) {
        m_largest[m_filled++] = *pts;
        std::sort(m_largest, m_largest + m_filled);
    } else if (*pts > m_largest[0]) {
        m_largest[0] = *pts;
        for (int i = 0; i + 1 < slots && m_largest[i] > m_largest[i + 1]; ++i)
            std::swap(m_largest[i], m_largest[i + 1]);
    }
    // Until depth + 1 pictures have come, the first ones step back before the earliest
    // presentation time seen.
    int64_t dts = m_filled == slots ? m_largest[0] : m_largest[0] - (slots - m_filled) * m_step;
    if (m_started)
        dts = std::max(dts, m_equalAllowed ? m_lastDts : m_lastDts + 1);
    if (dts > *pts) {
        if (m_started && m_depth < kMaxDepth && *pts < m_lastDts) {
            // Reordered deeper than assumed: one more place, taken from the pictures to come.
            ++m_depth;
        }
        *pts = dts;
    }
    m_started = true;
    m_lastDts = dts;
    return dts;
}

void CDecodeTimestamps::RaiseDepth(int depth)
{
    m_depth = std::max(m_depth, std::clamp(depth, 0, kMaxDepth));
}
