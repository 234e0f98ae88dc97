#include "channel/CaptureSoundClock.h"

#include "core/ScopedLock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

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
    m_owed = 0;
    m_dropped = 0;
    m_framed = 0;
    m_based = false;
    m_spanLeast = kUnknown;
    m_lastSpanLeast = kUnknown;
    m_spanStart = 0;
    m_gapSeen = false;
    m_gapFilled = 0;
    m_catchingUp = false;
}

void CCaptureSoundClock::Write(CAudioRingBuffer& ring, const BYTE* data, int32_t length, DWORD takenAt)
{
    CScopedLock lock(m_guard);
    const int32_t dropped = ring.WriteDroppingOldest(data, length, m_sampleBytes);
    if (dropped < 0)
        return;
    m_newestAt = takenAt;
    m_dropped += dropped / m_sampleBytes;
}

bool CCaptureSoundClock::Read(CAudioRingBuffer& ring, BYTE* frame, bool* silent)
{
    CScopedLock lock(m_guard);
    if (m_frameBytes <= 0 || m_frameBytes % m_sampleBytes != 0)
        return false;
    // What the ring lost and the device's gaps are noted before the frame is taken, so that its
    // silence goes in ahead of the sound that came after.
    const int64_t frameSamples = m_frameBytes / m_sampleBytes;
    int64_t letGo = NoteRead(m_newestAt, ring.GetReadable() / m_sampleBytes, std::exchange(m_dropped, 0));
    while (letGo > 0) {
        const int64_t some = std::min(letGo, frameSamples);
        ring.Read(frame, int32_t(some) * m_sampleBytes);
        letGo -= some;
    }
    const int64_t quiet = std::min(m_owed, frameSamples);
    const int32_t quietBytes = int32_t(quiet) * m_sampleBytes;
    const int32_t fromRing = m_frameBytes - quietBytes;
    if (fromRing > 0 && ring.Read(frame + quietBytes, fromRing) < fromRing)
        return false;
    std::memset(frame, 0, size_t(quietBytes));
    m_owed -= quiet;
    m_read += frameSamples;
    if (silent != nullptr)
        *silent = fromRing == 0;
    return true;
}

bool CCaptureSoundClock::Lost(int64_t samples)
{
    m_gapSeen = false;
    if (samples <= kLongestSilenceMs * m_rate / 1000) {
        m_owed += samples;
        return true;
    }
    StartAfresh();
    return false;
}

void CCaptureSoundClock::StartAfresh()
{
    m_gapSeen = false;
    m_spanLeast = kUnknown;
    m_lastSpanLeast = kUnknown;
    m_spanStart = m_read;
    m_gapFilled = 0;
    m_catchingUp = false;
}

void CCaptureSoundClock::LetGo(CAudioRingBuffer& ring)
{
    CScopedLock lock(m_guard);
    // Whole frames only: the frames read later keep the device's count in frames, as they would
    // had they all been taken.
    if (m_frameBytes > 0) {
        std::vector<BYTE> frame(static_cast<size_t>(m_frameBytes));
        while (ring.Read(frame.data(), m_frameBytes) == m_frameBytes) {
        }
    }
    m_dropped = 0;
    m_owed = 0;
    StartAfresh();
}

int64_t CCaptureSoundClock::NoteRead(DWORD newestAt, int64_t behind, int64_t dropped)
{
    if (!m_based) {
        m_based = true;
        m_base = newestAt;
    }
    // The times count from the newest tick, which keeps them small however long the device runs.
    const double moved = double(int32_t(newestAt - m_base));
    m_base = newestAt;
    m_spanLeast -= moved;
    m_lastSpanLeast -= moved;
    m_gapLeast -= moved;
    m_gapLevel -= moved;
    if (dropped > 0)
        Lost(dropped);
    if (m_read - m_spanStart >= kSpanSeconds * m_rate) {
        m_lastSpanLeast = m_spanLeast;
        m_spanLeast = kUnknown;
        m_spanStart = m_read;
    }
    const auto firstTakenMs = [&] { return -double(m_read + m_owed + behind) * 1000.0 / m_rate; };
    const int64_t letGo = TakeBackGap(firstTakenMs(), moved != 0, behind);
    behind -= letGo;
    // Sound later than the earliest held by more than a thread's delay, at its own pace for a
    // while: samples the device never handed on, before it. A burst of held blocks comes at once
    // and ends on time.
    const double held = std::min(m_spanLeast, m_lastSpanLeast);
    const double takenMs = firstTakenMs();
    if (held != kUnknown && takenMs > held + kGapMs) {
        const int64_t through = m_read + m_owed + behind;
        if (!m_gapSeen) {
            m_gapSeen = true;
            m_gapTick = newestAt;
            m_gapSound = through;
            m_gapLeast = takenMs;
        }
        m_gapLeast = std::min(m_gapLeast, takenMs);
        if (int32_t(newestAt - m_gapTick) >= kGapHeldMs && (through - m_gapSound) * 1000 >= int64_t(kGapHeldMs) * m_rate) {
            const int64_t gap = std::llround((m_gapLeast - held) * m_rate / 1000.0);
            if (Lost(gap)) {
                m_gapFilled += gap;
                m_gapFilledTick = newestAt;
                m_gapLevel = held;
                m_catchingUp = false;
            }
        }
    } else {
        m_gapSeen = false;
    }
    // Sound still to come of what the device caught up with is let go as it comes, not heard early.
    m_spanLeast = std::min(m_spanLeast, m_catchingUp ? std::max(firstTakenMs(), m_gapLevel) : firstTakenMs());
    return letGo;
}

int64_t CCaptureSoundClock::TakeBackGap(double takenMs, bool moved, int64_t behind)
{
    if (int32_t(m_base - m_gapFilledTick) > kCatchUpWithinMs)
        m_gapFilled = 0;
    if (m_gapFilled <= 0) {
        m_catchingUp = false;
        return 0;
    }
    // Held blocks handed on at once read earlier one by one: once past what a thread's delay
    // explains, the rest of the way down is caught up too.
    const double early = m_gapLevel - takenMs;
    const int64_t back = std::min(m_gapFilled, int64_t(std::llround(early * m_rate / 1000.0)));
    if (back <= 0 || (!m_catchingUp && early <= kGapMs)) {
        if (moved)
            m_catchingUp = false;
        return 0;
    }
    if (!m_catchingUp) {
        // What read early on the way down did so by the silence that was none.
        m_spanLeast = std::max(m_spanLeast, m_gapLevel);
        m_lastSpanLeast = std::max(m_lastSpanLeast, m_gapLevel);
        m_catchingUp = true;
    }
    const int64_t unowed = std::min(back, m_owed);
    m_owed -= unowed;
    const int64_t letGo = std::min(back - unowed, behind);
    m_gapFilled -= unowed + letGo;
    return letGo;
}

DWORD CCaptureSoundClock::NextFrame()
{
    const double firstTakenMs = std::min(m_spanLeast, m_lastSpanLeast);
    const double atMs = firstTakenMs + double(m_framed - m_coderDelay) * 1000.0 / m_rate;
    m_framed += m_frameBytes / m_sampleBytes;
    return m_base + DWORD(int32_t(std::lround(atMs)));
}
