// The ring from a channel to one RTSP live audio source: the channel thread writes, the RTSP
// server's thread reads. No lock: exactly one writer and one reader. Takes every frame it has
// room for; there is no key-frame wait.
#pragma once

#include "core/FrameArrival.h"
#include "core/FrameRing.h"
#include "platform/WinTypes.h"

#include <memory>

constexpr int32_t kRtspAudioQueueCapacity = 64000;
constexpr int32_t kRtspAudioQueueSlots = 30;

class CRtspAudioQueue
{
public:
    CRtspAudioQueue();
    ~CRtspAudioQueue();
    CRtspAudioQueue(const CRtspAudioQueue&) = delete;
    CRtspAudioQueue& operator=(const CRtspAudioQueue&) = delete;

    // Writer side, also while the reader is inside GetFrame. Returns 1.
    int Reset();
    // Writer. 1 when stored, 0 when refused. `tick`: when the sound was taken (the station's clock).
    int PutFrame(const BYTE* data, DWORD flags, int32_t length, DWORD tick = 0);
    // Reader. The removed frame's length, or 0 (nothing queued, or longer than `maximum`).
    int32_t GetFrame(BYTE* buffer, DWORD* flags, int32_t maximum, DWORD* tick = nullptr);
    // Frames queued.
    int32_t GetFrameCount() const;
    // Told of every frame stored; the reader keeps it while it waits, even past the queue's end.
    std::shared_ptr<CFrameArrival> Arrival() const { return m_arrival; }

private:
    CFrameRing m_ring;
    std::shared_ptr<CFrameArrival> m_arrival = std::make_shared<CFrameArrival>();
};
