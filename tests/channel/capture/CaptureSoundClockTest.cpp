#include "channel/CaptureSoundClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

namespace
{
constexpr int32_t kRate = 22050;
constexpr int32_t kChannels = 2;

struct TCase
{
    int32_t blockSamples; // as the device hands them on
    int32_t frameSamples; // as the encoder takes them
    int32_t coderDelay;
    int32_t lookAhead;    // frames the encoder takes before it gives the first back
    int32_t lateMs;       // most blocks come this late (every fifth on time)
    int32_t stallMs;      // the reader stops this long at 3 s (the ring, 1.5 s, runs over)
};

void PrintTo(const TCase& c, std::ostream* os)
{
    *os << c.blockSamples << "-sample blocks, " << c.frameSamples << "-sample frames, delay " << c.coderDelay
        << ", look-ahead " << c.lookAhead << ", " << c.lateMs << " ms late, stall " << c.stallMs << " ms";
}

class CaptureSoundClock : public testing::TestWithParam<TCase>
{
};

// A device's blocks written as they come and frames read as the channel reads them, each frame's
// samples telling their own number: every frame the encoder gives back is stamped the tick its
// first sample (less the coder's delay) was taken at, late blocks and a ring run over included,
// across the tick counter's wrap.
TEST_P(CaptureSoundClock, StampsEachFrameWhenItsSoundWasTaken)
{
    const TCase c = GetParam();
    CAudioRingBuffer ring(kChannelAudioRingBytes);
    CCaptureSoundClock clock;
    const int32_t frameBytes = c.frameSamples * 2 * kChannels;
    clock.Start(kRate, kChannels, frameBytes, c.coderDelay);
    const DWORD origin = 0xFFFFF000u; // the tick the first sample was taken at
    const auto takenAt = [&](double sample) { return origin + DWORD(int32_t(std::lround(sample * 1000.0 / kRate))); };

    std::vector<int16_t> block(static_cast<size_t>(c.blockSamples * kChannels));
    std::vector<BYTE> frame(static_cast<size_t>(frameBytes));
    std::deque<int64_t> inEncoder; // the first sample of each frame the encoder holds
    int64_t written = 0;
    int64_t framesOut = 0;
    int checked = 0;
    for (int n = 0; written < 10 * kRate; ++n) {
        for (int32_t i = 0; i < c.blockSamples; ++i) {
            const int64_t sample = written + i;
            block[size_t(i * kChannels)] = int16_t(sample >> 15);
            block[size_t(i * kChannels + 1)] = int16_t(sample & 0x7FFF);
        }
        written += c.blockSamples;
        const int32_t late = n % 5 == 0 ? 0 : c.lateMs;
        clock.Write(ring, reinterpret_cast<const BYTE*>(block.data()), int32_t(block.size() * 2),
                    takenAt(double(written)) + DWORD(late));
        const double nowMs = double(written) * 1000.0 / kRate;
        if (nowMs >= 3000 && nowMs < 3000 + c.stallMs)
            continue;
        while (clock.Read(ring, frame.data())) {
            const auto* pcm = reinterpret_cast<const int16_t*>(frame.data());
            inEncoder.push_back(int64_t(pcm[0]) << 15 | pcm[1]);
            if (int32_t(inEncoder.size()) <= c.lookAhead)
                continue;
            // The frame given back holds the sound of the one taken look-ahead frames before,
            // its first `coderDelay` samples the coder's own.
            const int64_t first = inEncoder.front();
            inEncoder.pop_front();
            const DWORD stamp = clock.NextFrame();
            ++framesOut;
            // Until a block came on time, the first ones' lateness counts, at the start and
            // after the ring ran over.
            const bool settled = nowMs > 500 && (c.stallMs == 0 || nowMs < 3000 || nowMs > 3500 + c.stallMs);
            if (framesOut > 2 * c.lookAhead + 1 && settled) {
                ASSERT_NEAR(double(int32_t(stamp - takenAt(double(first - c.coderDelay)))), 0, 1.0)
                    << "frame " << framesOut << " of sample " << first << " at " << nowMs << " ms";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(
    BlocksFramesAndDelays, CaptureSoundClock,
    testing::Values(TCase{1024, 1024, 1024, 1, 0, 0},   // AAC, blocks of its frame
                    TCase{441, 576, 1105, 4, 0, 0},     // MP3 from 20 ms blocks
                    TCase{4410, 1024, 1024, 0, 0, 0},   // WMA from 200 ms blocks
                    TCase{11025, 576, 1105, 4, 0, 0},   // half-second blocks
                    TCase{441, 1024, 1024, 1, 30, 0},   // blocks late by a thread's delay
                    TCase{4410, 576, 1105, 4, 150, 0},
                    TCase{1024, 1024, 0, 0, 0, 2500},   // a reader stall runs over the ring
                    TCase{441, 576, 0, 0, 20, 4000}));
} // namespace
