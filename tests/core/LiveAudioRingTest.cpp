/*
 * Checks that live audio enters the shared ring only while an output exists and its format
 * matches, and that a refill yields a whole third or silence. The second test expects no live
 * ring, so the first deletes its own.
 */
#include "core/LiveAudioRing.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LiveAudioRing, WritesOnlyAtTheOpenFormat)
{
    const std::vector<BYTE> block(1000, 7);
    EXPECT_FALSE(WriteLiveAudio(block.data(), 1000, 0, 0)) << "no output yet";
    ASSERT_TRUE(CreateLiveAudioRing());
    SetLiveAudioFormat(22050, 1);
    // Each refused write differs from 22050 Hz mono in one value: the channels, then the rate.
    EXPECT_FALSE(WriteLiveAudio(block.data(), 1000, 22050, 2));
    EXPECT_FALSE(WriteLiveAudio(block.data(), 1000, 8000, 1));
    EXPECT_EQ(GetLiveAudioReadable(), 0);
    EXPECT_TRUE(WriteLiveAudio(block.data(), 1000, 22050, 1));
    EXPECT_EQ(GetLiveAudioReadable(), 1000);
    SetLiveAudioFormat(44100, 2);
    EXPECT_EQ(GetLiveAudioReadable(), 0) << "a new format empties the ring";
    int32_t rate = 0;
    int channels = 0;
    EXPECT_TRUE(GetLiveAudioFormat(&rate, &channels));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    DeleteLiveAudioRing();
    EXPECT_FALSE(GetLiveAudioFormat(&rate, &channels));
    // The rate held 44100 before, so the failing call itself zeroes it.
    EXPECT_EQ(rate, 0);
    EXPECT_FALSE(WriteLiveAudio(block.data(), 1000, 44100, 2));
}

// 22050 Hz mono: a third is 4352 bytes.
TEST(LiveAudioRing, RefillTakesAWholeThirdOrPlaysSilenceAndKeepsTheRest)
{
    constexpr int32_t kThird = 4352;
    CAudioRingBuffer ring(kLiveAudioRingBytes);
    std::vector<BYTE> sound(kThird * 3 / 2);
    // Values run from 1 to 251, never 0, so sound cannot pass for silence.
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = BYTE(1 + i % 251);
    ASSERT_EQ(ring.Write(sound.data(), int32_t(sound.size())), 1);

    std::vector<BYTE> third(kThird, 0xEE);
    EXPECT_TRUE(RefillFromRing(ring, third.data(), kThird));
    EXPECT_EQ(third, std::vector<BYTE>(sound.begin(), sound.begin() + kThird));
    // Only 6528 - 4352 = 2176 bytes remain, less than a third.
    EXPECT_FALSE(RefillFromRing(ring, third.data(), kThird));
    EXPECT_EQ(third, std::vector<BYTE>(kThird, 0));
    EXPECT_EQ(ring.GetReadable(), kThird / 2);

    // Without an output the player plays silence.
    third.assign(kThird, 0xEE);
    EXPECT_FALSE(RefillFromLiveRing(third.data(), kThird));
    EXPECT_EQ(third, std::vector<BYTE>(kThird, 0));
}
