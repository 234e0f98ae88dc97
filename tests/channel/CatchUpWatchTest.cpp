// A transcoded recording's decoder against its camera: when a late channel skips.
#include "channel/CatchUpWatch.h"

#include <gtest/gtest.h>

namespace {

// Each case: the lateness of a picture (then the next look a span later, that much less late).
// Up to a second late is never looked at; beyond it, a second of the camera's pictures must make
// the channel at least a tenth of a second less late, or it falls behind; a look before a second
// of pictures has passed says nothing yet.
TEST(CatchUpWatch, FallsBehindWhenASecondOfPicturesLeavesItNoTenthLessLate)
{
    struct TCase
    {
        int32_t lateMs;
        int32_t spanMs;   // of the camera's time to the next look
        int32_t gainedMs; // lateness worked off over it
        bool behind;
    };
    const TCase cases[] = {
        {999, 1000, -500, false}, {1000, 1000, -500, false}, {1001, 1000, -500, true},
        {2000, 1000, 99, true},   {2000, 1000, 100, false},  {2000, 1000, 101, false},
        {5000, 999, -200, false}, {5000, 1000, -200, true},  {5000, 1001, 0, true},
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

// Once the channel is no more than a second late, the next lateness is looked at afresh.
TEST(CatchUpWatch, CaughtUpStartsAfresh)
{
    CCatchUpWatch watch;
    EXPECT_FALSE(watch.FallsBehind(3000, 1000));
    EXPECT_FALSE(watch.FallsBehind(2500, 1500)) << "caught up";
    EXPECT_FALSE(watch.FallsBehind(5000, 2500)) << "late again: a first look";
    EXPECT_TRUE(watch.FallsBehind(6000, 3500));
}

} // namespace
