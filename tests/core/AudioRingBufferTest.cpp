#include "core/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<BYTE> Counting(size_t n, BYTE first)
{
    std::vector<BYTE> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

} // namespace

TEST(AudioRingBuffer, TakesBlocksUpToHalfItsCapacity)
{
    struct Case
    {
        int32_t capacity, length;
        int stored;
    };
    const Case cases[] = {
        {kLiveAudioRingBytes, 32000, 1}, {kLiveAudioRingBytes, 32001, 0},
        {kChannelAudioRingBytes, 66150, 1}, {kChannelAudioRingBytes, 66151, 0},
        {kLiveAudioRingBytes, -1, 0},
    };
    for (const Case& c : cases) {
        CAudioRingBuffer ring(c.capacity);
        std::vector<BYTE> block(c.length > 0 ? c.length : 1);
        EXPECT_EQ(ring.Write(block.data(), c.length), c.stored) << c.capacity << " " << c.length;
        EXPECT_EQ(ring.GetReadable(), c.stored ? c.length : 0);
    }
}

TEST(AudioRingBuffer, ReadsExactlyWhatIsThereAcrossTheWrap)
{
    CAudioRingBuffer ring(1000);
    std::vector<BYTE> out(500);
    ASSERT_EQ(ring.Write(Counting(400, 0).data(), 400), 1);
    ASSERT_EQ(ring.Read(out.data(), 300), 300);
    ASSERT_EQ(ring.Write(Counting(99, 0).data(), 99), 1);
    EXPECT_EQ(ring.Read(out.data(), 200), 0); // 199 readable: nothing moves
    EXPECT_EQ(ring.GetReadable(), 199);

    ASSERT_EQ(ring.Write(Counting(501, 0).data(), 501), 0);
    ASSERT_EQ(ring.Write(Counting(500, 0).data(), 500), 1);
    ASSERT_EQ(ring.Write(Counting(300, 7).data(), 300), 1); // wraps into the start
    ASSERT_EQ(ring.Read(out.data(), 199), 199);
    ASSERT_EQ(ring.Read(out.data(), 500), 500);
    EXPECT_EQ(out, Counting(500, 0));
    out.resize(300);
    ASSERT_EQ(ring.Read(out.data(), 300), 300);
    EXPECT_EQ(out, Counting(300, 7));
    EXPECT_EQ(ring.GetReadable(), 0);

    CAudioRingBuffer exact(100);
    std::vector<BYTE> got(50);
    ASSERT_EQ(exact.Write(Counting(50, 0).data(), 50), 1);
    ASSERT_EQ(exact.Read(got.data(), 50), 50);
    ASSERT_EQ(exact.Write(Counting(50, 50).data(), 50), 1); // ends exactly at the capacity
    ASSERT_EQ(exact.Write(Counting(10, 100).data(), 10), 1); // so this one starts at 0
    ASSERT_EQ(exact.Read(got.data(), 50), 50);
    EXPECT_EQ(got, Counting(50, 50));
    got.resize(10);
    ASSERT_EQ(exact.Read(got.data(), 10), 10);
    EXPECT_EQ(got, Counting(10, 100));
}

TEST(AudioRingBuffer, CountsEveryWriteThatRunsOverUnreadSound)
{
    CAudioRingBuffer ring(100);
    std::vector<BYTE> block(50);
    ASSERT_EQ(ring.Write(block.data(), 50), 1);
    ASSERT_EQ(ring.Write(block.data(), 49), 1); // 99 readable: still whole
    EXPECT_EQ(ring.GetOverflowCount(), 0u);
    ASSERT_EQ(ring.Write(block.data(), 1), 1); // a whole capacity: the positions meet
    EXPECT_EQ(ring.GetOverflowCount(), 1u);
    ring.Clear();
    ASSERT_EQ(ring.Write(block.data(), 50), 1);
    ASSERT_EQ(ring.Read(block.data(), 50), 50);
    ASSERT_EQ(ring.Write(block.data(), 50), 1);
    EXPECT_EQ(ring.GetOverflowCount(), 1u);
}

// A block that would run over unread sound drops the oldest of it, in whole units and no more than
// it must: the rest reads back in order, and the drop counts as a write that ran over.
TEST(AudioRingBuffer, AWriteDroppingOldestKeepsTheNewestItCanHold)
{
    CAudioRingBuffer ring(100);
    EXPECT_EQ(ring.WriteDroppingOldest(Counting(50, 0).data(), 50, 4), 0);
    EXPECT_EQ(ring.WriteDroppingOldest(Counting(46, 50).data(), 46, 4), 0); // 96: a unit short
    EXPECT_EQ(ring.GetOverflowCount(), 0u);
    EXPECT_EQ(ring.WriteDroppingOldest(Counting(6, 96).data(), 6, 4), 8); // 6 past that: two units
    EXPECT_EQ(ring.GetOverflowCount(), 1u);
    EXPECT_EQ(ring.GetReadable(), 94);
    std::vector<BYTE> got(94);
    ASSERT_EQ(ring.Read(got.data(), 94), 94);
    EXPECT_EQ(got, Counting(94, 8));
    EXPECT_EQ(ring.WriteDroppingOldest(Counting(51, 0).data(), 51, 4), -1); // over half: refused
    EXPECT_EQ(ring.GetReadable(), 0);
}
