// Settings, synthetic pictures and tones for whatever drives the media layer by hand: the tests,
// and the fuzzing harness (no test framework here).
#pragma once

#include "channel/media/MediaTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Value-initialising the struct leaves the fields not set here at zero. The rate and channel count
// are fixed at 22050 Hz mono; a caller that needs others changes the returned copy before opening.
inline TENCODER_SETTINGS EncoderSettings(BYTE video, BYTE audio = 0, WORD width = 352, WORD height = 288,
                                         WORD videoKbps = 1000, WORD audioKbps = 32)
{
    TENCODER_SETTINGS s{};
    s.videoCodec = video;
    s.audioCodec = audio;
    s.videoKbps = videoKbps;
    s.audioKbps = audioKbps;
    s.width = width;
    s.height = height;
    s.sampleRate = 22050;
    s.channels = 1;
    return s;
}

inline TDECODER_SETTINGS DecoderSettings(BYTE video, BYTE audio = 0, WORD width = 352, WORD height = 288,
                                         const BYTE* config = nullptr, WORD configLength = 0)
{
    TDECODER_SETTINGS s{};
    s.videoCodec = video;
    s.audioCodec = audio;
    s.audioKbps = 32;
    s.width = width;
    s.height = height;
    s.sampleRate = 22050;
    s.channels = 1;
    // Only the pointer is stored, so the caller's configuration bytes must stay alive for as long
    // as these settings are used.
    s.videoConfig = config;
    s.videoConfigLength = configLength;
    return s;
}

// A contiguous planar 4:2:0 picture: a diagonal gradient, a bright block that moves 12 pixels
// per picture, and chroma gradients. Neighbouring pictures differ clearly.
inline std::vector<BYTE> MakePicture(int n, int width, int height)
{
    // Luma takes width * height bytes and each chroma plane a quarter of that: 352x288 gives
    // 101376 + 2 * 25344 = 152064 bytes.
    std::vector<BYTE> p(size_t(width * height * 3 / 2));
    BYTE* y = p.data();
    BYTE* u = y + width * height;
    BYTE* v = u + width * height / 4;
    // The floor of 1 keeps the modulo from dividing by zero in small pictures. At 64x48 the block
    // stays at 0,0 and fills the picture, so there n changes nothing.
    const int bx = (n * 12) % std::max(1, width - 64), by = (n * 7) % std::max(1, height - 48);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            int value = 40 + (r + c) / 4 % 120;
            if (c >= bx && c < bx + 64 && r >= by && r < by + 48)
                value = 220 - ((c - bx) / 8 % 2) * 60;
            y[r * width + c] = BYTE(value);
        }
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width / 2; ++c) {
            // Integer division keeps U within 90 to 149 and V within 101 to 160 at 352x288.
            u[r * (width / 2) + c] = BYTE(90 + c * 60 / (width / 2));
            v[r * (width / 2) + c] = BYTE(160 - r * 60 / (height / 2));
        }
    return p;
}

inline std::vector<int16_t> MakeTone(double frequency, int sampleRate, int samples, double amplitude = 8000)
{
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        pcm[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / sampleRate)));
    return pcm;
}
