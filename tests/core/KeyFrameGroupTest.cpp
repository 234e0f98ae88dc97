#include "core/FrameWord.h"
#include "core/KeyFrameGroup.h"
#include "core/RtspVideoQueue.h"
#include "core/StreamQueue.h"
#include "core/ViewerStart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

DWORD Picture(int32_t length, bool key, DWORD codec = 1, DWORD resolution = 5)
{
    return MakeFrameWord(true, 1, DWORD(length), key, codec, resolution);
}

// Picture `id`: its id in the first four bytes.
std::vector<BYTE> Bytes(uint32_t id, int32_t length)
{
    std::vector<BYTE> v(static_cast<size_t>(length), static_cast<BYTE>(id));
    if (length >= 4)
        std::memcpy(v.data(), &id, 4);
    return v;
}

uint32_t Id(const std::vector<BYTE>& bytes)
{
    uint32_t id = 0;
    std::memcpy(&id, bytes.data(), 4);
    return id;
}

void Put(CKeyFrameGroup& group, uint32_t id, bool key, DWORD tick, int32_t length = 64)
{
    const std::vector<BYTE> bytes = Bytes(id, length);
    group.Put(bytes.data(), length, Picture(length, key), tick);
}

std::vector<uint32_t> Ids(const CKeyFrameGroup& group)
{
    std::vector<uint32_t> ids;
    for (const auto& p : group.Pictures())
        ids.push_back(Id(p->bytes));
    return ids;
}

std::shared_ptr<const TKeptPicture> Kept(DWORD tick)
{
    return std::make_shared<const TKeptPicture>(TKeptPicture{{0, 0, 0, 0}, Picture(4, false), tick});
}

} // namespace

// A camera with key frames 100 s apart at 25 pictures a second: a viewer joining at any moment of
// the interval finds the whole group since the key frame, however many pictures it holds.
TEST(KeyFrameGroup, HoldsAWholeLongIntervalFromItsKeyFrame)
{
    CKeyFrameGroup group;
    Put(group, 1, false, 0); // nothing decodes before the first key frame
    EXPECT_TRUE(group.Pictures().empty());
    for (uint32_t n = 0; n < 2500; ++n)
        Put(group, 100 + n, n == 0, n * 40);
    const std::vector<uint32_t> ids = Ids(group);
    ASSERT_EQ(ids.size(), 2500u);
    EXPECT_EQ(ids.front(), 100u);
    EXPECT_TRUE(IsVideoKeyFrame(group.Pictures().front()->word));
    EXPECT_EQ(ids.back(), 2599u);
    EXPECT_EQ(group.Pictures().back()->tick, 2499u * 40);
    EXPECT_EQ(group.Bytes(), 2500 * 64);

    Put(group, 9000, true, 100000);
    EXPECT_EQ(Ids(group), std::vector<uint32_t>{9000});
}

// The bound is in bytes: a group that would pass it is let go whole (a part of it decodes to
// nothing) until the next key frame; a picture of another codec or size ends the group too.
TEST(KeyFrameGroup, IsLetGoPastItsBoundOrAtAnotherFormatUntilTheNextKeyFrame)
{
    constexpr int32_t kBig = 1 << 20;
    CKeyFrameGroup group;
    const int32_t fit = int32_t(kKeyFrameGroupBytes / kBig);
    for (int32_t n = 0; n < fit; ++n)
        Put(group, uint32_t(n), n == 0, DWORD(n), kBig);
    EXPECT_EQ(group.Bytes(), kKeyFrameGroupBytes) << "a group up to the bound is kept";
    EXPECT_EQ(group.Pictures().size(), size_t(fit));
    Put(group, 500, false, 500, kBig);
    EXPECT_TRUE(group.Pictures().empty());
    EXPECT_EQ(group.Bytes(), 0);
    Put(group, 501, false, 501);
    EXPECT_TRUE(group.Pictures().empty()) << "nothing after the lost pictures decodes";
    Put(group, 502, true, 502);
    Put(group, 503, false, 503);
    EXPECT_EQ(Ids(group), (std::vector<uint32_t>{502, 503}));

    const std::vector<BYTE> other = Bytes(600, 64);
    group.Put(other.data(), 64, Picture(64, false, 2), 600);
    EXPECT_TRUE(group.Pictures().empty()) << "another codec";
    Put(group, 601, true, 601);
    group.Put(other.data(), 64, Picture(64, false, 1, 6), 602);
    EXPECT_TRUE(group.Pictures().empty()) << "another size";
}

// Viewers share the pictures; a cleared group (a new decoder session) holds none, and the memory
// goes back once no viewer's start holds it either.
TEST(KeyFrameGroup, ClearLetsThePicturesGoOnceTheViewersSentThem)
{
    CKeyFrameGroup group;
    for (uint32_t n = 0; n < 10; ++n)
        Put(group, n, n == 0, n * 40);
    const std::weak_ptr<const TKeptPicture> key = group.Pictures().front();
    CStreamQueue viewer;
    viewer.Start(group.Pictures());
    group.Clear();
    EXPECT_TRUE(group.Pictures().empty());
    EXPECT_EQ(group.Bytes(), 0);
    EXPECT_FALSE(key.expired()) << "the viewer has yet to send it";
    std::vector<BYTE> buffer;
    DWORD word = 0;
    while (viewer.GetFrame(buffer, &word) > 0) {
    }
    EXPECT_TRUE(key.expired());
}

// The times a joining viewer's start goes out with: the last second's pictures keep their own, the
// ones before follow each other 1 ms apart up to it, in the order they were taken.
TEST(ViewerStart, TimesKeepTheLastSecondAndDrawTheRestUpToIt)
{
    struct TCase
    {
        const char* name;
        std::vector<DWORD> taken;
        std::vector<DWORD> sent;
    };
    const DWORD w = 0xFFFFFF00u; // the tick wraps inside the group
    const std::vector<TCase> cases = {
        {"short group: its own times", {1000, 1040, 1080}, {1000, 1040, 1080}},
        {"longer: earlier pictures 1 ms apart before the last second",
         {0, 40, 80, 1500, 2000, 2400, 2500},
         {1497, 1498, 1499, 1500, 2000, 2400, 2500}},
        {"across the tick's wrap", {w, w + 400, w + 1500, w + 2000}, {w + 1498, w + 1499, w + 1500, w + 2000}},
        {"B-frames: order in time kept", {0, 120, 40, 80, 1200, 1280, 1240}, {1196, 1199, 1197, 1198, 1200, 1280, 1240}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TKeptPictures pictures;
        for (DWORD tick : c.taken)
            pictures.push_back(Kept(tick));
        EXPECT_EQ(DrawViewerStartTicks(pictures), c.sent);
    }
}

// A 100 s group at 25 a second: the viewer's first picture is the key frame, and the whole group
// spans under 4 s of the stream's time, ending at the newest picture's own.
TEST(ViewerStart, AHundredSecondGroupSpansSecondsEndingAtTheNewestPicture)
{
    TKeptPictures pictures;
    for (DWORD n = 0; n < 2500; ++n)
        pictures.push_back(Kept(50000 + n * 40));
    const std::vector<DWORD> ticks = DrawViewerStartTicks(pictures);
    EXPECT_EQ(ticks.back(), 50000u + 2499 * 40);
    EXPECT_LT(ticks.back() - ticks.front(), 4000u);
    for (size_t i = 1; i < ticks.size(); ++i)
        ASSERT_GT(int32_t(ticks[i] - ticks[i - 1]), 0) << i;
}

// A stream client's start comes before the frames fanned out to it, the header (when wanted)
// first; an RTSP ring counts it as queued. A reset drops what is left of it.
TEST(ViewerStart, QueuesHandOutTheStartBeforeTheirFramesAndDropItOnReset)
{
    CKeyFrameGroup group;
    for (uint32_t n = 0; n < 300; ++n) // more than a ring's slots
        Put(group, n, n == 0, n * 40);
    const std::vector<BYTE> live = Bytes(1000, 64);

    CStreamQueue stream;
    stream.SetHeaderWanted(1);
    stream.Start(group.Pictures());
    EXPECT_TRUE(stream.HasTakenPicture());
    const std::vector<BYTE> header = Bytes(77, 23);
    stream.PutHeader(header.data(), Picture(23, true), 23);
    ASSERT_EQ(stream.PutFrame(live.data(), Picture(64, false), 64, 12000), 1);
    std::vector<BYTE> buffer;
    DWORD word = 0;
    DWORD tick = 0;
    ASSERT_EQ(stream.GetFrame(buffer, &word, &tick), 23);
    EXPECT_EQ(Id(buffer), 77u);
    std::vector<uint32_t> ids;
    DWORD last = 0;
    while (stream.GetFrame(buffer, &word, &tick) > 0) {
        if (!ids.empty())
            EXPECT_GT(int32_t(tick - last), 0);
        ids.push_back(Id(buffer));
        last = tick;
    }
    ASSERT_EQ(ids.size(), 301u);
    for (uint32_t n = 0; n < 300; ++n)
        EXPECT_EQ(ids[n], n);
    EXPECT_EQ(ids.back(), 1000u);

    CRtspVideoQueue rtsp;
    rtsp.Start(group.Pictures());
    ASSERT_EQ(rtsp.PutFrame(live.data(), Picture(64, false), 64, 12000), 1);
    EXPECT_EQ(rtsp.GetFrameCount(), 301);
    BYTE small[64];
    ASSERT_EQ(rtsp.GetFrame(small, &word, sizeof small), 64);
    EXPECT_TRUE(IsVideoKeyFrame(word));
    rtsp.Reset();
    EXPECT_EQ(rtsp.GetFrameCount(), 0);
    EXPECT_EQ(rtsp.GetFrame(small, &word, sizeof small), 0);
}
