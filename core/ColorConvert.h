// Colour conversion between the planar YUV 4:2:0 pictures of the station (BT.601 studio range) and
// the pixel layouts of display surfaces and capture devices.
//
// YUV -> display converters take: destination, destination pitch in pixels, Y, U, V planes, Y row
// stride and U/V row stride in bytes, width, height. Rows are handled in pairs sharing one chroma
// row; an odd last row is left untouched, as are columns beyond the last whole step (8 pixels, or
// 2 for the 16-bit layouts). A negative height turns the picture upside down.
#pragma once

#include "platform/WinTypes.h"

// Vector instruction sets of the converters. The widest the processor has is used; a cap lets one
// machine check the narrower paths too. Every level gives the same bytes.
enum class SimdLevel
{
    Sse2 = 0,
    Avx2 = 1,
};
SimdLevel ColorConvertSimdLevel();
// Never raises the level above what the processor has; SimdLevel::Avx2 lifts the cap.
void CapColorConvertSimdLevel(SimdLevel cap);

// Fills the lookup tables of the 16-bit RGB converters. Runs by itself before main(); calling it
// again is harmless.
void InitYuvRgbTables();

// Converts into the layout of a SURFACE_FMT_* code (low 8 bits count); other codes write nothing.
// The pitch is in bytes and is honoured as given, also when it is not a multiple of the pixel size.
// YV12 is a copy of the planes (height > 0), the destination's chroma planes following its
// `height` rows.
void ConvertYuv420ToDisplay(UINT format, BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u,
                            const BYTE* v, int yStride, int uvStride, int width, int height);
// RGB32 as above, the fourth byte of every pixel 255 in place of 0: pixels shown as they are.
void ConvertYuv420ToOpaqueRgb32(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v,
                                int yStride, int uvStride, int width, int height);

// The same, scaled down to outWidth x outHeight in the one pass: output pixel (x, y) is source
// pixel (x * width / outWidth, y * height / outHeight) with the chroma of its 2 x 2 block, which is
// what a nearest-neighbour blit of the full-size conversion would show. Whole pictures only
// (height > 0), every output pixel written (YUY2 in whole pairs: an odd outWidth writes one pixel
// more). RGB32, RGB24 and YUY2 (overlay) only: false, and nothing written, for the 16-bit layouts
// (their dither runs along source rows) and for an output of more than a third of the picture's
// pixels (1 / kScaledPixelShare), which the full-size conversion and a scaling blit show for less
// work: sampling costs more per pixel than converting whole rows.
constexpr int kScaledPixelShare = 3;
bool ConvertYuv420ToDisplayScaled(UINT format, BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u,
                                  const BYTE* v, int yStride, int uvStride, int width, int height, int outWidth,
                                  int outHeight);

// 16 bits per pixel, red in bits 10-14 / 11-15; low bits carried along each row as dither.
void Yuv420ToRgb555(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                    int uvStride, int width, int height);
void Yuv420ToRgb565(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                    int uvStride, int width, int height);
// Bytes B, G, R per pixel.
void Yuv420ToRgb24(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height);
// Bytes B, G, R, 0 per pixel.
void Yuv420ToRgb32(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height);
// Bytes Y0, U, Y1, V per pixel pair.
void Yuv420ToYuy2(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                  int uvStride, int width, int height);

// A bottom-up capture picture (rows exactly 3 x width, 4 x width bytes apart; blue first) into
// YUV 4:2:0 with the given Y stride and half of it for U and V.
void Rgb24ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride);
void Rgb32ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride);
