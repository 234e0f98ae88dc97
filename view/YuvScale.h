// Nearest-neighbour scaling of a planar YUV 4:2:0 picture, in 16.16 fixed point.
#pragma once

#include "core/JpegCodec.h"

// Scales the picture `picture` describes to width x height into the three dense planes y
// (width x height), u and v (width / 2 x height / 2); afterwards `picture` describes the result.
// Steps are (source << 16) / destination + 1, so the last destination sample maps inside the
// source. Always TRUE.
BOOL ScaleYuv420(TYUV_PICTURE* picture, int width, int height, BYTE* y, BYTE* u, BYTE* v);
