/*
 * Feeds one reader from two sources: the kept pictures in m_start, then the live frames in m_ring.
 * The writer fills them through Start, PutHeader and PutFrame, which post a wake-up once something
 * is stored, and GetFrame asks m_start before it turns to the ring. The flags beside them are
 * atomics, so other threads can look at them without a lock.
 */
#include "core/StreamQueue.h"

#include "core/FrameWord.h"
#include "core/Messages.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <algorithm>

CStreamQueue::CStreamQueue() : m_ring(kStreamQueueCapacity, kStreamQueueSlots) {}

CStreamQueue::~CStreamQueue() = default;

int CStreamQueue::Reset()
{
    m_start.Clear();
    m_ring.Reset();
    // Later pictures build on a key frame, and the emptied ring no longer holds one, so the wait
    // begins again.
    m_waitKeyFrame.store(1, std::memory_order_relaxed);
    return 1;
}

int CStreamQueue::PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick)
{
    if (!m_ring.StoreGrowing(data, flags, length, kStreamQueuePictures, kMaxPictureBytes, tick))
        return 0;
    // Marked only after the store succeeded, so a refused frame does not count as taken. Whatever
    // lacks the video bit counts as sound.
    if ((flags & FRAME_WORD_VIDEO) != 0)
        m_pictureTaken.store(true, std::memory_order_release);
    else
        m_soundTaken.store(true, std::memory_order_release);
    Notify();
    return 1;
}

void CStreamQueue::ForgetTakenFrames()
{
    // The kept pictures it was to start with belong to the closed session as well.
    m_start.Clear();
    m_pictureTaken.store(false, std::memory_order_release);
    m_soundTaken.store(false, std::memory_order_release);
}

void CStreamQueue::Start(const TKeptPictures& pictures)
{
    m_start.Set(pictures);
    if (pictures.empty())
        return;
    m_pictureTaken.store(true, std::memory_order_release);
    // One wake-up stands for the whole set of kept pictures, however many there are.
    Notify();
}

void CStreamQueue::PutHeader(const BYTE* data, DWORD flags, int32_t length)
{
    if (m_headerWanted.load(std::memory_order_relaxed) == 0) {
        m_headerPending.store(0, std::memory_order_relaxed);
        return;
    }
    // PutFront goes first so that the header precedes the kept pictures; the ring is tried only
    // when that fails. If both refuse, no wake-up is sent and the header stays pending.
    if (!m_start.PutFront(data, MakeStreamHeaderWord(flags), length)
        && !m_ring.StoreUnchecked(data, MakeStreamHeaderWord(flags), length))
        return;
    Notify();
    m_headerPending.store(0, std::memory_order_relaxed);
}

int32_t CStreamQueue::GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum)
{
    int32_t length = m_start.Take(buffer, flags, maximum);
    // Only a negative result passes the read on to the ring; a zero from m_start ends it.
    if (length < 0)
        length = m_ring.Take(buffer, flags, maximum);
    return length > 0 ? length : 0;
}

int32_t CStreamQueue::GetFrame(std::vector<BYTE>& buffer, DWORD* flags, DWORD* tick)
{
    int32_t length = m_start.Take(buffer, flags, tick, kMaxPictureBytes);
    if (length < 0)
        length = m_ring.Take(buffer, flags, kMaxPictureBytes, tick);
    return length > 0 ? length : 0;
}

int CStreamQueue::IsFull() const
{
    return m_ring.IsFull() ? 1 : 0;
}

int CStreamQueue::IsWaitingKeyFrame() const
{
    return m_waitKeyFrame.load(std::memory_order_relaxed);
}

void CStreamQueue::SetWaitingKeyFrame(int flag)
{
    m_waitKeyFrame.store(flag, std::memory_order_relaxed);
}

void CStreamQueue::SetNotifyThread(DWORD threadId)
{
    m_notifyThread.store(threadId, std::memory_order_relaxed);
}

void CStreamQueue::SetHeaderWanted(int flag)
{
    m_headerWanted.store(flag, std::memory_order_relaxed);
}

int CStreamQueue::IsHeaderPending() const
{
    return m_headerPending.load(std::memory_order_relaxed);
}

void CStreamQueue::Notify()
{
    const DWORD thread = m_notifyThread.load(std::memory_order_relaxed);
    if (thread != 0)
        PostThreadMessage(thread, UM_QUEUE_FRAME_READY, 0, 0);
}
