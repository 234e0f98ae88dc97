#include "channel/SoundTimeline.h"

#include <algorithm>
#include <cmath>

void CSoundTimeline::Reset()
{
    m_started = false;
    m_pictured = false;
    m_fed = 0;
    m_framed = 0;
}

void CSoundTimeline::NotePicture(DWORD tick)
{
    if (m_pictured || m_started)
        return;
    m_pictured = true;
    m_firstPicture = tick;
}

int64_t CSoundTimeline::Start(DWORD tick, double blockMs, double scale, const TPicturesRun& pictures)
{
    // A block comes once it is whole: its first sample is as old as the block is long. How long
    // that is on the station's clock is known only once the camera clock's pace is; the sound
    // glides to the place that pace gives (Place). Meanwhile the first block is played as its
    // pictures' ticks ran over it, which bend as the pace is learned: it lies with them.
    m_started = true;
    m_firstTick = tick;
    m_firstMs = blockMs;
    m_startLeadMs = blockMs * scale;
    const double leadMs = pictures.LeadMs(blockMs, scale);
    m_earlierMs = leadMs - m_startLeadMs;
    m_glidedMs = 0;
    m_stretch = blockMs > 0 ? leadMs / blockMs : scale;
    m_originTick = tick - DWORD(std::llround(leadMs));
    m_lastTick = tick;
    m_fed = 0;
    m_framed = 0;
    m_leadSamples = 0;
    const double silenceMs = m_pictured ? double(int32_t(m_originTick - m_firstPicture)) : 0;
    if (silenceMs > 0 && silenceMs <= kLongestHoleMs) {
        m_leadSamples = std::llround(silenceMs * m_rate / 1000.0);
        m_originTick = m_firstPicture;
    }
    return m_leadSamples;
}

int64_t CSoundTimeline::Place(DWORD tick, double blockMs, double scale, bool stamped, const TPicturesRun& pictures)
{
    if (!m_started)
        return Start(tick, blockMs, scale, pictures);
    // The first block's first sample lies its length at the pace known now before its stamp:
    // the sound so far is that much later than it was placed from. The frames already stamped
    // stay where they are: the sound plays a little faster or slower until it is there, with
    // no jump to hear.
    const double glideMs = m_firstMs * scale - m_startLeadMs - m_glidedMs;
    const double stepMs = std::clamp(glideMs, -kLargestGlide * blockMs * scale, kLargestGlide * blockMs * scale);
    m_glidedMs += stepMs;
    m_stretch = blockMs > 0 ? scale - stepMs / blockMs : scale;
    if (!stamped || tick == m_lastTick) {
        m_lastTick = tick;
        return 0;
    }
    m_lastTick = tick;
    const double holeMs = double(int32_t(tick - m_firstTick)) -
                          (double(m_fed - m_leadSamples) * 1000.0 / m_rate - m_earlierMs) - m_glidedMs + stepMs;
    if (std::abs(holeMs) > kLongestHoleMs) {
        m_pictured = false; // the sound starts afresh amid its pictures
        Start(tick, blockMs, scale, pictures);
        return 0;
    }
    if (std::abs(holeMs) <= kToleranceMs)
        return 0;
    return std::llround(holeMs * m_rate / 1000.0);
}

DWORD CSoundTimeline::NextFrame(int32_t frameSamples)
{
    const DWORD tick = m_originTick + DWORD(std::llround(double(m_framed - m_coderDelay) * 1000.0 / m_rate));
    m_framed += frameSamples;
    return tick;
}
