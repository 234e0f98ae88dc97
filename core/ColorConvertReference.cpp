#include "core/ColorConvertReference.h"

#include <cstddef>
#include <cstdlib>

namespace
{

BYTE Clamp255(int value)
{
    return BYTE(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The source rows and chroma rows that feed destination row pair `pair`. With a negative height
// the source is read from its last whole row pair upwards, so the result is the mirror image.
struct SourcePair
{
    const BYTE* y0;
    const BYTE* y1;
    const BYTE* u;
    const BYTE* v;
};

SourcePair PairRows(int pair, const BYTE* y, const BYTE* u, const BYTE* v, int yStride, int uvStride, int height)
{
    int pairs = std::abs(height) / 2;
    int source = height < 0 ? pairs - 1 - pair : pair;
    const BYTE* top = y + ptrdiff_t(2 * source) * yStride;
    SourcePair rows{top, top + yStride, u + ptrdiff_t(source) * uvStride, v + ptrdiff_t(source) * uvStride};
    if (height < 0)
    {
        const BYTE* t = rows.y0;
        rows.y0 = rows.y1;
        rows.y1 = t;
    }
    return rows;
}

void YuvToBgr(int Y, int U, int V, BYTE* out)
{
    int y = 74 * (Y - 16);
    int u = U - 128;
    int v = V - 128;
    out[0] = Clamp255((y + 129 * u) >> 6);
    out[1] = Clamp255((y - 25 * u - 52 * v) >> 6);
    out[2] = Clamp255((y + 102 * v) >> 6);
}

template <int BYTES_PER_PIXEL>
void Yuv420ToRgb(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                 int uvStride, int width, int height)
{
    int pairs = std::abs(height) / 2;
    int columns = width / 8 * 8;
    for (int pair = 0; pair < pairs; ++pair)
    {
        SourcePair src = PairRows(pair, y, u, v, yStride, uvStride, height);
        for (int row = 0; row < 2; ++row)
        {
            const BYTE* ySrc = row == 0 ? src.y0 : src.y1;
            BYTE* out = dst + ptrdiff_t(2 * pair + row) * dstPitchBytes;
            for (int x = 0; x < columns; ++x)
            {
                BYTE* px = out + ptrdiff_t(x) * BYTES_PER_PIXEL;
                YuvToBgr(ySrc[x], src.u[x / 2], src.v[x / 2], px);
                if (BYTES_PER_PIXEL == 4)
                    px[3] = 0;
            }
        }
    }
}

// Y of one pixel, and the chroma of a 2 x 2 block from its component sums.
BYTE LumaOf(int r, int g, int b)
{
    return BYTE(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}

template <int BYTES_PER_PIXEL>
void RgbToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    ptrdiff_t rowBytes = ptrdiff_t(width) * BYTES_PER_PIXEL;
    int uvStride = yStride / 2;
    for (int pair = 0; pair < height / 2; ++pair)
    {
        // Bottom-up source: its last row is the picture's first.
        const BYTE* rows[2] = {src + (height - 1 - 2 * pair) * rowBytes, src + (height - 2 - 2 * pair) * rowBytes};
        BYTE* yRows[2] = {y + ptrdiff_t(2 * pair) * yStride, y + ptrdiff_t(2 * pair + 1) * yStride};
        for (int block = 0; block < width / 2; ++block)
        {
            int sumR = 0, sumG = 0, sumB = 0;
            for (int row = 0; row < 2; ++row)
                for (int i = 0; i < 2; ++i)
                {
                    int x = 2 * block + i;
                    const BYTE* px = rows[row] + ptrdiff_t(x) * BYTES_PER_PIXEL;
                    int b = px[0], g = px[1], r = px[2];
                    yRows[row][x] = LumaOf(r, g, b);
                    sumR += r;
                    sumG += g;
                    sumB += b;
                }
            u[ptrdiff_t(pair) * uvStride + block] = BYTE(((-38 * sumR - 74 * sumG + 112 * sumB) >> 10) + 128);
            v[ptrdiff_t(pair) * uvStride + block] = BYTE(((112 * sumR - 94 * sumG - 18 * sumB) >> 10) + 128);
        }
    }
}

} // namespace

namespace ColorConvertReference
{

void Yuv420ToRgb24(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height)
{
    Yuv420ToRgb<3>(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
}

void Yuv420ToRgb32(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height)
{
    Yuv420ToRgb<4>(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
}

void Yuv420ToYuy2(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                  int uvStride, int width, int height)
{
    int pairs = std::abs(height) / 2;
    int pixelPairs = width / 8 * 4;
    for (int pair = 0; pair < pairs; ++pair)
    {
        SourcePair src = PairRows(pair, y, u, v, yStride, uvStride, height);
        for (int row = 0; row < 2; ++row)
        {
            const BYTE* ySrc = row == 0 ? src.y0 : src.y1;
            BYTE* out = dst + ptrdiff_t(2 * pair + row) * dstPitchBytes;
            for (int i = 0; i < pixelPairs; ++i)
            {
                out[4 * i + 0] = ySrc[2 * i];
                out[4 * i + 1] = src.u[i];
                out[4 * i + 2] = ySrc[2 * i + 1];
                out[4 * i + 3] = src.v[i];
            }
        }
    }
}

void Rgb24ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    RgbToYuv420<3>(y, u, v, src, width, height, yStride);
}

void Rgb32ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    RgbToYuv420<4>(y, u, v, src, width, height, yStride);
}

} // namespace ColorConvertReference
