/*
 * Drives CFrameQueue through its public calls: a frame goes in whole by PutFrame, or is started
 * there and continued by AppendFrame, and GetFrame takes the oldest one out. Each frame travels
 * with a flag word, made here by Word, that carries its kind and length. The single-threaded tests
 * cover the wait for a key frame, the counts, the started frame that stays hidden until it is
 * complete, and the growing and shrinking of the queue. The concurrency tests check that pieces
 * from two writer threads never end up in one frame.
 */
#include "core/FrameQueue.h"
#include "core/FrameWord.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

enum Kind { Audio, Key, Delta };

// Sound carries the same key mark as a key frame, so Delta is the one kind without it. Tests
// compare the whole word, so the length given here has to be the one the frame was put with.
DWORD Word(Kind kind, int32_t length)
{
    return MakeFrameWord(kind != Audio, 1, static_cast<DWORD>(length), kind != Delta, kind == Audio ? 9 : 1,
                         kind == Audio ? 0 : 5);
}

class FrameQueueTest : public testing::Test
{
protected:
    // Frames carry their index in every byte, their length is 10 + index.
    void Put(Kind kind, BYTE index)
    {
        std::vector<BYTE> data(10 + index, index);
        ASSERT_EQ(q.PutFrame(data.data(), Word(kind, 10 + index), 10 + index, 10 + index), 1);
    }

    void PutAll(std::initializer_list<Kind> kinds)
    {
        // Numbering restarts with each call, so a frame's place in the list tells both its bytes
        // and its length: the third has 12 bytes of value 2.
        BYTE index = 0;
        for (Kind k : kinds)
            Put(k, index++);
    }

    std::pair<BYTE, BYTE> Counts()
    {
        // Preset to a value no test expects, so that an output left unwritten shows up.
        BYTE video = 0xEE;
        BYTE frames = 0xEE;
        EXPECT_EQ(q.GetCounts(&video, &frames), 1);
        return {video, frames};
    }

    CFrameQueue q;
    BYTE buffer[1024] = {};
};

} // namespace

TEST_F(FrameQueueTest, KeyFrameWaitAppliesOnRead)
{
    // A new queue waits like a reset one.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        if (reset) {
            PutAll({Key, Delta});
            // Taking the key frame ends the wait and leaves the Delta queued, so Reset has a frame
            // to drop and a wait to start again.
            q.GetFrame(buffer, nullptr, sizeof buffer);
            q.Reset();
        }
        PutAll({Audio, Delta, Delta, Audio, Key, Delta});
        // Four of the six are video: the key frame and three Deltas.
        EXPECT_EQ(Counts(), std::make_pair(BYTE{4}, BYTE{6}));
        const struct
        {
            Kind kind;
            // The length for a delivered frame, 0 for one taken out and dropped. Sound passes
            // during the wait, the two Deltas ahead of the key frame do not, and the Delta behind
            // it does.
            int32_t result;
        } reads[] = {{Audio, 10}, {Delta, 0}, {Delta, 0}, {Audio, 13}, {Key, 14}, {Delta, 15}};
        BYTE index = 0;
        for (const auto& r : reads) {
            DWORD flags = 0;
            EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), r.result) << int(index);
            EXPECT_EQ(flags, Word(r.kind, 10 + index)) << "flags of a dropped frame are handed out too";
            if (r.result > 0) {
                EXPECT_EQ(buffer[0], index);
            }
            ++index;
        }
        EXPECT_EQ(Counts(), std::make_pair(BYTE{0}, BYTE{0}));
        EXPECT_EQ(q.GetFrame(buffer, nullptr, sizeof buffer), 0);
        EXPECT_EQ(Counts(), std::make_pair(BYTE{0}, BYTE{0})) << "never below 0";
    }
}

TEST_F(FrameQueueTest, PeekLeavesTheFrameQueued)
{
    DWORD flags = 0;
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    EXPECT_EQ(q.Peek(buffer, 9), 0);
    PutAll({Key, Audio});
    ASSERT_EQ(q.PeekFlags(&flags), 1);
    EXPECT_EQ(flags, Word(Key, 10));
    // Frame 0 is all zero bytes, as the buffer is at first; the fill makes copied and untouched
    // bytes differ.
    memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(q.Peek(buffer, 4), 1);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(buffer[4], 0xAA) << "no more than asked";
    ASSERT_EQ(q.Peek(buffer, 1000), 1) << "a larger maximum copies the whole frame";
    EXPECT_EQ(buffer[10], 0xAA);
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 10);
}

TEST_F(FrameQueueTest, SkipToKeyFrameDropsUpToTheNextKeyFrame)
{
    EXPECT_EQ(q.SkipToKeyFrame(), 0) << "empty";

    PutAll({Delta, Audio, Key, Delta});
    // The sound frame is dropped along with the Delta, although a plain read would have delivered
    // it.
    EXPECT_EQ(q.SkipToKeyFrame(), 1);
    DWORD flags = 0;
    ASSERT_EQ(q.PeekFlags(&flags), 1);
    EXPECT_EQ(flags, Word(Key, 12));
    EXPECT_EQ(Counts(), std::make_pair(BYTE{2}, BYTE{2}));
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 12);
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 13) << "the wait ended with the key frame";
    EXPECT_EQ(q.GetSkippedCount(), 2u);

    // Without a key frame the queue runs empty and keeps waiting.
    PutAll({Delta, Audio, Delta});
    EXPECT_EQ(q.SkipToKeyFrame(), 0);
    EXPECT_EQ(Counts(), std::make_pair(BYTE{0}, BYTE{0}));
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    PutAll({Delta, Key});
    // This 0 means the Delta was taken and dropped, not that the queue is empty: the next read
    // finds the key frame, 11 bytes long.
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 0);
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 11);
    EXPECT_EQ(q.GetSkippedCount(), 6u) << "the skip's three and the waiting read's one";
    EXPECT_EQ(q.GetRefusedCount(), 0u);
}

TEST_F(FrameQueueTest, CountFramesRecountsTheCompleteFrames)
{
    PutAll({Key, Audio, Delta, Audio});
    q.GetFrame(buffer, nullptr, sizeof buffer);
    // With the key frame read, the recount has to find what is left: one Delta and two sound
    // frames.
    q.CountFrames();
    EXPECT_EQ(Counts(), std::make_pair(BYTE{1}, BYTE{3}));
    // A started frame counts at once when stored, but a recount sees only complete ones.
    BYTE head[4] = {};
    ASSERT_EQ(q.PutFrame(head, Word(Key, 100), 4, 100), 1);
    EXPECT_EQ(Counts(), std::make_pair(BYTE{2}, BYTE{4}));
    q.CountFrames();
    EXPECT_EQ(Counts(), std::make_pair(BYTE{1}, BYTE{3}));
}

TEST_F(FrameQueueTest, PartialFrameIsInvisibleUntilTheMissingBytesArrive)
{
    // Neighbouring bytes differ, so a piece stored at the wrong place shows in the final
    // comparison. The frame arrives as 4 + 600 + 400 bytes.
    std::vector<BYTE> frame(1004);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<BYTE>(i * 3);
    const DWORD word = Word(Key, 1004);
    ASSERT_EQ(q.PutFrame(frame.data(), word, 4, 1004), 1);

    BYTE other[8] = {};
    EXPECT_EQ(q.PutFrame(other, Word(Audio, 8), 8, 8), 0) << "the started frame blocks the slot";
    DWORD flags = 0;
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 0);

    EXPECT_EQ(q.AppendFrame(frame.data() + 4, 600), 1);
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    // other has just 8 bytes, so the length must be checked before anything is copied. The frame
    // still misses 1004 - 4 - 600 = 400 bytes afterwards, which the next append brings.
    EXPECT_EQ(q.AppendFrame(other, 401), 1) << "more than is missing: copied nothing";
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    EXPECT_EQ(q.AppendFrame(frame.data() + 604, 400), 1);

    std::vector<BYTE> out(2000);
    ASSERT_EQ(q.GetFrame(out.data(), &flags, 2000), 1004);
    EXPECT_EQ(flags, word);
    EXPECT_EQ(0, memcmp(out.data(), frame.data(), 1004));
}

TEST_F(FrameQueueTest, AppendWithoutAStartedFrameStoresNothing)
{
    BYTE data[16] = {};
    // A result of 1 does not mean that bytes were stored. 0 is for lengths out of range: negative,
    // or above kFrameQueueCapacity.
    EXPECT_EQ(q.AppendFrame(data, 16), 1);
    EXPECT_EQ(q.AppendFrame(data, 0), 1) << "zero bytes must not complete a frame that was never started";
    DWORD flags = 0;
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    EXPECT_EQ(q.AppendFrame(data, -1), 0);
    EXPECT_EQ(q.AppendFrame(data, kFrameQueueCapacity + 1), 0);

    // The rest of a frame whose start was refused is dropped.
    std::vector<BYTE> big(16);
    EXPECT_EQ(q.PutFrame(big.data(), Word(Key, 0), 4, kMaxFrameQueueCapacity), 0);
    // big holds 16 bytes, not 100, so the piece has to be dropped without being read.
    EXPECT_EQ(q.AppendFrame(big.data(), 100), 1);
    EXPECT_EQ(q.PeekFlags(&flags), 0);
}

TEST_F(FrameQueueTest, ResetDropsAStartedFrame)
{
    BYTE data[100] = {};
    ASSERT_EQ(q.PutFrame(data, Word(Key, 100), 10, 100), 1);
    q.Reset();
    // These are exactly the 90 bytes the frame was missing: had Reset kept it, they would complete
    // it and PeekFlags would report it.
    EXPECT_EQ(q.AppendFrame(data, 90), 1);
    DWORD flags = 0;
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    ASSERT_EQ(q.PutFrame(data, Word(Key, 100), 100, 100), 1);
    EXPECT_EQ(q.GetFrame(buffer, &flags, sizeof buffer), 100);
}

TEST_F(FrameQueueTest, RefusesInconsistentPieces)
{
    BYTE data[100] = {};
    // The last two arguments are the bytes given now and the length of the whole frame. Each of
    // the three calls breaks a different rule, and each adds one to the refused count.
    EXPECT_EQ(q.PutFrame(data, Word(Key, 10), 20, 10), 0) << "more now than in all";
    EXPECT_EQ(q.PutFrame(data, Word(Key, 10), -1, 10), 0);
    EXPECT_EQ(q.PutFrame(data, Word(Key, 10), 0, -10), 0);
    DWORD flags = 0;
    EXPECT_EQ(q.PeekFlags(&flags), 0);
    EXPECT_EQ(q.GetRefusedCount(), 3u);
}

// ---- writers on several threads ----

TEST(FrameQueueConcurrency, AnotherThreadCannotCompleteAStartedFrame)
{
    CFrameQueue q;
    std::vector<BYTE> mine(1004, 0x11);
    std::vector<BYTE> theirs(1004, 0x22);
    ASSERT_EQ(q.PutFrame(mine.data(), Word(Key, 1004), 4, 1004), 1);

    std::thread other([&] {
        EXPECT_EQ(q.PutFrame(theirs.data(), Word(Key, 1004), 4, 1004), 0);
        q.AppendFrame(theirs.data() + 4, 1000); // exactly the bytes the first frame misses
    });
    // Joining before the check fixes the order of the calls, so this tests which thread may
    // continue a frame, not a race.
    other.join();
    DWORD flags = 0;
    EXPECT_EQ(q.PeekFlags(&flags), 0) << "the other thread's bytes completed this thread's frame";

    ASSERT_EQ(q.AppendFrame(mine.data() + 4, 1000), 1);
    std::vector<BYTE> out(1004);
    ASSERT_EQ(q.GetFrame(out.data(), &flags, 1004), 1004);
    EXPECT_EQ(out, mine);
}

TEST(FrameQueueConcurrency, TwoWritersInPiecesNeverSplice)
{
    CFrameQueue q;
    constexpr int kFramesPerWriter = 20000;
    std::atomic<int> writersDone{0};
    auto writer = [&](BYTE tag) {
        std::vector<BYTE> frame(300);
        for (int n = 0; n < kFramesPerWriter; ++n) {
            // Lengths run from 8 to 297: the last piece has at least 2 bytes, and the frame fits
            // its 300-byte buffer.
            const int32_t length = 8 + n % 290;
            for (int32_t i = 0; i < length; ++i)
                frame[i] = static_cast<BYTE>(tag + (i == 0 ? 0 : n + i));
            // Start with 4 bytes, then two appends; after a refused start they must be dropped.
            // The yields stand for the network reads between the pieces.
            q.PutFrame(frame.data(), Word(Key, length), 4, length);
            std::this_thread::yield();
            q.AppendFrame(frame.data() + 4, 2);
            std::this_thread::yield();
            q.AppendFrame(frame.data() + 6, length - 6);
        }
        writersDone.fetch_add(1);
    };
    std::thread a(writer, BYTE{0x10});
    std::thread b(writer, BYTE{0x80});

    std::vector<BYTE> out(400);
    int frames = 0;
    int spliced = 0;
    for (;;) {
        // Read before GetFrame on purpose. If both writers were done by then, an empty queue stays
        // empty; read afterwards, the flag could hide a frame stored in between.
        const bool done = writersDone.load() == 2;
        DWORD flags = 0;
        const int32_t length = q.GetFrame(out.data(), &flags, 400);
        if (length == 0) {
            // GetFrame also returns 0 for a frame it drops, so the queue is asked once more before
            // the loop ends.
            if (done && q.PeekFlags(&flags) == 0)
                break;
            std::this_thread::yield();
            continue;
        }
        ++frames;
        const BYTE tag = out[0];
        // Byte 1 is tag + n + 1 modulo 256, so n can be recovered from it. With tag 0x10 and n =
        // 300 it is 61, and 61 - 16 - 1 = 44, which is 300 modulo 256. A piece from the other
        // writer or another frame breaks the run of bytes checked below.
        const int n = static_cast<BYTE>(out[1] - tag - 1); // n modulo 256
        bool ok = (tag == 0x10 || tag == 0x80) && static_cast<int32_t>(GetFrameLength(flags)) == length;
        for (int32_t i = 1; ok && i < length; ++i)
            ok = out[i] == static_cast<BYTE>(tag + n + i);
        if (!ok)
            ++spliced;
    }
    a.join();
    b.join();
    EXPECT_EQ(spliced, 0);
    // A refused start is not tried again, so how many frames get through depends on timing and no
    // exact number can be expected.
    EXPECT_GT(frames, 0);
}

// A camera of pictures up to the largest there are: the queue grows, once it has emptied, to hold
// several of them, so that a picture waiting for the channel thread does not hold back the next.
TEST_F(FrameQueueTest, GrowsToHoldSeveralOfTheLargestPictures)
{
    for (const int32_t size : {300000, 1100000, kMaxPictureBytes}) {
        SCOPED_TRACE(size);
        // A new queue for each size, so that none profits from the room an earlier size made.
        CFrameQueue queue;
        std::vector<BYTE> picture(static_cast<size_t>(size));
        // Limits the count to one picture fewer than the largest area divides into, for sizes
        // where kFrameQueuePictures of them would be too many.
        const int held = std::min<int32_t>(kFrameQueuePictures, kMaxFrameQueueCapacity / size - 1);
        for (int i = 0; i < held; ++i) {
            // The first byte numbers the picture, so the reads below also check the order.
            picture[0] = BYTE(i);
            ASSERT_EQ(queue.PutFrame(picture.data(), Word(Key, size), size, size), 1) << i;
        }
        EXPECT_LE(queue.GetCapacity(), kMaxFrameQueueCapacity);
        std::vector<BYTE> out(static_cast<size_t>(size));
        for (int i = 0; i < held; ++i) {
            DWORD flags = 0;
            ASSERT_EQ(queue.GetFrame(out.data(), &flags, size), size);
            EXPECT_EQ(out[0], BYTE(i));
        }
        EXPECT_EQ(queue.GetRefusedCount(), 0u);
    }
}

// A burst of the largest pictures grows the queue; a minute after they stop, with pictures of the
// usual size going on (stored in pieces, as a camera's bytes come), it is back to its usual size.
TEST(FrameQueueShrink, BackToItsUsualSizeWithinAMinuteAfterTheLargePicturesStop)
{
    CManualClock clock;
    CFrameQueue queue;
    std::vector<BYTE> picture(static_cast<size_t>(kMaxPictureBytes), 7);
    std::vector<BYTE> out(static_cast<size_t>(kMaxPictureBytes));
    DWORD flags = 0;
    // Each picture is taken out before the next is put, so the queue is empty whenever a new one
    // arrives.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(queue.PutFrame(picture.data(), Word(Key, kMaxPictureBytes), kMaxPictureBytes, kMaxPictureBytes), 1);
        ASSERT_EQ(queue.GetFrame(out.data(), &flags, kMaxPictureBytes), kMaxPictureBytes);
    }
    EXPECT_EQ(queue.GetCapacity(), kMaxFrameQueueCapacity);
    // Sixty steps of 1000 ms make the minute without real waiting. The queue has to give back its
    // room while it stays in use, not after a pause.
    for (int second = 1; second <= 60; ++second) {
        clock.Advance(1000);
        ASSERT_EQ(queue.PutFrame(picture.data(), Word(Key, 30000), 15000, 30000), 1);
        // Every byte of picture is 7, so the second half can be taken from its start as well.
        ASSERT_EQ(queue.AppendFrame(picture.data(), 15000), 1);
        ASSERT_EQ(queue.GetFrame(out.data(), &flags, kMaxPictureBytes), 30000);
    }
    EXPECT_EQ(queue.GetCapacity(), kFrameQueueCapacity);
    // Neither the growing nor the shrinking may have cost a frame.
    EXPECT_EQ(queue.GetRefusedCount(), 0u);
}
