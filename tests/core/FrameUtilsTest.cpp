/*
 * Exercises the picture helpers on small hand-made surfaces: fitting a rectangle to an aspect
 * ratio, drawing red or green borders, and converting packed or 16-bit captures to planar YUV
 * 4:2:0. Buffers start with a known fill, the routine runs, and the bytes inside, beside and below
 * the picture are compared with worked values. GuardedBuffer adds guard zones that show writes
 * outside a plane. The 16-bit conversions are checked first against hand-computed colours and then
 * against the 32-bit conversion of the same pixels.
 */
#include "core/FrameUtils.h"

#include "core/ColorConvert.h"
#include "core/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

TEST(FrameUtils, FitRectToAspect)
{
    struct Case
    {
        int num, den;
        RECT in;
        // The return value tells whether the rectangle was usable, not whether it changed: the 352
        // x 288 case returns 1 with the rectangle untouched.
        int result;
        RECT out;
    };
    const Case cases[] = {
        // Too wide: 1920 > 1440 + 135, d = (640 - 480) / 2.
        {4, 3, {0, 0, 640, 360}, 1, {80, 0, 560, 360}},
        // Within 1/8 of 4:3: unchanged.
        {4, 3, {0, 0, 352, 288}, 1, {0, 0, 352, 288}},
        // Too tall: d = (640 - 360) / 2 = 140 off top and bottom.
        {4, 3, {10, 20, 490, 660}, 1, {10, 160, 490, 520}},
        // Narrower than 16: refused.
        {4, 3, {0, 0, 15, 200}, 0, {0, 0, 15, 200}},
        {4, 3, {5, 5, 105, 20}, 0, {5, 5, 105, 20}},
        // No picture yet (0 x 0): nothing is divided by zero and the rectangle stays.
        {0, 0, {0, 0, 640, 480}, 1, {0, 0, 640, 480}},
    };
    for (const Case& c : cases)
    {
        // The function edits its argument in place, so it gets a copy and the table entry stays as
        // the input.
        RECT r = c.in;
        EXPECT_EQ(FitRectToAspect(c.num, c.den, &r), c.result);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

TEST(FrameUtils, BordersRefuseSmallPicturesAndDrawNothing)
{
    // 1200 bytes hold the largest picture tried here, 3 x 100 at 4 bytes a pixel, so a border
    // drawn by mistake would land inside the buffer and show up in the loop below.
    GuardedBuffer surface(size_t(3) * 4 * 100, 0xCC);
    EXPECT_EQ(DrawBorderRgb32(surface.data(), 3, 100, 12, TRUE), 0);
    // Here the height is the side that is 3; either side below 4 is enough to refuse, while the
    // next test draws on 4 x 4.
    EXPECT_EQ(DrawBorderRgb24(surface.data(), 100, 3, 300, TRUE), 0);
    EXPECT_EQ(DrawBorderYuyv(surface.data(), 3, 100, 6, FALSE), 0);
    EXPECT_EQ(DrawBorderRgb565(surface.data(), 3, 100, 6, FALSE), 0);
    for (size_t i = 0; i < surface.size(); ++i)
        ASSERT_EQ(surface[i], 0xCC);
}

TEST(FrameUtils, Rgb32BorderSetsTheOuterRingOnly)
{
    // 4 x 4 is the smallest picture with an inside worth checking after a refusal at 3: 12 ring
    // pixels and 4 inner ones.
    std::vector<uint32_t> px(16, 0x12345678);
    EXPECT_EQ(DrawBorderRgb32(reinterpret_cast<BYTE*>(px.data()), 4, 4, 16, TRUE), 1);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
        {
            bool ring = row == 0 || row == 3 || col == 0 || col == 3;
            EXPECT_EQ(px[size_t(row * 4 + col)], ring ? 0x00FA0000u : 0x12345678u) << row << "," << col;
        }
    // Drawing again over the red ring must replace it, since FALSE selects green: 250 moves from
    // bits 16-23 to bits 8-15.
    DrawBorderRgb32(reinterpret_cast<BYTE*>(px.data()), 4, 4, 16, FALSE);
    EXPECT_EQ(px[0], 0x0000FA00u);
}

TEST(FrameUtils, Rgb24BorderReachesEveryRowAndNoFurther)
{
    for (int h : {288, 300})
    {
        const int w = h == 288 ? 352 : 100;
        // Eight spare bytes per row separate pitch from width: for 352 pixels a row is 1056 bytes
        // of picture in a pitch of 1064. Code that stepped by width would drift off the left edge
        // from row 1 on.
        const int pitch = w * 3 + 8;
        // Two extra rows keep the 0xCC fill, so a border loop that runs one row too far is caught
        // by the last loop of this test.
        GuardedBuffer surface(size_t(pitch) * (h + 2), 0xCC);
        EXPECT_EQ(DrawBorderRgb24(surface.data(), w, h, pitch, FALSE), 1);
        for (int row = 0; row < h; ++row)
        {
            const BYTE* line = surface.data() + row * pitch;
            ASSERT_EQ(line[0], 0);
            ASSERT_EQ(line[1], 250);
            ASSERT_EQ(line[2], 0);
            ASSERT_EQ(line[(w - 1) * 3 + 1], 250) << row;
            ASSERT_EQ(line[w * 3], 0xCC); // padding past the last pixel
            if (row != 0 && row != h - 1)
            {
                // Byte 4 is the green byte of the second pixel, the one a border wider than one
                // pixel would set to 250. The top and bottom rows are left out because they are
                // border all along.
                ASSERT_EQ(line[3 + 1], 0xCC); // inside stays
            }
        }
        for (int i = h * pitch; i < (h + 2) * pitch; ++i)
            ASSERT_EQ(surface[size_t(i)], 0xCC) << "below the picture";
    }
}

TEST(FrameUtils, PackedBordersUsePixelPairs)
{
    const int w = 8, h = 4, pitch = 16;
    std::vector<BYTE> yuy2(size_t(pitch) * h, 0);
    EXPECT_EQ(DrawBorderYuyv(yuy2.data(), w, h, pitch, TRUE), 1);
    // Bytes run Y, U, Y, V for two pixels that share one chroma pair. A single pixel therefore
    // can't be coloured alone, and the side edges are two pixels wide.
    const BYTE red[4] = {60, 32, 60, 228};
    EXPECT_EQ(std::memcmp(&yuy2[0], red, 4), 0);
    EXPECT_EQ(std::memcmp(&yuy2[12], red, 4), 0); // last pair of the top row
    EXPECT_EQ(std::memcmp(&yuy2[pitch + 12], red, 4), 0); // right edge of row 1
    EXPECT_EQ(yuy2[pitch + 4], 0); // second pair of row 1 stays
    std::vector<BYTE> green(size_t(pitch) * h, 0);
    DrawBorderYuyv(green.data(), w, h, pitch, FALSE);
    const BYTE greenPair[4] = {146, 46, 146, 24};
    // Offset 3 x 16 + 4 is the second pair of the bottom row, which only the horizontal edge can
    // reach.
    EXPECT_EQ(std::memcmp(&green[3 * pitch + 4], greenPair, 4), 0);

    std::vector<uint16_t> rgb(size_t(w) * h, 0x1234);
    // The pitch is in bytes, w x 2, although the vector is indexed in pixels.
    EXPECT_EQ(DrawBorderRgb565(reinterpret_cast<BYTE*>(rgb.data()), w, h, w * 2, FALSE), 1);
    EXPECT_EQ(rgb[w + 0], 0x07E0);
    EXPECT_EQ(rgb[w + 1], 0x07E0); // the edge is a pixel pair wide
    EXPECT_EQ(rgb[w + 2], 0x1234);
    EXPECT_EQ(rgb[w + 7], 0x07E0);
}

TEST(FrameUtils, PackedCapturesTakeChromaFromTheUpperRowOfEachPair)
{
    // 4 x 4 YUYV: Y = 10 x row + column; chroma of even rows 100 + row, of odd rows 200 + row.
    const int w = 4, h = 4, stride = 12; // padded source rows
    std::vector<BYTE> yuyv(size_t(stride) * h, 0), uyvy(size_t(stride) * h, 0);
    for (int row = 0; row < h; ++row)
        for (int g = 0; g < 2; ++g)
        {
            BYTE y0 = BYTE(10 * row + 2 * g), y1 = BYTE(10 * row + 2 * g + 1);
            // Odd rows carry chroma about 100 higher, so the choice of row is visible: the first U
            // is 100 from row 0, where row 1 would give 201 and an average 150. The largest value,
            // 224, still fits a byte.
            BYTE u = BYTE((row % 2 ? 200 : 100) + row + g), v = BYTE((row % 2 ? 220 : 120) + row + g);
            BYTE* p = &yuyv[size_t(row * stride + 4 * g)];
            p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
            BYTE* q = &uyvy[size_t(row * stride + 4 * g)];
            q[0] = u, q[1] = y0, q[2] = v, q[3] = y1;
        }
    for (bool packedUyvy : {false, true})
    {
        // New planes for each format, so that the YUYV results can't stand in for missing UYVY
        // output. The planes are packed; the stride of 12 belongs to the source alone.
        GuardedBuffer y(16), u(4), v(4);
        if (packedUyvy)
            UyvyToYuv420(y.data(), u.data(), v.data(), uyvy.data(), w, h, stride);
        else
            YuyvToYuv420(y.data(), u.data(), v.data(), yuyv.data(), w, h, stride);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(y[size_t(i)], 10 * (i / 4) + i % 4);
        const BYTE expectU[4] = {100, 101, 102, 103};
        const BYTE expectV[4] = {120, 121, 122, 123};
        EXPECT_EQ(std::memcmp(u.data(), expectU, 4), 0) << packedUyvy;
        EXPECT_EQ(std::memcmp(v.data(), expectV, 4), 0) << packedUyvy;
        EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact());
    }
}

TEST(FrameUtils, PackedCaptureOfOddHeightStaysInsideHalfHeightChromaPlanes)
{
    const int w = 6, h = 3;
    std::vector<BYTE> src(size_t(w) * 2 * h, 77);
    // Chroma height rounds down: 3 / 2 = 1 row of 3 bytes. The third picture row has luma but no
    // chroma row of its own, and writing one for it would hit the guard zone.
    GuardedBuffer y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(size_t(w / 2) * (h / 2));
    YuyvToYuv420(y.data(), u.data(), v.data(), src.data(), w, h, w * 2);
    // Index 17 is the last luma byte, which shows that the unpaired third row is still copied.
    EXPECT_EQ(y[size_t(w * h - 1)], 77);
    EXPECT_EQ(u[0], 77);
    EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact());
}

TEST(FrameUtils, SixteenBitCapturesWidenAndReadBottomUp)
{
    struct Case
    {
        bool rgb565;
        uint16_t pixel;
        BYTE y, u, v; // of a block of four such pixels
    };
    // Chroma is summed over the four pixels before the shift, hence >> 10 where luma uses >> 8.
    // For 565 red, U is 4 x -38 x 248 = -37696, which shifts to -37, and 128 - 37 = 91. The shift
    // rounds towards minus infinity, so even a small negative sum lowers the result.
    const Case cases[] = {
        // 565 white widens to 248, 252, 248: ((66 x 248 + 129 x 252 + 25 x 248) >> 8) + 16 = 231;
        // U and V: -1184 >> 10 and -1504 >> 10 both round down to -2.
        {true, 0xFFFF, 231, 126, 126},
        // 555 white widens to 248 each: (220 x 248 >> 8) + 16 = 229.
        {false, 0x7FFF, 229, 128, 128},
        // 565 red, R 248: U = -37696 >> 10 = -37, V = 111104 >> 10 = 108.
        {true, 0xF800, 79, 91, 236},
        // 555 green, G 248: Y (31992 >> 8) + 16 = 140, U = -73408 >> 10 = -72, V = -93248 >> 10 = -92.
        {false, 0x03E0, 140, 56, 36},
    };
    auto convert = [](bool rgb565, const std::vector<BYTE>& src, BYTE* y, BYTE* u, BYTE* v) {
        if (rgb565)
            Rgb565ToYuv420(y, u, v, src.data(), 2, 2, 2);
        else
            Rgb555ToYuv420(y, u, v, src.data(), 2, 2, 2);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel);
        // Source pixels are stored low byte first.
        const BYTE lo = BYTE(c.pixel), hi = BYTE(c.pixel >> 8);
        BYTE y[4], u, v;
        convert(c.rgb565, {lo, hi, lo, hi, lo, hi, lo, hi}, y, &u, &v);
        EXPECT_EQ(y[0], c.y);
        EXPECT_EQ(y[3], c.y);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
        // The first source row (black here) is the bottom of the picture.
        convert(c.rgb565, {0, 0, 0, 0, lo, hi, lo, hi}, y, &u, &v);
        // The coloured second source row must come out as the top row, y[0]; black gives the luma
        // floor of 16 in y[2], the first pixel of the row below.
        EXPECT_EQ(y[0], c.y);
        EXPECT_EQ(y[2], 16);
    }
}

// A 16-bit picture converts as its widened 32-bit copy does, over padded planes of odd size.
TEST(FrameUtils, SixteenBitCapturesMatchTheirWidenedCopy)
{
    const int w = 21, h = 7, yStride = 24; // 8-block groups and a tail, an odd last row and column
    // A fixed seed makes a failure repeatable. The generator runs on between the two formats, so
    // each gets its own pixels.
    std::mt19937 rng(5);
    for (bool rgb565 : {false, true})
    {
        SCOPED_TRACE(rgb565);
        // Source rows are packed at 21 x 2 = 42 bytes, not rounded up to a multiple of four.
        std::vector<BYTE> src(size_t(w) * h * 2), wide(size_t(w) * h * 4, 0);
        for (size_t i = 0; i < size_t(w) * h; ++i)
        {
            const unsigned p = rng() & 0xFFFF;
            src[2 * i] = BYTE(p);
            src[2 * i + 1] = BYTE(p >> 8);
            BYTE* q = &wide[4 * i];
            // Bytes are stored B, G, R, 0, and the low bits stay zero instead of repeating the
            // high ones: 0xFFFF becomes 248, 252, 248.
            if (rgb565)
                q[2] = BYTE((p >> 8) & 0xF8), q[1] = BYTE((p >> 3) & 0xFC), q[0] = BYTE((p << 3) & 0xF8);
            else
                q[2] = BYTE((p >> 7) & 0xF8), q[1] = BYTE((p >> 2) & 0xF8), q[0] = BYTE((p << 3) & 0xF8);
        }
        // The chroma stride is half the luma stride, 12, and 7 / 2 gives 3 rows, so each chroma
        // plane has 36 bytes.
        const size_t ySize = size_t(yStride) * h, uvSize = size_t(yStride / 2) * (h / 2);
        GuardedBuffer y(ySize), u(uvSize), v(uvSize), y32(ySize), u32(uvSize), v32(uvSize);
        if (rgb565)
            Rgb565ToYuv420(y.data(), u.data(), v.data(), src.data(), w, h, yStride);
        else
            Rgb555ToYuv420(y.data(), u.data(), v.data(), src.data(), w, h, yStride);
        Rgb32ToYuv420(y32.data(), u32.data(), v32.data(), wide.data(), w, h, yStride);
        // The comparison takes in the row padding. Both buffers start with the same fill, so
        // padding that only one converter touches makes the planes differ.
        EXPECT_EQ(std::memcmp(y.data(), y32.data(), ySize), 0);
        EXPECT_EQ(std::memcmp(u.data(), u32.data(), uvSize), 0);
        EXPECT_EQ(std::memcmp(v.data(), v32.data(), uvSize), 0);
        EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact());
    }
}

} // namespace
