#include "channel/CaptureSoundClock.h"

#include "core/ScopedLock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int64_t kSpanSeconds = 2;
constexpr double kUnknown = std::numeric_limits<double>::infinity();
} // namespace

void CCaptureSoundClock::Start(int32_t rate, int32_t channels, int32_t frameBytes, int32_t coderDelay)
{
    CScopedLock lock(m_guard);
    m_rate = std::max(rate, 1);
    m_sampleBytes = 2 * std::max(channels, 1);
    m_frameBytes = frameBytes;
    m_coderDelay = std::max(coderDelay, 0);
    m_read = 0;
    m_framed = 0;
    m_based = false;
    m_spanLeast = kUnknown;
    m_lastSpanLeast = kUnknown;
    m_spanStart = 0;
}

void CCaptureSoundClock::Write(CAudioRingBuffer& ring, const BYTE* data, int32_t length, DWORD takenAt)
{
    CScopedLock lock(m_guard);
    if (ring.Write(data, length) != 0)
        m_newestAt = takenAt;
}

bool CCaptureSoundClock::Read(CAudioRingBuffer& ring, BYTE* frame)
{
    DWORD newestAt = 0;
    int32_t behind = 0;
    {
        CScopedLock lock(m_guard);
        if (m_frameBytes <= 0 || ring.Read(frame, m_frameBytes) < m_frameBytes)
            return false;
        behind = ring.GetReadable();
        newestAt = m_newestAt;
    }
    NoteRead(newestAt, behind / m_sampleBytes, ring.GetOverflowCount());
    return true;
}

void CCaptureSoundClock::NoteRead(DWORD newestAt, int64_t behind, uint32_t losses)
{
    if (!m_based) {
        m_based = true;
        m_base = newestAt;
        m_losses = losses;
    }
    // The times count from the newest tick, which keeps them small however long the device runs.
    const double moved = double(int32_t(newestAt - m_base));
    m_base = newestAt;
    m_spanLeast -= moved;
    m_lastSpanLeast -= moved;
    if (losses != m_losses) {
        // The sound after the loss was taken later than its count says.
        m_losses = losses;
        m_spanLeast = kUnknown;
        m_lastSpanLeast = kUnknown;
        m_spanStart = m_read;
    }
    m_read += m_frameBytes / m_sampleBytes;
    if (m_read - m_spanStart >= kSpanSeconds * m_rate) {
        m_lastSpanLeast = m_spanLeast;
        m_spanLeast = kUnknown;
        m_spanStart = m_read;
    }
    const double firstTakenMs = -double(m_read + behind) * 1000.0 / m_rate;
    m_spanLeast = std::min(m_spanLeast, firstTakenMs);
}

DWORD CCaptureSoundClock::NextFrame()
{
    const double firstTakenMs = std::min(m_spanLeast, m_lastSpanLeast);
    const double atMs = firstTakenMs + double(m_framed - m_coderDelay) * 1000.0 / m_rate;
    m_framed += m_frameBytes / m_sampleBytes;
    return m_base + DWORD(int32_t(std::lround(atMs)));
}
