/*
 * Converts planar 4:2:0 pictures to packed BGR or YUY2, and BGR back to planes, keeping no state
 * between calls. Both conversions to BGR share one template, which walks the picture by row pairs,
 * takes the source pointers of each pair from SourceRowPair and puts each pixel through YuvToBgr.
 * The YUY2 conversion walks the same pairs but only rearranges bytes. The conversions from BGR
 * hand everything to BottomUpRgbToYuv420 with a reader for their pixel size.
 */
#include "core/ColorConvertReference.h"

#include "core/RgbToYuv420.h"
#include "core/YuvRowPair.h"

#include <cstddef>
#include <cstdlib>

namespace
{

BYTE Clamp255(int value)
{
    return BYTE(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Fixed-point arithmetic in 64ths: the factor 74 stands for about 1.16, and the shift by 6 removes
// the scale. With U = V = 128, Y = 16 gives 0, Y = 235 gives 74 * 219 >> 6 = 253, and Y = 255
// gives 276, which the clamp brings to 255.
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
    // Only whole groups of 8 pixels are written: a width of 20 converts 16 columns and leaves the
    // rest of the output row untouched.
    int columns = width / 8 * 8;
    for (int pair = 0; pair < pairs; ++pair)
    {
        YuvRowPair src = SourceRowPair(pair, y, u, v, yStride, uvStride, height);
        for (int row = 0; row < 2; ++row)
        {
            const BYTE* ySrc = row == 0 ? src.y0 : src.y1;
            // Widened before multiplying, so that the offset of a late row is not limited to 32
            // bits.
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
    // Counts pairs, not pixels: a width of 20 gives 8 pairs, that is 16 pixels in 32 output bytes.
    int pixelPairs = width / 8 * 4;
    for (int pair = 0; pair < pairs; ++pair)
    {
        YuvRowPair src = SourceRowPair(pair, y, u, v, yStride, uvStride, height);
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
    BottomUpRgbToYuv420<3>(y, u, v, src, width, height, yStride, BgrPixelReader<3>());
}

void Rgb32ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    BottomUpRgbToYuv420<4>(y, u, v, src, width, height, yStride, BgrPixelReader<4>());
}

} // namespace ColorConvertReference
