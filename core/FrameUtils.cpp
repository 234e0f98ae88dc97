/*
 * Converts packed 4:2:2 and 16-bit RGB pictures to planar 4:2:0, halves planar pictures, draws a
 * coloured edge into a pixel buffer and trims a rectangle to an aspect. The public converters and
 * border functions are thin fronts that pass a byte order, pixel reader or colour unit to a shared
 * loop. Nothing is kept between calls, and the caller supplies buffers large enough for the given
 * sizes and strides.
 */
#include "core/FrameUtils.h"

#include "core/RgbToYuv420.h"

#include <cstddef>
#include <cstdint>

namespace
{

// Byte positions of Y0, U, Y1, V inside a 4-byte packed group.
struct PackedOrder
{
    int y0, u, y1, v;
};

void PackedToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int srcStride,
                    PackedOrder order)
{
    // Division drops an odd last column: at width 7, three groups write six luma samples per row
    // and the seventh is left untouched, though the luma stride stays 7.
    int groups = width / 2;
    int uvStride = width / 2;
    for (int row = 0; row < height; ++row)
    {
        // Widening before the multiplication keeps large offsets from overflowing int; it also
        // allows a negative stride.
        const BYTE* in = src + ptrdiff_t(row) * srcStride;
        BYTE* yRow = y + ptrdiff_t(row) * width;
        // An odd last row has no chroma row of its own in a half-height plane.
        bool chroma = row % 2 == 0 && row + 1 < height;
        // With height 5, rows 0 and 2 supply chroma rows 0 and 1; row 4 supplies none.
        BYTE* uRow = u + ptrdiff_t(row / 2) * uvStride;
        BYTE* vRow = v + ptrdiff_t(row / 2) * uvStride;
        for (int g = 0; g < groups; ++g)
        {
            const BYTE* px = in + 4 * g;
            yRow[2 * g] = px[order.y0];
            yRow[2 * g + 1] = px[order.y1];
            if (chroma)
            {
                uRow[g] = px[order.u];
                vRow[g] = px[order.v];
            }
        }
    }
}

RgbPixel Widen555(unsigned p)
{
    // Moves each 5-bit field to the top of a byte and leaves the low three bits 0, so 0x7FFF gives
    // 248 for each channel. Bit 15 is masked away.
    return {int((p >> 7) & 0xF8), int((p >> 2) & 0xF8), int((p << 3) & 0xF8)};
}

RgbPixel Widen565(unsigned p)
{
    // Green has six bits here and keeps one more than the others: 0xFFFF gives 248, 252, 248.
    return {int((p >> 8) & 0xF8), int((p >> 3) & 0xFC), int((p << 3) & 0xF8)};
}

// Reads pixel `x` of a little-endian 16-bit row.
template <RgbPixel (*WIDEN)(unsigned)>
struct Rgb16PixelReader
{
    RgbPixel operator()(const BYTE* row, int x) const
    {
        // Joining single bytes needs no aligned row and does not depend on the host's byte order.
        return WIDEN(unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8);
    }
};

// Writes one pixel (or pixel pair) of `size` bytes for every edge position: all units of the top
// and bottom rows, the first and last unit of every row. 0 and nothing drawn for a picture under
// 4 x 4 pixels.
int DrawBorder(BYTE* pixels, int width, int height, int units, int pitch, const BYTE* unit, int size)
{
    // The limit also ensures at least two units per row when a unit spans two pixels.
    if (width < 4 || height < 4)
        return 0;
    auto put = [&](int row, int index) {
        BYTE* p = pixels + ptrdiff_t(row) * pitch + ptrdiff_t(index) * size;
        for (int i = 0; i < size; ++i)
            p[i] = unit[i];
    };
    for (int i = 0; i < units; ++i)
    {
        put(0, i);
        put(height - 1, i);
    }
    for (int row = 0; row < height; ++row)
    {
        put(row, 0);
        // With pixel pairs and an odd width, the last column lies outside the units: width 7 has 3
        // units, covering columns 0 to 5.
        put(row, units - 1);
    }
    return 1;
}

} // namespace

void YuyvToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int srcStride)
{
    PackedToYuv420(y, u, v, src, width, height, srcStride, {0, 1, 2, 3});
}

void UyvyToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int srcStride)
{
    // The bytes arrive as U, Y0, V, Y1, so Y0 is at 1, U at 0, Y1 at 3 and V at 2.
    PackedToYuv420(y, u, v, src, width, height, srcStride, {1, 0, 3, 2});
}

void Rgb555ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    BottomUpRgbToYuv420<2>(y, u, v, src, width, height, yStride, Rgb16PixelReader<Widen555>());
}

void Rgb565ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    BottomUpRgbToYuv420<2>(y, u, v, src, width, height, yStride, Rgb16PixelReader<Widen565>());
}

int DrawBorderYuyv(BYTE* pixels, int width, int height, int pitch, BOOL red)
{
    static const BYTE RED[4] = {60, 32, 60, 228};
    static const BYTE GREEN[4] = {146, 46, 146, 24};
    // A unit is one 4-byte group covering two pixels, hence half as many units as pixels.
    return DrawBorder(pixels, width, height, width / 2, pitch, red ? RED : GREEN, 4);
}

int DrawBorderRgb565(BYTE* pixels, int width, int height, int pitch, BOOL red)
{
    // Two little-endian pixels per unit: 0xF800 or 0x07E0.
    static const BYTE RED[4] = {0x00, 0xF8, 0x00, 0xF8};
    static const BYTE GREEN[4] = {0xE0, 0x07, 0xE0, 0x07};
    return DrawBorder(pixels, width, height, width / 2, pitch, red ? RED : GREEN, 4);
}

int DrawBorderRgb24(BYTE* pixels, int width, int height, int pitch, BOOL red)
{
    static const BYTE RED[3] = {0, 0, 250};
    static const BYTE GREEN[3] = {0, 250, 0};
    // Here a unit is a single pixel of 3 bytes, so units equal the width.
    return DrawBorder(pixels, width, height, width, pitch, red ? RED : GREEN, 3);
}

int DrawBorderRgb32(BYTE* pixels, int width, int height, int pitch, BOOL red)
{
    // 0x00FA0000 or 0x0000FA00 as little-endian words.
    static const BYTE RED[4] = {0, 0, 250, 0};
    static const BYTE GREEN[4] = {0, 250, 0, 0};
    return DrawBorder(pixels, width, height, width, pitch, red ? RED : GREEN, 4);
}

int FitRectToAspect(int num, int den, RECT* rect)
{
    int64_t w = int64_t(rect->right) - rect->left;
    int64_t h = int64_t(rect->bottom) - rect->top;
    if (w < 16 || h < 16)
        return 0;
    int64_t a = num, b = den;
    // Ratios are compared as cross products, w * den against num * h, to avoid fractions. Dividing
    // the tolerance by h * den shows it to be 1/8 in the ratio itself.
    int64_t tolerance = (h * b) / 8;
    if (w * b > a * h + tolerance)
    {
        // A zero divisor comes only with a negative aspect term: leave the rectangle then.
        if (b != 0)
        {
            // Too wide: 400 x 200 at 4 : 3 compares 1200 with 800 + 75, the fitted width is 800 /
            // 3 = 266, and each side moves in by 67. An odd surplus leaves one extra pixel.
            LONG d = LONG((w - (a * h) / b) / 2);
            rect->left += d;
            rect->right -= d;
        }
    }
    else if (w * b + tolerance < a * h)
    {
        if (a != 0)
        {
            // Too tall: 200 x 400 at 4 : 3 gives a fitted height of 600 / 4 = 150, so top and
            // bottom each move in by 125.
            LONG d = LONG((h - (w * b) / a) / 2);
            rect->top += d;
            rect->bottom -= d;
        }
    }
    return 1;
}

namespace
{

void HalvePlane(BYTE* out, const BYTE* src, int width, int height, int stride)
{
    const int outWidth = width / 2;
    for (int row = 0; row < height / 2; ++row)
    {
        const BYTE* top = src + ptrdiff_t(2 * row) * stride;
        const BYTE* bottom = top + stride;
        BYTE* dst = out + ptrdiff_t(row) * outWidth;
        // Adding 2 rounds to nearest: 10, 10, 11, 11 sum to 42 and give 11, where plain division
        // would give 10.
        for (int col = 0; col < outWidth; ++col)
            dst[col] = BYTE((top[2 * col] + top[2 * col + 1] + bottom[2 * col] + bottom[2 * col + 1] + 2) / 4);
    }
}

} // namespace

void HalveYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* srcY, const BYTE* srcU, const BYTE* srcV, int width,
                 int height, int yStride, int uvStride)
{
    HalvePlane(y, srcY, width, height, yStride);
    // The source chroma planes are already half size, and HalvePlane halves them again: a 704 x
    // 576 picture has 352 x 288 chroma, which becomes 176 x 144.
    HalvePlane(u, srcU, width / 2, height / 2, uvStride);
    HalvePlane(v, srcV, width / 2, height / 2, uvStride);
}
