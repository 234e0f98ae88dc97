/*
 * Keeps a channel's frames in a CFrameRing and adds locking, counting, growth and the wait for a
 * key frame. A writer's frame enters through OfferFrame, and AppendFrame supplies the remaining
 * bytes if it came in pieces. The reader takes frames out with GetFrame, which withholds video
 * frames until a key frame has come, or catches up with SkipToKeyFrame. Each removal passes
 * through CountRemoval, which keeps the frame counts in step with the ring.
 */
#include "core/FrameQueue.h"

#include "core/FrameWord.h"
#include "core/ScopedLock.h"
#include "platform/Clock.h"

#include <algorithm>

CFrameQueue::CFrameQueue() : m_ring(kFrameQueueCapacity, kFrameQueueSlots) {}

CFrameQueue::~CFrameQueue() = default;

int CFrameQueue::Reset()
{
    CScopedLock lock(m_mutex);
    m_ring.Reset();
    m_missing = 0;
    // With the owner forgotten, later pieces of a frame cut off by the reset are accepted and
    // dropped by AppendFrame. The refused, skipped and removed totals are not reset, as they run
    // for the queue's whole life.
    m_partialWriter = std::thread::id();
    m_videoFrames = 0;
    m_frames = 0;
    m_waitKeyFrame = 1;
    return 1;
}

int CFrameQueue::PutFrame(const BYTE* data, DWORD flags, int32_t bytesNow, int32_t totalBytes, DWORD tick)
{
    if (OfferFrame(data, flags, bytesNow, totalBytes, tick))
        return 1;
    CountRefused();
    return 0;
}

int CFrameQueue::OfferFrame(const BYTE* data, DWORD flags, int32_t bytesNow, int32_t totalBytes, DWORD tick)
{
    CScopedLock lock(m_mutex);
    // A frame being stored in pieces keeps its place in the area.
    if (m_missing == 0)
        m_ring.FitRecent(totalBytes, kFrameQueuePictures, kFrameQueueCapacity, GetTickCount());
    // At the starting size a sixth is 128,000 bytes. A frame of 200,000 arriving at an empty queue
    // therefore asks for 7 * 200,000 = 1,400,000 bytes, within the maximum.
    if (totalBytes > m_ring.Capacity() / kFrameQueuePictures && m_ring.IsEmpty() && m_missing == 0)
        MakeRoomWhileEmpty(totalBytes);
    // A refused frame gets one more attempt, and only if the ring is empty with no frame open,
    // because making room discards the ring's layout.
    if (!m_ring.Store(data, flags, bytesNow, totalBytes, tick) &&
        !(m_ring.IsEmpty() && m_missing == 0 && MakeRoomWhileEmpty(totalBytes) &&
          m_ring.Store(data, flags, bytesNow, totalBytes, tick)))
        return 0;
    if (bytesNow < totalBytes) {
        m_missing = totalBytes - bytesNow;
        m_partialWriter = std::this_thread::get_id();
    }
    // The counts are single bytes and stop at 255 rather than wrap. A frame sent in pieces is
    // counted here, when it starts.
    if (IsVideoFrame(flags) && m_videoFrames < 255)
        ++m_videoFrames;
    if (m_frames < 255)
        ++m_frames;
    return 1;
}

bool CFrameQueue::MakeRoomWhileEmpty(int32_t totalBytes)
{
    if (totalBytes >= kMaxFrameQueueCapacity)
        return false;
    // One more than the pictures held: a frame takes less than the room left.
    const int64_t wanted = std::min<int64_t>(int64_t(totalBytes) * (kFrameQueuePictures + 1), kMaxFrameQueueCapacity);
    if (wanted > m_ring.Capacity() && m_ring.Resize(int32_t(wanted)))
        return true;
    // The ring already starts at the beginning, so a reset would gain nothing; false spares the
    // caller a pointless second attempt.
    if (m_ring.WritePosition() == 0)
        return false;
    m_ring.Reset();
    return true;
}

int32_t CFrameQueue::GetCapacity()
{
    CScopedLock lock(m_mutex);
    return m_ring.Capacity();
}

int32_t CFrameQueue::GetQueuedBytes()
{
    CScopedLock lock(m_mutex);
    int64_t bytes = 0;
    m_ring.ForEachQueued([&](const TRING_SLOT& slot) { bytes += slot.length; });
    return int32_t(std::min<int64_t>(bytes, INT32_MAX));
}

int CFrameQueue::AppendFrame(const BYTE* data, int32_t count)
{
    CScopedLock lock(m_mutex);
    const int32_t capacity = m_ring.Capacity();
    // Checked before ownership, so a bad count gives 0 even from a thread with no open frame. The
    // sum is taken in 64 bits so that it cannot overflow.
    if (capacity == 0 || count < 0 || count > capacity ||
        static_cast<int64_t>(m_ring.WritePosition()) + count > capacity)
        return 0;
    if (m_missing == 0 || m_partialWriter != std::this_thread::get_id()) {
        // No frame of this thread is open: the rest of a frame whose start was refused.
        return 1;
    }
    // An oversized piece is dropped whole, not trimmed, and the frame stays open for the bytes it
    // still lacks.
    if (count > m_missing)
        return 1;
    if (count > 0 && data == nullptr)
        return 0;
    m_ring.AppendBytes(data, count);
    m_missing -= count;
    if (m_missing == 0) {
        m_partialWriter = std::thread::id();
        m_ring.CompletePartial();
    }
    return 1;
}

int CFrameQueue::PeekFlags(DWORD* flags)
{
    CScopedLock lock(m_mutex);
    const TRING_SLOT* slot = m_ring.Front();
    if (slot == nullptr)
        return 0;
    if (flags != nullptr)
        *flags = slot->flags;
    return 1;
}

int CFrameQueue::Peek(BYTE* buffer, int32_t maximum)
{
    CScopedLock lock(m_mutex);
    const TRING_SLOT* slot = m_ring.Front();
    if (slot == nullptr || static_cast<int64_t>(slot->offset) + slot->length > m_ring.Capacity())
        return 0;
    // A negative maximum counts as 0: nothing is copied, yet the call still reports a frame.
    const int32_t count = std::clamp<int32_t>(maximum, 0, slot->length);
    if (count > 0 && buffer == nullptr)
        return 0;
    m_ring.CopyFront(buffer, count);
    return 1;
}

int32_t CFrameQueue::GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick)
{
    CScopedLock lock(m_mutex);
    DWORD frameFlags = 0;
    int32_t result = m_ring.Take(buffer, &frameFlags, maximum, tick);
    // A negative result means that no frame was removed, so neither the flags nor the counts may
    // change.
    if (result < 0)
        return 0;
    if (flags != nullptr)
        *flags = frameFlags;
    // Frames other than video pass even while the queue waits for a key frame.
    if (IsVideoFrame(frameFlags)) {
        if (IsVideoKeyFrame(frameFlags))
            m_waitKeyFrame = 0;
        else if (m_waitKeyFrame != 0) {
            // The frame has already left the ring, so it still counts as removed below; only its
            // length is withheld.
            result = 0;
            m_skipped.fetch_add(1, std::memory_order_relaxed);
        }
    }
    CountRemoval(frameFlags);
    return result;
}

int CFrameQueue::SkipToKeyFrame()
{
    CScopedLock lock(m_mutex);
    if (m_ring.Front() == nullptr)
        return 0;
    // Stays set if the queue runs out without a key frame, so GetFrame goes on withholding video
    // frames until one arrives.
    m_waitKeyFrame = 1;
    for (int32_t i = 0; i < kFrameQueueSlots; ++i) {
        const TRING_SLOT* slot = m_ring.Front();
        if (slot == nullptr)
            break;
        // Copied first because the slot is given up by DropFront, while CountRemoval still needs
        // the flags.
        const DWORD flags = slot->flags;
        if (IsVideoKeyFrame(flags)) {
            m_waitKeyFrame = 0;
            return 1;
        }
        // Drops every frame ahead of the key frame, including those that are not video.
        m_ring.DropFront();
        CountRemoval(flags);
        m_skipped.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

// Counts afresh from the ring itself, replacing the running counts that OfferFrame and
// CountRemoval maintain.
void CFrameQueue::CountFrames()
{
    CScopedLock lock(m_mutex);
    int video = 0;
    int frames = 0;
    m_ring.ForEachQueued([&](const TRING_SLOT& slot) {
        ++frames;
        if (IsVideoFrame(slot.flags))
            ++video;
    });
    m_videoFrames = static_cast<BYTE>(video);
    m_frames = static_cast<BYTE>(frames);
}

int CFrameQueue::GetCounts(BYTE* videoFrames, BYTE* frames)
{
    CScopedLock lock(m_mutex);
    if (videoFrames != nullptr)
        *videoFrames = m_videoFrames;
    if (frames != nullptr)
        *frames = m_frames;
    return 1;
}

// The caller holds m_mutex. The tests against 0 keep the byte counts from wrapping to 255, while
// the removed total is atomic because GetRemovedCount reads it without the lock.
void CFrameQueue::CountRemoval(DWORD flags)
{
    m_removed.fetch_add(1, std::memory_order_relaxed);
    if (IsVideoFrame(flags) && m_videoFrames > 0)
        --m_videoFrames;
    if (m_frames > 0)
        --m_frames;
}
