/*
 * Checks how a stream queue stores frames, hands them out in order and wakes its reader. The test
 * thread is both writer and reader: PutHeader and PutFrame leave UM_QUEUE_FRAME_READY messages in
 * its own message queue, which TakeFrameReadyMessages counts and removes, and GetFrame takes the
 * frames out. A stream header gets in only if SetHeaderWanted came before the first PutHeader.
 */
#include "core/FrameWord.h"
#include "core/Messages.h"
#include "core/StreamHeader.h"
#include "core/StreamQueue.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Takes the wake-ups waiting in the calling thread's own queue.
int TakeFrameReadyMessages()
{
    int count = 0;
    MSG msg;
    // Messages are removed as they are counted, so each call reports only the wake-ups since the
    // one before.
    while (PeekMessage(&msg, nullptr, UM_QUEUE_FRAME_READY, UM_QUEUE_FRAME_READY, PM_REMOVE)) {
        EXPECT_EQ(msg.wParam, 0u);
        EXPECT_EQ(msg.lParam, 0);
        ++count;
    }
    return count;
}

class StreamQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The thread's message queue outlives a single test, so wake-ups left by an earlier one
        // are dropped before counting starts.
        TakeFrameReadyMessages();
        q.SetNotifyThread(GetCurrentThreadId());
        headerLength = WriteStreamHeader(TSTREAM_HEADER{1, 352, 288, 0, 0, 0, config, 30, nullptr, 0}, header,
                                         sizeof header);
        ASSERT_EQ(headerLength, 53);
    }

    CStreamQueue q;
    BYTE config[30] = {0x67, 0x42};
    BYTE header[64] = {};
    int headerLength = 0;
    BYTE frame[100] = {9, 8, 7};
    // The word of the packet being fanned out when the header is handed over.
    const DWORD packetWord = MakeFrameWord(true, 1, 100, true, 1, 5);
    BYTE out[1024] = {};
};

} // namespace

TEST_F(StreamQueueTest, WantedHeaderIsTheFirstFrameAndWakesTheReader)
{
    q.SetHeaderWanted(1);
    EXPECT_EQ(q.IsHeaderPending(), 1);
    q.PutHeader(header, SetFrameLength(packetWord, 53), headerLength);
    EXPECT_EQ(q.IsHeaderPending(), 0);
    ASSERT_EQ(q.PutFrame(frame, packetWord, 100), 1);
    EXPECT_EQ(TakeFrameReadyMessages(), 2) << "one wake-up per stored frame, the header included";

    DWORD flags = 0;
    ASSERT_EQ(q.GetFrame(out, &flags, sizeof out), 53);
    EXPECT_EQ(0, memcmp(out, header, 53));
    // The packet's word is of kind 1, which is not recognised as a header, so the queue has to
    // store a changed word with it.
    EXPECT_TRUE(IsStreamHeaderFrame(flags, out, 53));
    EXPECT_EQ(GetFrameLength(flags), 53u);
    EXPECT_EQ(flags >> 24, packetWord >> 24) << "bits 24-31 come from the packet's word";
    ASSERT_EQ(q.GetFrame(out, &flags, sizeof out), 100);
    EXPECT_EQ(flags, packetWord);
}

TEST_F(StreamQueueTest, UnwantedHeaderIsNeverStored)
{
    // With no header wanted, this call stores nothing and still uses up the one chance to deliver
    // it.
    q.PutHeader(header, packetWord, headerLength);
    EXPECT_EQ(q.IsHeaderPending(), 0);
    q.SetHeaderWanted(1); // too late: the first delivery is over
    ASSERT_EQ(q.PutFrame(frame, packetWord, 100), 1);
    EXPECT_EQ(TakeFrameReadyMessages(), 1);
    DWORD flags = 0;
    ASSERT_EQ(q.GetFrame(out, &flags, sizeof out), 100);
    EXPECT_EQ(q.GetFrame(out, &flags, sizeof out), 0);
}

TEST_F(StreamQueueTest, OversizedHeaderStaysPending)
{
    q.SetHeaderWanted(1);
    // One byte more than the queue can hold: the header is not stored, and as it stays pending it
    // still counts as owed.
    std::vector<BYTE> huge(kStreamQueueCapacity + 1);
    q.PutHeader(huge.data(), packetWord, kStreamQueueCapacity + 1);
    EXPECT_EQ(q.IsHeaderPending(), 1);
    EXPECT_EQ(TakeFrameReadyMessages(), 0);
}

TEST_F(StreamQueueTest, WakesOncePerStoredFrameAndNotForRefusals)
{
    // The queue is full with one frame fewer than it has slots, so the last put is refused and
    // sends no wake-up.
    for (int i = 0; i < kStreamQueueSlots; ++i)
        q.PutFrame(frame, packetWord, 100);
    EXPECT_EQ(q.IsFull(), 1);
    EXPECT_EQ(TakeFrameReadyMessages(), kStreamQueueSlots - 1);
    DWORD flags = 0;
    q.GetFrame(out, &flags, sizeof out);
    EXPECT_EQ(q.IsFull(), 0);
}

TEST_F(StreamQueueTest, WithoutNotifyThreadFramesAreStoredSilently)
{
    q.SetNotifyThread(0);
    ASSERT_EQ(q.PutFrame(frame, packetWord, 100), 1);
    EXPECT_EQ(TakeFrameReadyMessages(), 0);
    q.SetNotifyThread(GetCurrentThreadId()); // resumed
    ASSERT_EQ(q.PutFrame(frame, packetWord, 100), 1);
    // Only the second frame is announced. The one stored while notification was off gets no late
    // wake-up, so a reader has to empty the queue rather than take one frame per message.
    EXPECT_EQ(TakeFrameReadyMessages(), 1);
    DWORD flags = 0;
    EXPECT_EQ(q.GetFrame(out, &flags, sizeof out), 100);
    EXPECT_EQ(q.GetFrame(out, &flags, sizeof out), 100);
}

TEST_F(StreamQueueTest, ResetKeepsNotifyThreadAndHeaderState)
{
    q.SetHeaderWanted(1);
    // An ordinary frame does not settle the pending header; only PutHeader does.
    q.PutFrame(frame, packetWord, 100);
    q.Reset();
    EXPECT_EQ(q.IsHeaderPending(), 1);
    // Drops any wake-up of the frame put before the reset, so the next count is the header's
    // alone.
    TakeFrameReadyMessages();
    q.PutHeader(header, packetWord, headerLength);
    EXPECT_EQ(TakeFrameReadyMessages(), 1);
    DWORD flags = 0;
    // Getting 53 bytes rather than 100 shows that Reset discarded the earlier frame.
    EXPECT_EQ(q.GetFrame(out, &flags, sizeof out), 53);
}
