// Plain per-pixel versions of the vectorised colour converters, written straight from the
// formulas. The fast versions in ColorConvert.cpp must give the same bytes; targets without SSE2
// use these. Destination pitches are in bytes here.
#pragma once

#include "platform/WinTypes.h"

namespace ColorConvertReference
{
void Yuv420ToRgb24(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height);
void Yuv420ToRgb32(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height);
void Yuv420ToYuy2(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                  int uvStride, int width, int height);
void Rgb24ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride);
void Rgb32ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride);
} // namespace ColorConvertReference
