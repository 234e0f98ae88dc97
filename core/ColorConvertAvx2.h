// Row-pair kernels of the colour converters for processors with AVX2. Each converts the leading
// whole steps of 16 pixels (32 for YUY2) of one row pair and returns how many pixels it did; the
// caller's narrower path finishes the row. Nothing is read or written past `width` pixels.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/RowGather.h"

#include <cstdint>
#include <vector>

#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define HW_COLOR_CONVERT_AVX2 1

bool ProcessorHasAvx2();

// Planar 4:2:0 into B, G, R, 0 / B, G, R / Y0, U, Y1, V.
int Yuv420RowPairToBgr32Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u, const BYTE* v,
                             int width);
// B, G, R, 255.
int Yuv420RowPairToOpaqueBgr32Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u,
                                   const BYTE* v, int width);
int Yuv420RowPairToBgr24Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u, const BYTE* v,
                             int width);
int Yuv420RowPairToYuy2Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u, const BYTE* v,
                            int width);

// One output row sampled through the gather plans (`RowGatherPlan`: luma, and the chroma shared by
// U and V) and converted: B, G, R, 0 / B, G, R for `count` pixels; Y0, U, Y1, V for `count` pixels rounded up to a pair,
// the chroma plan then holding one index per pair. Writes nothing beyond those pixels.
void ScaledRowToBgr32Avx2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                          const RowGatherPlan& chroma, int count);
void ScaledRowToBgr24Avx2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                          const RowGatherPlan& chroma, int count);
void ScaledRowToYuy2Avx2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                         const RowGatherPlan& chroma, int count);
// Two source rows (blue first, 3 or 4 bytes a pixel) into two Y rows and one U and V row.
int Bgr24RowPairToYuv420Avx2(const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* u, BYTE* v, int width);
int Bgr32RowPairToYuv420Avx2(const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* u, BYTE* v, int width);

#endif
