/*
 * Joins a frame ring to an arrival signal, so that a reader can wait for sound instead of polling
 * the ring.
 */
#include "core/RtspAudioQueue.h"

CRtspAudioQueue::CRtspAudioQueue() : m_ring(kRtspAudioQueueCapacity, kRtspAudioQueueSlots) {}

CRtspAudioQueue::~CRtspAudioQueue() = default;

int CRtspAudioQueue::Reset()
{
    m_ring.Reset();
    return 1;
}

int CRtspAudioQueue::PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick)
{
    if (!m_ring.Store(data, flags, length, length, tick))
        return 0;
    // Comes after the store, so a woken reader finds the frame already queued.
    m_arrival->Notify();
    return 1;
}

int32_t CRtspAudioQueue::GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick)
{
    const int32_t length = m_ring.Take(buffer, flags, maximum, tick);
    return length > 0 ? length : 0;
}

int32_t CRtspAudioQueue::GetFrameCount() const
{
    return m_ring.Count();
}
