// Motion detection on the luma plane of a picture: an 8 x 8 grid of zones, each the mean of 64
// sample points; a zone's change is its largest difference against the three pictures analysed
// before. Dark pictures and changes of the whole picture (a light switched on) raise the number of
// consecutive hit pictures needed before motion is stamped.
//
// The state belongs to one channel and is used by one thread at a time (the thread that handles
// the channel's pictures).
#pragma once

#include "platform/WinTypes.h"

constexpr int MOTION_ZONES = 64;
constexpr BYTE MOTION_MIN_HITS_NEEDED = 2;
constexpr BYTE MOTION_MAX_HITS_NEEDED = 5;

struct TMotionState
{
    BYTE keptSetCount = 0;         // pictures kept since the count was cleared, 0-3
    BYTE keptMeans[3][MOTION_ZONES] = {};
    BYTE keptSetIndex = 0;         // the set the next picture overwrites (the oldest)
    BYTE zoneValues[MOTION_ZONES] = {}; // changes of the last analysed picture
    int32_t lastMotionSecond = -10000;
    BYTE hitCount = 0;
    BYTE hitsNeeded = MOTION_MIN_HITS_NEEDED;
};

// The largest shift of a picture decoded at 1 / 2^shift of its size that motion detection reads.
constexpr int MOTION_MAX_SCALE_SHIFT = 3;

// The 64 zone means of a picture. Common sizes sample fixed points; any other size places the
// points by the general rule; a width, height or stride below 64 gives all zeros. Width and height
// are the picture's full size; with a shift the plane holds it at 1 / 2^shift (each side rounded
// up), and the same points of the full-size grid are read from it.
void ComputeZoneMeans(const BYTE* luma, int32_t stride, int32_t width, int32_t height, BYTE means[MOTION_ZONES],
                      int shift = 0);

// Analyses one picture: zone values, kept sets, hits needed.
void AnalyseMotion(TMotionState* state, const BYTE* luma, int32_t stride, int32_t width, int32_t height,
                   int shift = 0);

// Counts a hit when an enabled zone (region[row][column] non-zero) changed by more than
// threshold; skipLastZone leaves out the bottom-right zone (a remote station's own stamp lies
// there). Stamps nowSecond once hits needed were reached. 1 while nowSecond - last stamp < holdSeconds.
int DetectMotion(TMotionState* state, const BYTE region[8][8], BYTE threshold, WORD holdSeconds,
                 bool skipLastZone, int32_t nowSecond);
