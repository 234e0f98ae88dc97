/*
 * Plays live sound through an SDL device that pulls its data. Open sizes the device period to a
 * third of the buffer and starts it; from then on SDL's thread calls AudioCallback, which copies
 * from the live ring. The stop flag and the third's size are shared with that thread.
 */
#include "view/audio/DSoundPlayer.h"

#include "core/LiveAudioRing.h"

#include <SDL.h>

#include <cstring>
#include <mutex>

namespace {

// SDL's audio subsystem starts once per process; a failed start is tried again at the next open.
bool StartSdlAudio()
{
    static std::mutex startLock;
    std::lock_guard<std::mutex> lock(startLock);
    return SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

} // namespace

int32_t DSoundBufferBytes(int sampleRate, int channels, int bits)
{
    // The product is taken in 64 bits so it cannot overflow early. As 192 divides by 3, the thirds
    // come out whole: 13056 gives 4352.
    const int64_t bytesPerSecond = int64_t(sampleRate) * channels * bits / 8;
    return int32_t(bytesPerSecond * 3 / 10 / 192 * 192);
}

CDSoundPlayer::~CDSoundPlayer()
{
    Close();
}

BOOL CDSoundPlayer::Open(int channels, int sampleRate, int bits)
{
    m_sampleRate = sampleRate;
    m_stop.store(0);
    const int blockAlign = channels * bits / 8;
    const int32_t bufferBytes = DSoundBufferBytes(sampleRate, channels, bits);
    m_third = bufferBytes / 3;
    if (bits != 16 || blockAlign <= 0 || m_third < blockAlign || !StartSdlAudio()) {
        Close();
        return FALSE;
    }
    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_S16LSB;
    want.channels = Uint8(channels);
    // SDL counts sample frames, not bytes: 4352 bytes of 16-bit mono are 2176.
    want.samples = Uint16(m_third / blockAlign);
    want.callback = &CDSoundPlayer::AudioCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // With no changes allowed, SDL converts for the device itself and the callback keeps the
    // wanted format.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
        Close();
        return FALSE;
    }
    SDL_PauseAudioDevice(m_device, 0);
    return TRUE;
}

void CDSoundPlayer::Close()
{
    // Set first, so that a callback still to come plays silence while the device closes.
    m_stop.store(1);
    if (m_device != 0)
        SDL_CloseAudioDevice(m_device);
    m_device = 0;
    m_sampleRate = 0;
    m_third = 0;
}

// On SDL's audio thread: one call per third played (the device period), refilled third by third.
void CDSoundPlayer::AudioCallback(void* player, uint8_t* stream, int length)
{
    auto* self = static_cast<CDSoundPlayer*>(player);
    const int32_t third = self->m_third;
    if (self->m_stop.load() != 0 || third <= 0) {
        std::memset(stream, 0, size_t(length));
        return;
    }
    for (int32_t done = 0; done < length; done += third) {
        const int32_t part = length - done < third ? length - done : third;
        RefillFromLiveRing(stream + done, part);
    }
}
