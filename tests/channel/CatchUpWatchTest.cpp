// A transcoded recording's decoder against its camera: when a late channel skips.
#include "channel/CatchUpWatch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each case: the lateness of a picture (then the next look a span later, that much less late).
// Up to a second late is never looked at; beyond it, ten seconds of the camera's pictures must make
// the channel at least a second less late, or it falls behind; a look before ten seconds of
// pictures have passed says nothing yet.
TEST(CatchUpWatch, FallsBehindWhenTenSecondsOfPicturesLeaveItNoSecondLessLate)
{
    struct TCase
    {
        int32_t lateMs;
        int32_t spanMs;   // of the camera's time to the next look
        int32_t gainedMs; // lateness worked off over it
        bool behind;
    };
    constexpr int32_t kSpan = CCatchUpWatch::kSpanMs;
    constexpr int32_t kGain = CCatchUpWatch::kGainMs;
    const TCase cases[] = {
        {999, kSpan, -500, false},     {1000, kSpan, -500, false},    {1001, kSpan, -500, true},
        {3000, kSpan, kGain - 1, true}, {3000, kSpan, kGain, false},  {3000, kSpan, kGain + 1, false},
        {5000, kSpan - 1, -200, false}, {5000, kSpan, -200, true},    {5000, kSpan + 1, 0, true},
    };
    constexpr DWORD kTick = 0xFFFFFF00u; // the tick wraps on the way
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lateMs << " ms late, " << c.gainedMs << " ms gained over " << c.spanMs);
        CCatchUpWatch watch;
        EXPECT_FALSE(watch.FallsBehind(kTick + DWORD(c.lateMs), kTick));
        const DWORD later = kTick + DWORD(c.spanMs);
        EXPECT_EQ(watch.FallsBehind(later + DWORD(c.lateMs - c.gainedMs), later), c.behind);
    }
}

// A channel working off a two-minute stall's backlog, asked at each picture (25 a second) as the
// channel thread asks: a decoder faster than its camera that the machine takes away for a second
// or two now and then (the other channels working off the same stall) catches up without a skip;
// one that hardly gains, or is slower than its camera, falls behind.
TEST(CatchUpWatch, ABacklogWorkedOffThroughBusyMomentsIsNoFallingBehind)
{
    struct TCase
    {
        const char* name;
        double pace;      // pictures decoded per picture period while the channel runs
        int32_t pauseMs;  // the machine busy elsewhere this long...
        int32_t everyMs;  // ...every this much of the camera's time (0: never)
        bool behind;
    };
    const TCase cases[] = {
        {"1.3 times the camera", 1.3, 0, 0, false},
        {"1.3 times, a second away every 10 s", 1.3, 1000, 10000, false},
        {"2 times, 3 s away every 20 s", 2.0, 3000, 20000, false},
        {"1.05 times", 1.05, 0, 0, true},
        {"1.3 times, 3 s away every 10 s", 1.3, 3000, 10000, true},
        {"slower than the camera", 0.9, 0, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCatchUpWatch watch;
        constexpr DWORD kStart = 0xFFFF0000u;
        double now = 120000; // the backlog: two minutes
        bool behind = false;
        for (int n = 0; n < 25 * 600 && !behind && now - n * 40.0 > 0; ++n) {
            const double tick = n * 40.0;
            if (c.everyMs > 0 && n > 0 && n % (c.everyMs / 40) == 0)
                now += c.pauseMs;
            behind = watch.FallsBehind(kStart + DWORD(std::llround(now)), kStart + DWORD(std::llround(tick)));
            now += 40.0 / c.pace;
        }
        EXPECT_EQ(behind, c.behind);
    }
}

// Once the channel is no more than a second late, the next lateness is looked at afresh.
TEST(CatchUpWatch, CaughtUpStartsAfresh)
{
    constexpr DWORD kSpan = CCatchUpWatch::kSpanMs;
    CCatchUpWatch watch;
    EXPECT_FALSE(watch.FallsBehind(3000, 1000));
    EXPECT_FALSE(watch.FallsBehind(2500, 1500)) << "caught up";
    EXPECT_FALSE(watch.FallsBehind(5000, 2500)) << "late again: a first look";
    EXPECT_TRUE(watch.FallsBehind(5000 + kSpan, 2500 + kSpan));
}

} // namespace
