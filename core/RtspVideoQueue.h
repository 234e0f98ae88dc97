// The ring from a channel to one RTSP live video source: the channel thread writes, the RTSP
// server's thread reads. No lock: exactly one writer and one reader.
#pragma once

#include "core/FrameArrival.h"
#include "core/FrameRing.h"
#include "core/KeyFrameGroup.h"
#include "core/PictureLimits.h"
#include "core/ViewerStart.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <vector>

// As the stream clients' rings: grows, keeping what it holds, to hold several of a camera's large
// pictures.
constexpr int32_t kRtspVideoQueueCapacity = 768000;
constexpr int32_t kRtspVideoQueueSlots = 120;
constexpr int32_t kRtspVideoQueuePictures = 3;

class CRtspVideoQueue
{
public:
    CRtspVideoQueue();
    ~CRtspVideoQueue();
    CRtspVideoQueue(const CRtspVideoQueue&) = delete;
    CRtspVideoQueue& operator=(const CRtspVideoQueue&) = delete;

    // Writer side, also while the reader is inside GetFrame. Returns 1.
    int Reset();
    // Writer. 1 when stored, 0 when refused. `tick`: when the picture was taken (the station's
    // clock), which players get as its time.
    int PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick = 0);
    // Writer: the player's start (its channel's pictures since the last key frame), which the
    // reader takes before the frames stored.
    void Start(const TKeptPictures& pictures);
    // Reader. The removed frame's length, or 0 (nothing queued, or longer than `maximum`).
    int32_t GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum);
    // Reader, into a buffer that grows to the frame (up to the largest picture there is).
    int32_t GetFrame(std::vector<BYTE>& buffer, DWORD* flags, DWORD* tick = nullptr);
    // Frames queued, the start's included.
    int32_t GetFrameCount() const;

    // The data area's size now.
    int32_t GetCapacity() const { return m_ring.Capacity(); }

    // Told of every frame stored; the reader keeps it while it waits, even past the queue's end.
    std::shared_ptr<CFrameArrival> Arrival() const { return m_arrival; }

    // The writer's key-frame wait; the channel's fan-out applies it.
    int IsWaitingKeyFrame() const;
    void SetWaitingKeyFrame(int flag);

private:
    std::atomic<int> m_waitKeyFrame{1};
    CFrameRing m_ring;
    CViewerStart m_start;
    std::shared_ptr<CFrameArrival> m_arrival = std::make_shared<CFrameArrival>();
};
