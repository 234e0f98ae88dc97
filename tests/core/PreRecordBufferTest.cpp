#include "core/FrameWord.h"
#include "core/PictureLimits.h"
#include "core/PreRecordBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

enum Kind { Audio, Key, Delta };

DWORD Word(Kind kind, int32_t length)
{
    return MakeFrameWord(kind != Audio, 1, static_cast<DWORD>(length), kind != Delta, kind == Audio ? 9 : 1, 0);
}

// Frame `id`: its id in the first four bytes, then bytes derived from it.
std::vector<BYTE> Payload(uint32_t id, int32_t length)
{
    std::vector<BYTE> v(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i)
        v[i] = static_cast<BYTE>(id * 131 + i * 7 + (i >> 9));
    if (length >= 4)
        memcpy(v.data(), &id, 4);
    return v;
}

struct Drained
{
    uint32_t id;
    DWORD tick;
    Kind kind;
};

class PreRecordBufferTest : public testing::Test
{
protected:
    void Put(Kind kind, DWORD tick, int32_t length = 64)
    {
        std::vector<BYTE> data = Payload(nextId++, length);
        ASSERT_EQ(b->PutFrame(data.data(), Word(kind, length), length, tick), 1);
    }

    // Reads every frame, checking each one's bytes against what was stored.
    std::vector<Drained> Drain()
    {
        std::vector<Drained> out;
        std::vector<BYTE> buffer(300000);
        for (;;) {
            DWORD flags = 0;
            DWORD tick = 0;
            const int32_t length = b->GetFrame(buffer.data(), &flags, static_cast<int32_t>(buffer.size()), &tick);
            if (length == 0)
                break;
            uint32_t id = 0;
            memcpy(&id, buffer.data(), 4);
            std::vector<BYTE> want = Payload(id, length);
            EXPECT_EQ(0, memcmp(buffer.data(), want.data(), static_cast<size_t>(length))) << "frame " << id;
            EXPECT_EQ(GetFrameLength(flags), static_cast<DWORD>(length) & FRAME_WORD_MAX_LENGTH);
            out.push_back({id, tick, IsVideoKeyFrame(flags) ? Key : IsVideoFrame(flags) ? Delta : Audio});
        }
        EXPECT_EQ(b->HasData(), 0);
        return out;
    }

    std::vector<DWORD> DrainTicks()
    {
        std::vector<DWORD> ticks;
        for (const Drained& d : Drain())
            ticks.push_back(d.tick);
        return ticks;
    }

    std::vector<uint32_t> DrainIds()
    {
        std::vector<uint32_t> ids;
        for (const Drained& d : Drain())
            ids.push_back(d.id);
        return ids;
    }

    std::unique_ptr<CPreRecordBuffer> b = std::make_unique<CPreRecordBuffer>();
    uint32_t nextId = 0;
};

std::vector<uint32_t> Range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> v;
    for (uint32_t i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST_F(PreRecordBufferTest, KeepsFromTheOldestKeyFrameInsideTheWindow)
{
    struct Frame
    {
        Kind kind;
        DWORD tick;
    };
    const struct
    {
        const char* name;
        int seconds;
        std::vector<Frame> frames;
        std::vector<DWORD> kept;
    } cases[] = {
        {"window 0: from the newest key frame", 0,
         {{Key, 0}, {Delta, 100}, {Delta, 200}, {Key, 300}, {Delta, 400}}, {300, 400}},
        {"window 0: a lone key frame stays below 60 s", 0, {{Key, 0}, {Delta, 1000}, {Delta, 59999}}, {0, 1000, 59999}},
        {"window 0: and goes at 60 s", 0, {{Key, 0}, {Delta, 1000}, {Delta, 60000}}, {60000}},
        {"window 0: then at most one frame until a key frame", 0,
         {{Key, 0}, {Delta, 1000}, {Delta, 70000}, {Audio, 70050}, {Delta, 70100}}, {70100}},
        {"frames ahead of the first key frame go with the next store", 5, {{Audio, 0}, {Delta, 10}}, {10}},
        {"... also when the next store is the key frame", 5, {{Audio, 0}, {Delta, 10}, {Key, 20}, {Audio, 30}},
         {20, 30}},
        {"a key frame exactly at the window's edge stays", 20, {{Key, 0}, {Key, 10000}, {Delta, 20000}},
         {0, 10000, 20000}},
        {"the window is at most 20 s", 30, {{Key, 0}, {Key, 20000}, {Delta, 20001}}, {20000, 20001}},
        {"a negative window is 0", -3, {{Key, 0}, {Key, 100}, {Delta, 200}}, {100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b = std::make_unique<CPreRecordBuffer>();
        b->SetDuration(c.seconds);
        for (const Frame& f : c.frames)
            Put(f.kind, f.tick);
        EXPECT_EQ(DrainTicks(), c.kept);
    }
}

TEST_F(PreRecordBufferTest, FiveSecondWindowWithKeyFramesEveryTwoSecondsSpansThreeToFive)
{
    // The same run once from tick 0 and once across the 32-bit wrap of the tick.
    for (DWORD base : {0u, 0xFFFFFFFFu - 9000u}) {
        SCOPED_TRACE(base);
        for (DWORD newest = 6000; newest <= 16000; newest += 250) {
            b = std::make_unique<CPreRecordBuffer>();
            for (DWORD t = 0; t <= newest; t += 250) {
                b->SetDuration(5);
                Put(t % 2000 == 0 ? Key : (t % 500 == 0 ? Delta : Audio), base + t);
            }
            const std::vector<Drained> held = Drain();
            ASSERT_FALSE(held.empty());
            const DWORD oldest = held.front().tick - base;
            EXPECT_EQ(held.front().kind, Key) << newest;
            EXPECT_EQ(oldest, (newest - 5000 + 1999) / 2000 * 2000) << newest;
            EXPECT_GE(newest - oldest, 3000u);
            EXPECT_LE(newest - oldest, 5000u);
            EXPECT_EQ(held.back().tick, base + newest);
        }
    }
}

TEST_F(PreRecordBufferTest, GrowsAndKeepsTheOrder)
{
    b->SetDuration(20);
    // Seven frames fill 700000 of 768000 bytes; the eighth needs more than the 68000 left.
    for (int i = 0; i < 8; ++i)
        Put(Key, 1000, 100000);
    EXPECT_EQ(b->GetCapacity(), kPreRecordInitialCapacity + kPreRecordInitialCapacity / 2) << "by half again";
    EXPECT_EQ(DrainIds(), Range(0, 7));
}

TEST_F(PreRecordBufferTest, GrowsWhenTheHeldBytesWrap)
{
    b->SetDuration(20);
    for (int i = 0; i < 7; ++i)
        Put(Key, 1000, 100000);
    std::vector<BYTE> buffer(100000);
    for (int i = 0; i < 5; ++i) {
        DWORD flags;
        DWORD tick;
        ASSERT_EQ(b->GetFrame(buffer.data(), &flags, 100000, &tick), 100000);
    }
    Put(Key, 1000, 100000); // runs past the end of the area and on at its start
    Put(Key, 1000, 300000); // fills the gap up to 68000 bytes before the held frames
    Put(Key, 1000, 200000); // needs more than is free
    EXPECT_GE(b->GetCapacity(), kPreRecordInitialCapacity + kPreRecordGrowth);
    // A store right after a growth must not take the area for empty.
    Put(Key, 1000, 150000);
    EXPECT_EQ(DrainIds(), Range(5, 10));
}

TEST_F(PreRecordBufferTest, CapDropsTheOldestFramesAndStillBeginsAtAKeyFrame)
{
    constexpr int32_t kCap = 1000000;
    b = std::make_unique<CPreRecordBuffer>(kCap);
    b->SetDuration(20);
    for (int i = 0; i < 30; ++i) {
        Put(i % 5 == 0 ? Key : Delta, 1000, 100000);
        ASSERT_LE(b->GetCapacity(), kCap);
    }
    EXPECT_EQ(b->GetCapacity(), kCap);
    const std::vector<Drained> held = Drain();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front().kind, Key);
    EXPECT_EQ(held.back().id, 29u);
    for (size_t i = 1; i < held.size(); ++i)
        EXPECT_EQ(held[i].id, held[i - 1].id + 1);
}

TEST_F(PreRecordBufferTest, HoldsTheWindowOfTwentyFiveFramesPerSecondWithSound)
{
    // 25 pictures a second with a key frame every 2 s, G.711 in 20 ms packets: 75 frames a
    // second, so a 20 s window is 1500 frames and more.
    for (DWORD seconds : {20u, 40u, 60u}) {
        SCOPED_TRACE(seconds);
        b = std::make_unique<CPreRecordBuffer>();
        nextId = 0;
        const DWORD end = seconds * 1000;
        for (DWORD t = 0; t <= end; t += 20) {
            b->SetDuration(20);
            if (t % 40 == 0)
                Put(t % 2000 == 0 ? Key : Delta, t, 3000);
            Put(Audio, t, 160);
        }
        const std::vector<Drained> held = Drain();
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.front().kind, Key);
        EXPECT_GE(end - held.front().tick, 18000u);
        EXPECT_LE(end - held.front().tick, 20000u);
        EXPECT_EQ(held.back().tick, end);
        for (size_t i = 1; i < held.size(); ++i)
            ASSERT_EQ(held[i].id, held[i - 1].id + 1) << "a frame is missing inside the window";
    }
}

TEST_F(PreRecordBufferTest, FullSlotsDropTheOldestKeyFrameGroup)
{
    b->SetDuration(20);
    const int total = kPreRecordSlots + 500;
    for (int i = 0; i < total; ++i)
        Put(i % 10 == 0 ? Key : (i % 3 == 0 ? Audio : Delta), 1000, 8);
    const std::vector<Drained> held = Drain();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front().kind, Key);
    EXPECT_GE(held.size(), static_cast<size_t>(kPreRecordSlots - 11));
    EXPECT_EQ(held.back().id, static_cast<uint32_t>(total - 1));
    for (size_t i = 1; i < held.size(); ++i)
        ASSERT_EQ(held[i].id, held[i - 1].id + 1);
}

TEST_F(PreRecordBufferTest, SmallMaximumRemovesTheFrameAndHandsOutFlagsAndTick)
{
    Put(Key, 1234, 100);
    Put(Delta, 1300, 10);
    BYTE buffer[100] = {};
    DWORD flags = 0;
    DWORD tick = 0;
    EXPECT_EQ(b->GetFrame(buffer, &flags, 99, &tick), 0);
    EXPECT_EQ(flags, Word(Key, 100));
    EXPECT_EQ(tick, 1234u);
    EXPECT_EQ(b->HasData(), 1);
    EXPECT_EQ(b->GetFrame(buffer, &flags, 99, &tick), 10);
    EXPECT_EQ(tick, 1300u);
}

TEST_F(PreRecordBufferTest, ResetDiscardsTheFramesAndKeepsTheGrownArea)
{
    b->SetDuration(20);
    for (int i = 0; i < 8; ++i)
        Put(Key, 1000, 100000);
    const int32_t grown = b->GetCapacity();
    EXPECT_EQ(b->Reset(), 1);
    EXPECT_EQ(b->HasData(), 0);
    EXPECT_EQ(b->GetCapacity(), grown);
    EXPECT_TRUE(Drain().empty());
    Put(Key, 2000, 10);
    EXPECT_EQ(DrainIds(), std::vector<uint32_t>{8});
}

// A picture larger than the first area (a 4K camera's) makes it grow; only one the area could
// never hold is refused.
TEST_F(PreRecordBufferTest, TakesPicturesLargerThanItsFirstAreaAndRefusesWhatCannotBeStored)
{
    for (const int32_t length : {kPreRecordInitialCapacity + 1, 2 * kPreRecordInitialCapacity, kMaxPictureBytes}) {
        const std::vector<BYTE> picture = Payload(uint32_t(length), length);
        ASSERT_EQ(b->PutFrame(picture.data(), Word(Key, length), length, 0), 1) << length;
        std::vector<BYTE> out(static_cast<size_t>(length) + 1);
        DWORD flags = 0, tick = 0;
        ASSERT_EQ(b->GetFrame(out.data(), &flags, int32_t(out.size()), &tick), length);
        out.resize(size_t(length));
        EXPECT_EQ(out, picture);
    }
    CPreRecordBuffer bounded(1000000);
    std::vector<BYTE> data(1000000);
    EXPECT_EQ(bounded.PutFrame(data.data(), Word(Key, 0), 1000000, 0), 0);
    EXPECT_EQ(bounded.PutFrame(data.data(), Word(Key, 0), -1, 0), 0);
    EXPECT_EQ(bounded.HasData(), 0);
}
