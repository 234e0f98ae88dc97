#include "channel/MotionDetection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The sample points of every common size, as the detector's documentation gives them.
struct GoldenLayout
{
    int w, h;
    int rows[8];
    int columns[8];
};

const GoldenLayout kGolden[] = {
    {160, 120, {1, 3, 5, 7, 9, 10, 12, 14}, {1, 4, 6, 9, 11, 14, 16, 19}},
    {176, 120, {1, 3, 5, 7, 9, 10, 12, 14}, {1, 4, 7, 9, 12, 14, 17, 20}},
    {176, 144, {1, 4, 6, 8, 10, 12, 14, 17}, {1, 4, 7, 9, 12, 14, 17, 20}},
    {320, 240, {1, 5, 9, 13, 17, 21, 25, 29}, {1, 7, 12, 17, 22, 27, 32, 38}},
    {352, 240, {1, 5, 9, 13, 17, 21, 25, 29}, {1, 6, 12, 18, 24, 30, 36, 42}},
    {352, 288, {1, 6, 11, 16, 20, 25, 30, 35}, {1, 6, 12, 18, 24, 30, 36, 42}},
    {384, 288, {1, 6, 11, 16, 20, 25, 30, 35}, {1, 6, 12, 19, 26, 32, 39, 46}},
    {640, 240, {0, 4, 8, 12, 16, 20, 24, 28}, {3, 13, 24, 35, 45, 56, 66, 77}},
    {640, 288, {0, 5, 10, 15, 20, 25, 30, 35}, {3, 13, 24, 35, 45, 56, 66, 77}},
    {640, 480, {2, 10, 18, 26, 34, 42, 50, 58}, {3, 13, 24, 35, 45, 56, 66, 77}},
    {704, 240, {0, 4, 8, 12, 16, 20, 24, 28}, {2, 14, 26, 38, 50, 62, 74, 86}},
    {704, 288, {0, 5, 10, 15, 20, 25, 30, 35}, {2, 14, 26, 38, 50, 62, 74, 86}},
    {704, 480, {2, 10, 18, 26, 34, 42, 50, 58}, {2, 14, 26, 38, 50, 62, 74, 86}},
    {704, 576, {0, 10, 20, 30, 40, 50, 60, 70}, {2, 14, 26, 38, 50, 62, 74, 86}},
    {720, 480, {2, 10, 18, 26, 34, 42, 50, 58}, {3, 15, 27, 39, 51, 63, 75, 87}},
    {720, 576, {0, 10, 20, 30, 40, 50, 60, 70}, {3, 15, 27, 39, 51, 63, 75, 87}},
    {720, 600, {2, 12, 22, 32, 42, 52, 62, 72}, {3, 15, 27, 39, 51, 63, 75, 87}},
    {800, 480, {2, 10, 18, 26, 34, 42, 50, 58}, {5, 18, 30, 43, 55, 69, 82, 95}},
    {800, 600, {2, 12, 22, 32, 42, 52, 62, 72}, {5, 18, 30, 43, 55, 69, 82, 95}},
};

TEST(MotionZones, MarkingOneZonesSamplePointsLightsExactlyThatZone)
{
    for (const GoldenLayout& g : kGolden)
    {
        const int stride = g.w + 16; // padded rows
        for (int zone : {0, 9, 27, 63})
        {
            std::vector<BYTE> luma(size_t(stride) * g.h, 0);
            const int top = (zone / 8) * (g.h / 8), left = (zone % 8) * (g.w / 8);
            for (int r : g.rows)
                for (int c : g.columns)
                    luma[size_t(top + r) * stride + left + c] = 255;
            BYTE means[MOTION_ZONES];
            ComputeZoneMeans(luma.data(), stride, g.w, g.h, means);
            for (int z = 0; z < MOTION_ZONES; ++z)
                EXPECT_EQ(means[z], z == zone ? 255 : 0) << g.w << "x" << g.h << " marked " << zone << " zone " << z;
        }
    }
}

TEST(MotionZones, OtherSizesUseTheGeneralRuleAndSmallOnesGiveZero)
{
    // 1000 x 800: zones of 125 x 100, samples every 15.625 columns and 12.5 rows (truncated).
    const int w = 1000, h = 800;
    std::vector<BYTE> luma(size_t(w) * h, 0);
    const int zone = 18, top = 200, left = 250;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            luma[size_t(top + int(k * 12.5f)) * w + left + int(j * 15.625f)] = 255;
    BYTE means[MOTION_ZONES];
    ComputeZoneMeans(luma.data(), w, w, h, means);
    for (int z = 0; z < MOTION_ZONES; ++z)
        EXPECT_EQ(means[z], z == zone ? 255 : 0) << z;

    std::vector<BYTE> bright(100 * 50, 200);
    ComputeZoneMeans(bright.data(), 100, 100, 50, means);
    for (BYTE m : means)
        EXPECT_EQ(m, 0);
}

// A picture decoded at 1 / 2^shift is read on the full size's grid: where the full picture is
// constant over each block (so the scaled picture is exact), the zone means are the full
// picture's, for the common sizes and the general rule alike, down to an eighth (80 x 60 of
// 640 x 480, smaller than the detector reads at its own size). Sizes not divisible by the block
// end in a part block.
TEST(MotionZones, AScaledPictureGivesTheFullPicturesZoneMeans)
{
    for (const auto& [w, h] : {std::pair{640, 480}, {352, 288}, {1000, 800}, {1277, 719}})
        for (int shift = 1; shift <= MOTION_MAX_SCALE_SHIFT; ++shift)
        {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " at 1/" << (1 << shift));
            const int block = 1 << shift;
            const int sw = (w + block - 1) / block, sh = (h + block - 1) / block, stride = sw + 3;
            std::vector<BYTE> scaled(size_t(stride) * sh, 0);
            for (int r = 0; r < sh; ++r)
                for (int c = 0; c < sw; ++c)
                    scaled[size_t(r) * stride + c] = BYTE(30 + (r * 31 + c * 17 + r * c) % 200);
            std::vector<BYTE> full(size_t(w) * h);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    full[size_t(r) * w + c] = scaled[size_t(r / block) * stride + c / block];
            BYTE expected[MOTION_ZONES], means[MOTION_ZONES];
            ComputeZoneMeans(full.data(), w, w, h, expected);
            ComputeZoneMeans(scaled.data(), stride, w, h, means, shift);
            EXPECT_EQ(std::vector<BYTE>(means, means + MOTION_ZONES), std::vector<BYTE>(expected, expected + MOTION_ZONES));
            EXPECT_NE(std::count(expected, expected + MOTION_ZONES, 0), MOTION_ZONES);
        }
}

// A 352 x 288 picture, grey 100, with zone 10 (enabled) at the given brightness.
std::vector<BYTE> Picture(BYTE zone10, BYTE rest = 100)
{
    std::vector<BYTE> luma(352 * 288, rest);
    for (int y = 36; y < 72; ++y)
        memset(&luma[size_t(y) * 352 + 88], zone10, 44);
    return luma;
}

struct MotionRun
{
    TMotionState state;
    BYTE region[8][8] = {};
    int32_t second = 100;

    MotionRun() { region[1][2] = 1; } // zone 10

    int Step(const std::vector<BYTE>& luma, BYTE threshold = 40, WORD hold = 10, bool remote = false)
    {
        AnalyseMotion(&state, luma.data(), 352, 352, 288);
        return DetectMotion(&state, region, threshold, hold, remote, second);
    }
};

TEST(MotionDetection, WarmUpThenTheSecondConsecutiveHitStampsMotion)
{
    MotionRun run;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(run.Step(Picture(i % 2 ? 200 : 100)), 0);
        for (BYTE v : run.state.zoneValues)
            EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(run.Step(Picture(200)), 0); // first hit
    EXPECT_EQ(run.state.hitCount, 1);
    EXPECT_EQ(run.Step(Picture(100)), 1); // second: stamped
    EXPECT_EQ(run.state.lastMotionSecond, 100);
    run.second = 109;
    EXPECT_EQ(run.Step(Picture(100)), 1); // within the 10 s hold
    for (int i = 0; i < 4; ++i)
        run.Step(Picture(100)); // the kept pictures settle: nothing moves
    run.second = 200;
    EXPECT_EQ(run.Step(Picture(100)), 0);
}

TEST(MotionDetection, DarkAndGlobalChangesRaiseTheHitsNeeded)
{
    MotionRun run;
    for (int i = 0; i < 3; ++i)
        run.Step(Picture(100));
    // A black picture: zone values 0, five hits needed.
    EXPECT_EQ(run.Step(Picture(0, 0)), 0);
    EXPECT_EQ(run.state.hitsNeeded, 5);
    for (BYTE v : run.state.zoneValues)
        EXPECT_EQ(v, 0);
    // While a dark picture is among the kept ones, nothing is compared.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(run.Step(Picture(200)), 0);
        EXPECT_EQ(run.state.hitsNeeded, 5);
    }

    // Fresh state: the light goes on (every zone +90). While darker pictures are still kept, every
    // zone counts as changed: no hit, five needed. Then a moving zone meets a falling need (4, 3,
    // then 2 reached on the third moving picture).
    MotionRun light;
    for (int i = 0; i < 3; ++i)
        light.Step(Picture(60, 60));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(light.Step(Picture(150, 150)), 0);
        EXPECT_EQ(light.state.hitsNeeded, 5);
    }
    const int32_t before = light.state.lastMotionSecond;
    EXPECT_EQ(light.Step(Picture(250, 150)), 0);
    EXPECT_EQ(light.state.hitsNeeded, 4);
    EXPECT_EQ(light.Step(Picture(150, 150)), 0);
    EXPECT_EQ(light.state.hitsNeeded, 3);
    EXPECT_EQ(light.state.lastMotionSecond, before);
    EXPECT_EQ(light.Step(Picture(250, 150)), 1);
    EXPECT_EQ(light.state.hitsNeeded, 2);
}

TEST(MotionDetection, ThresholdRegionHoldAndTheRemoteStationsCorner)
{
    // Threshold 255 or no enabled zone: never a hit.
    for (int variant = 0; variant < 2; ++variant)
    {
        MotionRun run;
        if (variant == 1)
            memset(run.region, 0, sizeof(run.region));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(run.Step(Picture(i % 2 ? 250 : 50), variant == 0 ? 255 : 40), 0);
    }
    // Hold 0: stamped, yet never reported.
    MotionRun zeroHold;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(zeroHold.Step(Picture(i % 2 ? 250 : 50), 40, 0), 0);
    EXPECT_EQ(zeroHold.state.lastMotionSecond, 100);

    // A change only in the bottom-right zone: a camera triggers, a remote station never does.
    for (bool remote : {false, true})
    {
        MotionRun run;
        memset(run.region, 1, sizeof(run.region));
        int active = 0;
        for (int i = 0; i < 8; ++i)
        {
            std::vector<BYTE> luma(352 * 288, 100);
            for (int y = 252; y < 288; ++y)
                memset(&luma[size_t(y) * 352 + 308], i % 2 ? 250 : 50, 44);
            active |= run.Step(luma, 40, 10, remote);
        }
        EXPECT_EQ(active, remote ? 0 : 1);
    }
}

} // namespace
