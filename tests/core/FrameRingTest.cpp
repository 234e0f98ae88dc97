// The write and read rules every frame ring shares, run over all four ring classes.
#include "core/FrameQueue.h"
#include "core/FrameWord.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"
#include "core/StreamQueue.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

template <typename Q>
struct RingTraits
{
    static int Put(Q& q, const BYTE* data, DWORD flags, int32_t length) { return q.PutFrame(data, flags, length); }
    // The picture rings grow to their camera's pictures once empty (their own tests have the
    // bounds); the sound ring keeps its size.
    static constexpr bool kGrows = !std::is_same_v<Q, CRtspAudioQueue>;
};

template <>
struct RingTraits<CFrameQueue>
{
    static int Put(CFrameQueue& q, const BYTE* data, DWORD flags, int32_t length)
    {
        return q.PutFrame(data, flags, length, length);
    }
    // The channel's queue grows to its camera's pictures once empty: FrameQueueTest has its bounds.
    static constexpr bool kGrows = true;
};

template <typename Q>
constexpr int32_t kCapacity = kStreamQueueCapacity;
template <>
constexpr int32_t kCapacity<CRtspAudioQueue> = kRtspAudioQueueCapacity;
template <typename Q>
constexpr int32_t kSlots = kStreamQueueSlots;
template <>
constexpr int32_t kSlots<CRtspAudioQueue> = kRtspAudioQueueSlots;

static_assert(kFrameQueueCapacity == kStreamQueueCapacity && kRtspVideoQueueCapacity == kStreamQueueCapacity);
static_assert(kFrameQueueSlots == kStreamQueueSlots && kRtspVideoQueueSlots == kStreamQueueSlots);

// Audio frames: every ring delivers them whatever its key-frame state.
DWORD AudioWord(int32_t length, DWORD tag = 0)
{
    return MakeFrameWord(false, 1, static_cast<DWORD>(length), true, tag & 0xF, 0);
}

std::vector<BYTE> Pattern(int32_t length, BYTE seed)
{
    std::vector<BYTE> v(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i)
        v[i] = static_cast<BYTE>(seed + i * 7);
    return v;
}

template <typename Q>
class FrameRing : public testing::Test
{
protected:
    FrameRing() : q(std::make_unique<Q>()), buffer(static_cast<size_t>(kCapacity<Q>)) {}

    int Put(int32_t length, BYTE seed = 1)
    {
        std::vector<BYTE> data = Pattern(length, seed);
        return RingTraits<Q>::Put(*q, data.data(), AudioWord(length), length);
    }

    // Reads one frame and checks it is the frame Put(length, seed) stored.
    void ExpectNext(int32_t length, BYTE seed)
    {
        DWORD flags = 0;
        ASSERT_EQ(q->GetFrame(buffer.data(), &flags, kCapacity<Q>), length);
        EXPECT_EQ(flags, AudioWord(length));
        std::vector<BYTE> want = Pattern(length, seed);
        EXPECT_EQ(0, memcmp(buffer.data(), want.data(), static_cast<size_t>(length)));
    }

    std::unique_ptr<Q> q;
    std::vector<BYTE> buffer;
};

using RingTypes = testing::Types<CFrameQueue, CStreamQueue, CRtspVideoQueue, CRtspAudioQueue>;
TYPED_TEST_SUITE(FrameRing, RingTypes);

} // namespace

TYPED_TEST(FrameRing, EmptyRingReadsNothingAndChangesNothing)
{
    DWORD flags = 0xDEADBEEF;
    EXPECT_EQ(this->q->GetFrame(this->buffer.data(), &flags, kCapacity<TypeParam>), 0);
    EXPECT_EQ(flags, 0xDEADBEEFu);
    ASSERT_EQ(this->Put(10, 3), 1);
    this->ExpectNext(10, 3);
    EXPECT_EQ(this->q->GetFrame(this->buffer.data(), &flags, kCapacity<TypeParam>), 0);
}

TYPED_TEST(FrameRing, HoldsOneFrameFewerThanItHasSlots)
{
    const int32_t slots = kSlots<TypeParam>;
    for (int32_t i = 0; i < slots - 1; ++i)
        ASSERT_EQ(this->Put(16, static_cast<BYTE>(i)), 1) << i;
    EXPECT_EQ(this->Put(16), 0) << "the last free slot is never filled";
    this->ExpectNext(16, 0);
    EXPECT_EQ(this->Put(16, 99), 1) << "a read frees a slot";
    for (int32_t i = 1; i < slots - 1; ++i)
        this->ExpectNext(16, static_cast<BYTE>(i));
    this->ExpectNext(16, 99);
}

TYPED_TEST(FrameRing, FrameOfExactlyTheFreeBytesIsRefused)
{
    if (RingTraits<TypeParam>::kGrows)
        GTEST_SKIP() << "an empty queue grows to the frame";
    const int32_t capacity = kCapacity<TypeParam>;
    EXPECT_EQ(this->Put(capacity), 0) << "an empty ring has capacity free bytes";
    ASSERT_EQ(this->Put(1000, 5), 1);
    EXPECT_EQ(this->Put(capacity - 1000), 0);
    ASSERT_EQ(this->Put(capacity - 1001, 6), 1);
    EXPECT_EQ(this->Put(1), 0) << "one byte is left free";
    this->ExpectNext(1000, 5);
    this->ExpectNext(capacity - 1001, 6);
}

TYPED_TEST(FrameRing, AfterDrainingTheLastFrameReadStaysReserved)
{
    if (RingTraits<TypeParam>::kGrows)
        GTEST_SKIP() << "an empty queue grows to the frame";
    const int32_t capacity = kCapacity<TypeParam>;
    ASSERT_EQ(this->Put(1000, 1), 1);
    this->ExpectNext(1000, 1);
    EXPECT_EQ(this->Put(capacity - 1000), 0);
    ASSERT_EQ(this->Put(capacity - 1001, 2), 1);
    this->ExpectNext(capacity - 1001, 2);
}

TYPED_TEST(FrameRing, FrameThatMissesTheEndRestartsAtZeroOnlyBelowTheReadPosition)
{
    if (RingTraits<TypeParam>::kGrows)
        GTEST_SKIP() << "a queue grows for a frame of a third of its area";
    const int32_t capacity = kCapacity<TypeParam>;
    // A at 0 (100 bytes), B at 100, a filler up to 50 bytes before the end; reading A and B leaves
    // the read position at 100 with 150 bytes free: 50 at the end, 100 at the start.
    struct
    {
        int32_t length;
        int stored;
    } cases[] = {{50, 1}, {99, 1}, {100, 0}, {149, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        this->q = std::make_unique<TypeParam>();
        ASSERT_EQ(this->Put(100, 1), 1);
        ASSERT_EQ(this->Put(300, 2), 1);
        ASSERT_EQ(this->Put(capacity - 450, 3), 1);
        this->ExpectNext(100, 1);
        this->ExpectNext(300, 2);
        EXPECT_EQ(this->Put(c.length, 4), c.stored);
        if (c.length == 99) {
            // Stored at 0, one byte short of the read position: nothing else fits.
            EXPECT_EQ(this->Put(1), 0);
        }
        this->ExpectNext(capacity - 450, 3);
        if (c.stored)
            this->ExpectNext(c.length, 4);
    }
}

TYPED_TEST(FrameRing, SmallReaderBufferDropsTheFrameAndHandsOutItsFlags)
{
    ASSERT_EQ(this->Put(100, 1), 1);
    ASSERT_EQ(this->Put(20, 2), 1);
    DWORD flags = 0;
    EXPECT_EQ(this->q->GetFrame(this->buffer.data(), &flags, 99), 0);
    EXPECT_EQ(flags, AudioWord(100));
    this->ExpectNext(20, 2);
}

TYPED_TEST(FrameRing, RefusesLengthsOutsideTheArea)
{
    if (RingTraits<TypeParam>::kGrows)
        GTEST_SKIP() << "an empty queue grows to the frame";
    BYTE byte = 0;
    EXPECT_EQ(RingTraits<TypeParam>::Put(*this->q, &byte, AudioWord(0), -1), 0);
    EXPECT_EQ(this->Put(kCapacity<TypeParam> + 1), 0);
    ASSERT_EQ(this->Put(5, 7), 1);
    this->ExpectNext(5, 7);
}

TYPED_TEST(FrameRing, ResetEmptiesTheRing)
{
    ASSERT_EQ(this->Put(100, 1), 1);
    ASSERT_EQ(this->Put(100, 2), 1);
    EXPECT_EQ(this->q->Reset(), 1);
    DWORD flags = 0;
    EXPECT_EQ(this->q->GetFrame(this->buffer.data(), &flags, kCapacity<TypeParam>), 0);
    ASSERT_EQ(this->Put(kCapacity<TypeParam> - 1, 3), 1) << "the whole area is free again";
    this->ExpectNext(kCapacity<TypeParam> - 1, 3);
}

// ---- the counts and flags some of the classes add ----

TEST(RtspQueues, GetFrameCountFollowsTheIndices)
{
    CRtspVideoQueue video;
    CRtspAudioQueue audio;
    BYTE data[8] = {};
    for (int i = 0; i < 3; ++i) {
        video.PutFrame(data, AudioWord(8), 8);
        audio.PutFrame(data, AudioWord(8), 8);
    }
    EXPECT_EQ(video.GetFrameCount(), 3);
    EXPECT_EQ(audio.GetFrameCount(), 3);
    // Across the wrap of the indices.
    for (int i = 0; i < 40; ++i) {
        DWORD flags;
        audio.GetFrame(data, &flags, 8);
        audio.PutFrame(data, AudioWord(8), 8);
    }
    EXPECT_EQ(audio.GetFrameCount(), 3);
}

template <typename Q>
class WriterKeyFlag : public testing::Test
{
};
using KeyFlagTypes = testing::Types<CStreamQueue, CRtspVideoQueue>;
TYPED_TEST_SUITE(WriterKeyFlag, KeyFlagTypes);

TYPED_TEST(WriterKeyFlag, StartsSetAndComesBackWithReset)
{
    TypeParam q;
    EXPECT_EQ(q.IsWaitingKeyFrame(), 1);
    q.SetWaitingKeyFrame(0);
    EXPECT_EQ(q.IsWaitingKeyFrame(), 0);
    // The flag is the writer's: the ring itself stores a non-key video frame while it is set.
    q.SetWaitingKeyFrame(1);
    BYTE data[4] = {1, 2, 3, 4};
    const DWORD nonKey = MakeFrameWord(true, 1, 4, false, 1, 5);
    ASSERT_EQ(q.PutFrame(data, nonKey, 4), 1);
    DWORD flags = 0;
    EXPECT_EQ(q.GetFrame(data, &flags, 4), 4);
    EXPECT_EQ(flags, nonKey);
    q.SetWaitingKeyFrame(0);
    q.Reset();
    EXPECT_EQ(q.IsWaitingKeyFrame(), 1);
}

// ---- one writer thread, one reader thread ----

namespace {

constexpr int kStressFrames = 1000000;

// Frame n: its sequence number, a checksum of the rest, then bytes taken from a random pool at a
// place that depends on n. Mostly short frames, now and then a long one.
constexpr int32_t kStressHead = 12;

int32_t StressLength(std::minstd_rand& rng, int32_t capacity)
{
    if (rng() % 1024 == 0)
        return kStressHead + static_cast<int32_t>(rng() % static_cast<unsigned>(capacity / 8));
    return kStressHead + static_cast<int32_t>(rng() % 200);
}

uint64_t Checksum(const BYTE* data, int32_t length)
{
    uint64_t sum = 0x9E3779B97F4A7C15ull;
    int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, 8);
        sum = (sum ^ word) * 0x100000001B3ull;
    }
    for (; i < length; ++i)
        sum = (sum ^ data[i]) * 0x100000001B3ull;
    return sum;
}

template <typename Q>
struct StressWriter
{
    // Stores the frame, retrying until the ring takes it.
    static void Store(Q& q, const BYTE* data, DWORD flags, int32_t length)
    {
        while (RingTraits<Q>::Put(q, data, flags, length) == 0)
            std::this_thread::yield();
    }
};

template <>
struct StressWriter<CFrameQueue>
{
    // Every other frame arrives in two pieces, as a station stream split across reads does.
    static void Store(CFrameQueue& q, const BYTE* data, DWORD flags, int32_t length)
    {
        const bool split = (data[0] & 1) != 0;
        while (q.PutFrame(data, flags, split ? 4 : length, length) == 0)
            std::this_thread::yield();
        if (split) {
            EXPECT_EQ(q.AppendFrame(data + 4, length - 4), 1);
        }
    }
};

template <typename Q>
class FrameRingConcurrency : public testing::Test
{
};
TYPED_TEST_SUITE(FrameRingConcurrency, RingTypes);

} // namespace

TYPED_TEST(FrameRingConcurrency, MillionFramesArriveIntactAndInOrder)
{
    auto q = std::make_unique<TypeParam>();
    const int32_t capacity = kCapacity<TypeParam>;
    constexpr size_t kPool = 1 << 16;
    std::vector<BYTE> pool(kPool + static_cast<size_t>(capacity));
    std::minstd_rand poolRng(99);
    for (BYTE& b : pool)
        b = static_cast<BYTE>(poolRng());

    std::thread writer([&] {
        std::minstd_rand rng(12345);
        std::vector<BYTE> frame(static_cast<size_t>(capacity));
        for (uint32_t n = 0; n < static_cast<uint32_t>(kStressFrames); ++n) {
            const int32_t length = StressLength(rng, capacity);
            memcpy(frame.data() + kStressHead, pool.data() + rng() % kPool, length - kStressHead);
            const uint64_t sum = Checksum(frame.data() + kStressHead, length - kStressHead);
            memcpy(frame.data(), &n, 4);
            memcpy(frame.data() + 4, &sum, 8);
            StressWriter<TypeParam>::Store(*q, frame.data(), AudioWord(length, n), length);
        }
    });

    std::vector<BYTE> buffer(static_cast<size_t>(capacity));
    int badFrames = 0;
    uint32_t expected = 0;
    while (expected < static_cast<uint32_t>(kStressFrames)) {
        DWORD flags = 0;
        const int32_t length = q->GetFrame(buffer.data(), &flags, capacity);
        if (length == 0) {
            std::this_thread::yield();
            continue;
        }
        uint32_t sequence = 0;
        uint64_t sum = 0;
        memcpy(&sequence, buffer.data(), 4);
        memcpy(&sum, buffer.data() + 4, 8);
        const bool ok = sequence == expected && flags == AudioWord(length, sequence) &&
                        sum == Checksum(buffer.data() + kStressHead, length - kStressHead);
        if (!ok && ++badFrames < 5)
            ADD_FAILURE() << "frame " << expected << " arrived as " << sequence << ", " << length << " bytes";
        expected = sequence + 1;
    }
    writer.join();
    EXPECT_EQ(badFrames, 0);
}

namespace {

template <typename Q>
class LockFreeRingConcurrency : public testing::Test
{
};
using LockFreeRingTypes = testing::Types<CStreamQueue, CRtspVideoQueue, CRtspAudioQueue>;
TYPED_TEST_SUITE(LockFreeRingConcurrency, LockFreeRingTypes);

} // namespace

// A client leaving or a stream restarting resets the ring from the writer's side while the reader
// may be copying a frame out: the ring must come back empty and usable, and no frame torn.
TYPED_TEST(LockFreeRingConcurrency, ResetWhileTheReaderTakesNeverWedgesNorTears)
{
    constexpr int kResets = 100000;
    auto q = std::make_unique<TypeParam>();
    std::atomic<bool> done{false};
    std::atomic<int> tornFrames{0};

    std::thread reader([&] {
        std::vector<BYTE> buffer(4096);
        while (!done.load(std::memory_order_relaxed)) {
            DWORD flags = 0;
            const int32_t length = q->GetFrame(buffer.data(), &flags, static_cast<int32_t>(buffer.size()));
            if (length == 0)
                continue;
            uint64_t sum = 0;
            memcpy(&sum, buffer.data(), 8);
            if (flags != AudioWord(length) || sum != Checksum(buffer.data() + 8, length - 8))
                ++tornFrames;
        }
    });

    std::minstd_rand rng(7);
    std::vector<BYTE> frame(4096);
    int wedged = 0;
    for (int n = 0; n < kResets && wedged == 0; ++n) {
        q->Reset();
        for (int k = 0; k < 3; ++k) {
            const int32_t length = 8 + static_cast<int32_t>(rng() % 2000);
            for (int32_t i = 8; i < length; ++i)
                frame[i] = static_cast<BYTE>(rng());
            const uint64_t sum = Checksum(frame.data() + 8, length - 8);
            memcpy(frame.data(), &sum, 8);
            // Just after a reset the ring is empty: its first frame is always taken.
            if (q->PutFrame(frame.data(), AudioWord(length), length) == 0 && k == 0)
                ++wedged;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(wedged, 0);
    EXPECT_EQ(tornFrames.load(), 0);
}

namespace {

template <typename Q>
class GrowingRing : public testing::Test
{
};
using GrowingRingTypes = testing::Types<CStreamQueue, CRtspVideoQueue>;
TYPED_TEST_SUITE(GrowingRing, GrowingRingTypes);

} // namespace

// A client's ring takes the pictures of a 4K camera and the largest there are, each whole, also
// behind frames it holds (they stay, in their order); none larger than the largest picture.
TYPED_TEST(GrowingRing, TakesPicturesUpToTheLargestBehindWhatItHolds)
{
    TypeParam q;
    std::vector<BYTE> out;
    DWORD flags = 0;
    const auto take = [&](const std::vector<BYTE>& wanted) {
        ASSERT_EQ(q.GetFrame(out, &flags), int32_t(wanted.size()));
        EXPECT_EQ(flags, AudioWord(int32_t(wanted.size())));
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), out.begin()));
    };
    std::vector<std::vector<BYTE>> queued;
    for (const int32_t length : {1000, 1 << 20, 300000, kMaxPictureBytes, 70, kMaxPictureBytes - 1}) {
        SCOPED_TRACE(length);
        queued.push_back(Pattern(length, BYTE(length)));
        ASSERT_EQ(q.PutFrame(queued.back().data(), AudioWord(length), length), 1);
        if (queued.size() % 2 == 0) { // one taken for every two stored: the ring is never empty
            take(queued.front());
            queued.erase(queued.begin());
        }
    }
    for (const std::vector<BYTE>& wanted : queued)
        take(wanted);
    const std::vector<BYTE> beyond(size_t(kMaxPictureBytes) + 1);
    EXPECT_EQ(q.PutFrame(beyond.data(), AudioWord(0), int32_t(beyond.size())), 0);
}

// The ring grows while its reader takes frames from another thread: no frame is torn.
TYPED_TEST(GrowingRing, GrowingWhileTheReaderTakesNeverTears)
{
    auto q = std::make_unique<TypeParam>();
    std::atomic<bool> done{false};
    std::atomic<int> tornFrames{0};
    std::atomic<int> taken{0};
    std::thread reader([&] {
        std::vector<BYTE> buffer;
        while (!done.load(std::memory_order_relaxed)) {
            DWORD flags = 0;
            const int32_t length = q->GetFrame(buffer, &flags);
            if (length == 0)
                continue;
            uint64_t sum = 0;
            memcpy(&sum, buffer.data(), 8);
            if (flags != AudioWord(length) || sum != Checksum(buffer.data() + 8, length - 8))
                ++tornFrames;
            ++taken;
        }
    });
    std::minstd_rand rng(9);
    std::vector<BYTE> frame(3 << 20);
    int stored = 0;
    for (int n = 0; n < 400; ++n) {
        // Mostly small frames, now and then a larger picture than the ring has held.
        const int32_t length = n % 40 == 39 ? int32_t(256000 + (n / 40) * 250000) : 8 + int32_t(rng() % 4000);
        for (int32_t i = 8; i < length; i += 97)
            frame[size_t(i)] = BYTE(rng());
        const uint64_t sum = Checksum(frame.data() + 8, length - 8);
        memcpy(frame.data(), &sum, 8);
        while (q->PutFrame(frame.data(), AudioWord(length), length) == 0)
            std::this_thread::yield(); // the reader empties the ring
        ++stored;
    }
    while (taken.load() < stored)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(tornFrames.load(), 0);
}

// A camera's burst of 4 MB pictures grows a client's ring and its reader's buffer; once they have
// stopped for a minute both are back to their usual size, while pictures of the usual size go on.
// Large pictures that keep coming (one every 20 s) keep the room they need.
TYPED_TEST(GrowingRing, ShrinksBackWithinAMinuteAfterTheLargePicturesStop)
{
    CManualClock clock;
    TypeParam q;
    std::vector<BYTE> out;
    DWORD flags = 0;
    const auto pass = [&](int32_t length) {
        const std::vector<BYTE> frame = Pattern(length, BYTE(length));
        ASSERT_EQ(q.PutFrame(frame.data(), AudioWord(length), length), 1);
        ASSERT_EQ(q.GetFrame(out, &flags), length);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
    };
    for (int i = 0; i < 3; ++i)
        pass(kMaxPictureBytes);
    EXPECT_GT(q.GetCapacity(), 3 * kMaxPictureBytes);
    EXPECT_GE(out.capacity(), size_t(kMaxPictureBytes));
    for (int second = 1; second <= 60; ++second) {
        clock.Advance(1000);
        pass(20000);
        if (second == 29) {
            EXPECT_GT(q.GetCapacity(), 3 * kMaxPictureBytes) << "shrunk at once";
        }
    }
    EXPECT_EQ(q.GetCapacity(), kCapacity<TypeParam>);
    EXPECT_LE(out.capacity(), size_t(256 * 1024));
    // The large pictures again, now and then: the room stays.
    for (int i = 0; i < 10; ++i) {
        pass(kMaxPictureBytes);
        const int32_t grown = q.GetCapacity();
        for (int second = 1; second <= 20; ++second) {
            clock.Advance(1000);
            pass(20000);
        }
        if (i > 0) {
            EXPECT_EQ(q.GetCapacity(), grown);
        }
    }
}
