// Row addressing of the YUV 4:2:0 -> display converters.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdlib>

// The source rows and chroma rows that feed destination row pair `pair`.
struct YuvRowPair
{
    const BYTE* y0;
    const BYTE* y1;
    const BYTE* u;
    const BYTE* v;
};

// With a negative height the source is read from its last whole row pair upwards, so the result
// is the mirror image.
inline YuvRowPair SourceRowPair(int pair, const BYTE* y, const BYTE* u, const BYTE* v, int yStride, int uvStride,
                                int height)
{
    int pairs = std::abs(height) / 2;
    int source = height < 0 ? pairs - 1 - pair : pair;
    const BYTE* top = y + ptrdiff_t(2 * source) * yStride;
    const BYTE* bottom = top + yStride;
    const BYTE* uRow = u + ptrdiff_t(source) * uvStride;
    const BYTE* vRow = v + ptrdiff_t(source) * uvStride;
    if (height < 0)
        return {bottom, top, uRow, vRow};
    return {top, bottom, uRow, vRow};
}
