/*
 * Checks JPEG encoding, full decoding and scaled decoding against source planes, libjpeg,
 * TurboJPEG and ffmpeg. Helpers make a picture or a JPEG, the code under test converts it, and the
 * result is compared byte for byte, sample for sample or within a stated error. Many decodes write
 * into guarded buffers, so a write outside the planes shows even when the return value looks
 * right. Random data comes from generators with fixed seeds, so a failing round can be repeated.
 * Tests that need ffmpeg skip themselves without it, and they leave their pictures in the working
 * directory.
 */
#include "core/JpegCodec.h"

#include "core/ColorConvert.h"
#include "core/GuardedBuffer.h"
#include "core/SurfaceFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

namespace
{

// A planar picture with separately allocated planes of exactly w x h and w/2 x h/2 bytes, so
// AddressSanitizer sees any read past them.
struct Planes
{
    // Chroma sides round down: 7 x 5 gives 3 x 2 samples, and a side of one pixel gives empty
    // chroma planes. The ramps are gentle, so compression loses little. U changes along a row and
    // V down a column, so swapped planes would not pass the comparison.
    Planes(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(size_t(w / 2) * (h / 2))
    {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[size_t(r * w + c)] = BYTE(16 + (r * 3 + c * 2) % 200);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c)
            {
                u[size_t(r * (w / 2) + c)] = BYTE(90 + (c * 2) % 60);
                v[size_t(r * (w / 2) + c)] = BYTE(100 + (r * 2) % 70);
            }
    }
    // No buffer size is passed on, so `out` must have room for JPEG_OUTPUT_LIMIT bytes. The
    // strides are the tight plane widths.
    int Encode(BYTE* out, int quality = 80) const
    {
        return EncodeJpegYuv420(out, y.data(), u.data(), v.data(), width, height, width, width / 2, quality);
    }

    int width, height;
    std::vector<BYTE> y, u, v;
};

// Despite the name, a failed encode only records a test failure and returns an empty vector. The
// fatal ASSERT macros cannot be used in a function that returns a value.
std::vector<BYTE> EncodeOrDie(const Planes& p, int quality = 80)
{
    std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
    int n = p.Encode(out.data(), quality);
    EXPECT_GT(n, 0);
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// A JPEG made with the library directly, for sizes and colour spaces our encoder does not make.
std::vector<BYTE> LibraryJpeg(int w, int h, bool gray)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be in place before the compressor is created, because creation
    // itself reports errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null buffer tells libjpeg to allocate the output and grow it as needed. The memory then
    // belongs to the caller.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    // The input colour space must be known before jpeg_set_defaults, which derives the JPEG's own
    // colour space and sampling from it.
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(w) * size_t(cinfo.input_components), 120);
    for (int r = 0; r < h; ++r)
    {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the output buffer, so it can still be copied here
    // and is then released with free.
    std::vector<BYTE> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Peak signal-to-noise ratio in decibels. The limit of 30 used below means a mean squared error of
// 65025 / 1000, about 65, or roughly 8 levels per sample. Identical data would divide by zero, so
// it gets a fixed 99.
double Psnr(const BYTE* a, const BYTE* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// The SOF marker's segment, or an empty vector.
std::vector<BYTE> FrameHeader(const std::vector<BYTE>& jpeg, BYTE& marker)
{
    // Starts behind the two-byte start marker and hops from segment to segment. The stored length
    // counts its own two bytes but not the marker's two, hence the step of 2 + len. The loop
    // condition keeps all four header bytes inside the data.
    for (size_t i = 2; i + 4 <= jpeg.size();)
    {
        // A segment has to begin with 0xFF; anything else means the walk has lost its place.
        if (jpeg[i] != 0xFF)
            return {};
        BYTE m = jpeg[i + 1];
        size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (m >= 0xC0 && m <= 0xC3)
        {
            marker = m;
            // The result begins after the length field: precision, height, width, component count,
            // then three bytes per component. For three components that is 6 + 9 = 15 bytes.
            // `marker` is set only when a header is found.
            return {jpeg.begin() + long(i + 4), jpeg.begin() + long(std::min(jpeg.size(), i + 2 + len))};
        }
        i += 2 + len;
    }
    return {};
}

// Checks the file's structure first and then its content: start and end markers, baseline header,
// 4:2:0 sampling, and a decode that stays close to the source.
TEST(JpegCodec, EncodesBaseline420ThatDecodesBack)
{
    Planes pic(352, 288);
    std::vector<BYTE> jpeg = EncodeOrDie(pic);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    BYTE marker = 0;
    std::vector<BYTE> sof = FrameHeader(jpeg, marker);
    ASSERT_EQ(sof.size(), 15u);
    EXPECT_EQ(marker, 0xC0); // baseline
    // Height comes before width, both with the high byte first.
    EXPECT_EQ(sof[1] << 8 | sof[2], 288);
    EXPECT_EQ(sof[3] << 8 | sof[4], 352);
    EXPECT_EQ(sof[5], 3);
    EXPECT_EQ(sof[7], 0x22); // Y sampled 2 x 2
    EXPECT_EQ(sof[10], 0x11);
    EXPECT_EQ(sof[13], 0x11);

    // The decoder packs the three planes back to back: Y takes 352 x 288 bytes, U a quarter of
    // that, and V follows at 5/4 of the Y size.
    std::vector<BYTE> out(352 * 288 * 3 / 2);
    int w = 0, h = 0;
    ASSERT_EQ(JpegDecompressToYuv420(out.data(), out.size(), jpeg.data(), jpeg.size(), &w, &h), 0);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    EXPECT_GT(Psnr(out.data(), pic.y.data(), pic.y.size()), 30.0);
    EXPECT_GT(Psnr(out.data() + 352 * 288, pic.u.data(), pic.u.size()), 30.0);
    EXPECT_GT(Psnr(out.data() + 352 * 288 + 352 * 288 / 4, pic.v.data(), pic.v.size()), 30.0);
}

// The planes interleaved into one YCbCr line per row and handed to the library to subsample
// again (chroma of an odd last column or row repeated, none for a picture one pixel wide or high).
std::vector<BYTE> InterleavedLineJpeg(const Planes& p, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(p.width);
    cinfo.image_height = JDIMENSION(p.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantiser values to what baseline JPEG allows, which matters at low quality
    // settings.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const int cw = p.width / 2, ch = p.height / 2;
    std::vector<JSAMPLE> line(size_t(p.width) * 3);
    for (int r = 0; r < p.height; ++r)
    {
        for (int x = 0; x < p.width; ++x)
        {
            bool chroma = cw > 0 && ch > 0;
            // Each chroma sample is repeated over its 2 x 2 pixels, and the average of four equal
            // values is that value, so the library's subsampling gives the plane back. The clamp
            // handles odd sides: at width 7 there are 3 chroma columns, and pixel column 6 would
            // ask for index 3 but gets 2.
            size_t c = chroma ? size_t(std::min(r / 2, ch - 1) * cw + std::min(x / 2, cw - 1)) : 0;
            line[size_t(3 * x)] = p.y[size_t(r * p.width + x)];
            // 128 is neutral chroma, used where a one-pixel side leaves no samples to read.
            line[size_t(3 * x + 1)] = chroma ? p.u[c] : JSAMPLE(128);
            line[size_t(3 * x + 2)] = chroma ? p.v[c] : JSAMPLE(128);
        }
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<BYTE> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Handing the planes over as they are must not change a byte of what the library made from
// interleaved lines: even, odd, thin and block-unaligned sizes, noisy pictures, several qualities.
TEST(JpegCodec, PlanesGoInAsTheyAreAndGiveTheSameBytesAsInterleavedLines)
{
    // A fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    std::mt19937 rng(31);
    const std::pair<int, int> sizes[] = {{352, 288}, {64, 48}, {7, 5}, {1, 1}, {1, 9}, {9, 1}, {2, 2},
                                         {33, 17}, {100, 30}, {48, 32}, {250, 37}, {16, 18}, {640, 480}};
    for (auto [w, h] : sizes)
        for (bool noisy : {false, true})
        {
            Planes pic(w, h);
            if (noisy)
                for (auto* plane : {&pic.y, &pic.u, &pic.v})
                    for (BYTE& b : *plane)
                        b = BYTE(rng());
            for (int quality : {30, 80, 95})
            {
                // Applies to 352 x 288 (101376 pixels) and 640 x 480, which are compared with
                // noise at quality 30 only.
                if (noisy && w * h > 100000 && quality > 30)
                    continue; // would outgrow the output limit
                SCOPED_TRACE(testing::Message() << w << "x" << h << (noisy ? " noisy" : "") << " q" << quality);
                EXPECT_EQ(EncodeOrDie(pic, quality), InterleavedLineJpeg(pic, quality));
            }
        }
}

TEST(JpegCodec, PaddedStridesEncodeLikeTightPlanes)
{
    Planes pic(64, 48);
    std::vector<BYTE> tight = EncodeOrDie(pic);
    // Both strides exceed the row widths of 64 and 32. The padding is filled with 1, 2 and 3, so
    // an encoder that took padding for picture data would produce different bytes.
    const int ys = 80, uvs = 44;
    std::vector<BYTE> y(size_t(ys) * 48, 1), u(size_t(uvs) * 24, 2), v(size_t(uvs) * 24, 3);
    for (int r = 0; r < 48; ++r)
        std::copy_n(&pic.y[size_t(r * 64)], 64, &y[size_t(r * ys)]);
    for (int r = 0; r < 24; ++r)
    {
        std::copy_n(&pic.u[size_t(r * 32)], 32, &u[size_t(r * uvs)]);
        std::copy_n(&pic.v[size_t(r * 32)], 32, &v[size_t(r * uvs)]);
    }
    std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
    int n = EncodeJpegYuv420(out.data(), y.data(), u.data(), v.data(), 64, 48, ys, uvs, 80);
    ASSERT_EQ(n, int(tight.size()));
    EXPECT_TRUE(std::equal(tight.begin(), tight.end(), out.begin()));
}

// A caller can learn the needed size from a failed call: 512 bytes cannot hold the 460800 of this
// picture, so the result is 0, yet width and height are filled in.
TEST(JpegCodec, DecodeJpegToPictureReportsTheSizeThroughASmallBuffer)
{
    std::vector<BYTE> jpeg = EncodeOrDie(Planes(640, 480));
    std::vector<BYTE> small(512);
    TYUV_PICTURE pic{};
    EXPECT_EQ(DecodeJpegToPicture(small.data(), small.size(), jpeg.data(), jpeg.size(), &pic), 0);
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 480);

    std::vector<BYTE> big(640 * 480 * 3 / 2);
    TYUV_PICTURE full{};
    ASSERT_EQ(DecodeJpegToPicture(big.data(), big.size(), jpeg.data(), jpeg.size(), &full), 1);
    EXPECT_EQ(full.width, 640);
    EXPECT_EQ(full.height, 480);
    EXPECT_EQ(full.yStride, 640);
    EXPECT_EQ(full.uStride, 320);
    EXPECT_EQ(full.vStride, 320);
    // The picture owns no memory. Its planes point into the caller's buffer, U after 640 x 480 =
    // 307200 bytes and V another 76800 further on, so the buffer must outlive it.
    EXPECT_EQ(full.y, big.data());
    EXPECT_EQ(full.u, big.data() + 307200);
    EXPECT_EQ(full.v, big.data() + 307200 + 76800);
    EXPECT_EQ(full.format, 86);
}

TEST(JpegCodec, RefusesMissingOrTooShortInput)
{
    std::vector<BYTE> jpeg = EncodeOrDie(Planes(32, 32));
    std::vector<BYTE> out(4096);
    TYUV_PICTURE pic{};
    // An arbitrary value that shows whether a refused call touched the structure. Null pointers
    // and an 11-byte input must leave it alone.
    pic.width = 7;
    EXPECT_EQ(DecodeJpegToPicture(nullptr, out.size(), jpeg.data(), jpeg.size(), &pic), 0);
    EXPECT_EQ(DecodeJpegToPicture(out.data(), out.size(), nullptr, jpeg.size(), &pic), 0);
    EXPECT_EQ(DecodeJpegToPicture(out.data(), out.size(), jpeg.data(), 11, &pic), 0);
    EXPECT_EQ(pic.width, 7);

    // -1 marks the sizes as untouched, since a real decode would store a positive number.
    int w = -1, h = -1;
    EXPECT_EQ(JpegDecompressToYuv420(out.data(), out.size(), jpeg.data(), 0, &w, &h), -1);
    EXPECT_EQ(w, -1); // no header, no size
    std::vector<BYTE> garbage(300);
    std::mt19937 rng(5);
    for (BYTE& b : garbage)
        b = BYTE(rng());
    EXPECT_EQ(JpegDecompressToYuv420(out.data(), out.size(), garbage.data(), garbage.size(), &w, &h), -1);
}

// Half the file still holds the whole header, so the size is known and the decode counts as a
// success although the later picture data is gone.
TEST(JpegCodec, TruncatedJpegDecodesAsIfItEndedThere)
{
    std::vector<BYTE> jpeg = EncodeOrDie(Planes(160, 120));
    std::vector<BYTE> out(160 * 120 * 3 / 2);
    int w = 0, h = 0;
    EXPECT_EQ(JpegDecompressToYuv420(out.data(), out.size(), jpeg.data(), jpeg.size() / 2, &w, &h), 0);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
}

TEST(JpegCodec, WidthAndCapacityLimits)
{
    std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
    // The encoder's width limit lies between these two calls: 1699 is accepted and 1700 refused.
    // The decoder further down takes 1700 and refuses 1701, so the two limits are not the same
    // number.
    EXPECT_GT(Planes(1699, 8).Encode(out.data()), 0);
    EXPECT_EQ(Planes(1700, 8).Encode(out.data()), -1);
    Planes tiny(2, 2);
    // Zero and negative sides must be rejected before they are used to step through the planes.
    EXPECT_EQ(EncodeJpegYuv420(out.data(), tiny.y.data(), tiny.u.data(), tiny.v.data(), 0, 2, 2, 1, 80), -1);
    EXPECT_EQ(EncodeJpegYuv420(out.data(), tiny.y.data(), tiny.u.data(), tiny.v.data(), 2, -2, 2, 1, 80), -1);

    struct Case
    {
        int width;
        size_t capacity;
        int result;
    };
    // 1700 x 16 needs exactly 40800 bytes, and one byte less is refused. At 1701 the buffer is
    // large enough, so there the width alone causes the refusal.
    const Case cases[] = {
        {1700, 1700 * 16 * 3 / 2, 0},
        {1700, 1700 * 16 * 3 / 2 - 1, -2},
        {1701, 1701 * 16 * 3 / 2, -2},
    };
    for (const Case& c : cases)
    {
        std::vector<BYTE> jpeg = LibraryJpeg(c.width, 16, false);
        // The fill value makes an untouched first byte recognisable after a refusal.
        GuardedBuffer dst(c.capacity, 0xCC);
        int w = 0, h = 0;
        EXPECT_EQ(JpegDecompressToYuv420(dst.data(), dst.size(), jpeg.data(), jpeg.size(), &w, &h), c.result)
            << c.width << " " << c.capacity;
        // The size is reported on refusal too, so it must be stored before the limits are checked.
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, 16);
        EXPECT_TRUE(dst.GuardsIntact());
        if (c.result == -2)
        {
            EXPECT_EQ(dst[0], 0xCC); // nothing written
        }
    }
}

// Noise at the highest quality hardly compresses, so this picture cannot fit. The encoder has to
// stop with -1 and leave the bytes from the limit onward at their fill value.
TEST(JpegCodec, OutputLargerThanTheLimitFailsWithoutWritingPastIt)
{
    Planes noise(1600, 1200);
    std::mt19937 rng(9);
    for (BYTE& b : noise.y)
        b = BYTE(rng());
    for (BYTE& b : noise.u)
        b = BYTE(rng());
    for (BYTE& b : noise.v)
        b = BYTE(rng());
    std::vector<BYTE> out(256000, 0xEE);
    EXPECT_EQ(noise.Encode(out.data(), 100), -1);
    for (size_t i = JPEG_OUTPUT_LIMIT; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << i;
}

TEST(JpegCodec, OddSizesStayInsideTheHalfSizeChromaPlanes)
{
    const int w = 7, h = 5;
    Planes pic(w, h);
    // Flat planes far apart in value: a sample from the wrong plane would miss the tolerance of 3
    // by a wide margin.
    std::fill(pic.u.begin(), pic.u.end(), 60);
    std::fill(pic.v.begin(), pic.v.end(), 200);
    std::vector<BYTE> jpeg = EncodeOrDie(pic, 95);
    // Exactly w x h x 3 / 2 bytes: Y 35, U at 35 (3 x 2 samples), V at 43.
    const size_t size = size_t(w) * h * 3 / 2;
    GuardedBuffer dst(size, 0xCC);
    int ow = 0, oh = 0;
    ASSERT_EQ(JpegDecompressToYuv420(dst.data(), dst.size(), jpeg.data(), jpeg.size(), &ow, &oh), 0);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    const BYTE* u = dst.data() + w * h;
    // V starts after w x h / 4 = 8 bytes although U has only 3 x 2 = 6 samples, so two bytes
    // between them belong to neither plane.
    const BYTE* v = u + w * h / 4;
    for (int i = 0; i < (w / 2) * (h / 2); ++i)
    {
        EXPECT_NEAR(u[i], 60, 3) << i;
        EXPECT_NEAR(v[i], 200, 3) << i; // no U sample spilled into the V plane
    }
    // V ends after its six samples. The next byte is still inside the buffer, where the guards
    // cannot notice a write, so it is checked by hand.
    EXPECT_EQ(v[(w / 2) * (h / 2)], 0xCC);
    EXPECT_TRUE(dst.GuardsIntact());

    // One pixel wide or high: no chroma samples at all, so the picture is grey.
    std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
    for (auto [pw, ph] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}})
    {
        Planes thin(pw, ph);
        EXPECT_GT(thin.Encode(out.data()), 0) << pw << "x" << ph;
    }
}

// A JPEG with a single component has no chroma to hand out. The decode fails with -1, but the size
// from its header is still reported.
TEST(JpegCodec, GrayscaleJpegCannotBecomeYuvButReportsItsSize)
{
    std::vector<BYTE> jpeg = LibraryJpeg(64, 32, true);
    std::vector<BYTE> out(64 * 32 * 3 / 2);
    int w = 0, h = 0;
    EXPECT_EQ(JpegDecompressToYuv420(out.data(), out.size(), jpeg.data(), jpeg.size(), &w, &h), -1);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
}

// Each round changes one to four random bytes and cuts about a quarter of the files short. Either
// result is acceptable; the guards around the output must stay intact, even when an edit hits the
// size fields.
TEST(JpegCodec, DamagedJpegsNeverCrashOrWriteOutside)
{
    std::vector<BYTE> jpeg = EncodeOrDie(Planes(48, 32));
    std::mt19937 rng(77);
    for (int round = 0; round < 2000; ++round)
    {
        std::vector<BYTE> bad = jpeg;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e)
            bad[rng() % bad.size()] = BYTE(rng());
        // The cut leaves between 12 bytes and one less than the whole, staying above the 11-byte
        // input refused in an earlier test so that the decoder proper gets to see it.
        if (rng() % 4 == 0)
            bad.resize(12 + rng() % (bad.size() - 12));
        GuardedBuffer dst(48 * 32 * 3 / 2);
        TYUV_PICTURE pic{};
        int r = DecodeJpegToPicture(dst.data(), dst.size(), bad.data(), bad.size(), &pic);
        ASSERT_TRUE(r == 0 || r == 1);
        ASSERT_TRUE(dst.GuardsIntact()) << round;
    }
}

// Returns what the command printed to standard output. It is empty when the shell could not be
// started, and the exit status is ignored, so callers judge by the text or by the files made.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Snapshots go to browsers and mail readers: ffprobe must read ours, and we must read what
// another encoder (standing in for a camera) makes.
TEST(JpegCodec, FfmpegReadsOurJpegAndWeReadItsJpeg)
{
    // The second lookup runs only if the first succeeds, so finding ffmpeg's path in the output
    // proves that both programs are there.
    if (RunCommand("command -v ffprobe && command -v ffmpeg").find("bin/ffmpeg") == std::string::npos)
        GTEST_SKIP() << "ffmpeg not installed";
    std::vector<BYTE> ours = EncodeOrDie(Planes(352, 288));
    FILE* f = std::fopen("ours.jpg", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(ours.data(), 1, ours.size(), f), ours.size());
    std::fclose(f);
    std::string probe = RunCommand("ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt "
                                   "-of default=noprint_wrappers=1 ours.jpg");
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=352"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=288"), std::string::npos) << probe;
    // yuvj420p is ffmpeg's name for 4:2:0 with full-range samples, the usual form of JPEG.
    EXPECT_NE(probe.find("pix_fmt=yuvj420p"), std::string::npos) << probe;

    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 camera.jpg");
    f = std::fopen("camera.jpg", "rb");
    ASSERT_NE(f, nullptr);
    std::vector<BYTE> theirs(200000);
    // Shrinks the vector to the bytes actually read, so the decoder gets the true file length.
    theirs.resize(std::fread(theirs.data(), 1, theirs.size(), f));
    std::fclose(f);
    std::vector<BYTE> out(320 * 240 * 3 / 2);
    TYUV_PICTURE pic{};
    ASSERT_EQ(DecodeJpegToPicture(out.data(), out.size(), theirs.data(), theirs.size(), &pic), 1);
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);
}

// Planes as TurboJPEG decodes them, chroma at the JPEG's own sampling.
struct PeerPlanes
{
    int sampling = TJSAMP_420;
    int width = 0, height = 0;
    std::vector<BYTE> plane[3];
    // Depends on `width` and `sampling` being set first. TurboJPEG rounds up to whole sampling
    // units: at 4:2:0 a width of 33 gives 34 for luma and 17 for chroma.
    int Stride(int c) const { return tjPlaneWidth(c, width, sampling); }
};

// Returns false if either the header or the picture data cannot be read; the handle is released on
// both paths.
bool PeerDecode(const std::vector<BYTE>& jpeg, PeerPlanes& out)
{
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sampling = 0, colours = 0;
    bool ok = tjDecompressHeader3(h, jpeg.data(), (unsigned long)jpeg.size(), &w, &ht, &sampling, &colours) == 0;
    unsigned char* dst[3] = {};
    int strides[3] = {};
    // Stored before the loop, because Stride reads these fields to size the planes.
    out.sampling = sampling;
    out.width = w;
    out.height = ht;
    for (int c = 0; ok && c < 3; ++c)
    {
        out.plane[c].resize(size_t(out.Stride(c)) * size_t(tjPlaneHeight(c, ht, sampling)));
        dst[c] = out.plane[c].data();
        strides[c] = out.Stride(c);
    }
    ok = ok && tjDecompressToYUVPlanes(h, jpeg.data(), (unsigned long)jpeg.size(), dst, w, strides, ht, 0) == 0;
    tjDestroy(h);
    return ok;
}

// Colour blocks with hard edges and noisy luma, made into a JPEG by TurboJPEG at `sampling`.
std::vector<BYTE> PeerJpeg(int w, int h, int sampling, std::mt19937& rng)
{
    std::vector<BYTE> planes[3];
    const unsigned char* src[3];
    int strides[3];
    for (int c = 0; c < 3; ++c)
    {
        const int pw = tjPlaneWidth(c, w, sampling), ph = tjPlaneHeight(c, h, sampling);
        planes[c].resize(size_t(pw) * size_t(ph));
        // The chroma blocks are 3 samples wide and 5 high, so their edges fall inside the 8 x 8
        // JPEG blocks. A decoder that smoothed chroma between neighbours would be caught at these
        // edges.
        for (int r = 0; r < ph; ++r)
            for (int x = 0; x < pw; ++x)
                planes[c][size_t(r * pw + x)] = c == 0 ? BYTE(rng()) : BYTE(((x / 3 + r / 5) % 2) ? 30 : 220);
        src[c] = planes[c].data();
        strides[c] = pw;
    }
    tjhandle handle = tjInitCompress();
    // A null pointer lets TurboJPEG allocate the output, which must go back through tjFree. If
    // compression fails the returned vector is empty, and the caller checks for that.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int r = tjCompressFromYUVPlanes(handle, src, w, strides, h, sampling, &jpeg, &size, 90, 0);
    std::vector<BYTE> out;
    if (r == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// Our planes against the peer's: luma equal, and each of our chroma samples equal to the JPEG's
// own sample at that place (every other one where the JPEG has more than 4:2:0).
void ExpectPlanesLikePeer(const std::vector<BYTE>& jpeg)
{
    // A failed ASSERT in here leaves this helper only; the calling test goes on with its next
    // picture.
    PeerPlanes peer;
    ASSERT_TRUE(PeerDecode(jpeg, peer));
    const int w = peer.width, h = peer.height;
    // Sized to the exact output, so one byte too many already lands in a guard.
    GuardedBuffer ours(size_t(w) * size_t(h) * 3 / 2);
    int ow = 0, oh = 0;
    ASSERT_EQ(JpegDecompressToYuv420(ours.data(), ours.size(), jpeg.data(), jpeg.size(), &ow, &oh), 0);
    ASSERT_TRUE(ours.GuardsIntact());
    ASSERT_EQ(ow, w);
    ASSERT_EQ(oh, h);
    // Rows are compared one by one because the peer's luma stride can be larger than the width, as
    // with 34 for a width of 33.
    for (int r = 0; r < h; ++r)
        ASSERT_TRUE(std::equal(ours.data() + r * w, ours.data() + (r + 1) * w, &peer.plane[0][size_t(r * peer.Stride(0))]))
            << "luma row " << r;
    // Steps from our 4:2:0 grid to the peer's. 4:2:2 has full chroma height, so every other row is
    // taken; 4:4:4 also has full width, so every other column as well. There our row 1, column 2
    // is the peer's row 2, column 4.
    const int xStep = peer.sampling == TJSAMP_444 ? 2 : 1;
    const int yStep = peer.sampling == TJSAMP_420 ? 1 : 2;
    for (int c = 1; c < 3; ++c)
    {
        const BYTE* plane = ours.data() + size_t(w) * h + (c == 2 ? size_t(w) * h / 4 : 0);
        // Our chroma sides round down and the peer's round up. A 33 x 17 picture has 16 x 8
        // samples here against 17 x 9 there, and the peer's extra column and row are left out.
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x)
                ASSERT_EQ(plane[r * (w / 2) + x], peer.plane[c][size_t(r * yStep * peer.Stride(c) + x * xStep)])
                    << "component " << c << " row " << r << " column " << x;
    }
}

TEST(JpegCodec, DecodedPlanesAreTheJpegsOwnSamplesAsTurboJpegReadsThem)
{
    std::mt19937 rng(8);
    struct Case
    {
        int w, h, sampling;
    };
    // Covers whole blocks, odd sides, pictures smaller than a block, and the two samplings that
    // carry more chroma than 4:2:0.
    const Case cases[] = {{64, 48, TJSAMP_420},  {352, 288, TJSAMP_420}, {33, 17, TJSAMP_420}, {50, 38, TJSAMP_420},
                          {8, 2, TJSAMP_420},    {1, 1, TJSAMP_420},     {40, 24, TJSAMP_422}, {21, 13, TJSAMP_444}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sampling " << c.sampling);
        std::vector<BYTE> jpeg = PeerJpeg(c.w, c.h, c.sampling, rng);
        ASSERT_FALSE(jpeg.empty());
        ExpectPlanesLikePeer(jpeg);
    }
}

TEST(JpegCodec, FfmpegMadeJpegsDecodeToTurboJpegsPlanes)
{
    if (RunCommand("command -v ffmpeg").find("ffmpeg") == std::string::npos)
        GTEST_SKIP() << "ffmpeg not installed";
    for (const char* size : {"320x240", "175x99"})
    {
        SCOPED_TRACE(size);
        // Removes the picture of the previous size or run. If ffmpeg then fails, opening the file
        // fails too, instead of an old picture being compared.
        std::remove("camera420.jpg");
        RunCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + size +
                   " -pix_fmt yuvj420p -frames:v 1 camera420.jpg");
        FILE* f = std::fopen("camera420.jpg", "rb");
        ASSERT_NE(f, nullptr);
        std::vector<BYTE> jpeg(200000);
        jpeg.resize(std::fread(jpeg.data(), 1, jpeg.size(), f));
        std::fclose(f);
        ExpectPlanesLikePeer(jpeg);
    }
}

// Encodes and decodes on eight threads at once and compares each encode with the bytes made
// beforehand on one thread. State shared between calls would show as a mismatch.
TEST(JpegCodecConcurrency, ThreadsEncodeAndDecodeLikeOneThread)
{
    const int threads = 8;
    std::vector<Planes> pictures;
    for (int i = 0; i < threads; ++i)
        pictures.emplace_back(96 + 16 * i, 64 + 8 * i);
    std::vector<std::vector<BYTE>> serial;
    for (const Planes& p : pictures)
        serial.push_back(EncodeOrDie(p));

    // One counter per thread, so no lock is needed. They are read only after the threads have been
    // joined.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const Planes& p = pictures[size_t(t)];
            std::vector<BYTE> out(JPEG_OUTPUT_LIMIT);
            std::vector<BYTE> yuv(size_t(p.width) * p.height * 3 / 2);
            for (int round = 0; round < 10; ++round)
            {
                int n = p.Encode(out.data());
                if (n != int(serial[size_t(t)].size()) || !std::equal(out.begin(), out.begin() + n, serial[size_t(t)].begin()))
                    ++mismatches[size_t(t)];
                int w = 0, h = 0;
                if (JpegDecompressToYuv420(yuv.data(), yuv.size(), out.data(), size_t(n), &w, &h) != 0 || w != p.width)
                    ++mismatches[size_t(t)];
            }
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

} // namespace

// Planes of w x h (chroma half that, rounded down) in separately guarded buffers.
struct GuardedPlanes
{
    // The extra byte keeps the chroma buffers from being empty when a side is a single pixel and w
    // / 2 or h / 2 is 0.
    GuardedPlanes(int w, int h)
        : width(w), height(h), y(size_t(w) * size_t(h)), u(size_t(w / 2) * size_t(h / 2) + 1),
          v(size_t(w / 2) * size_t(h / 2) + 1)
    {
    }
    // The result only points into this object's buffers, so it must not be used after the object
    // is gone.
    TJPEG_PLANES Out() { return TJPEG_PLANES{y.data(), u.data(), v.data(), width, width / 2}; }
    bool Intact() const { return y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact(); }
    int width, height;
    GuardedBuffer y, u, v;
};

TEST(JpegCodec, ScaledDecodeGivesTurboJpegsScaledLumaAndItsChromaWithinRounding)
{
    std::mt19937 rng(3);
    // Pictures smaller than a block at the scale are written inside their planes (TurboJPEG picks
    // another scale for them, so there is nothing to compare).
    for (const auto& [w, h] : {std::pair{8, 2}, {1, 1}, {3, 17}})
        for (int shift = 0; shift <= JPEG_MAX_SCALE_SHIFT; ++shift)
        {
            // These pictures are checked for the return value and the guards alone, at each scale
            // including full size.
            const std::vector<BYTE> jpeg = PeerJpeg(w, h, TJSAMP_420, rng);
            GuardedPlanes ours(JpegScaledSide(w, shift), JpegScaledSide(h, shift));
            EXPECT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, shift, ours.Out()), 0);
            EXPECT_TRUE(ours.Intact()) << w << "x" << h << " at 1/" << (1 << shift);
        }
    for (const auto& [w, h] : {std::pair{640, 480}, {636, 478}, {33, 17}})
    {
        const std::vector<BYTE> jpeg = PeerJpeg(w, h, TJSAMP_420, rng);
        for (int shift = 0; shift <= JPEG_MAX_SCALE_SHIFT; ++shift)
        {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " at 1/" << (1 << shift));
            // Both decoders are given the same target size, so the planes can be compared position
            // by position.
            const int sw = JpegScaledSide(w, shift), sh = JpegScaledSide(h, shift);
            tjhandle peer = tjInitDecompress();
            std::vector<BYTE> planes[3];
            unsigned char* dst[3];
            int strides[3];
            for (int c = 0; c < 3; ++c)
            {
                strides[c] = tjPlaneWidth(c, sw, TJSAMP_420);
                planes[c].resize(size_t(strides[c]) * size_t(tjPlaneHeight(c, sh, TJSAMP_420)));
                dst[c] = planes[c].data();
            }
            // TurboJPEG takes no scale argument. It chooses the scale from the width and height
            // asked for, here the scaled ones.
            ASSERT_EQ(tjDecompressToYUVPlanes(peer, jpeg.data(), (unsigned long)jpeg.size(), dst, sw, strides, sh, 0), 0);
            tjDestroy(peer);

            GuardedPlanes ours(sw, sh);
            ASSERT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, shift, ours.Out()), 0);
            ASSERT_TRUE(ours.Intact());
            for (int r = 0; r < sh; ++r)
                ASSERT_TRUE(std::equal(ours.y.data() + r * sw, ours.y.data() + (r + 1) * sw, &planes[0][size_t(r * strides[0])]))
                    << "luma row " << r;
            // Scaling down, the library decodes our chroma at the luma's resolution, which we
            // average 2 x 2; TurboJPEG decodes it at its own: the two differ by rounding only.
            for (int r = 0; r < sh / 2; ++r)
                for (int x = 0; x < sw / 2; ++x)
                    for (int c = 1; c < 3; ++c)
                    {
                        const BYTE ourSample = (c == 1 ? ours.u : ours.v).data()[r * (sw / 2) + x];
                        // At full size both sides must agree exactly; the tolerance of 2 levels
                        // applies only when scaling down.
                        ASSERT_LE(std::abs(ourSample - planes[c][size_t(r * strides[c] + x)]), shift == 0 ? 0 : 2)
                            << "component " << c << " row " << r << " column " << x;
                    }
        }
    }
}

// Tells the two failures apart: -2 for a request or picture that does not fit the call, and -1 for
// data that breaks down while being decoded. The planes' guards must survive both.
TEST(JpegCodec, ScaledDecodeRefusesWhatItCannotWriteAsAsked)
{
    std::mt19937 rng(4);
    const std::vector<BYTE> jpeg420 = PeerJpeg(64, 48, TJSAMP_420, rng);
    // The full decoder accepts 4:2:2, as an earlier test shows, but the scaled one must refuse it.
    const std::vector<BYTE> jpeg422 = PeerJpeg(64, 48, TJSAMP_422, rng);
    GuardedPlanes out(64, 48);
    EXPECT_EQ(JpegDecompressScaled(jpeg422.data(), jpeg422.size(), 64, 48, 1, out.Out()), -2);
    EXPECT_EQ(JpegDecompressScaled(jpeg420.data(), jpeg420.size(), 64, 50, 1, out.Out()), -2); // another size
    // A shift of 4 would mean a sixteenth, which is not offered.
    EXPECT_EQ(JpegDecompressScaled(jpeg420.data(), jpeg420.size(), 64, 48, 4, out.Out()), -2);
    TJPEG_PLANES narrow = out.Out();
    // At half size a luma row is 32 bytes, so a stride of 31 is one short and rows would overlap.
    narrow.yStride = 31;
    EXPECT_EQ(JpegDecompressScaled(jpeg420.data(), jpeg420.size(), 64, 48, 1, narrow), -2);
    EXPECT_EQ(JpegDecompressScaled(jpeg420.data(), 11, 64, 48, 1, out.Out()), -2);
    // Twenty bytes get past the length check that stops the 11-byte input above, but hold too
    // little to decode, so the result changes from -2 to -1.
    std::vector<BYTE> damaged(jpeg420.begin(), jpeg420.begin() + 20);
    EXPECT_EQ(JpegDecompressScaled(damaged.data(), damaged.size(), 64, 48, 1, out.Out()), -1);
    EXPECT_TRUE(out.Intact());
}

namespace
{

// The bench cameras' picture: 640x480 testsrc2 at -q:v 5, made by ffmpeg (empty without it).
std::vector<BYTE> TestPatternJpeg(const char* name)
{
    // A file left by an earlier run must not pass for a fresh one. Without ffmpeg the open then
    // fails, the vector is cut to zero, and the calling test skips itself.
    std::remove(name);
    RunCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -pix_fmt yuvj420p -q:v 5 -frames:v 1 ") +
               name);
    std::vector<BYTE> jpeg(200000);
    FILE* f = std::fopen(name, "rb");
    jpeg.resize(f != nullptr ? std::fread(jpeg.data(), 1, jpeg.size(), f) : 0);
    if (f != nullptr)
        std::fclose(f);
    return jpeg;
}

// A plane averaged over n x n blocks, each mean rounded.
std::vector<BYTE> BlockAverage(const BYTE* plane, int width, int n, int outW, int outH)
{
    // `width` is both the row length and the stride, so the plane must be tightly packed and at
    // least outW x n wide and outH x n high.
    std::vector<BYTE> out(size_t(outW) * size_t(outH));
    for (int r = 0; r < outH; ++r)
        for (int c = 0; c < outW; ++c)
        {
            int sum = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    sum += plane[(r * n + i) * width + c * n + j];
            // Adding half the divisor rounds to the nearest level: for n = 2 and a sum of 10 the
            // mean is 2.5, and (10 + 2) / 4 gives 3.
            out[size_t(r * outW + c)] = BYTE((sum + n * n / 2) / (n * n));
        }
    return out;
}

} // namespace

// The scaled decode against the full one averaged over the same blocks, on a camera-like picture
// with sharp edges and fine text: no sample is off by more than 2 levels in 255 and the mean error
// stays under 0.1 (on this machine: at most 1, and 0.028, 0.011 and 0 at a half, a quarter and
// an eighth).
TEST(JpegCodec, ScaledDecodeIsTheFullDecodeAveragedWithinASmallError)
{
    const std::vector<BYTE> jpeg = TestPatternJpeg("scaled.jpg");
    if (jpeg.empty())
        GTEST_SKIP() << "ffmpeg not installed";
    const int w = 640, h = 480;
    GuardedPlanes full(w, h);
    // The reference is the same function at full size, so the comparison isolates what scaling
    // adds.
    ASSERT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, 0, full.Out()), 0);
    for (int shift = 1; shift <= JPEG_MAX_SCALE_SHIFT; ++shift)
    {
        SCOPED_TRACE(testing::Message() << "1/" << (1 << shift));
        // 640 and 480 both divide by 8, so the shifts lose nothing and each scaled pixel covers
        // one whole n x n block.
        const int n = 1 << shift, sw = w >> shift, sh = h >> shift;
        GuardedPlanes scaled(sw, sh);
        ASSERT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, shift, scaled.Out()), 0);
        const std::vector<BYTE> averaged = BlockAverage(full.y.data(), w, n, sw, sh);
        double total = 0;
        int worst = 0;
        for (int i = 0; i < sw * sh; ++i)
        {
            const int error = std::abs(scaled.y.data()[i] - averaged[size_t(i)]);
            total += error;
            worst = std::max(worst, error);
        }
        const double mean = total / (sw * sh);
        // Recorded as whole numbers, so the mean is multiplied by 1000 to keep three decimals:
        // 0.028 becomes 28.
        RecordProperty("scale" + std::to_string(n) + "_mean_x1000", int(mean * 1000));
        RecordProperty("scale" + std::to_string(n) + "_worst", worst);
        EXPECT_LT(mean, 0.1) << "worst " << worst;
        EXPECT_LE(worst, 2) << "mean " << mean;
    }
}

// What a pane shows of a picture decoded at a scale, against the full decode averaged over the
// same blocks (all three planes) and shown in the same pane by the same conversion: the bench
// camera's picture at the pane sizes of 4x4 and 6x6 grids (a half), and at a quarter and an eighth.
// No colour byte is off by more than 6 levels in 255 and the mean stays under 0.1 (on this
// machine: at a half at most 2, mean 0.011, its chroma exact; at a quarter and an eighth at most
// 5, means 0.040 and 0.030, from chroma that the library's smaller inverse transform gives up to 3
// levels away from the block's mean).
TEST(JpegCodec, APanesScaledPictureIsTheFullDecodeAveragedAndShownTheSameWay)
{
    const std::vector<BYTE> jpeg = TestPatternJpeg("pane.jpg");
    if (jpeg.empty())
        GTEST_SKIP() << "ffmpeg not installed";
    const int w = 640, h = 480;
    GuardedPlanes full(w, h);
    ASSERT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, 0, full.Out()), 0);
    // Each pane is no larger than its scaled picture, such as 318 x 238 against 320 x 240, so
    // output at pane size fits a buffer laid out for the picture.
    const struct
    {
        int shift, paneW, paneH;
    } cases[] = {{1, 318, 238}, {1, 210, 158}, {2, 158, 118}, {3, 80, 60}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "1/" << (1 << c.shift) << " in " << c.paneW << "x" << c.paneH);
        const int n = 1 << c.shift, sw = w >> c.shift, sh = h >> c.shift;
        GuardedPlanes scaled(sw, sh);
        ASSERT_EQ(JpegDecompressScaled(jpeg.data(), jpeg.size(), w, h, c.shift, scaled.Out()), 0);
        const std::vector<BYTE> y = BlockAverage(full.y.data(), w, n, sw, sh);
        // The full chroma plane is w / 2 wide. Averaging it over the same n gives sw / 2 columns,
        // the chroma size of the scaled picture.
        const std::vector<BYTE> u = BlockAverage(full.u.data(), w / 2, n, sw / 2, sh / 2);
        const std::vector<BYTE> v = BlockAverage(full.v.data(), w / 2, n, sw / 2, sh / 2);
        // The render pass: sampled straight into the pane where it is small enough, else
        // converted at the picture's size for the blit to scale.
        const auto show = [&](const BYTE* py, const BYTE* pu, const BYTE* pv, int* outW, int* outH) {
            // Allocated at picture size for both outcomes. A pane written directly fills only its
            // top left part, still with rows sw x 4 bytes apart.
            std::vector<BYTE> rgb(size_t(sw) * size_t(sh) * 4);
            *outW = c.paneW;
            *outH = c.paneH;
            // A false result means the pane was not drawn this way, so the whole picture is
            // converted and the reported size switches from pane to picture.
            if (!ConvertYuv420ToDisplayScaled(SURFACE_FMT_RGB32, rgb.data(), sw * 4, py, pu, pv, sw, sw / 2, sw, sh,
                                              c.paneW, c.paneH))
            {
                ConvertYuv420ToDisplay(SURFACE_FMT_RGB32, rgb.data(), sw * 4, py, pu, pv, sw, sw / 2, sw, sh);
                *outW = sw;
                *outH = sh;
            }
            return rgb;
        };
        int ow = 0, oh = 0;
        const std::vector<BYTE> pane = show(scaled.y.data(), scaled.u.data(), scaled.v.data(), &ow, &oh);
        const std::vector<BYTE> wanted = show(y.data(), u.data(), v.data(), &ow, &oh);
        double total = 0;
        int worst = 0;
        // Covers just the area that the conversion reported as written; the rest of the buffer is
        // the same zero fill on both sides and would pull the mean down.
        for (int r = 0; r < oh; ++r)
            for (int x = 0; x < ow; ++x)
                for (int b = 0; b < 3; ++b)
                {
                    // The row step uses the picture's width even for a smaller pane, matching the
                    // stride given to the converter. Three of the four bytes of a pixel are
                    // compared, as the fourth carries no colour.
                    const size_t at = size_t(r) * size_t(sw) * 4 + size_t(x) * 4 + size_t(b);
                    const int error = std::abs(pane[at] - wanted[at]);
                    total += error;
                    worst = std::max(worst, error);
                }
        const double mean = total / (double(ow) * oh * 3);
        RecordProperty("pane" + std::to_string(c.paneW) + "_mean_x1000", int(mean * 1000));
        RecordProperty("pane" + std::to_string(c.paneW) + "_worst", worst);
        EXPECT_LT(mean, 0.1) << "worst " << worst;
        EXPECT_LE(worst, 6) << "mean " << mean;
    }
}
