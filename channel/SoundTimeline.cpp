#include "channel/SoundTimeline.h"

#include <cmath>

void CSoundTimeline::Reset()
{
    m_started = false;
    m_fed = 0;
    m_framed = 0;
}

void CSoundTimeline::Start(DWORD tick, double blockMs)
{
    // A block comes once it is whole: its first sample is as old as the block is long.
    m_started = true;
    m_firstTick = tick;
    m_originTick = tick - DWORD(std::llround(blockMs));
    m_lastTick = tick;
    m_fed = 0;
    m_framed = 0;
}

int64_t CSoundTimeline::Place(DWORD tick, double blockMs, bool stamped)
{
    if (!m_started) {
        Start(tick, blockMs);
        return 0;
    }
    if (!stamped || tick == m_lastTick) {
        m_lastTick = tick;
        return 0;
    }
    m_lastTick = tick;
    const double holeMs = double(int32_t(tick - m_firstTick)) - double(m_fed) * 1000.0 / m_rate;
    if (std::abs(holeMs) > kLongestHoleMs) {
        Start(tick, blockMs);
        return 0;
    }
    if (std::abs(holeMs) <= kToleranceMs)
        return 0;
    return std::llround(holeMs * m_rate / 1000.0);
}

DWORD CSoundTimeline::NextFrame(int32_t frameSamples)
{
    const DWORD tick = m_originTick + DWORD(std::llround(double(m_framed) * 1000.0 / m_rate));
    m_framed += frameSamples;
    return tick;
}
