// Synthetic pictures and tones, and the measures the media tests judge them by.
#pragma once

#include "channel/media/Media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Every media test starts from empty slot tables and leaves none open.
class MediaTest : public ::testing::Test
{
protected:
    void SetUp() override { MediaInit(); }
    void TearDown() override { MediaExit(); }
};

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
    s.videoConfig = config;
    s.videoConfigLength = configLength;
    return s;
}

// A contiguous planar 4:2:0 picture: a diagonal gradient, a bright block that moves 12 pixels
// per picture, and chroma gradients. Neighbouring pictures differ clearly.
inline std::vector<BYTE> MakePicture(int n, int width, int height)
{
    std::vector<BYTE> p(size_t(width * height * 3 / 2));
    BYTE* y = p.data();
    BYTE* u = y + width * height;
    BYTE* v = u + width * height / 4;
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
            u[r * (width / 2) + c] = BYTE(90 + c * 60 / (width / 2));
            v[r * (width / 2) + c] = BYTE(160 - r * 60 / (height / 2));
        }
    return p;
}

inline double PlanePsnr(const BYTE* a, int aStride, const BYTE* b, int bStride, int width, int height)
{
    double sum = 0;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double d = double(a[r * aStride + c]) - double(b[r * bStride + c]);
            sum += d * d;
        }
    const double mse = sum / (double(width) * height);
    return mse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Luma PSNR of a decoded picture against a contiguous source picture.
inline double LumaPsnr(const TDECODED_PICTURE& d, const std::vector<BYTE>& source, int width, int height)
{
    return PlanePsnr(d.yPlane, d.yStride, source.data(), width, width, height);
}

inline double ChromaPsnr(const TDECODED_PICTURE& d, const std::vector<BYTE>& source, int width, int height)
{
    const BYTE* u = source.data() + width * height;
    const BYTE* v = u + width * height / 4;
    return std::min(PlanePsnr(d.uPlane, d.uStride, u, width / 2, width / 2, height / 2),
                    PlanePsnr(d.vPlane, d.vStride, v, width / 2, width / 2, height / 2));
}

inline std::vector<int16_t> MakeTone(double frequency, int sampleRate, int samples, double amplitude = 8000)
{
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        pcm[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / sampleRate)));
    return pcm;
}

inline double GoertzelPower(const int16_t* pcm, size_t count, double frequency, int sampleRate)
{
    const double w = 2 * M_PI * frequency / sampleRate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = pcm[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency between 100 Hz and 5 kHz, in 50 Hz steps.
inline double PeakFrequency(const int16_t* pcm, size_t count, int sampleRate)
{
    double best = 0, bestPower = -1;
    for (double f = 100; f <= 5000; f += 50) {
        const double power = GoertzelPower(pcm, count, f, sampleRate);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}
