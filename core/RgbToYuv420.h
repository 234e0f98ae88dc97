// RGB into planar YUV 4:2:0 (BT.601 studio range), the one arithmetic of every capture converter:
// Y per pixel, U and V from the component sums of each 2 x 2 block.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

struct RgbPixel
{
    int r, g, b;
};

// Reads pixel `x` of a row with blue first (3 or 4 bytes a pixel).
template <int BYTES_PER_PIXEL>
struct BgrPixelReader
{
    RgbPixel operator()(const BYTE* row, int x) const
    {
        const BYTE* p = row + ptrdiff_t(x) * BYTES_PER_PIXEL;
        return {p[2], p[1], p[0]};
    }
};

// Block `block` of the two rows: Y of its four pixels into y0/y1, U and V into u[block] and
// v[block]. `read(row, x)` gives the RgbPixel of column x.
template <class ReadPixel>
void RgbBlockToYuv420(const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* u, BYTE* v, int block,
                      ReadPixel read)
{
    int sumR = 0, sumG = 0, sumB = 0;
    const BYTE* rows[2] = {row0, row1};
    BYTE* yRows[2] = {y0, y1};
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 2; ++i)
        {
            int x = 2 * block + i;
            RgbPixel c = read(rows[row], x);
            yRows[row][x] = BYTE(((66 * c.r + 129 * c.g + 25 * c.b) >> 8) + 16);
            sumR += c.r;
            sumG += c.g;
            sumB += c.b;
        }
    u[block] = BYTE(((-38 * sumR - 74 * sumG + 112 * sumB) >> 10) + 128);
    v[block] = BYTE(((112 * sumR - 94 * sumG - 18 * sumB) >> 10) + 128);
}

// A bottom-up capture picture (rows exactly width x BYTES_PER_PIXEL bytes apart) into Y with the
// given stride and U, V with half of it; an odd last row and column are left out.
template <int BYTES_PER_PIXEL, class ReadPixel>
void BottomUpRgbToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride,
                         ReadPixel read)
{
    ptrdiff_t rowBytes = ptrdiff_t(width) * BYTES_PER_PIXEL;
    int uvStride = yStride / 2;
    for (int pair = 0; pair < height / 2; ++pair)
    {
        // Its last row is the picture's first.
        const BYTE* row0 = src + (height - 1 - 2 * pair) * rowBytes;
        const BYTE* row1 = src + (height - 2 - 2 * pair) * rowBytes;
        BYTE* y0 = y + ptrdiff_t(2 * pair) * yStride;
        for (int block = 0; block < width / 2; ++block)
            RgbBlockToYuv420(row0, row1, y0, y0 + yStride, u + ptrdiff_t(pair) * uvStride,
                             v + ptrdiff_t(pair) * uvStride, block, read);
    }
}
