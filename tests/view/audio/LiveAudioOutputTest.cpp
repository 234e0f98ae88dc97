/*
 * Follows the live output through open, re-open, close and a failed driver, watching the player,
 * the ring's format and fill, and the pauses taken on the clock. The player and the ring are
 * shared by the whole process, so each test picks its driver before opening and closes the output
 * before its clock goes out of scope. The last test adds a writer thread that races the re-opens.
 */
#include "view/audio/LiveAudioOutput.h"

#include "AudioTestSupport.h"
#include "channel/ChannelEventLog.h"
#include "core/LiveAudioRing.h"
#include "view/audio/DSoundPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// CShortPauseClock counts pauses of exactly this length, so the count tells how many players were
// closed.
constexpr DWORD kClosePause = 300;

int32_t OpenRate()
{
    int32_t rate = 0;
    int channels = 0;
    GetLiveAudioFormat(&rate, &channels);
    return rate;
}

int OpenChannels()
{
    int32_t rate = 0;
    int channels = 0;
    GetLiveAudioFormat(&rate, &channels);
    return channels;
}

} // namespace

TEST(LiveAudioOutput, ReopenKeepsTheOpenFormatAndEmptiesTheRingForANewOne)
{
    UseSdlAudioDriver("dummy");
    CShortPauseClock clock(kClosePause);
    ASSERT_TRUE(OpenAudioOutput(22050, 1));
    CDSoundPlayer* first = GetAudioOutputPlayer();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->IsOpen());
    const std::vector<BYTE> block(1000, 9); // less than a third: the player leaves it in the ring
    ASSERT_TRUE(WriteLiveAudio(block.data(), 1000, 22050, 1));

    // Same format: the same player, the 1000 waiting bytes and no counted pause show that nothing
    // was torn down.
    ASSERT_TRUE(ReopenAudioOutput(22050, 1));
    EXPECT_EQ(GetAudioOutputPlayer(), first);
    EXPECT_EQ(GetLiveAudioReadable(), 1000);
    EXPECT_EQ(clock.counted.load(), 0);

    ASSERT_TRUE(ReopenAudioOutput(44100, 2));
    EXPECT_EQ(clock.counted.load(), 1) << "the old player is deleted after its pause";
    EXPECT_EQ(GetLiveAudioReadable(), 0);
    EXPECT_EQ(OpenRate(), 44100);
    EXPECT_EQ(OpenChannels(), 2);
    ASSERT_NE(GetAudioOutputPlayer(), nullptr);
    EXPECT_TRUE(GetAudioOutputPlayer()->IsOpen());
    EXPECT_EQ(GetAudioOutputPlayer()->GetSampleRate(), 44100);
    // The ring now carries 44100 Hz stereo, so a block in the old format is refused.
    EXPECT_FALSE(WriteLiveAudio(block.data(), 1000, 22050, 1));

    ASSERT_TRUE(CloseAudioOutput());
    EXPECT_EQ(clock.counted.load(), 2);
    EXPECT_EQ(GetAudioOutputPlayer(), nullptr);
    EXPECT_EQ(OpenRate(), 0);
    ASSERT_TRUE(CloseAudioOutput());
    EXPECT_EQ(clock.counted.load(), 2) << "a second close finds nothing to close";
    // Succeeds without creating anything: a re-open only replaces an output that exists.
    ASSERT_TRUE(ReopenAudioOutput(8000, 1));
    EXPECT_EQ(GetAudioOutputPlayer(), nullptr) << "no output comes back after the close";
}

TEST(LiveAudioOutput, MissingDriverLogsTheFormatAndItCountsAsOpen)
{
    CTestEventLog log;
    CShortPauseClock clock(kClosePause);
    UseSdlAudioDriver("no-such-driver");
    ASSERT_TRUE(OpenAudioOutput(22050, 1));
    ASSERT_NE(GetAudioOutputPlayer(), nullptr);
    EXPECT_FALSE(GetAudioOutputPlayer()->IsOpen());
    EXPECT_EQ(OpenRate(), 22050);
    EXPECT_EQ(OpenChannels(), 1);
    const std::vector<BYTE> block(500, 3);
    EXPECT_TRUE(WriteLiveAudio(block.data(), 500, 22050, 1)) << "the ring takes the sound, nothing plays";
    EXPECT_EQ(GetLiveAudioReadable(), 500);

    // The open that failed still counts as an output, so a re-open with a new format tries the
    // driver again and logs a second record.
    ASSERT_TRUE(ReopenAudioOutput(44100, 2));
    EXPECT_EQ(OpenRate(), 44100);
    ASSERT_TRUE(CloseAudioOutput());

    const std::vector<TEVENTLOG_RECORD> records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const TEVENTLOG_RECORD& r : records) {
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.channel, 0);
    }
    EXPECT_NE(records[0].text.find("22050 Hz, 1 channels"), std::string::npos) << records[0].text;
    EXPECT_NE(records[1].text.find("44100 Hz, 2 channels"), std::string::npos) << records[1].text;
    UseSdlAudioDriver("dummy");
}

// A channel thread keeps writing blocks of both formats while another thread re-opens the output
// back and forth: every block a re-open lets in is of the new format, so right after each re-open
// the ring holds nothing of the old one.
TEST(LiveAudioConcurrency, NoBlockOfAnOldFormatEntersTheRingAfterAReopen)
{
    UseSdlAudioDriver("dummy");
    CShortPauseClock clock(kClosePause);
    struct TFormat
    {
        int rate, channels;
        BYTE mark;
    };
    // Each byte of a block is its format's mark, so a single leftover byte shows up in the count.
    const TFormat formats[2] = {{8000, 1, 0xA1}, {16000, 2, 0xB2}};
    ASSERT_TRUE(OpenAudioOutput(formats[0].rate, formats[0].channels));

    std::atomic<bool> stop{false};
    std::atomic<int> written[2] = {0, 0};
    std::thread writer([&] {
        std::vector<BYTE> blocks[2] = {std::vector<BYTE>(400, formats[0].mark), std::vector<BYTE>(400, formats[1].mark)};
        while (!stop.load()) {
            // Both formats are offered on each pass; the ring accepts just the one it is open
            // with, so the other write returns false.
            for (int f = 0; f < 2; ++f)
                if (WriteLiveAudio(blocks[f].data(), 400, formats[f].rate, formats[f].channels))
                    written[f].fetch_add(1);
        }
    });

    std::vector<BYTE> taken(kLiveAudioRingBytes);
    int foreign = 0;
    int checked = 0;
    for (int i = 1; i <= 100; ++i) {
        // Starting at 1 makes the first re-open switch to the second format and each later one
        // switch again, so all 100 replace the player and take the counted pause.
        const TFormat& now = formats[i % 2];
        ASSERT_TRUE(ReopenAudioOutput(now.rate, now.channels));
        const int32_t readable = GetLiveAudioReadable();
        // The player may drain the ring between the two calls, and then fewer than readable bytes
        // are left to take.
        if (readable <= 0 || !RefillFromLiveRing(taken.data(), readable))
            continue; // the player was quicker
        ++checked;
        for (int32_t b = 0; b < readable; ++b)
            foreign += taken[size_t(b)] != now.mark ? 1 : 0;
    }
    stop.store(true);
    writer.join();
    ASSERT_TRUE(CloseAudioOutput());
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(clock.counted.load(), 101) << "100 re-opens and the close";
    // Guards against an empty pass: some rounds must have found bytes to check, and both formats
    // must have got in.
    EXPECT_GT(checked, 0);
    EXPECT_GT(written[0].load(), 0);
    EXPECT_GT(written[1].load(), 0);
}
