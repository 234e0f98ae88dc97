/*
 * Detects motion by reducing each picture's luma to one mean per zone and comparing these means
 * with those of the three pictures before it. AnalyseMotion runs once per picture and leaves each
 * zone's change in the state; DetectMotion then weighs those values against a region and
 * threshold, and turns enough hits in a row into a held result. Both change the same TMotionState
 * without a lock, so one state must not be used by two threads at once. Calling DetectMotion twice
 * for one picture counts its hit twice.
 */
#include "channel/MotionDetection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Sample points of the common picture sizes: offsets inside a zone of width/8 x height/8.
struct TMotionSampleLayout
{
    int32_t width;
    int32_t height;
    // Offsets must stay below height / 8 and width / 8, or samples come from the next zone: at 160
    // x 120 a zone is 20 x 15, and the last offsets are 19 and 14.
    BYTE rows[8];
    BYTE columns[8];
};

constexpr TMotionSampleLayout kLayouts[] = {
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

const TMotionSampleLayout* FindLayout(int32_t width, int32_t height)
{
    for (const TMotionSampleLayout& layout : kLayouts)
    {
        if (layout.width == width && layout.height == height)
            return &layout;
    }
    return nullptr;
}

// A picture decoded at 1 / 2^shift of its size is sampled at the same points of the full-size
// grid, each read from the scaled sample that covers it (the mean of its block).
void MeansFromLayout(const BYTE* luma, int32_t stride, const TMotionSampleLayout& layout, int shift,
                     BYTE means[MOTION_ZONES])
{
    const int32_t zoneWidth = layout.width / 8;
    const int32_t zoneHeight = layout.height / 8;
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
    {
        const int32_t top = (zone / 8) * zoneHeight;
        const int32_t left = (zone % 8) * zoneWidth;
        unsigned sum = 0;
        for (BYTE row : layout.rows)
        {
            // The shift comes after adding the zone's origin, so the point is the full-size one.
            // At 320 x 240, zone 9 starts at row 30, column 40; its first sample (31, 41) is read
            // at (15, 20) when shift is 1.
            const BYTE* line = luma + int64_t((top + row) >> shift) * stride;
            for (BYTE column : layout.columns)
                sum += line[(left + column) >> shift];
        }
        // 8 x 8 samples make 64, hence the shift by 6; the sum is at most 64 * 255, so the mean
        // fits a byte.
        means[zone] = static_cast<BYTE>(sum >> 6);
    }
}

void MeansByGeneralRule(const BYTE* luma, int32_t stride, int32_t width, int32_t height, int shift,
                        BYTE means[MOTION_ZONES])
{
    const float zoneWidth = width / 8.0f;
    const float zoneHeight = height / 8.0f;
    const float stepX = zoneWidth / 8.0f;
    const float stepY = zoneHeight / 8.0f;
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
    {
        // Truncation keeps the points inside the picture: at width 100 the last zone starts at 87
        // (from 87.5) and its last sample lies 10 further (from 10.9), at column 97.
        const int32_t top = static_cast<int32_t>((zone / 8) * zoneHeight);
        const int32_t left = static_cast<int32_t>((zone % 8) * zoneWidth);
        unsigned sum = 0;
        for (int k = 0; k < 8; ++k)
        {
            const BYTE* line = luma + int64_t((top + static_cast<int32_t>(k * stepY)) >> shift) * stride;
            for (int j = 0; j < 8; ++j)
                sum += line[(left + static_cast<int32_t>(j * stepX)) >> shift];
        }
        means[zone] = static_cast<BYTE>(sum >> 6);
    }
}

// A kept set (or the current means) that is too dark to compare.
bool IsDark(const BYTE means[MOTION_ZONES])
{
    unsigned sum = 0;
    bool anyBright = false;
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
    {
        sum += means[zone];
        anyBright = anyBright || means[zone] > 15;
    }
    // One bright zone is not enough: a single zone of 255 in an otherwise black picture sums to
    // 255 and still counts as dark.
    return !anyBright || sum < 960;
}

// keptSetIndex is the slot written next, which holds the oldest set once all three are filled.
void Keep(TMotionState* state, const BYTE means[MOTION_ZONES])
{
    memcpy(state->keptMeans[state->keptSetIndex], means, MOTION_ZONES);
    state->keptSetIndex = static_cast<BYTE>((state->keptSetIndex + 1) % 3);
}

} // namespace

void ComputeZoneMeans(const BYTE* luma, int32_t stride, int32_t width, int32_t height, BYTE means[MOTION_ZONES],
                      int shift)
{
    // Zeroed first, so a picture refused below yields all-zero means, which AnalyseMotion treats
    // as dark.
    memset(means, 0, MOTION_ZONES);
    if (shift < 0 || shift > MOTION_MAX_SCALE_SHIFT)
        return;
    // Rounded up, since an odd last column needs its own sample: width 101 at shift 1 takes 51.
    const int32_t scaledWidth = (width + (1 << shift) - 1) >> shift;
    if (const TMotionSampleLayout* layout = FindLayout(width, height); layout != nullptr && stride >= scaledWidth)
    {
        MeansFromLayout(luma, stride, *layout, shift, means);
        return;
    }
    // Below 64 the sampling step would be less than one pixel and points would repeat.
    if (width < 64 || height < 64 || stride < scaledWidth)
        return;
    MeansByGeneralRule(luma, stride, width, height, shift, means);
}

void AnalyseMotion(TMotionState* state, const BYTE* luma, int32_t stride, int32_t width, int32_t height, int shift)
{
    BYTE current[MOTION_ZONES];
    ComputeZoneMeans(luma, stride, width, height, current, shift);

    // No comparison until three sets are kept. Zero zone values can't exceed a threshold, so these
    // pictures give no hit.
    if (state->keptSetCount < 3)
    {
        ++state->keptSetCount;
        Keep(state, current);
        memset(state->zoneValues, 0, MOTION_ZONES);
        return;
    }

    const int newestFirst[3] = {(state->keptSetIndex + 2) % 3, (state->keptSetIndex + 1) % 3, state->keptSetIndex};
    bool dark = IsDark(current);
    // One dark kept set is enough to stop the comparison, so a dark picture silences itself and
    // the three after it, until its set is overwritten.
    for (int i = 0; i < 3 && !dark; ++i)
        dark = IsDark(state->keptMeans[newestFirst[i]]);
    if (dark)
    {
        state->hitsNeeded = MOTION_MAX_HITS_NEEDED;
        Keep(state, current);
        memset(state->zoneValues, 0, MOTION_ZONES);
        return;
    }

    bool everyZoneChanged = true;
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
    {
        int largest = 0;
        // The largest difference from any kept set counts: kept 100, 110 and 140 against a current
        // 105 give 35.
        for (const BYTE* kept : state->keptMeans)
            largest = std::max(largest, std::abs(int(kept[zone]) - int(current[zone])));
        state->zoneValues[zone] = static_cast<BYTE>(largest);
        everyZoneChanged = everyZoneChanged && largest >= 80;
    }
    // A jump of 80 or more in every zone is taken as a change of the whole scene, not as motion,
    // and puts the required hits back to the maximum.
    if (everyZoneChanged)
    {
        state->hitsNeeded = MOTION_MAX_HITS_NEEDED;
        Keep(state, current);
        memset(state->zoneValues, 0, MOTION_ZONES);
        return;
    }
    Keep(state, current);
    // Each picture compared normally lowers the demand by one, so sensitivity returns gradually
    // after darkness or a scene change.
    if (state->hitsNeeded > MOTION_MIN_HITS_NEEDED)
        --state->hitsNeeded;
}

int DetectMotion(TMotionState* state, const BYTE region[8][8], BYTE threshold, WORD holdSeconds, bool skipLastZone,
                 int32_t nowSecond)
{
    const int zones = skipLastZone ? MOTION_ZONES - 1 : MOTION_ZONES;
    bool hit = false;
    // Strictly above: a value equal to the threshold is no hit. One zone is enough, so the search
    // stops there.
    for (int zone = 0; zone < zones && !hit; ++zone)
        hit = region[zone / 8][zone % 8] != 0 && state->zoneValues[zone] > threshold;
    // Hits must be consecutive; one picture without a hit starts the count over.
    state->hitCount = hit ? static_cast<BYTE>(state->hitCount + 1) : 0;
    if (state->hitCount >= state->hitsNeeded)
    {
        state->lastMotionSecond = nowSecond;
        state->hitCount = 0;
    }
    // With motion at second 100 and a hold of 5, the result is 1 through second 104 and 0 from
    // 105. A hold of 0 never reports motion at the second it is found. The 64-bit subtraction
    // can't overflow.
    return int64_t(nowSecond) - state->lastMotionSecond < holdSeconds ? 1 : 0;
}
