// A streaming client's ring: the channel thread writes each packet it fans out, the client's
// thread reads. No lock: exactly one writer and one reader. The reader is woken by one
// UM_QUEUE_FRAME_READY per stored frame.
#pragma once

#include "core/FrameRing.h"
#include "core/KeyFrameGroup.h"
#include "core/PictureLimits.h"
#include "core/ViewerStart.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <vector>

// The ring starts at this size; a camera of large pictures makes it grow, keeping what it holds,
// to hold several of them, up to a few of the largest there are.
constexpr int32_t kStreamQueueCapacity = 768000;
constexpr int32_t kStreamQueueSlots = 120;
constexpr int32_t kStreamQueuePictures = 3;

class CStreamQueue
{
public:
    CStreamQueue();
    ~CStreamQueue();
    CStreamQueue(const CStreamQueue&) = delete;
    CStreamQueue& operator=(const CStreamQueue&) = delete;

    // Writer side, also while the reader is inside GetFrame. Keeps the notify thread and the
    // header flags. Returns 1.
    int Reset();

    // Writer. 1 when stored (then the notify thread is woken), 0 when refused.
    // `tick`: when the frame was taken (the station's clock).
    int PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick = 0);

    // Writer: the client's start (its channel's pictures since the last key frame), which the
    // reader takes before the frames stored.
    void Start(const TKeptPictures& pictures);

    // Writer, before the first frame: stores the stream header as a frame (before the start's
    // pictures) when the reader wants one; either way the header is no longer pending afterwards
    // (unless it was too long).
    void PutHeader(const BYTE* data, DWORD flags, int32_t length);

    // Reader. The length of the removed frame, or 0 (nothing queued, or longer than `maximum`:
    // removed all the same, its flags handed out).
    int32_t GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum);
    // Reader, into a buffer that grows to the frame (up to the largest picture there is); `tick`
    // gets the frame's own (PutFrame's).
    int32_t GetFrame(std::vector<BYTE>& buffer, DWORD* flags, DWORD* tick = nullptr);

    // 1 when 119 frames are queued.
    int IsFull() const;
    // True once a sound frame / a picture was stored, any thread.
    bool HasTakenSound() const { return m_soundTaken.load(std::memory_order_acquire); }
    bool HasTakenPicture() const { return m_pictureTaken.load(std::memory_order_acquire); }
    // Writer: the frames taken so far were described by a codec session now closed; a stream not
    // yet begun waits for the next session's, and the kept pictures to start with are dropped.
    void ForgetTakenFrames();

    // The data area's size now.
    int32_t GetCapacity() const { return m_ring.Capacity(); }

    // The writer's key-frame wait; the channel's fan-out applies it.
    int IsWaitingKeyFrame() const;
    void SetWaitingKeyFrame(int flag);

    // 0 stops the wake-ups.
    void SetNotifyThread(DWORD threadId);
    void SetHeaderWanted(int flag);
    int IsHeaderPending() const;

private:
    void Notify();

    std::atomic<int> m_waitKeyFrame{1};
    CFrameRing m_ring;
    CViewerStart m_start;
    std::atomic<DWORD> m_notifyThread{0};
    std::atomic<int> m_headerWanted{0};
    std::atomic<int> m_headerPending{1};
    std::atomic<bool> m_soundTaken{false};
    std::atomic<bool> m_pictureTaken{false};
};
