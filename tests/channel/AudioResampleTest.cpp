#include "channel/AudioResample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Mono 16-bit samples numbered from `first`, so an output sample names the input frame it took.
std::vector<BYTE> NumberedBlock(int frames, int first, int channels = 1)
{
    std::vector<BYTE> pcm(size_t(frames * channels * 2));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const uint16_t v = uint16_t((first + f) * 4 + c);
            pcm[size_t((f * channels + c) * 2)] = BYTE(v);
            pcm[size_t((f * channels + c) * 2 + 1)] = BYTE(v >> 8);
        }
    return pcm;
}

int SampleAt(const std::vector<BYTE>& pcm, int index)
{
    return pcm[size_t(index * 2)] | pcm[size_t(index * 2 + 1)] << 8;
}

} // namespace

TEST(AudioResample, EightKiloHertzBlocksContinueThePatternAcrossSeams)
{
    TAUDIO_RESAMPLER state;
    std::vector<BYTE> out(64000);
    std::vector<int> taken;
    std::vector<int> lengths;
    for (int block = 0; block < 4; ++block) {
        const std::vector<BYTE> in = NumberedBlock(160, block * 160);
        const int32_t n = ResampleAudioBlock(8000, 22050, 1, 1, in.data(), int32_t(in.size()), out.data(),
                                             int32_t(out.size()), &state);
        lengths.push_back(n / 2);
        for (int i = 0; i < n / 2; ++i)
            taken.push_back(SampleAt(out, i) / 4);
    }
    EXPECT_EQ(lengths, (std::vector<int>{440, 441, 441, 441}));
    const std::vector<int> head(taken.begin(), taken.begin() + 10);
    EXPECT_EQ(head, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3}));
    // The second block starts with its frame 0 three times.
    EXPECT_EQ(taken[440], 160);
    EXPECT_EQ(taken[441], 160);
    EXPECT_EQ(taken[442], 160);
    EXPECT_EQ(taken[443], 161);
    // The whole run is one nearest-sample resampling of the stream.
    for (size_t k = 0; k < taken.size(); ++k)
        ASSERT_EQ(taken[k], int((2 * k * 8000 + 22050) / (2 * 22050))) << k;
}

TEST(AudioResample, CountersPastTwoToTheThirtyTwoKeepThePattern)
{
    // Half a day of 8000 Hz sound passes 2^32 output frames at 22050 Hz... and well before that the
    // product k x rate passes 32 bits. Start the stream just below 2^32 produced frames.
    const uint64_t blocks = (uint64_t(1) << 32) / 441 - 2;
    TAUDIO_RESAMPLER state{0, 0, 8000, 22050};
    state.consumed = blocks * 160;
    state.produced = blocks * 441 - 1; // 440 in the first block, 441 in every later one
    std::vector<BYTE> out(64000);
    for (int block = 0; block < 6; ++block) {
        const uint64_t firstFrame = state.consumed;
        const uint64_t firstOut = state.produced;
        const std::vector<BYTE> in = NumberedBlock(160, 0);
        const int32_t n = ResampleAudioBlock(8000, 22050, 1, 1, in.data(), int32_t(in.size()), out.data(),
                                             int32_t(out.size()), &state);
        ASSERT_EQ(n / 2, 441) << block;
        for (int i = 0; i < n / 2; ++i) {
            const uint64_t k = firstOut + uint64_t(i);
            const uint64_t expected = (2 * k * 8000 + 22050) / (2 * 22050) - firstFrame;
            ASSERT_EQ(uint64_t(SampleAt(out, i) / 4), expected) << block << " " << i;
        }
    }
    EXPECT_GT(state.produced, uint64_t(1) << 32);
}

TEST(AudioResample, ChannelConversionAndBoundedOutput)
{
    struct Case
    {
        int sourceChannels, destinationChannels;
        std::vector<int> expected; // first samples of the output
    };
    const Case cases[] = {
        {2, 1, {0, 4, 8}},       // mono from stereo keeps the first channel
        {1, 2, {0, 0, 4, 4}},    // stereo from mono doubles each sample
        {2, 2, {0, 1, 4, 5}},    // equal: copied
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> in = NumberedBlock(100, 0, c.sourceChannels);
        std::vector<BYTE> out(4000);
        TAUDIO_RESAMPLER state;
        const int32_t n = ResampleAudioBlock(22050, 22050, c.sourceChannels, c.destinationChannels, in.data(),
                                             int32_t(in.size()), out.data(), int32_t(out.size()), &state);
        EXPECT_EQ(n, 100 * c.destinationChannels * 2);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(SampleAt(out, int(i)), c.expected[i]) << c.sourceChannels << "->" << c.destinationChannels;
    }

    // 8000 Hz stereo into 44100 Hz stereo grows past a small destination: the output stops at
    // its end, and the next block continues where the stream would be.
    TAUDIO_RESAMPLER state;
    std::vector<BYTE> small(1000 + 64, 0xEE);
    const std::vector<BYTE> in = NumberedBlock(160, 0, 2);
    EXPECT_EQ(ResampleAudioBlock(8000, 44100, 2, 2, in.data(), int32_t(in.size()), small.data(), 1000, &state), 1000);
    for (size_t i = 1000; i < small.size(); ++i)
        ASSERT_EQ(small[i], 0xEE);
    EXPECT_EQ(state.consumed, 160u);
    EXPECT_EQ(state.produced, 880u); // counted although only 250 were written
}
