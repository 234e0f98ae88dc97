/*
 * Tests the conversions between planar YUV 4:2:0 pictures and packed display or capture layouts.
 * Golden pixels worked out by hand pin the arithmetic, and random pictures are then run through
 * the fast converters and ColorConvertReference, whose outputs must match byte for byte. Picture
 * supplies source planes in GuardedBuffers, and many destinations are prefilled so that a stray
 * write shows up as a changed byte. The SIMD level is state the tests share: ColorConvertLevel
 * caps it per test and lifts the cap afterwards, and the AVX2 comparison does the same inside its
 * loop. Fixed random seeds make a failure repeatable.
 */
#include "core/ColorConvert.h"

#include "core/ColorConvertReference.h"
#include "core/SurfaceFormats.h"
#include "core/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// A planar picture whose planes sit in guarded buffers; chroma planes are half size, rounded down.
struct Picture
{
    // A negative h asks the converters for a flip, so the buffers are sized from its absolute
    // value: h = -5 gives five luma rows and two chroma rows. The pads are extra bytes per row
    // that make a stride differ from its plane's width.
    Picture(int w, int h, int yPad = 0, int uvPad = 0)
        : width(w), height(h), yStride(w + yPad), uvStride(w / 2 + uvPad),
          y(size_t(yStride) * size_t(std::abs(h))), u(size_t(uvStride) * size_t(std::abs(h) / 2)),
          v(size_t(uvStride) * size_t(std::abs(h) / 2))
    {
    }
    void Fill(BYTE luma, BYTE cb, BYTE cr)
    {
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = luma;
        // u and v have the same size, so u's count bounds both.
        for (size_t i = 0; i < u.size(); ++i)
        {
            u[i] = cb;
            v[i] = cr;
        }
    }
    void FillRandom(std::mt19937& rng)
    {
        y.FillRandom(rng);
        u.FillRandom(rng);
        v.FillRandom(rng);
    }
    bool Intact() const { return y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact(); }

    // These four must stay declared before the buffers. Members are initialised in declaration
    // order, and y, u and v take their sizes from the strides.
    int width, height, yStride, uvStride;
    GuardedBuffer y, u, v;
};

// The default covers RGB565, RGB555, YUY2 and the overlay, but it also answers 2 for a code it
// doesn't know. Callers must therefore pass a packed layout; planar YV12 has no single pixel size.
int BytesPerPixel(BYTE format)
{
    switch (format)
    {
    case SURFACE_FMT_RGB32:
        return 4;
    case SURFACE_FMT_RGB24:
        return 3;
    default:
        return 2;
    }
}

// Converts a flat 8 x 2 picture and returns the bytes of its first two pixels.
std::vector<BYTE> FlatPixels(BYTE format, BYTE luma, BYTE cb, BYTE cr)
{
    // Eight columns are one whole step of the RGB24, RGB32 and YUY2 converters, and two rows share
    // one chroma row. A narrower or lower picture would leave the result unconverted.
    Picture pic(8, 2);
    pic.Fill(luma, cb, cr);
    int bpp = BytesPerPixel(format);
    GuardedBuffer dst(size_t(8 * bpp * 2));
    ConvertYuv420ToDisplay(format, dst.data(), 8 * bpp, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                           pic.uvStride, 8, 2);
    // Two pixels rather than one, because a YUY2 pair shares one U and one V (81, 90, 81, 240),
    // and because in the 16-bit layouts the second pixel is the first to receive a dither carry.
    return {dst.data(), dst.data() + 2 * bpp};
}

TEST(ColorConvert, GoldenPixelsOfEveryDisplayFormat)
{
    struct Case
    {
        BYTE format;
        BYTE y, u, v;
        std::vector<BYTE> firstTwoPixels;
    };
    // RGB bytes run blue, green, red, and 16-bit pixels are stored low byte first. In the red
    // RGB565 case the second pixel's green of 6 keeps its top six bits, 6 >> 2 = 1, which gives
    // 0xF820 and so the bytes 0x20, 0xF8. RGB555 keeps five bits, 6 >> 3 = 0, so its second pixel
    // equals the first, 0x7C00.
    const Case cases[] = {
        // Black everywhere.
        {SURFACE_FMT_RGB24, 16, 128, 128, {0, 0, 0, 0, 0, 0}},
        {SURFACE_FMT_RGB32, 16, 128, 128, {0, 0, 0, 0, 0, 0, 0, 0}},
        {SURFACE_FMT_RGB16, 16, 128, 128, {0, 0, 0, 0}},
        {SURFACE_FMT_RGB15, 16, 128, 128, {0, 0, 0, 0}},
        // Studio white: 74 x 219 >> 6 = 253; 9535 x 219 >> 13 = 254 sets every bit.
        {SURFACE_FMT_RGB24, 235, 128, 128, {253, 253, 253, 253, 253, 253}},
        {SURFACE_FMT_RGB32, 235, 128, 128, {253, 253, 253, 0, 253, 253, 253, 0}},
        {SURFACE_FMT_RGB16, 235, 128, 128, {0xFF, 0xFF, 0xFF, 0xFF}},
        {SURFACE_FMT_RGB15, 235, 128, 128, {0xFF, 0x7F, 0xFF, 0x7F}},
        // Red (Y 81, U 90, V 240): B = (4810 - 4902) >> 6 -> 0, G = -64 >> 6 -> 0, R = 16234 >> 6 = 253.
        {SURFACE_FMT_RGB24, 81, 90, 240, {0, 0, 253, 0, 0, 253}},
        {SURFACE_FMT_RGB32, 81, 90, 240, {0, 0, 253, 0, 0, 0, 253, 0}},
        // Tables: B = -8403 >> 13 = -2 (carry 6), G = -4431 >> 13 = -1 (carry 7), R = 254 (carry 6).
        // Second pixel: B 6 - 2 = 4, G 7 - 1 = 6, R 6 + 254 -> 255.
        {SURFACE_FMT_RGB16, 81, 90, 240, {0x00, 0xF8, 0x20, 0xF8}},
        {SURFACE_FMT_RGB15, 81, 90, 240, {0x00, 0x7C, 0x00, 0x7C}},
        // YUY2 and the overlay carry the samples as they are.
        {SURFACE_FMT_YUY2, 81, 90, 240, {81, 90, 81, 240}},
        {SURFACE_FMT_OVERLAY, 81, 90, 240, {81, 90, 81, 240}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlatPixels(c.format, c.y, c.u, c.v), c.firstTwoPixels)
            << "format " << int(c.format) << " Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v);
}

TEST(ColorConvert, SixteenBitLayoutsDitherFlatAreasBetweenTwoLevels)
{
    // Grey Y 100: 9535 x 84 >> 13 = 97, between the 5-bit levels 12 (96) and 13 (104).
    const int w = 32;
    Picture pic(w, 2);
    pic.Fill(100, 128, 128);
    std::vector<BYTE> dst(size_t(w) * 2 * 2);
    // This converter takes its pitch in pixels, so w stands for 64 bytes here;
    // ConvertYuv420ToDisplay takes bytes.
    Yuv420ToRgb565(dst.data(), w, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride, pic.uvStride, w, 2);
    // The remainder below a 5-bit step is passed on to the next pixel. 97 leaves 1, so after seven
    // pixels the carry is 7 and the eighth makes 97 + 7 = 104. Seven pixels at 96 and one at 104
    // average 97, the grey level asked for.
    std::vector<int> blue;
    for (int x = 0; x < w; ++x)
        blue.push_back((dst[2 * x] | dst[2 * x + 1] << 8) & 0x1F);
    for (int level : blue)
        EXPECT_TRUE(level == 12 || level == 13) << level;
    // Carries 1, 2, ... 7, 0: the eighth pixel reaches 104.
    EXPECT_EQ(blue[6], 12);
    EXPECT_EQ(blue[7], 13);
    // Each row starts with empty carries, so both rows come out alike.
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 2 * w, dst.begin() + 2 * w));
}

TEST(ColorConvert, RgbCapturesGiveGoldenYuv)
{
    struct Case
    {
        BYTE b, g, r;
        BYTE y, u, v;
    };
    // Chroma sums the four pixels of a 2 x 2 block, hence 1020 = 4 x 255, and >> 10 divides by 4
    // and by the coefficients' scale of 256. The shift rounds down below zero too: -18 x 1020 =
    // -18360 gives -18, and 128 - 18 = 110. For red V, 114240 >> 10 = 111, and 128 + 111 = 239.
    const Case cases[] = {
        {0, 0, 255, 81, 90, 239},      // pure red: -38 x 1020 >> 10 = -38, 112 x 1020 >> 10 = 111
        {255, 255, 255, 235, 128, 128}, // white
        {0, 0, 0, 16, 128, 128},        // black
        {255, 0, 0, 40, 239, 110},      // pure blue: 25 x 255 >> 8 = 24; -18 x 1020 >> 10 = -18
    };
    for (const Case& c : cases)
        for (int bpp : {3, 4})
        {
            // With four bytes per pixel the 0x77 survives in the fourth byte, which shows that its
            // value doesn't enter the result.
            std::vector<BYTE> src(size_t(2 * 2 * bpp), 0x77);
            for (int i = 0; i < 4; ++i)
            {
                src[size_t(i * bpp)] = c.b;
                src[size_t(i * bpp + 1)] = c.g;
                src[size_t(i * bpp + 2)] = c.r;
            }
            BYTE y[4], u = 0, v = 0;
            if (bpp == 3)
                Rgb24ToYuv420(y, &u, &v, src.data(), 2, 2, 2);
            else
                Rgb32ToYuv420(y, &u, &v, src.data(), 2, 2, 2);
            SCOPED_TRACE(testing::Message() << "bpp " << bpp << " rgb " << int(c.r) << "," << int(c.g) << "," << int(c.b));
            // The first and last sample of the block, one from each row.
            EXPECT_EQ(y[0], c.y);
            EXPECT_EQ(y[3], c.y);
            EXPECT_EQ(u, c.u);
            EXPECT_EQ(v, c.v);
        }
}

TEST(ColorConvert, RgbCapturesAreReadBottomUp)
{
    // Two rows of 2 pixels: the first source row black, the second white (RGB32).
    std::vector<BYTE> src(16, 0);
    for (int i = 8; i < 16; ++i)
        src[size_t(i)] = 255;
    BYTE y[4], u, v;
    Rgb32ToYuv420(y, &u, &v, src.data(), 2, 2, 2);
    // The second source row lands at the top of the picture. Swapping the rows of a block leaves
    // its chroma sums unchanged, so chroma could not show the order here and luma is compared
    // instead.
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[1], 235);
    EXPECT_EQ(y[2], 16);
    EXPECT_EQ(y[3], 16);
}

TEST(ColorConvert, UnknownFormatCodesWriteNothingAndOnlyTheLowByteCounts)
{
    Picture pic(16, 4);
    pic.Fill(200, 50, 60);
    // 0x100 has the low byte 0, so it must be refused just like 0. A comparison of the full value
    // would refuse it as well, which is why 0x0106 is tried further down.
    for (UINT format : {0u, 8u, 0x100u, 0xFFu})
    {
        // 64 bytes per row hold 16 pixels of the widest layout, so a conversion wrongly chosen for
        // one of these codes would write inside the buffer and be seen.
        GuardedBuffer dst(64 * 4, 0xCC);
        ConvertYuv420ToDisplay(format, dst.data(), 64, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                               pic.uvStride, 16, 4);
        bool untouched = true;
        for (size_t i = 0; i < dst.size(); ++i)
            untouched = untouched && dst[i] == 0xCC;
        EXPECT_TRUE(untouched) << "format " << format;
        EXPECT_TRUE(dst.GuardsIntact());
    }
    // 0x0106 is the overlay code in its low byte and converts like YUY2.
    GuardedBuffer yuy2(32 * 4), overlay(32 * 4);
    ConvertYuv420ToDisplay(SURFACE_FMT_YUY2, yuy2.data(), 32, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                           pic.uvStride, 16, 4);
    ConvertYuv420ToDisplay(0x0106, overlay.data(), 32, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                           pic.uvStride, 16, 4);
    EXPECT_EQ(yuy2.All(), overlay.All());
}

TEST(ColorConvert, Yv12CopiesThePlanesWithVBeforeU)
{
    Picture pic(16, 4);
    std::mt19937 rng(7);
    pic.FillRandom(rng);
    // The pitch exceeds the width so that padding is tested. Chroma rows use half of it, 10 bytes
    // for 8 samples. Luma takes 80 bytes, V starts at 80, U at 100, and the buffer ends at 120.
    const int pitch = 20;
    GuardedBuffer dst(size_t(pitch) * 4 + size_t(pitch / 2) * 2 * 2, 0xCC);
    ConvertYuv420ToDisplay(SURFACE_FMT_YV12, dst.data(), pitch, pic.y.data(), pic.u.data(), pic.v.data(),
                           pic.yStride, pic.uvStride, 16, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < pitch; ++x)
            ASSERT_EQ(dst[size_t(row * pitch + x)], x < 16 ? pic.y[size_t(row * pic.yStride + x)] : 0xCC);
    const size_t vAt = size_t(pitch) * 4, uAt = vAt + size_t(pitch / 2) * 2;
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(dst[vAt + size_t(row * pitch / 2 + x)], pic.v[size_t(row * pic.uvStride + x)]);
            EXPECT_EQ(dst[uAt + size_t(row * pitch / 2 + x)], pic.u[size_t(row * pic.uvStride + x)]);
        }
    EXPECT_TRUE(dst.GuardsIntact());
}

// Every converter, fast and plain, at odd sizes: columns past the last whole step and the odd
// last row stay as they were, and a negative height gives the mirror image.
struct DisplayConverter
{
    const char* name;
    BYTE format;
    int bytesPerPixel;
    int step; // columns per step
};
const DisplayConverter DISPLAY_CONVERTERS[] = {
    {"RGB32", SURFACE_FMT_RGB32, 4, 8}, {"RGB24", SURFACE_FMT_RGB24, 3, 8}, {"RGB565", SURFACE_FMT_RGB16, 2, 2},
    {"RGB555", SURFACE_FMT_RGB15, 2, 2}, {"YUY2", SURFACE_FMT_YUY2, 2, 8},
};

TEST(ColorConvert, ColumnsBeyondTheLastStepAndAnOddLastRowStayUntouched)
{
    std::mt19937 rng(7);
    // 21 columns make two whole steps of 8 (16 columns) or ten of 2 (20 columns), and 7 rows make
    // three row pairs, so each converter has columns and a last row, row 6, to leave alone.
    const int w = 21, h = 7;
    Picture pic(w, h, 3, 2);
    pic.FillRandom(rng);
    for (const DisplayConverter& c : DISPLAY_CONVERTERS)
    {
        const int pitch = w * c.bytesPerPixel + 5;
        GuardedBuffer dst(size_t(pitch) * h, 0xCC);
        ConvertYuv420ToDisplay(c.format, dst.data(), pitch, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                               pic.uvStride, w, h);
        // Integer division drops the partial step first. For RGB32, 21 / 8 * 8 * 4 = 64 of the
        // row's 84 pixel bytes are converted; for RGB565, 21 / 2 * 2 * 2 = 40 of 42.
        const int converted = w / c.step * c.step * c.bytesPerPixel;
        for (int row = 0; row < h; ++row)
            for (int i = 0; i < pitch; ++i)
            {
                bool written = row < h - 1 && i < converted;
                // Bytes inside the converted area go unchecked, because random input can
                // legitimately produce 0xCC there.
                if (!written)
                {
                    ASSERT_EQ(dst[size_t(row * pitch + i)], 0xCC) << c.name << " row " << row << " byte " << i;
                }
            }
        EXPECT_TRUE(dst.GuardsIntact()) << c.name;
    }
}

TEST(ColorConvert, NegativeHeightGivesTheMirrorImage)
{
    std::mt19937 rng(11);
    // 24 is a multiple of both step sizes and 10 is even, so the conversion covers the whole
    // picture and the row comparison has no untouched strip to account for.
    const int w = 24, h = 10;
    Picture pic(w, h, 8, 4);
    pic.FillRandom(rng);
    for (const DisplayConverter& c : DISPLAY_CONVERTERS)
    {
        const int pitch = w * c.bytesPerPixel;
        std::vector<BYTE> up(size_t(pitch) * h), down(size_t(pitch) * h);
        ConvertYuv420ToDisplay(c.format, up.data(), pitch, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                               pic.uvStride, w, h);
        ConvertYuv420ToDisplay(c.format, down.data(), pitch, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride,
                               pic.uvStride, w, -h);
        // Row r of the upright output is row 9 - r of the flipped one. The dithered 16-bit layouts
        // can match too, because their carries restart on each row and don't depend on the row
        // converted before.
        for (int row = 0; row < h; ++row)
            EXPECT_TRUE(std::equal(up.begin() + row * pitch, up.begin() + (row + 1) * pitch,
                                   down.begin() + (h - 1 - row) * pitch))
                << c.name << " row " << row;
    }
}

TEST(ColorConvert, DisplayPitchInBytesIsHonouredWhenNotAMultipleOfThePixelSize)
{
    std::mt19937 rng(3);
    const int w = 16, h = 4;
    Picture pic(w, h);
    pic.FillRandom(rng);
    std::vector<BYTE> tight(size_t(w) * 3 * h);
    Yuv420ToRgb24(tight.data(), w, pic.y.data(), pic.u.data(), pic.v.data(), pic.yStride, pic.uvStride, w, h);
    // 52 / 3 gives 17 whole pixels, or 51 bytes. A pitch rounded to pixels would place row 1 one
    // byte early and row 3 three bytes early, so the rows are compared at exact byte offsets.
    const int pitch = w * 3 + 4; // 52 bytes: not a whole number of pixels
    std::vector<BYTE> padded(size_t(pitch) * h, 0);
    ConvertYuv420ToDisplay(SURFACE_FMT_RGB24, padded.data(), pitch, pic.y.data(), pic.u.data(), pic.v.data(),
                           pic.yStride, pic.uvStride, w, h);
    for (int row = 0; row < h; ++row)
        EXPECT_TRUE(std::equal(tight.begin() + row * w * 3, tight.begin() + (row + 1) * w * 3, padded.begin() + row * pitch))
            << "row " << row;
}

// The vector versions against the plain per-pixel reference, on random pictures, sizes, strides
// and pitches, with guard bytes around every buffer: once per vector level, the narrower ones
// forced by capping the level, so a processor with AVX2 checks the SSE2 path as well.
class ColorConvertLevel : public testing::TestWithParam<SimdLevel>
{
protected:
    void SetUp() override
    {
        // The cap can lower the level but not raise it past what the processor has, so the level
        // is read back before the test may run.
        CapColorConvertSimdLevel(GetParam());
        if (ColorConvertSimdLevel() != GetParam())
            GTEST_SKIP() << "the processor lacks this level";
    }
    // The cap outlives a test, and googletest runs TearDown after a skipped SetUp as well. Capping
    // at Avx2 gives later tests the processor's wider path again.
    void TearDown() override { CapColorConvertSimdLevel(SimdLevel::Avx2); }
};

TEST_P(ColorConvertLevel, FastPathEqualsThePlainReference)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round)
    {
        // Up to five wide steps plus every kind of tail.
        const int w = 1 + int(rng() % 170);
        // Odd heights leave an unpaired last row, and about a third of the rounds ask for a flip.
        // The planes are sized by the absolute height, so the sign matters to the converters
        // alone.
        int h = 1 + int(rng() % 12);
        if (rng() % 3 == 0)
            h = -h;
        Picture pic(w, h, int(rng() % 9), int(rng() % 5));
        pic.FillRandom(rng);
        const int rows = std::abs(h);
        // Sources also in vectors of their exact size, so AddressSanitizer sees a read past them.
        const std::vector<BYTE> ys(pic.y.data(), pic.y.data() + pic.y.size());
        const std::vector<BYTE> us(pic.u.data(), pic.u.data() + pic.u.size());
        const std::vector<BYTE> vs(pic.v.data(), pic.v.data() + pic.v.size());
        SCOPED_TRACE(testing::Message() << "w " << w << " h " << h);

        for (int bpp : {2, 3, 4})
        {
            // The fast converters take this pitch in pixels while the reference takes bytes, hence
            // the factors 2, 3 and 4 in its calls.
            const int pitchPixels = w + int(rng() % 5);
            const size_t size = size_t(pitchPixels) * size_t(bpp) * size_t(rows);
            GuardedBuffer fast(size), reference(size);
            // Both outputs start with the same random bytes. The whole-buffer comparison below
            // then also covers the columns, rows and padding that a converter must leave alone: if
            // just one of the two writes there, the buffers differ.
            fast.FillRandom(rng);
            std::memcpy(reference.data(), fast.data(), size);
            if (bpp == 2)
            {
                Yuv420ToYuy2(fast.data(), pitchPixels, ys.data(), us.data(), vs.data(), pic.yStride,
                             pic.uvStride, w, h);
                ColorConvertReference::Yuv420ToYuy2(reference.data(), pitchPixels * 2, ys.data(), us.data(),
                                                    vs.data(), pic.yStride, pic.uvStride, w, h);
            }
            else if (bpp == 3)
            {
                Yuv420ToRgb24(fast.data(), pitchPixels, ys.data(), us.data(), vs.data(), pic.yStride,
                              pic.uvStride, w, h);
                ColorConvertReference::Yuv420ToRgb24(reference.data(), pitchPixels * 3, ys.data(), us.data(),
                                                     vs.data(), pic.yStride, pic.uvStride, w, h);
            }
            else
            {
                // Every fourth byte not 0 before: the pixels written are those whose fourth byte is 0
                // after, and the opaque conversion writes them with 255 there.
                for (size_t i = 3; i < size; i += 4)
                    fast[i] |= 1;
                // The marks changed fast, so the earlier copy no longer matches and has to be made
                // again.
                std::memcpy(reference.data(), fast.data(), size);
                GuardedBuffer opaque(size);
                std::memcpy(opaque.data(), fast.data(), size);
                Yuv420ToRgb32(fast.data(), pitchPixels, ys.data(), us.data(), vs.data(), pic.yStride,
                              pic.uvStride, w, h);
                ColorConvertReference::Yuv420ToRgb32(reference.data(), pitchPixels * 4, ys.data(), us.data(),
                                                     vs.data(), pic.yStride, pic.uvStride, w, h);
                ConvertYuv420ToOpaqueRgb32(opaque.data(), pitchPixels * 4, ys.data(), us.data(), vs.data(),
                                           pic.yStride, pic.uvStride, w, h);
                std::vector<uint8_t> expected = reference.All(); // guards first
                // A marked byte that was not written, such as 0xC4 turned into 0xC5, is not 0 and
                // is kept; a written pixel's 0 becomes 0xFF. Running from GUARD + 3 up to GUARD +
                // size keeps the guard bytes out of this change.
                for (size_t i = GuardedBuffer::GUARD + 3; i < GuardedBuffer::GUARD + size; i += 4)
                    expected[i] = expected[i] == 0 ? 0xFF : expected[i];
                ASSERT_EQ(opaque.All(), expected) << "opaque";
                ASSERT_TRUE(opaque.GuardsIntact());
            }
            ASSERT_EQ(fast.All(), reference.All()) << "to " << bpp << " bytes per pixel";
            // Equality alone would miss guard bytes overwritten alike in both buffers.
            ASSERT_TRUE(fast.GuardsIntact());
        }

        for (int bpp : {3, 4})
        {
            // The source holds exactly w x bpp x rows bytes, which leaves no room for padding
            // between its rows.
            std::vector<BYTE> src(size_t(w) * size_t(bpp) * size_t(rows));
            for (BYTE& b : src)
                b = BYTE(rng());
            // Rounding down to even can fall below an odd width: w = 21 with nothing added gives
            // 20, so the next line makes it 22. The result is even and at least w, and its half
            // serves as the chroma stride.
            const int yStride = (w + int(rng() % 6)) & ~1;
            const int outStride = yStride < w ? yStride + 2 : yStride;
            // The pads cancel the width that Picture adds, leaving yStride = outStride and
            // uvStride = outStride / 2. For w = 21 and outStride = 22 both pads are 1 and the
            // strides are 22 and 11.
            Picture fast(w, h, outStride - w, outStride / 2 - w / 2);
            Picture reference(w, h, outStride - w, outStride / 2 - w / 2);
            if (bpp == 3)
            {
                Rgb24ToYuv420(fast.y.data(), fast.u.data(), fast.v.data(), src.data(), w, h, outStride);
                ColorConvertReference::Rgb24ToYuv420(reference.y.data(), reference.u.data(), reference.v.data(),
                                                     src.data(), w, h, outStride);
            }
            else
            {
                Rgb32ToYuv420(fast.y.data(), fast.u.data(), fast.v.data(), src.data(), w, h, outStride);
                ColorConvertReference::Rgb32ToYuv420(reference.y.data(), reference.u.data(), reference.v.data(),
                                                     src.data(), w, h, outStride);
            }
            // These outputs are not prefilled, so the check relies on new GuardedBuffers of one
            // size starting with equal bytes: All() also compares what neither converter wrote.
            ASSERT_EQ(fast.y.All(), reference.y.All()) << "from " << bpp << " bytes per pixel";
            ASSERT_EQ(fast.u.All(), reference.u.All());
            ASSERT_EQ(fast.v.All(), reference.v.All());
            ASSERT_TRUE(fast.Intact());
        }
        ASSERT_TRUE(pic.Intact());
    }
}

// The scaled conversion against a reference scaling: the plain reference conversion at full size,
// then sampled as the pane's nearest-neighbour blit samples it (output x from source
// x * width / outWidth; a YUY2 pair's chroma from the source pair of its first pixel). Every
// sample must come out within the tolerance (none for these layouts: the same formula per pixel),
// and nothing may be written past the output's rows and columns.
TEST_P(ColorConvertLevel, ScaledConversionIsTheFullSizeOneSampledAsTheBlitSamplesIt)
{
    struct Size
    {
        int w, h, outW, outH;
    };
    // Grid panes of 640x480 and CIF pictures, odd and tiny outputs, one dimension only, the largest
    // share taken.
    const Size sizes[] = {{640, 480, 211, 158}, {640, 480, 317, 238}, {352, 288, 105, 86}, {96, 64, 13, 9},
                          {64, 48, 64, 16},     {64, 48, 8, 48},      {48, 32, 1, 1},     {96, 96, 32, 96}};
    const int tolerance = 0;
    std::mt19937 rng(77);
    for (const Size& size : sizes)
    {
        Picture pic(size.w, size.h, int(rng() % 7), int(rng() % 3));
        pic.FillRandom(rng);
        for (BYTE format : {SURFACE_FMT_RGB32, SURFACE_FMT_RGB24, SURFACE_FMT_YUY2, SURFACE_FMT_OVERLAY})
        {
            SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " to " << size.outW << "x" << size.outH
                                            << " format " << int(format));
            const bool yuy2 = format == SURFACE_FMT_YUY2 || format == SURFACE_FMT_OVERLAY;
            const int bpp = yuy2 ? 2 : BytesPerPixel(format);
            const int fullPitch = size.w * bpp;
            // The reference converts whole steps of 8 columns and whole row pairs. The widths
            // above are multiples of 8 and the heights even, so it fills this buffer completely. A
            // width of 21 would leave zeros in the last five columns, and the scaled output would
            // be compared with those.
            std::vector<BYTE> full(size_t(fullPitch) * size_t(size.h));
            if (yuy2)
                ColorConvertReference::Yuv420ToYuy2(full.data(), fullPitch, pic.y.data(), pic.u.data(), pic.v.data(),
                                                    pic.yStride, pic.uvStride, size.w, size.h);
            else if (bpp == 3)
                ColorConvertReference::Yuv420ToRgb24(full.data(), fullPitch, pic.y.data(), pic.u.data(), pic.v.data(),
                                                     pic.yStride, pic.uvStride, size.w, size.h);
            else
                ColorConvertReference::Yuv420ToRgb32(full.data(), fullPitch, pic.y.data(), pic.u.data(), pic.v.data(),
                                                     pic.yStride, pic.uvStride, size.w, size.h);

            // YUY2 stores pixels in pairs, so an odd output width is rounded up: 211 columns write
            // 212.
            const int written = yuy2 ? (size.outW + 1) / 2 * 2 : size.outW;
            // Three spare pixels and one byte per row, plus two spare rows, expose writes beyond
            // the output. For YUY2 at 211 columns the pitch is (212 + 3) x 2 + 1 = 431,
            // deliberately not a whole number of pixels.
            const int pitch = (written + 3) * bpp + 1;
            GuardedBuffer scaled(size_t(pitch) * size_t(size.outH + 2));
            scaled.FillRandom(rng);
            const std::vector<BYTE> before = scaled.All();
            ASSERT_TRUE(ConvertYuv420ToDisplayScaled(format, scaled.data(), pitch, pic.y.data(), pic.u.data(),
                                                     pic.v.data(), pic.yStride, pic.uvStride, size.w, size.h,
                                                     size.outW, size.outH));
            ASSERT_TRUE(scaled.GuardsIntact());
            int worst = 0;
            for (int y = 0; y < size.outH + 2; ++y)
            {
                // At 480 to 158 rows, output row 157 reads source row 157 x 480 / 158 = 476. For
                // the two spare rows sy lies past the picture, so the check for bytes outside the
                // output has to come before any use of it.
                const int sy = y * size.h / size.outH;
                const BYTE* row = scaled.data() + size_t(y) * size_t(pitch);
                // This copy has the guards in front, hence the offset that the pointer into scaled
                // doesn't need.
                const BYTE* was = before.data() + GuardedBuffer::GUARD + size_t(y) * size_t(pitch);
                for (int x = 0; x < pitch; ++x)
                {
                    if (y >= size.outH || x >= written * bpp)
                    {
                        ASSERT_EQ(row[x], was[x]) << "written outside the output at " << x << "," << y;
                        continue;
                    }
                    const int pixel = x / bpp;
                    // The clamp serves the extra pixel of an odd YUY2 width, which repeats the
                    // last column. At 640 to 211, pixel 211 becomes 210 and reads column 636;
                    // unclamped it would give 640, one past the row.
                    const int sx = std::min(pixel, size.outW - 1) * size.w / size.outW;
                    BYTE expected = 0;
                    if (!yuy2)
                        expected = full[size_t(sy) * size_t(fullPitch) + size_t(sx * bpp + x % bpp)];
                    else if (x % 2 == 0)
                        expected = full[size_t(sy) * size_t(fullPitch) + size_t(sx * 2)];
                    else
                    {
                        // Byte 1 of a pair is U, byte 3 V, both from the pair of the pair's first pixel.
                        const int first = (pixel & ~1) * size.w / size.outW;
                        expected = full[size_t(sy) * size_t(fullPitch) + size_t((first & ~1) * 2 + (x % 4 == 1 ? 1 : 3))];
                    }
                    // Collecting the largest difference gives one message per format instead of
                    // one per byte.
                    worst = std::max(worst, std::abs(int(row[x]) - int(expected)));
                }
            }
            EXPECT_LE(worst, tolerance);
        }
        ASSERT_TRUE(pic.Intact());
    }
}

TEST(ColorConvert, ScaledConversionRefusesSixteenBitLayoutsAndOutputsAboveItsShareOfThePicture)
{
    Picture pic(64, 48);
    pic.Fill(100, 90, 160);
    struct Case
    {
        UINT format;
        int outW, outH;
    };
    // 32x24 is a quarter of the picture, so those first three fail on the format alone. 65x2 and
    // 2x49 are tiny in area but exceed one dimension, and 0 and -1 are no sizes. The last two
    // probe the share: 64x16, exactly a third, is accepted in the test above, while 64x17 must be
    // refused.
    const Case refused[] = {{SURFACE_FMT_RGB16, 32, 24}, {SURFACE_FMT_RGB15, 32, 24}, {0, 32, 24},
                            {SURFACE_FMT_RGB32, 64, 48}, {SURFACE_FMT_RGB32, 65, 2},  {SURFACE_FMT_RGB32, 2, 49},
                            {SURFACE_FMT_RGB32, 0, 24},  {SURFACE_FMT_YUY2, 32, -1}, {SURFACE_FMT_RGB24, 63, 47},
                            {SURFACE_FMT_RGB32, 64, 17}};
    for (const Case& c : refused)
    {
        GuardedBuffer dst(size_t(64 * 4 * 48));
        std::mt19937 rng(3);
        dst.FillRandom(rng);
        const std::vector<BYTE> before = dst.All();
        EXPECT_FALSE(ConvertYuv420ToDisplayScaled(c.format, dst.data(), 64 * 4, pic.y.data(), pic.u.data(),
                                                  pic.v.data(), pic.yStride, pic.uvStride, 64, 48, c.outW, c.outH))
            << c.format << " " << c.outW << "x" << c.outH;
        EXPECT_EQ(dst.All(), before) << "nothing written";
    }
}

// The vector path of the scaled conversion picks its samples with shuffles of whole windows of a
// row, planned per size and kept between calls; it must give the very bytes of the sample-by-sample
// path. Planes of 4:2:0 pictures of any size (odd ones: chroma rounded up) in vectors of their exact
// size, so AddressSanitizer sees a read past them; the bench's pane sizes, odd sizes and strides,
// sizes kept and evicted in turn, rows too short for a window, one dimension unscaled, very large
// steps, and outputs larger than the picture (refused by both).
TEST(ColorConvert, ScaledConversionGivesTheSameBytesWithAndWithoutAvx2)
{
    // Without AVX2 both passes below would take the same path, and the comparison would show
    // nothing.
    if (ColorConvertSimdLevel() != SimdLevel::Avx2)
        GTEST_SKIP() << "the processor lacks AVX2";
    struct Size
    {
        int w, h, outW, outH;
    };
    const Size sizes[] = {{640, 480, 211, 158}, {640, 480, 318, 238}, {639, 479, 211, 158}, {641, 361, 213, 119},
                          {352, 288, 105, 86},  {1920, 1080, 637, 358}, {640, 480, 640, 160}, {640, 480, 20, 480},
                          {640, 480, 7, 5},     {1000, 10, 333, 1},   {100, 100, 57, 17},  {33, 20, 11, 6},
                          {31, 31, 10, 10},     {48, 32, 16, 32},     {640, 480, 211, 158}, {64, 48, 128, 96},
                          {640, 480, 641, 10},  {640, 480, 10, 481}};
    std::mt19937 rng(4242);
    for (const Size& size : sizes)
    {
        const int yStride = size.w + int(rng() % 40);
        // Chroma is rounded up here, unlike in Picture: a width of 641 has 321 chroma samples, so
        // the odd last column has one of its own.
        const int cw = (size.w + 1) / 2, ch = (size.h + 1) / 2;
        const int uvStride = cw + int(rng() % 20);
        auto plane = [&](int stride, int width, int rows) {
            // The last row carries no stride padding, so the vector ends with the plane's last
            // sample.
            std::vector<BYTE> p(size_t(stride) * size_t(rows - 1) + size_t(width));
            for (BYTE& b : p)
                b = BYTE(rng());
            return p;
        };
        const std::vector<BYTE> y = plane(yStride, size.w, size.h);
        const std::vector<BYTE> u = plane(uvStride, cw, ch);
        const std::vector<BYTE> v = plane(uvStride, cw, ch);
        for (BYTE format : {SURFACE_FMT_RGB32, SURFACE_FMT_RGB24, SURFACE_FMT_YUY2, SURFACE_FMT_OVERLAY})
        {
            SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " to " << size.outW << "x" << size.outH
                                            << " format " << int(format));
            const bool yuy2 = format == SURFACE_FMT_YUY2 || format == SURFACE_FMT_OVERLAY;
            const int bpp = yuy2 ? 2 : BytesPerPixel(format);
            // The width is rounded up to a whole pair for all formats, which YUY2 needs when outW
            // is odd: 211 columns take 424 bytes. The random 0 to 12 extra bytes vary the row
            // alignment.
            const int pitch = ((size.outW + 1) / 2 * 2) * bpp + int(rng() % 13);
            std::vector<BYTE> start(size_t(pitch) * size_t(std::max(size.outH, 1)));
            for (BYTE& b : start)
                b = BYTE(rng());
            // Both paths start from the same random bytes, so padding and untouched rows take part
            // in the comparison as well.
            std::vector<BYTE> out[2] = {start, start};
            bool done[2];
            for (int level = 0; level < 2; ++level)
            {
                CapColorConvertSimdLevel(level == 0 ? SimdLevel::Sse2 : SimdLevel::Avx2);
                done[level] = ConvertYuv420ToDisplayScaled(format, out[level].data(), pitch, y.data(), u.data(),
                                                           v.data(), yStride, uvStride, size.w, size.h, size.outW,
                                                           size.outH);
            }
            CapColorConvertSimdLevel(SimdLevel::Avx2);
            // The dimensions alone predict acceptance because the sizes above that fit also stay
            // within a third of the picture's area. Adding one like 64x17 from 64x48, which fits
            // but is refused, would make these two expectations fail.
            const bool fits = size.outW <= size.w && size.outH <= size.h;
            EXPECT_EQ(done[0], fits);
            EXPECT_EQ(done[1], fits);
            ASSERT_TRUE(out[0] == out[1]) << "the two paths differ";
            // The start bytes are random, so an unchanged buffer after an accepted call would mean
            // success was reported without any output.
            if (!fits)
                EXPECT_TRUE(out[1] == start) << "nothing written when refused";
            else
                EXPECT_FALSE(out[1] == start) << "something written";
        }
    }
}

// Runs the two TEST_P bodies once per level and labels each run. googletest needs unique names
// within a suite, and the lambda answers Sse2 for anything but Avx2, so a further level would need
// its own label.
INSTANTIATE_TEST_SUITE_P(Levels, ColorConvertLevel, testing::Values(SimdLevel::Sse2, SimdLevel::Avx2),
                         [](const testing::TestParamInfo<SimdLevel>& info) {
                             return info.param == SimdLevel::Avx2 ? std::string("Avx2") : std::string("Sse2");
                         });

} // namespace
