/*
 * Hands pictures from one writer thread to one reader thread through m_ring, with the pictures a
 * player starts from held apart in m_start. Both GetFrame overloads ask m_start first and turn to
 * the ring only on a negative length. PutFrame and Start notify m_arrival after storing, so a
 * woken reader finds the picture in place.
 */
#include "core/RtspVideoQueue.h"

#include "platform/Clock.h"

#include <algorithm>

CRtspVideoQueue::CRtspVideoQueue() : m_ring(kRtspVideoQueueCapacity, kRtspVideoQueueSlots) {}

CRtspVideoQueue::~CRtspVideoQueue() = default;

int CRtspVideoQueue::Reset()
{
    m_start.Clear();
    m_ring.Reset();
    // Back to 1, the value it is constructed with: what follows a cleared queue waits for a key
    // frame again.
    m_waitKeyFrame.store(1, std::memory_order_relaxed);
    return 1;
}

int CRtspVideoQueue::PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick)
{
    if (!m_ring.StoreGrowing(data, flags, length, kRtspVideoQueuePictures, kMaxPictureBytes, tick))
        return 0;
    m_arrival->Notify();
    return 1;
}

void CRtspVideoQueue::Start(const TKeptPictures& pictures)
{
    m_start.Set(pictures);
    if (!pictures.empty())
        m_arrival->Notify();
}

int32_t CRtspVideoQueue::GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum)
{
    // A length of 0 does not fall through to the ring; it ends the call with 0.
    int32_t length = m_start.Take(buffer, flags, maximum);
    if (length < 0)
        length = m_ring.Take(buffer, flags, maximum);
    return length > 0 ? length : 0;
}

int32_t CRtspVideoQueue::GetFrame(std::vector<BYTE>& buffer, DWORD* flags, DWORD* tick)
{
    int32_t length = m_start.Take(buffer, flags, tick, kMaxPictureBytes);
    if (length < 0)
        length = m_ring.Take(buffer, flags, kMaxPictureBytes, tick);
    return length > 0 ? length : 0;
}

int32_t CRtspVideoQueue::GetFrameCount() const
{
    // Two separate reads: the other thread may change either between them.
    return m_start.Count() + m_ring.Count();
}

int CRtspVideoQueue::IsWaitingKeyFrame() const
{
    return m_waitKeyFrame.load(std::memory_order_relaxed);
}

void CRtspVideoQueue::SetWaitingKeyFrame(int flag)
{
    m_waitKeyFrame.store(flag, std::memory_order_relaxed);
}
