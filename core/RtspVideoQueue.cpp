#include "core/RtspVideoQueue.h"

#include "platform/Clock.h"

#include <algorithm>

CRtspVideoQueue::CRtspVideoQueue() : m_ring(kRtspVideoQueueCapacity, kRtspVideoQueueSlots) {}

CRtspVideoQueue::~CRtspVideoQueue() = default;

int CRtspVideoQueue::Reset()
{
    m_ring.Reset();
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

void CRtspVideoQueue::Reserve(int32_t bytes)
{
    m_ring.Reserve(int32_t(std::min<int64_t>(int64_t(bytes) + kRtspVideoQueueCapacity, INT32_MAX)), GetTickCount());
}

int32_t CRtspVideoQueue::GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum)
{
    const int32_t length = m_ring.Take(buffer, flags, maximum);
    return length > 0 ? length : 0;
}

int32_t CRtspVideoQueue::GetFrame(std::vector<BYTE>& buffer, DWORD* flags, DWORD* tick)
{
    const int32_t length = m_ring.Take(buffer, flags, kMaxPictureBytes, tick);
    return length > 0 ? length : 0;
}

int32_t CRtspVideoQueue::GetFrameCount() const
{
    return m_ring.Count();
}

int CRtspVideoQueue::IsWaitingKeyFrame() const
{
    return m_waitKeyFrame.load(std::memory_order_relaxed);
}

void CRtspVideoQueue::SetWaitingKeyFrame(int flag)
{
    m_waitKeyFrame.store(flag, std::memory_order_relaxed);
}
