// The measures the media tests judge pictures and tones by, over the synthetic ones of
// MediaSamples.h.
#pragma once

#include "channel/media/Media.h"
#include "channel/media/MediaSamples.h"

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
