/*
 * Passes live PCM from writers to the player through one ring, under one lock. WriteLiveAudio and
 * RefillFromLiveRing are its two ends. A block is taken only while a ring exists and the stored
 * format matches it, so opening the output needs both CreateLiveAudioRing and SetLiveAudioFormat.
 */
#include "core/LiveAudioRing.h"

#include <cstring>
#include <mutex>

CAudioRingBuffer* g_LiveAudioRing = nullptr;
int32_t g_AudioOutRate = 0;
BYTE g_AudioOutChannels = 0;

namespace {

std::mutex g_liveAudioLock;

} // namespace

bool WriteLiveAudio(const BYTE* pcm, int32_t length, int sampleRate, int channels)
{
    std::lock_guard<std::mutex> lock(g_liveAudioLock);
    if (g_LiveAudioRing == nullptr || sampleRate != g_AudioOutRate || channels != int(g_AudioOutChannels))
        return false;
    g_LiveAudioRing->Write(pcm, length);
    return true;
}

bool RefillFromRing(CAudioRingBuffer& ring, BYTE* destination, int32_t length)
{
    if (ring.Read(destination, length) == length && length > 0)
        return true;
    // A short read turns the whole block into silence, never part sound and part silence. A
    // negative length becomes 0, since as size_t it would be huge.
    std::memset(destination, 0, size_t(length > 0 ? length : 0));
    return false;
}

bool RefillFromLiveRing(BYTE* destination, int32_t length)
{
    std::lock_guard<std::mutex> lock(g_liveAudioLock);
    if (g_LiveAudioRing == nullptr) {
        std::memset(destination, 0, size_t(length > 0 ? length : 0));
        return false;
    }
    return RefillFromRing(*g_LiveAudioRing, destination, length);
}

bool CreateLiveAudioRing()
{
    std::lock_guard<std::mutex> lock(g_liveAudioLock);
    if (g_LiveAudioRing == nullptr)
        g_LiveAudioRing = new CAudioRingBuffer(kLiveAudioRingBytes);
    return g_LiveAudioRing->GetCapacity() > 0;
}

void SetLiveAudioFormat(int sampleRate, int channels)
{
    std::lock_guard<std::mutex> lock(g_liveAudioLock);
    g_AudioOutRate = sampleRate;
    g_AudioOutChannels = BYTE(channels);
    if (g_LiveAudioRing != nullptr)
        g_LiveAudioRing->Clear();
}

void DeleteLiveAudioRing()
{
    CAudioRingBuffer* ring = nullptr;
    {
        // The pointer is detached under the lock and the ring freed after it: a reader or writer
        // has either finished before this or finds null.
        std::lock_guard<std::mutex> lock(g_liveAudioLock);
        ring = g_LiveAudioRing;
        g_LiveAudioRing = nullptr;
        g_AudioOutRate = 0;
        g_AudioOutChannels = 0;
    }
    delete ring;
}

bool GetLiveAudioFormat(int32_t* sampleRate, int* channels)
{
    std::lock_guard<std::mutex> lock(g_liveAudioLock);
    *sampleRate = g_AudioOutRate;
    *channels = g_AudioOutChannels;
    return g_LiveAudioRing != nullptr;
}

int32_t GetLiveAudioReadable()
{
    std::lock_guard<std::mutex> lock(g_liveAudioLock);
    return g_LiveAudioRing != nullptr ? g_LiveAudioRing->GetReadable() : 0;
}
