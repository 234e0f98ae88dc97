// The times of live frames: taken-at ticks placed on the pipeline's running time, leaving at once.
#include "servers/rtsp/RtspLiveTimeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t kMs = 1'000'000;

struct TFrame
{
    DWORD tick;     // taken at
    DWORD nowTick;  // leaving at, on the station's clock
    uint64_t running;
};

// Pictures that arrive in bursts, late, across the tick's wrap and with a clock jump of the
// pipeline's own: each follows the one before by the time between their takes, and leaves at the
// running time it is handed over at (never earlier than the one before it).
TEST(LiveTimeline, PicturesKeepTheirTakenSpacingAndLeaveWhenHandedOver)
{
    struct Case
    {
        const char* name;
        std::vector<TFrame> frames;
        std::vector<uint64_t> pts;
        std::vector<uint64_t> dts;
    } cases[] = {
        {"even", {{1000, 1010, 500 * kMs}, {1040, 1050, 540 * kMs}, {1080, 1090, 580 * kMs}},
         {490 * kMs, 530 * kMs, 570 * kMs}, {500 * kMs, 540 * kMs, 580 * kMs}},
        {"a burst of three", {{1000, 1130, 500 * kMs}, {1040, 1130, 500 * kMs}, {1080, 1131, 501 * kMs}},
         {370 * kMs, 410 * kMs, 450 * kMs}, {500 * kMs, 500 * kMs, 501 * kMs}},
        {"taken before the running time began: the line moves later",
         {{1000, 1300, 100 * kMs}, {1100, 1310, 110 * kMs}},
         {0, 100 * kMs}, {100 * kMs, 110 * kMs}},
        {"across the wrap", {{0xFFFFFFF0u, 0xFFFFFFF5u, 900 * kMs}, {0x20, 0x25, 948 * kMs}},
         {895 * kMs, 943 * kMs}, {900 * kMs, 948 * kMs}},
        {"B-frames: taken later, sent first", {{1120, 1010, 500 * kMs}, {1040, 1050, 540 * kMs}, {1080, 1090, 580 * kMs}},
         {610 * kMs, 530 * kMs, 570 * kMs}, {500 * kMs, 540 * kMs, 580 * kMs}},
        {"a running time that steps back never moves a frame back",
         {{1000, 1010, 500 * kMs}, {1040, 1050, 400 * kMs}},
         {490 * kMs, 530 * kMs}, {500 * kMs, 500 * kMs}},
    };
    for (const Case& c : cases) {
        CLiveOrigin origin;
        CLiveTimeline line(origin);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const TFrame& f = c.frames[i];
            const TLIVE_STAMP s = line.Stamp(f.tick, f.nowTick, f.running);
            EXPECT_EQ(s.pts, c.pts[i]) << c.name << " " << i;
            EXPECT_EQ(s.dts, c.dts[i]) << c.name << " " << i;
        }
    }
}

// The picture and the sound of one player share the line, whichever comes first; sound frames
// follow each other without gap or overlap while their clumped ticks stay near, and jump to their
// tick beyond half a second (a gap the camera made).
TEST(LiveTimeline, SoundFollowsOnAndSharesThePicturesLine)
{
    CLiveOrigin origin;
    CLiveTimeline picture(origin);
    CLiveTimeline sound(origin);
    EXPECT_EQ(sound.StampFollowing(2000, 2005, 1000 * kMs, 46 * kMs).pts, 995 * kMs);
    // Three frames of one packet, all with its tick.
    EXPECT_EQ(sound.StampFollowing(2000, 2100, 1095 * kMs, 46 * kMs).pts, 1041 * kMs);
    EXPECT_EQ(sound.StampFollowing(2000, 2100, 1095 * kMs, 46 * kMs).pts, 1087 * kMs);
    // The picture taken with the first sound frame lies where it does.
    EXPECT_EQ(picture.Stamp(2000, 2200, 1195 * kMs).pts, 995 * kMs);
    // A second of silence from the camera.
    EXPECT_EQ(sound.StampFollowing(3500, 3510, 2505 * kMs, 46 * kMs).pts, 2495 * kMs);
    EXPECT_EQ(sound.StampFollowing(3500, 3560, 2555 * kMs, 46 * kMs).pts, 2541 * kMs);
    // A frame whose length is not known is placed by its tick.
    EXPECT_EQ(sound.StampFollowing(3600, 3610, 2605 * kMs, 0).pts, 2595 * kMs);
}

} // namespace
