// A camera's timestamps on the station's clock.
#include "core/CameraClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kRtp = 90000;

// A camera at 15 pictures a second in groups of `group` with one B-frame between P-frames: its
// pictures in decoding order with their display numbers.
std::vector<int> DecodingOrder(int pictures, int group)
{
    std::vector<int> order;
    for (int start = 0; start < pictures; start += group) {
        order.push_back(start);
        for (int p = start + 2; p < start + group; p += 2) {
            order.push_back(p);
            order.push_back(p - 1);
        }
        if (group % 2 == 0)
            order.push_back(start + group - 1);
    }
    return order;
}

struct TStamped
{
    int display;
    DWORD tick;
};

// Feeds the pictures as they come: picture n of the camera's clock (running `clockRatio` times
// as fast as the station's) arrives at its decoding slot plus the network's jitter.
std::vector<TStamped> Feed(CCameraClock& clock, DWORD start, int pictures, int group, double clockRatio,
                           int jitterMs, uint32_t stampBase = 0)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(0, jitterMs);
    std::vector<TStamped> out;
    const std::vector<int> order = DecodingOrder(pictures, group);
    for (size_t slot = 0; slot < order.size(); ++slot) {
        const int n = order[slot];
        const uint32_t stamp = stampBase + uint32_t(int64_t(n) * kRtp / 15 * clockRatio);
        const DWORD arrival = start + DWORD(int64_t(slot) * 1000 / 15 + 70 + jitter(random));
        out.push_back({n, clock.ToTick(stamp, kRtp, arrival, n % group == 0)});
    }
    return out;
}

// The ticks in display order rise, and every picture is shown no earlier than one shown before
// it in the camera's order: B-frames stay where the camera put them.
void ExpectDisplayOrder(const std::vector<TStamped>& stamped)
{
    std::vector<TStamped> shown(stamped);
    std::sort(shown.begin(), shown.end(), [](const TStamped& a, const TStamped& b) { return a.display < b.display; });
    for (size_t i = 1; i < shown.size(); ++i)
        ASSERT_GT(int32_t(shown[i].tick - shown[i - 1].tick), 0) << "picture " << shown[i].display;
}

TEST(CameraClock, KeepsTheCamerasSpacingWithoutTheNetworksJitter)
{
    CCameraClock clock;
    const std::vector<TStamped> stamped = Feed(clock, 1000, 450, 15, 1.0, 40);
    ExpectDisplayOrder(stamped);
    std::vector<TStamped> shown(stamped);
    std::sort(shown.begin(), shown.end(), [](const TStamped& a, const TStamped& b) { return a.display < b.display; });
    for (size_t i = 1; i < shown.size(); ++i) {
        const int32_t step = int32_t(shown[i].tick - shown[i - 1].tick);
        EXPECT_NEAR(step, 67, 8) << "picture " << shown[i].display; // the jitter is 40 ms
    }
}

// Over ten minutes, a camera clock 3 % fast or slow still gives the station's time: the last
// picture is shown within a few frames of when it came, and the order holds at every key frame.
TEST(CameraClock, FollowsTheStationsClockWhenTheCamerasRunsFastOrSlow)
{
    for (const double ratio : {0.97, 1.03}) {
        for (const int group : {15, 75}) {
            SCOPED_TRACE(testing::Message() << "clock " << ratio << ", group " << group);
            CCameraClock clock;
            const int pictures = 15 * 600;
            const std::vector<TStamped> stamped = Feed(clock, 5000, pictures, group, ratio, 20);
            ExpectDisplayOrder(stamped);
            const TStamped& last = *std::max_element(stamped.begin(), stamped.end(), [](auto& a, auto& b) {
                return a.display < b.display;
            });
            const DWORD arrival = 5000 + DWORD(int64_t(pictures - 1) * 1000 / 15 + 70);
            EXPECT_NEAR(double(int32_t(last.tick - arrival)), 0.0, 300.0);
        }
    }
}

// Pictures that come late never stretch or move the camera's time: key frames that always come
// a second late (large ones on a slow link, or a camera busy when it makes them), and a station
// that stands still 3 s every 7 s and then takes the pictures held back all at once. Over two
// minutes at 25 a second, key frames every 5 s, each picture follows the one before by the
// camera's 40 ms and the last is shown within a picture of when it would have come on time.
TEST(CameraClock, PicturesThatComeLateNeitherStretchNorMoveTheCamerasTime)
{
    const auto lateKeys = [](int n) { return n % 125 == 0 && n > 0 ? 1000 : 0; };
    const auto stalls = [](int n) {
        const int at = n * 40 % 7000; // the station stands still from 4 s to 7 s of every 7
        return at >= 4000 ? 7000 - at : 0;
    };
    const std::vector<std::pair<const char*, std::function<int(int)>>> cases = {
        {"late key frames", lateKeys}, {"a station that stands still", stalls}};
    for (const auto& [name, late] : cases) {
        SCOPED_TRACE(name);
        CCameraClock clock;
        DWORD last = 0;
        for (int n = 0; n < 25 * 120; ++n) {
            const DWORD tick = clock.ToTick(uint32_t(n) * (kRtp / 25), kRtp, 1000 + DWORD(n * 40 + late(n)), n % 125 == 0);
            if (n > 0) {
                ASSERT_NEAR(double(int32_t(tick - last)), 40.0, 2.0) << "picture " << n;
            }
            last = tick;
        }
        EXPECT_NEAR(double(int32_t(last - (1000 + DWORD((25 * 120 - 1) * 40)))), 0.0, 40.0);
    }
}

// A network whose delay rises for good (another route, a link that slowed) is no slow camera
// clock: the pictures follow the new delay, and never run ahead of their arrival by much more
// than the rise moved them. At 25 a second, key frames every 5 s, the delay rising by 1 or 3 s
// after a minute and staying so for four more.
TEST(CameraClock, ALastingRiseOfTheNetworksDelayIsNoSlowClock)
{
    for (const int riseMs : {1000, 3000}) {
        SCOPED_TRACE(testing::Message() << "rise " << riseMs << " ms");
        CCameraClock clock;
        double worstLateMs = 0;
        int32_t lastLateMs = 0;
        for (int n = 0; n < 25 * 300; ++n) {
            const DWORD arrival = 1000 + DWORD(n * 40 + 70 + (n >= 25 * 60 ? riseMs : 0));
            const DWORD tick = clock.ToTick(uint32_t(n) * (kRtp / 25), kRtp, arrival, n % 125 == 0);
            lastLateMs = int32_t(tick - arrival);
            worstLateMs = std::max(worstLateMs, double(lastLateMs));
        }
        EXPECT_LT(worstLateMs, 500.0);
        EXPECT_NEAR(double(lastLateMs), 0.0, 100.0);
    }
}

// A camera with B-frames in a pyramid sends each P-frame three pictures before it is shown, ahead
// of the B-frames shown before it: that is its reordering, not a network that got faster, and
// draws no key frame earlier. Over two minutes at 15 a second, 112 groups of 16, every picture in
// display order follows the one before by the camera's 67 ms.
TEST(CameraClock, PFramesSentAheadOfTheirBFramesDrawNothingEarlier)
{
    const std::vector<int> group = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11, 15, 14, 13};
    CCameraClock clock;
    std::vector<TStamped> stamped;
    for (int slot = 0; slot < 16 * 112; ++slot) {
        const int n = slot / 16 * 16 + group[size_t(slot % 16)];
        const DWORD arrival = 1000 + DWORD(int64_t(slot) * 1000 / 15 + 70);
        stamped.push_back({n, clock.ToTick(uint32_t(int64_t(n) * kRtp / 15), kRtp, arrival, n % 16 == 0)});
    }
    std::sort(stamped.begin(), stamped.end(), [](const TStamped& a, const TStamped& b) { return a.display < b.display; });
    for (size_t i = 1; i < stamped.size(); ++i)
        ASSERT_NEAR(double(int32_t(stamped[i].tick - stamped[i - 1].tick)), 1000.0 / 15, 1.5) << "picture " << i;
}

// A camera whose clock starts again (a restart, a new stream) and one whose 32-bit stamps wrap
// both go on at the station's time.
TEST(CameraClock, JumpsAndWrapsGoOnAtTheStationsTime)
{
    CCameraClock clock;
    const std::vector<TStamped> wrapped = Feed(clock, 0xFFFFF000u, 300, 15, 1.0, 10, 0xFFF00000u);
    ExpectDisplayOrder(wrapped);
    const DWORD before = wrapped.back().tick;
    const DWORD arrival = before + 67;
    const DWORD after = clock.ToTick(0x40000000u, kRtp, arrival, true); // the camera's clock started again
    EXPECT_EQ(after, arrival);
    EXPECT_EQ(clock.ToTick(0x40000000u + kRtp / 15, kRtp, arrival + 67, false), arrival + 67);
}

// A camera without stamps whose pictures the network bunches (two in one read, at 15 a second):
// each is placed at its arrival, a bunched one half a picture after the one before it once the
// pace is known, never at the same time; a lone picture keeps its arrival. A backlog of 45
// pictures at once (a stall) is placed within a second or so, and the pictures after it at their
// arrivals again.
TEST(CameraClock, BunchedPicturesWithoutStampsNeverShareATime)
{
    CCameraClock clock;
    std::vector<DWORD> ticks;
    DWORD arrival = 5000;
    for (int pair = 0; pair < 60; ++pair, arrival += 133) {
        ticks.push_back(clock.ArrivalTick(arrival));
        ticks.push_back(clock.ArrivalTick(arrival));
    }
    for (size_t i = 1; i < ticks.size(); ++i)
        ASSERT_GT(int32_t(ticks[i] - ticks[i - 1]), 0) << "picture " << i;
    for (size_t i = 80; i < ticks.size(); i += 2) {
        EXPECT_EQ(ticks[i], 5000 + DWORD(i / 2 * 133));
        EXPECT_NEAR(double(ticks[i + 1] - ticks[i]), 33, 3);
    }
    for (int i = 0; i < 45; ++i)
        ticks.push_back(clock.ArrivalTick(arrival));
    EXPECT_LT(int32_t(ticks.back() - arrival), 1000);
    for (int i = 0; i < 30; ++i, arrival += 67)
        ticks.push_back(clock.ArrivalTick(arrival + 3000));
    EXPECT_EQ(ticks.back(), arrival - 67 + 3000);
}

} // namespace
