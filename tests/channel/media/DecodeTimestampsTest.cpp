// Decoding times made from presentation times in decoding order.
#include "channel/media/DecodeTimestamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct TOrderCase
{
    const char* name;
    int depth;
    std::vector<int64_t> pts; // in decoding order
};

// Decoding times rise strictly, never pass the presentation time, and follow the display
// spacing; a picture's presentation time is never moved when the depth was known.
TEST(DecodeTimestamps, RiseAndStayAtOrBeforeEveryPictureShown)
{
    const TOrderCase cases[] = {
        {"no B-frames", 0, {0, 40, 80, 120, 160, 200}},
        {"one B-frame", 1, {0, 80, 40, 160, 120, 240, 200}},
        {"two B-frames", 1, {0, 120, 40, 80, 240, 160, 200, 360, 280, 320}},
        {"pyramid", 2, {0, 160, 80, 40, 120, 320, 240, 200, 280}},
        {"depth larger than needed", 4, {0, 80, 40, 160, 120}},
        {"key groups of their own", 1, {0, 80, 40, 120, 200, 160}},
    };
    for (const TOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDecodeTimestamps order(c.depth);
        std::vector<int64_t> sorted = c.pts;
        std::sort(sorted.begin(), sorted.end());
        int64_t last = INT64_MIN;
        for (size_t i = 0; i < c.pts.size(); ++i) {
            int64_t pts = c.pts[i];
            const int64_t dts = order.Next(&pts);
            EXPECT_EQ(pts, c.pts[i]) << "picture " << i;
            EXPECT_LE(dts, pts) << "picture " << i;
            EXPECT_GT(dts, last) << "picture " << i;
            // Once the depth is filled, the decoding times are the display times, shifted.
            if (i >= size_t(c.depth)) {
                EXPECT_EQ(dts, sorted[i - size_t(c.depth)]) << "picture " << i;
            }
            last = dts;
        }
    }
}

// A stream that reorders deeper than it said (a camera whose parameter sets state no reorder
// depth) still gets decoding times that rise and presentation times no earlier; after one group
// the pictures are shown at their own times again.
TEST(DecodeTimestamps, LearnsADeeperReorderFromTheStream)
{
    CDecodeTimestamps order(0);
    const std::vector<int64_t> stream = {0, 120, 40, 80, 240, 160, 200, 360, 280, 320, 480, 400, 440};
    int64_t last = INT64_MIN;
    int moved = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        int64_t pts = stream[i];
        const int64_t dts = order.Next(&pts);
        EXPECT_GE(pts, stream[i]);
        EXPECT_LE(dts, pts);
        EXPECT_GT(dts, last);
        last = dts;
        if (pts != stream[i]) {
            ++moved;
            EXPECT_LT(i, 7u) << "moved after the depth was learned";
        }
    }
    EXPECT_GE(order.Depth(), 1);
    EXPECT_LE(moved, 3);
}

// Frames that share a time (a coarse camera clock) are all kept, one unit apart, or at the same
// time where the container allows it.
TEST(DecodeTimestamps, SharedTimesAreSpreadOrKept)
{
    for (const bool equal : {false, true}) {
        CDecodeTimestamps order(0, equal);
        int64_t last = INT64_MIN;
        for (int64_t t : {0, 0, 0, 10, 10}) {
            int64_t pts = t;
            const int64_t dts = order.Next(&pts);
            EXPECT_LE(dts, pts);
            if (equal) {
                EXPECT_GE(dts, last);
            } else {
                EXPECT_GT(dts, last);
            }
            last = dts;
        }
    }
}

} // namespace
