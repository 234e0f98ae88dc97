/*
 * Checks the player with SDL's dummy driver for sizes and its disk driver for the bytes played.
 * The second test opens the output, writes a ramp to the shared live ring in blocks while the
 * player drains it by thirds, closes the output and compares the file with the ramp. The driver
 * and the output file name are environment settings, so they are set before the output opens.
 */
#include "view/audio/DSoundPlayer.h"

#include "AudioTestSupport.h"
#include "core/LiveAudioRing.h"
#include "view/audio/LiveAudioOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each buffer is three thirds and holds about 0.3 s of 16-bit sound: at 22050 Hz mono, 3 * 4352 =
// 13056 bytes of 44100 a second.
struct TFormatCase
{
    int rate, channels;
    int32_t bufferBytes, third;
};

const TFormatCase kFormats[] = {
    {22050, 1, 13056, 4352},
    {8000, 1, 4800, 1600},
    {44100, 2, 52800, 17600},
};

// A file that can't be opened gives an empty vector, which the size check on the collected sound
// then catches.
std::vector<BYTE> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(LiveAudioPlayer, BufferAndThirdFollowRateAndChannels)
{
    UseSdlAudioDriver("dummy");
    for (const TFormatCase& c : kFormats) {
        EXPECT_EQ(DSoundBufferBytes(c.rate, c.channels, 16), c.bufferBytes) << c.rate << "/" << c.channels;
        CDSoundPlayer player;
        // Open takes channels before rate, the reverse of DSoundBufferBytes.
        ASSERT_TRUE(player.Open(c.channels, c.rate, 16)) << SDL_GetError();
        EXPECT_EQ(player.GetThird(), c.third);
        player.Close();
        player.Close();
        EXPECT_FALSE(player.IsOpen());
        EXPECT_EQ(player.GetThird(), 0);
    }
}

// SDL's disk driver writes what the device played. A writer keeps the ring from overflowing while
// it feeds 0.5 s of a ramp with no zero byte; what was played is the ramp in whole thirds, with
// silent thirds only where the ring ran short.
TEST(LiveAudioPlayer, DiskDriverPlaysTheRingInWholeThirds)
{
    char folder[] = "/tmp/hw-audio-disk-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    UseSdlAudioDriver("disk");
    for (const TFormatCase& c : kFormats) {
        const std::string file = std::string(folder) + "/out-" + std::to_string(c.rate) + ".raw";
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ASSERT_TRUE(OpenAudioOutput(c.rate, c.channels));
        ASSERT_TRUE(GetAudioOutputPlayer()->IsOpen()) << SDL_GetError();

        const int32_t total = c.rate * c.channels; // 0.5 s of 16-bit sound
        // The pattern repeats every 251 bytes, which divides none of the thirds, so a lost or
        // repeated third shifts the rest and fails the comparison.
        std::vector<BYTE> ramp(static_cast<size_t>(total));
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = BYTE(1 + i % 251);
        constexpr int32_t kBlock = 1000;
        for (int32_t at = 0; at < total;) {
            const int32_t length = std::min(kBlock, total - at);
            if (GetLiveAudioReadable() + length >= kLiveAudioRingBytes) { // a full ring would read as empty
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ASSERT_TRUE(WriteLiveAudio(ramp.data() + at, length, c.rate, c.channels));
            at += length;
        }
        // The player takes whole thirds, so the wait ends once less than one is left; it gives up
        // after about 10 s.
        for (int i = 0; i < 1000 && GetLiveAudioReadable() >= c.third; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_LT(GetLiveAudioReadable(), c.third);
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // the last third reaches the file
        ASSERT_TRUE(CloseAudioOutput());
        ASSERT_TRUE(CloseAudioOutput());

        const std::vector<BYTE> played = ReadWholeFile(file);
        ASSERT_EQ(played.size() % size_t(c.third), 0u) << c.rate;
        std::vector<BYTE> sound;
        for (size_t at = 0; at < played.size(); at += size_t(c.third)) {
            const auto begin = played.begin() + std::ptrdiff_t(at);
            const auto end = begin + c.third;
            if (std::all_of(begin, end, [](BYTE b) { return b == 0; }))
                continue;
            sound.insert(sound.end(), begin, end);
        }
        // The tail shorter than a third is not played: at 22050 Hz mono, 22050 / 4352 = 5 thirds,
        // 21760 bytes, and 290 stay behind.
        const size_t wholeThirds = size_t(total / c.third) * size_t(c.third);
        ASSERT_EQ(sound.size(), wholeThirds) << c.rate << "/" << c.channels;
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), ramp.begin())) << c.rate << "/" << c.channels;
    }
    UseSdlAudioDriver("dummy");
    std::filesystem::remove_all(folder);
}
