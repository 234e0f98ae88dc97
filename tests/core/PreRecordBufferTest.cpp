/*
 * Checks a buffer that holds the last seconds of video and sound so that a recording can begin
 * before its trigger, and from a key frame. Frames go in with a frame word, a length and a tick,
 * and come out oldest first. Put numbers each frame and derives its bytes from that number; Drain
 * rebuilds the bytes from the number it reads, so damaged, lost or reordered frames show up. The
 * tests limit the buffer in turn by time, by bytes and by slots. Where bytes or slots are the
 * subject, the ticks are equal or close together, so that age removes nothing.
 */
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
    // The fourth argument is true for sound as well as for key frames; only a Delta passes false.
    // Sound is told apart by the first argument.
    return MakeFrameWord(kind != Audio, 1, static_cast<DWORD>(length), kind != Delta, kind == Audio ? 9 : 1, 0);
}

// Frame `id`: its id in the first four bytes, then bytes derived from it.
std::vector<BYTE> Payload(uint32_t id, int32_t length)
{
    std::vector<BYTE> v(static_cast<size_t>(length));
    // i * 7 alone repeats every 256 bytes. The i >> 9 term raises the pattern by one every 512
    // bytes, so bytes 0 and 512 differ and a piece copied from the wrong place is noticed.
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
    // Asserts that the frame was stored, so a test that expects a refusal has to call PutFrame
    // itself. The length must be at least 4 if the frame is read by Drain, which takes the id from
    // the first four bytes.
    void Put(Kind kind, DWORD tick, int32_t length = 64)
    {
        std::vector<BYTE> data = Payload(nextId++, length);
        ASSERT_EQ(b->PutFrame(data.data(), Word(kind, length), length, tick), 1);
    }

    // Reads every frame, checking each one's bytes against what was stored.
    std::vector<Drained> Drain()
    {
        std::vector<Drained> out;
        // As long as the longest frame drained here, 300000 bytes. GetFrame also returns 0 for a
        // frame longer than the maximum, and the loop would take that for the end.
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
            // The expected length is masked because the word's length field has limited bits; the
            // full length is what GetFrame returns.
            EXPECT_EQ(GetFrameLength(flags), static_cast<DWORD>(length) & FRAME_WORD_MAX_LENGTH);
            out.push_back({id, tick, IsVideoKeyFrame(flags) ? Key : IsVideoFrame(flags) ? Delta : Audio});
        }
        // Tells a truly empty buffer from a 0 returned for a frame that was too long while others
        // still follow.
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

// Both ends are included: Range(5, 10) has six ids.
std::vector<uint32_t> Range(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> v;
    for (uint32_t i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST_F(PreRecordBufferTest, BeginsAtTheLastKeyFrameAtOrBeforeTheWindowsStart)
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
        // Ticks left after the last store. The window starts at the newest tick less the duration:
        // with 5 s and a newest tick of 9999 it starts at 4999, so the key frame at 0 is still
        // needed; at 10000 it starts at 5000 and the key frame there takes over. A duration of 30
        // counts as 20: 40001 gives a start of 20001, and the key frame at 20000 begins the
        // buffer.
        std::vector<DWORD> kept;
    } cases[] = {
        {"window 0: from the newest key frame", 0,
         {{Key, 0}, {Delta, 100}, {Delta, 200}, {Key, 300}, {Delta, 400}}, {300, 400}},
        {"a lone key frame stays up to 300 s past the window's start", 0,
         {{Key, 0}, {Delta, 1000}, {Delta, 299999}}, {0, 1000, 299999}},
        {"and goes at 300 s", 0, {{Key, 0}, {Delta, 1000}, {Delta, 300000}}, {300000}},
        {"then at most one frame until a key frame", 0,
         {{Key, 0}, {Delta, 1000}, {Delta, 310000}, {Audio, 310050}, {Delta, 310100}}, {310100}},
        {"a lone key frame's 300 s count from the window's start", 5, {{Key, 0}, {Delta, 304999}}, {0, 304999}},
        {"frames ahead of the first key frame go with the next store", 5, {{Audio, 0}, {Delta, 10}}, {10}},
        {"... also when the next store is the key frame", 5, {{Audio, 0}, {Delta, 10}, {Key, 20}, {Audio, 30}},
         {20, 30}},
        {"the key frame before the window's start stays while the next is inside", 20,
         {{Key, 0}, {Key, 10000}, {Delta, 20000}}, {0, 10000, 20000}},
        {"a key frame exactly at the window's start begins it", 20,
         {{Key, 0}, {Key, 10000}, {Key, 20000}, {Delta, 30000}}, {10000, 20000, 30000}},
        {"5 s window, key frames 5 s apart: 5 to 10 s", 5,
         {{Key, 0}, {Delta, 2500}, {Key, 5000}, {Delta, 7500}, {Delta, 9999}}, {0, 2500, 5000, 7500, 9999}},
        {"... and at 10 s from the second", 5,
         {{Key, 0}, {Delta, 2500}, {Key, 5000}, {Delta, 7500}, {Delta, 10000}}, {5000, 7500, 10000}},
        {"the window is at most 20 s", 30, {{Key, 0}, {Key, 20000}, {Key, 21000}, {Delta, 40001}},
         {20000, 21000, 40001}},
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

TEST_F(PreRecordBufferTest, HoldsTheWholeWindowAndAtMostAKeyFrameIntervalMore)
{
    // Every window against key-frame intervals shorter, equal and longer, at every moment of a
    // run, once from tick 0 and once across the 32-bit wrap of the tick.
    for (const int seconds : {1, 5, 20}) {
        for (const DWORD interval : {2000u, 5000u, 7000u}) {
            // From the second base, t = 9000 falls on 0xFFFFFFFF and t = 9250 on tick 249, so runs
            // longer than 9 s cross the wrap.
            for (const DWORD base : {0u, 0xFFFFFFFFu - 9000u}) {
                SCOPED_TRACE(testing::Message() << seconds << " s window, key frames " << interval << " ms apart, from "
                                                << base);
                const DWORD window = DWORD(seconds) * 1000;
                // Starts with the window just filled and goes on for two key-frame intervals, so
                // the change to a later first key frame is seen twice.
                for (DWORD newest = window; newest <= window + 2 * interval; newest += 250) {
                    b = std::make_unique<CPreRecordBuffer>();
                    for (DWORD t = 0; t <= newest; t += 250) {
                        // Set again before every store: repeating the same duration must not
                        // disturb the frames already held.
                        b->SetDuration(seconds);
                        Put(t % interval == 0 ? Key : (t % 500 == 0 ? Delta : Audio), base + t);
                    }
                    const std::vector<Drained> held = Drain();
                    ASSERT_FALSE(held.empty());
                    // Unsigned subtraction undoes the wrap, so this is the time since the start of
                    // the run from either base.
                    const DWORD oldest = held.front().tick - base;
                    EXPECT_EQ(held.front().kind, Key) << newest;
                    // The last key frame at or before the window's start. With a 5000 ms window, a
                    // 2000 ms interval and newest 7250, the start is 2250 and the key frame 2000,
                    // so 5250 ms are held.
                    EXPECT_EQ(oldest, (newest - window) / interval * interval) << newest;
                    EXPECT_GE(newest - oldest, window) << newest;
                    EXPECT_LT(newest - oldest, window + interval) << newest;
                    EXPECT_EQ(held.back().tick, base + newest);
                    EXPECT_EQ(b->GetDroppedFrames(), 0u);
                }
            }
        }
    }
}

TEST_F(PreRecordBufferTest, GrowsAndKeepsTheOrder)
{
    // All frames carry the same tick, so none leaves the window and only the space decides.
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
    // Reading five of the seven frames frees the front of the area while frames 5 and 6 stay near
    // its end, which makes the next stores wrap.
    for (int i = 0; i < 5; ++i) {
        DWORD flags;
        DWORD tick;
        ASSERT_EQ(b->GetFrame(buffer.data(), &flags, 100000, &tick), 100000);
    }
    Put(Key, 1000, 100000); // runs past the end of the area and on at its start
    Put(Key, 1000, 300000); // fills the gap up to 68000 bytes before the held frames
    Put(Key, 1000, 200000); // needs more than is free
    // 600000 bytes are held before the last store, and 200000 more exceed the first 768000, so the
    // area must have grown.
    EXPECT_GE(b->GetCapacity(), kPreRecordInitialCapacity + kPreRecordGrowth);
    // A store right after a growth must not take the area for empty.
    Put(Key, 1000, 150000);
    // Growing has to put the two parts of the wrapped bytes back in order, or the ids or the
    // contents would differ here.
    EXPECT_EQ(DrainIds(), Range(5, 10));
}

TEST_F(PreRecordBufferTest, CapDropsTheOldestFramesAndStillBeginsAtAKeyFrame)
{
    constexpr int32_t kCap = 1000000;
    b = std::make_unique<CPreRecordBuffer>(kCap);
    b->SetDuration(20);
    for (int i = 0; i < 30; ++i) {
        // Groups of five frames, 500000 bytes each. 3000000 bytes are offered to an area of at
        // most 1000000, so older groups have to go, and what stays must still start on a key
        // frame.
        Put(i % 5 == 0 ? Key : Delta, 1000, 100000);
        ASSERT_LE(b->GetCapacity(), kCap);
    }
    // Half again of 768000 would be 1152000, so the growth is cut to the cap.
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
            // Sound comes every 20 ms and a picture every 40 ms; at 40 s the frames from 20 s on
            // are 501 pictures and 1001 packets.
            Put(Audio, t, 160);
        }
        const std::vector<Drained> held = Drain();
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.front().kind, Key);
        EXPECT_GE(end - held.front().tick, 20000u);
        // The 20 s window plus less than one key-frame interval of 2 s.
        EXPECT_LT(end - held.front().tick, 22000u);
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
    // Read before Drain, so that the number covers the stores alone.
    const uint32_t dropped = b->GetDroppedFrames();
    const std::vector<Drained> held = Drain();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front().kind, Key);
    // A full buffer holds kPreRecordSlots - 1 frames, and dropping one group of ten leaves
    // kPreRecordSlots - 11.
    EXPECT_GE(held.size(), static_cast<size_t>(kPreRecordSlots - 11));
    EXPECT_EQ(held.back().id, static_cast<uint32_t>(total - 1));
    for (size_t i = 1; i < held.size(); ++i)
        ASSERT_EQ(held[i].id, held[i - 1].id + 1);
    // Each frame is either held or counted as dropped; none disappears unnoticed.
    EXPECT_EQ(dropped, uint32_t(total) - uint32_t(held.size()));
}

// A camera with a long key-frame interval (one key frame per clip) at 60 fps with sound fills
// every slot with one group: it is kept whole, the frames after it are refused and counted, and
// the next key frame begins the buffer anew. Never empty, always from a key frame.
TEST_F(PreRecordBufferTest, OneGroupFillingTheBufferIsKeptWholeUntilTheNextKeyFrame)
{
    struct Limit
    {
        const char* name;
        int32_t cap;
        int32_t length;
        // One slot stays free, and so does part of the area: a tenth frame of 100000 would bring
        // the bytes to exactly 1000000 and is not taken.
        size_t held; // frames of the group that fit
    };
    const Limit limits[] = {
        {"slots", kPreRecordMaxCapacity, 8, size_t(kPreRecordSlots - 1)},
        {"bytes", 1000000, 100000, 9},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        b = std::make_unique<CPreRecordBuffer>(limit.cap);
        nextId = 0;
        b->SetDuration(20);
        const int total = int(limit.held) + 500;
        DWORD tick = 0;
        Put(Key, tick, limit.length);
        for (int i = 1; i < total; ++i, tick += 9) {
            // Stored without Put, whose assertion would fail once the group has filled the buffer
            // and frames are refused.
            std::vector<BYTE> data = Payload(nextId++, limit.length);
            b->PutFrame(data.data(), Word(i % 2 == 0 ? Audio : Delta, limit.length), limit.length, tick);
        }
        EXPECT_EQ(b->GetDroppedFrames(), uint32_t(total) - uint32_t(limit.held));
        std::vector<uint32_t> ids = DrainIds();
        EXPECT_EQ(ids, Range(0, uint32_t(limit.held) - 1)) << "the group from its key frame, whole";

        // Filled again, the next key frame takes the place of the group.
        b = std::make_unique<CPreRecordBuffer>(limit.cap);
        nextId = 0;
        b->SetDuration(20);
        Put(Key, 0, limit.length);
        for (int i = 1; i < total; ++i) {
            std::vector<BYTE> data = Payload(nextId++, limit.length);
            b->PutFrame(data.data(), Word(Delta, limit.length), limit.length, DWORD(i));
        }
        Put(Key, DWORD(total), limit.length);
        Put(Delta, DWORD(total + 1), limit.length);
        // The ids before the key frame run from 0 to total - 1, so the key frame is number total.
        // Nothing of the old group may remain in front of it.
        EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{uint32_t(total), uint32_t(total + 1)}));
    }
}

TEST_F(PreRecordBufferTest, SmallMaximumRemovesTheFrameAndHandsOutFlagsAndTick)
{
    Put(Key, 1234, 100);
    Put(Delta, 1300, 10);
    BYTE buffer[100] = {};
    DWORD flags = 0;
    DWORD tick = 0;
    // The maximum is one byte short of the frame. The result is 0, as for an empty buffer, but the
    // word and the tick are filled in and the frame is gone.
    EXPECT_EQ(b->GetFrame(buffer, &flags, 99, &tick), 0);
    EXPECT_EQ(flags, Word(Key, 100));
    EXPECT_EQ(tick, 1234u);
    EXPECT_EQ(b->HasData(), 1);
    EXPECT_EQ(b->GetFrame(buffer, &flags, 99, &tick), 10);
    EXPECT_EQ(tick, 1300u);
}

TEST_F(PreRecordBufferTest, PeekingCopiesAFrameAndKeepsIt)
{
    b->SetDuration(20);
    Put(Key, 100, 100);
    Put(Delta, 200, 10);
    std::vector<BYTE> buffer(100);
    DWORD flags = 0;
    DWORD tick = 0;
    // Index 0 is the oldest frame. The result is the length, 0 for a frame above the maximum and
    // -1 for an index outside the held frames.
    EXPECT_EQ(b->PeekFrame(1, buffer.data(), &flags, 100, &tick), 10);
    EXPECT_EQ(tick, 200u);
    EXPECT_EQ(0, memcmp(buffer.data(), Payload(1, 10).data(), 10));
    EXPECT_EQ(b->PeekFrame(0, buffer.data(), &flags, 99, &tick), 0) << "longer than the maximum";
    EXPECT_EQ(flags, Word(Key, 100));
    EXPECT_EQ(b->PeekFrame(2, buffer.data(), &flags, 100, &tick), -1);
    EXPECT_EQ(b->PeekFrame(-1, buffer.data(), &flags, 100, &tick), -1);
    EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0, 1}));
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
    // The fixture's numbering goes on after Reset: the eight discarded frames were 0 to 7.
    EXPECT_EQ(DrainIds(), std::vector<uint32_t>{8});
}

// A picture larger than the first area (a 4K camera's) makes it grow; only one the area could
// never hold is refused.
TEST_F(PreRecordBufferTest, TakesPicturesLargerThanItsFirstAreaAndRefusesWhatCannotBeStored)
{
    // Each picture is read back before the next, longer one is stored, so the area grows for a
    // single frame and not for a sum.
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
    // A frame as large as the whole cap is refused, so the longest one that fits is shorter than
    // the cap. A negative length is refused too, and neither leaves anything behind.
    EXPECT_EQ(bounded.PutFrame(data.data(), Word(Key, 0), 1000000, 0), 0);
    EXPECT_EQ(bounded.PutFrame(data.data(), Word(Key, 0), -1, 0), 0);
    EXPECT_EQ(bounded.HasData(), 0);
}
