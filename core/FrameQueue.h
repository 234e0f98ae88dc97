// A channel's ring of incoming frames: the receive threads write, the channel thread reads. Every
// operation holds the queue's own lock. A frame may be stored in pieces: PutFrame starts it and
// AppendFrame, from the same thread, supplies the rest.
#pragma once

#include "core/FrameRing.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <thread>

#include "core/PictureLimits.h"

// The queue starts at this size; a camera of large pictures makes it grow, once it has emptied,
// to hold several of them (kFrameQueuePictures), up to a few of the largest there are, and it
// shrinks back once they have stopped coming.
constexpr int32_t kFrameQueueCapacity = 768000;
constexpr int32_t kFrameQueueSlots = 120;
constexpr int32_t kFrameQueuePictures = 6;
constexpr int32_t kMaxFrameQueueCapacity = 3 * kMaxPictureBytes;

class CFrameQueue
{
public:
    CFrameQueue();
    virtual ~CFrameQueue();
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    // Empties the queue and waits for a key frame again. Returns 1.
    int Reset();

    // Stores a frame of `totalBytes` whose first `bytesNow` are given; with fewer than all, the
    // calling thread owns the started frame until its AppendFrame calls complete it. `tick`: when
    // the frame is to be shown (the camera's time on the station's clock). 1 when the frame was
    // stored or started, 0 when refused.
    int PutFrame(const BYTE* data, DWORD flags, int32_t bytesNow, int32_t totalBytes, DWORD tick = 0);
    // PutFrame for a writer that tries again when refused: a refusal is not counted here, the
    // writer counts the one it gives up on with CountRefused.
    int OfferFrame(const BYTE* data, DWORD flags, int32_t bytesNow, int32_t totalBytes, DWORD tick = 0);
    void CountRefused() { m_refused.fetch_add(1, std::memory_order_relaxed); }

    // Continues the frame this thread started. Bytes that would run past the frame, and bytes of
    // a thread that holds no started frame, are dropped (1). 0 when `count` is negative or would
    // pass the end of the data area.
    int AppendFrame(const BYTE* data, int32_t count);

    // 1 and the next complete frame's flags, or 0.
    int PeekFlags(DWORD* flags);
    // 1 after copying up to `maximum` leading bytes of the next complete frame, leaving it queued.
    int Peek(BYTE* buffer, int32_t maximum);

    // Removes the next complete frame and returns its length, or 0: nothing queued, the frame is
    // longer than `maximum`, or it is a video frame other than a key frame while the queue waits
    // for one. The flags (and tick) are handed out whenever a frame was removed.
    int32_t GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick = nullptr);

    // Drops frames up to the next video key frame, which stays queued; 1 when one is next.
    int SkipToKeyFrame();

    // Recounts the queued frames; GetCounts hands out the counts as last kept.
    void CountFrames();
    int GetCounts(BYTE* videoFrames, BYTE* frames);
    // The data area's size now, and the bytes of the frames queued in it.
    int32_t GetCapacity();
    int32_t GetQueuedBytes();

    // Frames lost here since the queue was made: refused for want of room, and dropped while
    // waiting for a key frame (a catch-up skip or a start without one). Read from any thread.
    uint32_t GetRefusedCount() const { return m_refused.load(std::memory_order_relaxed); }
    uint32_t GetSkippedCount() const { return m_skipped.load(std::memory_order_relaxed); }
    // Frames taken out of the queue since it was made: a writer waiting for room sees its reader
    // at work.
    uint32_t GetRemovedCount() const { return m_removed.load(std::memory_order_relaxed); }

private:
    void CountRemoval(DWORD flags);
    // With the queue empty: room for several frames of `totalBytes`, and a frame that did not
    // fit before the end of the area starts it anew. Whether anything changed.
    bool MakeRoomWhileEmpty(int32_t totalBytes);

    int m_waitKeyFrame = 1;
    CFrameRing m_ring;
    int32_t m_missing = 0;           // bytes still to come of the started frame
    std::thread::id m_partialWriter; // the thread that started it
    BYTE m_videoFrames = 0;
    BYTE m_frames = 0;
    CMutex m_mutex;
    std::atomic<uint32_t> m_refused{0};
    std::atomic<uint32_t> m_skipped{0};
    std::atomic<uint32_t> m_removed{0};
};
