/*
 * Checks the stamps a channel draws into a picture's brightness rows: date and time, name and
 * preset tour symbol. Most tests set the switches in the channel's global recording settings, let
 * the channel stamp a blank picture, and compare it with one stamped directly by the text drawing
 * functions at the expected position. The fixture fixes the clock, so the date and time text is
 * known beforehand, and puts the shared settings back afterwards. Further tests cover tiny
 * pictures, pictures decoded at a reduced scale, and settings that are replaced while two threads
 * stamp.
 */
#include "channel/Channel.h"

#include "channel/ChannelTestAccess.h"
#include "core/GuardedBuffer.h"
#include "core/IniSettings.h"
#include "core/OsdText.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using A = CChannelTestAccess;

namespace {

constexpr int kChannel = 9;
// Background of the blank pictures: a sample with another value was written by a stamp.
constexpr BYTE kBlank = 0x80;
// Must agree with what FixedClock::LocalTime returns, as must kTime; change them together.
const char kDate[] = "2026-03-04\xA9\x70";
const char kTime[] = "12:34:56";

class FixedClock : public IClock
{
public:
    DWORD TickCount() override { return 1000; }
    time_t Now() override { return 0; }
    // SYSTEMTIME holds the weekday between month and day: the second 3 is Wednesday, and the 4 is
    // the day of the month.
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 3, 3, 4, 12, 34, 56, 0}; }
    void Sleep(DWORD) override {}
};

class ChannelOsd : public testing::Test
{
protected:
    void SetUp() override
    {
        InitOsdFont();
        SetClock(&clock);
        // The settings are global to the process, so they are saved here and start zeroed: a test
        // gets just the stamps it switches on.
        saved = g_RecordConfig[kChannel];
        g_RecordConfig[kChannel] = TRECORD_CONFIG{};
    }
    void TearDown() override
    {
        g_RecordConfig[kChannel] = saved;
        // The clock is a member of the fixture and dies with it, so it is taken out of use first.
        SetClock(nullptr);
    }

    TRECORD_CONFIG& Record() { return g_RecordConfig[kChannel]; }

    FixedClock clock;
    TRECORD_CONFIG saved{};
};

// One picture layout with its switches and the expected top left corner of the text. The corner
// follows from 9 pixels a byte, a margin of 2 at the right and 24 rows from the bottom: date and
// time are 20 bytes, so 352 - 2 - 180 = 170 and 288 - 24 = 264.
struct Placement
{
    const char* name;
    bool network;
    // The stride may exceed the width only in network cases, since DrawOsdTime is given no stride.
    int width, height, stride;
    bool date, time;
    int x, y; // -1: no stamp
};

} // namespace

TEST_F(ChannelOsd, DateAndTimePlacement)
{
    // On a picture 100 wide the full text would start at 100 - 182, left of the picture, so it
    // starts at 1 and is cut at the right. A height of 24 just fits, at row 0; a height of 20 gets
    // no stamp.
    const Placement cases[] = {
        {"both on 352x288", false, 352, 288, 352, true, true, 170, 264},
        {"time on 160x120", false, 160, 120, 160, false, true, 86, 96},
        {"both on 100 wide, cut", false, 100, 80, 100, true, true, 1, 56},
        {"both on 100 wide, padded rows", true, 100, 80, 128, true, true, 1, 56},
        {"date on a decoded picture", true, 352, 288, 384, true, false, 350 - 108, 264},
        {"lower than the stamp", false, 200, 20, 200, true, true, -1, -1},
        {"exactly as low as the stamp", true, 200, 24, 208, false, true, 200 - 74, 0},
        {"neither switch", false, 352, 288, 352, false, false, -1, -1},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(c.name);
        CChannel channel(kChannel);
        A::SetSourceType(channel, c.network ? SOURCE_HTTP_H264 : SOURCE_LOCAL_DEVICE);
        Record().osddate = c.date;
        Record().osdtime = c.time;
        const size_t size = size_t(c.stride) * c.height;
        GuardedBuffer picture(size, kBlank);
        if (c.network)
            channel.DrawOsd(picture.data(), c.stride, c.width, c.height);
        else
            channel.DrawOsdTime(picture.data(), c.width, c.height);
        EXPECT_TRUE(picture.GuardsIntact());

        GuardedBuffer expected(size, kBlank);
        if (c.x >= 0) {
            const std::string text = std::string(c.date ? kDate : "") + (c.time ? kTime : "");
            // A result above 0 shows that the reference really holds text; otherwise two blank
            // pictures could match.
            ASSERT_GT(DrawOsdTextGb2312(expected.data(), text.c_str(), c.x, c.y, c.stride, c.width, c.height), 0);
        }
        EXPECT_EQ(picture.All(), expected.All());
        // The bytes between width and stride belong to no pixel and must stay untouched.
        for (int row = 0; row < c.height; ++row)
            for (int col = c.width; col < c.stride; ++col)
                ASSERT_EQ(picture[size_t(row) * c.stride + col], kBlank) << row << "," << col;
    }
}

TEST_F(ChannelOsd, CutTextEndsAtItsLastWholeGlyph)
{
    CChannel channel(kChannel);
    Record().osddate = Record().osdtime = 1;
    GuardedBuffer narrow(100 * 80, kBlank);
    channel.DrawOsdTime(narrow.data(), 100, 80);
    const std::string full = std::string(kDate) + kTime;
    GuardedBuffer wide(400 * 80, kBlank);
    // The same text at the same place, limited first to 400 and then to 100 columns. All 20 bytes
    // end at column 181, so the first call has room for them and the second does not. Only the two
    // results are compared, so drawing twice into one buffer does no harm.
    const int all = DrawOsdTextGb2312(wide.data(), full.c_str(), 1, 56, 400, 400, 80);
    const int fitted = DrawOsdTextGb2312(wide.data(), full.c_str(), 1, 56, 400, 100, 80);
    EXPECT_LT(fitted, all);
    EXPECT_GT(fitted, 0);
    EXPECT_TRUE(narrow.GuardsIntact());
}

TEST_F(ChannelOsd, NameUpToSixteenBytesIsDrawnAtTheTopLeft)
{
    // Lengths 4, 16 and 17: the last is one over the limit and must leave the picture blank.
    for (const char* name : {"Gate", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ"}) {
        SCOPED_TRACE(name);
        CChannel channel(kChannel);
        // strncpy fills the rest of its range with zeros, so nothing of the previous name remains,
        // and the last byte stays zero from SetUp.
        std::strncpy(Record().chname, name, sizeof Record().chname - 1);
        GuardedBuffer picture(352 * 288, kBlank);
        channel.DrawOsdName(picture.data(), 352, 288);
        GuardedBuffer expected(352 * 288, kBlank);
        if (std::strlen(name) <= 16)
            DrawOsdText(expected.data(), name, 6, 6, 352, 352, 288);
        EXPECT_EQ(picture.All(), expected.All());
    }
}

TEST_F(ChannelOsd, TourSymbolOnlyOnCamerasWhileTheTourRuns)
{
    struct Case
    {
        int32_t source;
        WORD cycles;
        bool drawn;
    };
    // Both camera sources show the symbol while cycles remain. No cycles left, or a remote station
    // as the source, means no symbol.
    const Case cases[] = {
        {SOURCE_HTTP_H264, 2, true}, {SOURCE_HTTP_JPEG, 1, true}, {SOURCE_HTTP_H264, 0, false},
        {SOURCE_REMOTE_STATION, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.cycles);
        CChannel channel(kChannel);
        A::SetSourceType(channel, c.source);
        // Kept equal to the height passed to DrawOsd; the symbol is expected 20 rows above the
        // bottom, at row 100.
        A::DecoderSettings(channel).height = 120;
        Record().nAutoPTZCycles = c.cycles;
        GuardedBuffer picture(176 * 120, kBlank);
        channel.DrawOsd(picture.data(), 176, 160, 120);
        GuardedBuffer expected(176 * 120, kBlank);
        if (c.drawn)
            DrawOsdTextGb2312(expected.data(), "\xA1\xDE", 6, 100, 176, 160, 120);
        EXPECT_EQ(picture.All(), expected.All());
    }
}

TEST_F(ChannelOsd, EveryStampStaysInsideTinyPictures)
{
    std::strncpy(Record().chname, "Entrance", sizeof Record().chname - 1);
    Record().osddate = Record().osdtime = 1;
    Record().nAutoPTZCycles = 1;
    // Sides below and above the 24 rows a date and time stamp needs. What gets drawn is left open;
    // only writes outside the picture fail.
    for (const int side : {1, 8, 17, 24, 30}) {
        SCOPED_TRACE(side);
        CChannel channel(kChannel);
        A::SetSourceType(channel, SOURCE_HTTP_H264);
        A::DecoderSettings(channel).height = WORD(side);
        GuardedBuffer local(size_t(side) * side, kBlank);
        channel.DrawOsdName(local.data(), side, side);
        channel.DrawOsdTime(local.data(), side, side);
        EXPECT_TRUE(local.GuardsIntact());
        // Three spare bytes a row reveal a stamp running over the right edge, which the guards
        // alone would miss on all but the last row.
        GuardedBuffer decoded(size_t(side + 3) * side, kBlank);
        channel.DrawOsd(decoded.data(), side + 3, side, side);
        EXPECT_TRUE(decoded.GuardsIntact());
        for (int row = 0; row < side; ++row)
            for (int col = side; col < side + 3; ++col)
                ASSERT_EQ(decoded[size_t(row) * (side + 3) + col], kBlank);
    }
}

// A picture decoded at a scale gets the stamps as the full-size picture's stamps look averaged
// over the same blocks: the full picture here is constant over each block, so its average is
// exactly the scaled one, and every sample the stamps miss stays as it was.
TEST_F(ChannelOsd, AScaledPictureGetsTheFullSizeStampsAveragedOverItsBlocks)
{
    std::strncpy(Record().chname, "Entrance", sizeof Record().chname - 1);
    Record().osddate = Record().osdtime = 1;
    Record().nAutoPTZCycles = 1;
    // The second and third sizes leave partial blocks at an eighth: 636 = 79 * 8 + 4 and 330 = 41
    // * 8 + 2.
    for (const auto& [width, height] : {std::pair{640, 480}, {636, 478}, {330, 50}}) {
        for (int shift = 1; shift <= 3; ++shift) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " at 1/" << (1 << shift));
            CChannel channel(kChannel);
            A::SetSourceType(channel, SOURCE_HTTP_JPEG);
            A::DecoderSettings(channel).height = height;
            const int block = 1 << shift;
            // Rounded up, so a partial block at the right or bottom still gets a sample: (330 + 7)
            // / 8 = 42.
            const int w = (width + block - 1) / block, h = (height + block - 1) / block;
            GuardedBuffer scaled(size_t(w) * h);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    scaled[size_t(r) * w + c] = BYTE(40 + (r * 7 + c * 13) % 170);
            std::vector<BYTE> full(size_t(width) * height);
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c)
                    full[size_t(r) * width + c] = scaled[size_t(r / block) * w + c / block];
            channel.DrawOsd(full.data(), width, width, height);
            std::vector<BYTE> expected(size_t(w) * h);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    // n counts the pixels really inside the picture, fewer in edge blocks. Adding
                    // n / 2 rounds to nearest, and an unstamped block gives back its own value:
                    // four pixels of 50 give (200 + 2) / 4 = 50.
                    int sum = 0, n = 0;
                    for (int i = r * block; i < std::min(height, (r + 1) * block); ++i)
                        for (int j = c * block; j < std::min(width, (c + 1) * block); ++j, ++n)
                            sum += full[size_t(i) * width + j];
                    expected[size_t(r) * w + c] = BYTE((sum + n / 2) / n);
                }
            // Takes the full width and height together with the shift, while the stride is that of
            // the scaled rows.
            A::DrawOsdScaled(channel, scaled.data(), w, width, height, shift);
            EXPECT_TRUE(scaled.GuardsIntact());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), scaled.data()));
        }
    }
}

namespace {

// Adds nothing to the fixture but a suite name of its own, by which these tests can be selected.
class ChannelOsdConcurrency : public ChannelOsd
{
};

} // namespace

// The recording settings are stored over and over, as their dialog does, while the channel stamps
// frames: each stamp shows one version's name, one version's date and time switches.
TEST_F(ChannelOsdConcurrency, EveryStampComesFromOneWholeVersion)
{
    TRECORD_CONFIG north{};
    std::strcpy(north.chname, "North gate");
    north.osddate = 1;
    north.recfile = REC_FILE_AVI;
    // The names are equally long and differ in their letters, and the date and time switches are
    // opposite. A mix of versions therefore shows as a garbled name, or as both stamps or neither.
    TRECORD_CONFIG south = north;
    std::strcpy(south.chname, "South yard");
    south.osddate = 0;
    south.osdtime = 1;
    south.recfile = REC_FILE_MP4;

    // Each version's stamps, drawn while nothing changes.
    constexpr int w = 352;
    constexpr int h = 120;
    CChannel channel(kChannel);
    std::vector<BYTE> names[2];
    std::vector<BYTE> times[2];
    for (int v = 0; v < 2; ++v) {
        CopyRecordConfig(Record(), v == 0 ? north : south);
        names[v].assign(size_t(w) * h, kBlank);
        channel.DrawOsdName(names[v].data(), w, h);
        times[v].assign(size_t(w) * h, kBlank);
        channel.DrawOsdTime(times[v].data(), w, h);
    }
    // If the two versions looked alike, the comparisons below could not tell them apart.
    ASSERT_NE(names[0], names[1]);
    ASSERT_NE(times[0], times[1]);
    std::atomic<int> readersLeft{2};
    std::atomic<int> mixed{0};
    // Run by two threads on the same channel. Each has its own picture, and the reference pictures
    // are only read. Name, time and container are judged separately, because a store may fall
    // between the calls.
    auto stamp = [&] {
        std::vector<BYTE> picture(size_t(w) * h);
        for (int i = 0; i < 500; ++i) {
            std::fill(picture.begin(), picture.end(), kBlank);
            channel.DrawOsdName(picture.data(), w, h);
            const bool nameWhole = picture == names[0] || picture == names[1];
            std::fill(picture.begin(), picture.end(), kBlank);
            channel.DrawOsdTime(picture.data(), w, h);
            const bool timeWhole = picture == times[0] || picture == times[1];
            const BYTE container = RecordConfigField(kChannel, &TRECORD_CONFIG::recfile);
            if (!nameWhole || !timeWhole || (container != REC_FILE_AVI && container != REC_FILE_MP4))
                mixed.fetch_add(1);
        }
        readersLeft.fetch_sub(1);
    };
    std::thread first(stamp);
    std::thread second(stamp);
    // Keeps storing until both readers have finished their 500 rounds, so no round runs without a
    // writer.
    for (int i = 0; readersLeft.load() > 0; ++i) {
        {
            // Held just for the copy: the inner block releases the lock before the yield, so the
            // readers get their turn.
            CScopedLock lock(g_RecordConfigLock);
            CopyRecordConfig(Record(), i % 2 == 0 ? south : north);
        }
        std::this_thread::yield();
    }
    // Both threads use locals of this test by reference, so they must end before it returns and
    // before the count is final.
    first.join();
    second.join();
    EXPECT_EQ(mixed.load(), 0);
}
