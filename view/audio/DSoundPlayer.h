// The player of the live sound output: the default SDL audio device, opened for 16-bit
// little-endian PCM at the channel's rate and count. Its period is one third of a buffer of about
// 0.3 s, so each call of the audio callback stands for one position notification of a looping
// buffer: it refills that third from the live ring, or plays silence while the ring holds less.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>

// The looping buffer: 0.3 s of sound, down to a multiple of 192 bytes (22050 Hz mono: 13056).
int32_t DSoundBufferBytes(int sampleRate, int channels, int bits);

class CDSoundPlayer
{
public:
    CDSoundPlayer() = default;
    ~CDSoundPlayer();
    CDSoundPlayer(const CDSoundPlayer&) = delete;
    CDSoundPlayer& operator=(const CDSoundPlayer&) = delete;

    // Starts playing silence or the live ring. FALSE when the device cannot be had; the player is
    // then closed.
    BOOL Open(int channels, int sampleRate, int bits);
    // Waits for a callback in progress, then forgets everything; harmless twice. Never call it
    // while holding the live output lock: the callback takes that lock.
    void Close();

    bool IsOpen() const { return m_device != 0; }
    int32_t GetThird() const { return m_third; }
    int GetSampleRate() const { return m_sampleRate; }

private:
    static void AudioCallback(void* player, uint8_t* stream, int length);

    std::atomic<int> m_stop{0};
    uint32_t m_device = 0; // SDL_AudioDeviceID, 0 while closed
    int m_sampleRate = 0;
    int32_t m_third = 0;
};
