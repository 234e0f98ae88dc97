/*
 * Checks a bounded byte queue between a writer and a reader. Test data mostly comes from a stream
 * whose bytes depend only on their offset, so either side can recompute what it should see. The
 * first tests run on one thread and pin down the results: Write gives 1 when everything was placed
 * and 0 otherwise, Read gives the full count or -1 with the buffer zeroed. The concurrency tests
 * leave one side waiting in a call, then release it with data, Close or a stop flag.
 */
#include "core/ByteFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// The byte at stream offset n.
BYTE StreamByte(uint64_t n)
{
    // Keeps bits 11 to 18 of the product, so offsets 0, 1 and 2 give 0, 239 and 222. The pattern
    // repeats only after 524288 bytes, so any smaller loss or shift changes the data.
    return static_cast<BYTE>((n * 2654435761u) >> 11);
}

std::vector<BYTE> StreamBytes(uint64_t from, int32_t count)
{
    std::vector<BYTE> v(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        v[i] = StreamByte(from + i);
    return v;
}

bool AllZero(const std::vector<BYTE>& v)
{
    for (BYTE b : v)
        if (b != 0)
            return false;
    return true;
}

constexpr DWORD kLongWait = 60000; // a wait a test must never reach

} // namespace

TEST(ByteFifo, BytesAcrossTheEndComeOutInOrder)
{
    CByteFifo fifo;
    uint64_t written = 0;
    uint64_t read = 0;
    // Each chunk is drained before the next, so the stream moves on to 200000, 300000, 450000 and
    // 705999 while the FIFO itself empties every time.
    for (int32_t chunk : {200000, 100000, 150000, 255999}) {
        std::vector<BYTE> in = StreamBytes(written, chunk);
        ASSERT_EQ(fifo.Write(in.data(), chunk), 1);
        written += chunk;
        std::vector<BYTE> out(chunk);
        ASSERT_EQ(fifo.Read(out.data(), chunk), chunk);
        EXPECT_EQ(out, StreamBytes(read, chunk));
        read += chunk;
    }
}

TEST(ByteFifo, RefusesRequestsThatCanNeverBeMet)
{
    CByteFifo fifo;
    // The most the FIFO holds is one byte less than its capacity, so a request for the whole
    // capacity is refused at once. The 0x55 fill makes the zeroing by the failed Read visible.
    std::vector<BYTE> big(kByteFifoCapacity, 0x55);
    EXPECT_EQ(fifo.Write(big.data(), kByteFifoCapacity), 0);
    EXPECT_EQ(fifo.Read(big.data(), kByteFifoCapacity), -1) << "could never be met: no wait";
    EXPECT_TRUE(AllZero(big));
    BYTE byte = 1;
    EXPECT_EQ(fifo.Write(&byte, 1), 1);
    EXPECT_EQ(fifo.Read(&byte, 1), 1) << "the refused write placed nothing";
    EXPECT_EQ(byte, 1);
}

TEST(ByteFifo, FullFifoNeverOverwritesUnreadBytes)
{
    CByteFifo fifo(0); // no wait for room
    std::vector<BYTE> in = StreamBytes(0, kByteFifoCapacity - 1);
    ASSERT_EQ(fifo.Write(in.data(), kByteFifoCapacity - 10), 1);
    // Only 9 bytes of room are left: they are placed, the rest dropped.
    EXPECT_EQ(fifo.Write(in.data() + kByteFifoCapacity - 10, 100), 0);
    // Here a result of 0 still left bytes behind: capacity - 10 from the first write plus 9 from
    // the second make the capacity - 1 read back.
    std::vector<BYTE> out(kByteFifoCapacity - 1);
    ASSERT_EQ(fifo.Read(out.data(), kByteFifoCapacity - 1), kByteFifoCapacity - 1);
    EXPECT_EQ(out, in);
}

TEST(ByteFifo, AfterCloseHeldBytesCanStillBeRead)
{
    CByteFifo fifo;
    std::vector<BYTE> in = StreamBytes(0, 100);
    ASSERT_EQ(fifo.Write(in.data(), 100), 1);
    fifo.Close();
    std::vector<BYTE> out(60);
    EXPECT_EQ(fifo.Read(out.data(), 60), 60);
    EXPECT_EQ(out, StreamBytes(0, 60));
    EXPECT_EQ(fifo.Read(out.data(), 40), 40);
    out.assign(10, 0xFF);
    // The FIFO is closed and empty, so no byte can come any more and Read fails instead of
    // waiting.
    EXPECT_EQ(fifo.Read(out.data(), 10), -1);
    EXPECT_TRUE(AllZero(out));
}

TEST(ByteFifoConcurrency, ReaderWaitsForTheLastMissingByte)
{
    CByteFifo fifo;
    std::vector<BYTE> in = StreamBytes(0, 100);
    ASSERT_EQ(fifo.Write(in.data(), 99), 1);
    // -2 differs from every result expected here, so it means that Read has not returned yet.
    std::atomic<int32_t> result{-2};
    std::vector<BYTE> out(100);
    std::thread reader([&] { result = fifo.Read(out.data(), 100); });
    // Gives the reader time to reach its wait. A thread that starts later also leaves -2, so a
    // slow machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -2) << "99 of 100 bytes must not end the wait";
    ASSERT_EQ(fifo.Write(in.data() + 99, 1), 1);
    // The join must come before out is compared, since the reader writes to it until then.
    reader.join();
    EXPECT_EQ(result.load(), 100);
    EXPECT_EQ(out, in);
}

TEST(ByteFifoConcurrency, CloseWakesAWaitingReader)
{
    CByteFifo fifo;
    BYTE some[10] = {1, 2, 3};
    ASSERT_EQ(fifo.Write(some, 10), 1);
    std::vector<BYTE> out(100, 0xFF);
    std::atomic<int32_t> result{-2};
    std::thread reader([&] { result = fifo.Read(out.data(), 100); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fifo.Close();
    reader.join();
    // Ten bytes were held, but Read hands out no partial result: it fails, and not even those ten
    // show in the buffer.
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(AllZero(out));
}

TEST(ByteFifoConcurrency, CloseOrStopWakesAWaitingWriterAtOnce)
{
    for (bool useStop : {false, true}) {
        SCOPED_TRACE(useStop ? "stop flag" : "close");
        CByteFifo fifo(kLongWait);
        std::atomic<bool> stop{false};
        std::vector<BYTE> in(kByteFifoCapacity - 1, 0x33);
        // Fills the FIFO to its limit, so the next Write has no room for even one byte.
        ASSERT_EQ(fifo.Write(in.data(), kByteFifoCapacity - 1), 1);
        std::atomic<int> result{-2};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] { result = fifo.Write(in.data(), 1000, &stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(result.load(), -2) << "a full FIFO makes the writer wait";
        // Nothing is signalled along with the flag, so Write has to look at it again while it
        // waits. Close is the other way out, and both must end in 0.
        if (useStop)
            stop = true;
        else
            fifo.Close();
        writer.join();
        EXPECT_EQ(result.load(), 0);
        // Far below the writer's own limit; the margin is for slow machines.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWait / 2));
        // The held bytes are untouched.
        std::vector<BYTE> out(kByteFifoCapacity - 1);
        EXPECT_EQ(fifo.Read(out.data(), kByteFifoCapacity - 1), kByteFifoCapacity - 1);
        EXPECT_EQ(out, in);
    }
}

TEST(ByteFifoConcurrency, FastWriterSlowReaderLosesNoByte)
{
    CByteFifo fifo(kLongWait);
    constexpr uint64_t kTotal = 12 * 1000 * 1000;
    std::atomic<int> failedWrites{0};
    std::thread writer([&] {
        std::minstd_rand rng(7);
        std::vector<BYTE> chunk(60000);
        uint64_t offset = 0;
        while (offset < kTotal) {
            // The cap makes both sides stop at exactly kTotal: with 5000 bytes left, a draw of
            // 40000 becomes 5000. Otherwise the reader could ask for bytes that never come. Fixed
            // seeds repeat the same sizes on every run.
            const int32_t n = static_cast<int32_t>(std::min<uint64_t>(1 + rng() % 60000, kTotal - offset));
            for (int32_t i = 0; i < n; ++i)
                chunk[i] = StreamByte(offset + i);
            // Failures are only counted and the offset moves on regardless, so the writer's loop
            // always ends.
            if (fifo.Write(chunk.data(), n) != 1)
                ++failedWrites;
            offset += n;
        }
    });

    std::minstd_rand rng(11);
    std::vector<BYTE> piece(4096);
    uint64_t offset = 0;
    uint64_t wrong = 0;
    int pieces = 0;
    while (offset < kTotal) {
        const int32_t n = static_cast<int32_t>(std::min<uint64_t>(1 + rng() % 4096, kTotal - offset));
        ASSERT_EQ(fifo.Read(piece.data(), n), n);
        for (int32_t i = 0; i < n; ++i)
            wrong += piece[i] != StreamByte(offset + i);
        offset += n;
        // A pause of at least 1 ms after every 64 pieces, about 131 KB on average, lets the writer
        // get ahead and run into a full FIFO.
        if (++pieces % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the slow reader
    }
    writer.join();
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(wrong, 0u);
}
