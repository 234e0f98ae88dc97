// A JPEG decoder session writing straight into a caller's buffer: the same picture as in its own
// memory, never beyond the layout, never again once handed out, and only where that is safe.
#include "channel/media/PictureTarget.h"

#include "channel/media/MediaTestSupport.h"
#include "channel/media/MuxerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class PictureTarget : public MediaTest
{
};

constexpr BYTE kGuard = 0xA5;
constexpr int32_t kGuardBytes = 4096;

// One picture of ffmpeg's test pattern as a JPEG of the given chroma layout; `frame` moves it.
std::vector<BYTE> MakeJpeg(int width, int height, const char* pixelFormat, int frame = 0)
{
    const std::string source = "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25";
    const std::string text = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-vf",
                                      "select=gte(n\\," + std::to_string(frame) + ")", "-frames:v", "1", "-c:v",
                                      "mjpeg", "-pix_fmt", pixelFormat, "-q:v", "3", "-f", "image2pipe", "-"});
    return std::vector<BYTE>(text.begin(), text.end());
}

// A target of `bytes` followed by guard bytes the decoder must leave alone.
std::shared_ptr<BYTE[]> MakeTarget(int32_t bytes)
{
    BYTE* memory = new (std::align_val_t(MEDIA_TARGET_ALIGN)) BYTE[size_t(bytes + kGuardBytes)];
    std::memset(memory, kGuard, size_t(bytes + kGuardBytes));
    return std::shared_ptr<BYTE[]>(memory, [](BYTE* p) { ::operator delete[](p, std::align_val_t(MEDIA_TARGET_ALIGN)); });
}

bool GuardIntact(const BYTE* target, int32_t bytes)
{
    for (int32_t i = 0; i < kGuardBytes; ++i)
        if (target[bytes + i] != kGuard)
            return false;
    return true;
}

// The w x h picture's planes, rows packed.
std::vector<BYTE> Planes(const TDECODED_PICTURE& p)
{
    std::vector<BYTE> out;
    for (int y = 0; y < p.height; ++y)
        out.insert(out.end(), p.yPlane + y * p.yStride, p.yPlane + y * p.yStride + p.width);
    for (const auto& [plane, stride] : {std::pair{p.uPlane, p.uStride}, std::pair{p.vPlane, p.vStride}})
        for (int y = 0; y < p.height / 2; ++y)
            out.insert(out.end(), plane + y * stride, plane + y * stride + p.width / 2);
    return out;
}

// What the decoder gives in its own memory.
std::vector<BYTE> DecodeAlone(const std::vector<BYTE>& jpeg, int width, int height)
{
    const TDECODER_SETTINGS settings = DecoderSettings(10, 0, WORD(width), WORD(height));
    TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
    EXPECT_NE(session, nullptr);
    TDECODED_PICTURE picture{};
    std::vector<BYTE> planes;
    if (session != nullptr && MediaDecodeVideo(session, jpeg.data(), int(jpeg.size()), &picture) == 1)
        planes = Planes(picture);
    MediaCloseSession(session);
    return planes;
}

// The JPEG without its frame header: a scan the decoder has no picture for.
std::vector<BYTE> WithoutFrameHeader(const std::vector<BYTE>& jpeg)
{
    std::vector<BYTE> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const BYTE marker = jpeg[at + 1];
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xDA) { // the scan runs to the end
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
            return out;
        }
        if (marker != 0xC0)
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    ADD_FAILURE() << "no scan found";
    return out;
}

} // namespace

// Sizes whose rows and chroma rows are not whole macroblocks or aligned strides come out as
// they do in the decoder's own memory, and nothing is written past the layout.
TEST_F(PictureTarget, AJpegPictureGoesIntoTheTargetAsTheDecoderWouldHaveItAndNoFurther)
{
    const int sizes[][2] = {{320, 240}, {352, 288}, {200, 150}, {98, 66}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<BYTE> jpeg = MakeJpeg(w, h, "yuvj420p");
        ASSERT_GT(jpeg.size(), 100u);
        const std::vector<BYTE> alone = DecodeAlone(jpeg, w, h);
        ASSERT_FALSE(alone.empty());

        const TDECODER_SETTINGS settings = DecoderSettings(10, 0, WORD(w), WORD(h));
        TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
        ASSERT_NE(session, nullptr);
        TPICTURE_LAYOUT layout;
        ASSERT_TRUE(MediaGetPictureLayout(session, w, h, &layout));
        EXPECT_EQ(layout.yStride % int32_t(MEDIA_TARGET_ALIGN), 0);
        EXPECT_EQ(layout.uvStride % int32_t(MEDIA_TARGET_ALIGN), 0);
        const std::shared_ptr<BYTE[]> target = MakeTarget(layout.bytes);
        ASSERT_TRUE(MediaSetPictureTarget(session, target, layout.bytes, w, h));
        TDECODED_PICTURE picture{};
        ASSERT_EQ(MediaDecodeVideo(session, jpeg.data(), int(jpeg.size()), &picture), 1);
        EXPECT_EQ(picture.yPlane, target.get());
        EXPECT_EQ(picture.uPlane, target.get() + layout.uOffset);
        EXPECT_EQ(picture.vPlane, target.get() + layout.vOffset);
        EXPECT_EQ(picture.yStride, layout.yStride);
        EXPECT_EQ(picture.uStride, layout.uvStride);
        EXPECT_TRUE(Planes(picture) == alone);
        EXPECT_TRUE(GuardIntact(target.get(), layout.bytes));

        // The target was for that call only: the next picture goes into the decoder's memory.
        std::vector<BYTE> before(target.get(), target.get() + layout.bytes);
        const std::vector<BYTE> next = MakeJpeg(w, h, "yuvj420p", 5);
        ASSERT_EQ(MediaDecodeVideo(session, next.data(), int(next.size()), &picture), 1);
        EXPECT_NE(picture.yPlane, target.get());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), target.get()));
        MediaCloseSession(session);
    }
}

// A 4:2:2 JPEG, a picture of another size or a buffer too small is decoded into the decoder's
// own memory, as before; the target stays untouched.
TEST_F(PictureTarget, WhatDoesNotFitTheTargetGoesIntoTheDecodersOwnMemory)
{
    const int w = 320, h = 240;
    const std::vector<BYTE> jpeg422 = MakeJpeg(w, h, "yuvj422p");
    const std::vector<BYTE> jpegSmall = MakeJpeg(160, 120, "yuvj420p");
    const TDECODER_SETTINGS settings = DecoderSettings(10, 0, WORD(w), WORD(h));
    TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
    ASSERT_NE(session, nullptr);
    TPICTURE_LAYOUT layout;
    ASSERT_TRUE(MediaGetPictureLayout(session, w, h, &layout));
    const std::shared_ptr<BYTE[]> target = MakeTarget(layout.bytes);
    struct Case
    {
        const std::vector<BYTE>* jpeg;
        int32_t bytes;
        bool accepted;
    } cases[] = {{&jpeg422, layout.bytes, true}, {&jpegSmall, layout.bytes, true}, {&jpeg422, layout.bytes - 1, false}};
    for (const Case& c : cases) {
        const bool accepted = MediaSetPictureTarget(session, target, c.bytes, w, h);
        EXPECT_EQ(accepted, c.accepted);
        TDECODED_PICTURE picture{};
        ASSERT_EQ(MediaDecodeVideo(session, c.jpeg->data(), int(c.jpeg->size()), &picture), 1);
        EXPECT_GT(picture.width, 0);
        EXPECT_FALSE(picture.yPlane >= target.get() && picture.yPlane < target.get() + layout.bytes + kGuardBytes);
        EXPECT_EQ(target[0], kGuard);
        EXPECT_TRUE(GuardIntact(target.get(), layout.bytes));
    }
    MediaCloseSession(session);
}

// Decoders that read earlier pictures (H.264 and the rest) and encoder sessions take no target:
// what the caller draws into its picture would leak into the pictures that follow.
TEST_F(PictureTarget, OnlyAJpegDecoderTakesATarget)
{
    for (BYTE codec : {BYTE(1), BYTE(3), BYTE(4)}) {
        SCOPED_TRACE(int(codec));
        const TDECODER_SETTINGS settings = DecoderSettings(codec, 0, 352, 288);
        TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
        ASSERT_NE(session, nullptr);
        TPICTURE_LAYOUT layout;
        EXPECT_FALSE(MediaGetPictureLayout(session, 352, 288, &layout));
        EXPECT_FALSE(MediaSetPictureTarget(session, MakeTarget(1 << 20), 1 << 20, 352, 288));
        MediaCloseSession(session);
    }
    const TENCODER_SETTINGS encoderSettings = EncoderSettings(10, 0, 352, 288);
    TMEDIA_SESSION* encoder = MediaOpenEncoder(&encoderSettings);
    ASSERT_NE(encoder, nullptr);
    TPICTURE_LAYOUT layout;
    EXPECT_FALSE(MediaGetPictureLayout(encoder, 352, 288, &layout));
    MediaCloseSession(encoder);
}

// A picture handed out is the caller's: a following scan that comes without its frame header
// (a broken stream) is not decoded into it, and the next whole picture goes where it is told.
// The decoder's share keeps the memory alive after the caller let go, until the session closes.
TEST_F(PictureTarget, APictureHandedOutIsNeverWrittenAgainAndLivesWhileTheDecoderHoldsIt)
{
    const int w = 320, h = 240;
    const std::vector<BYTE> first = MakeJpeg(w, h, "yuvj420p", 0);
    const std::vector<BYTE> second = MakeJpeg(w, h, "yuvj420p", 7);
    const std::vector<BYTE> third = MakeJpeg(w, h, "yuvj420p", 14);
    const std::vector<BYTE> firstAlone = DecodeAlone(first, w, h);
    const std::vector<BYTE> thirdAlone = DecodeAlone(third, w, h);
    ASSERT_FALSE(firstAlone == thirdAlone);
    const TDECODER_SETTINGS settings = DecoderSettings(10, 0, WORD(w), WORD(h));
    TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
    ASSERT_NE(session, nullptr);
    TPICTURE_LAYOUT layout;
    ASSERT_TRUE(MediaGetPictureLayout(session, w, h, &layout));

    bool released = false;
    BYTE* memory = new (std::align_val_t(MEDIA_TARGET_ALIGN)) BYTE[size_t(layout.bytes)];
    std::shared_ptr<BYTE[]> held(memory, [&released](BYTE* p) {
        released = true;
        ::operator delete[](p, std::align_val_t(MEDIA_TARGET_ALIGN));
    });
    const std::shared_ptr<BYTE[]> other = MakeTarget(layout.bytes);

    TDECODED_PICTURE picture{};
    ASSERT_TRUE(MediaSetPictureTarget(session, held, layout.bytes, w, h));
    ASSERT_EQ(MediaDecodeVideo(session, first.data(), int(first.size()), &picture), 1);
    ASSERT_EQ(picture.yPlane, memory);
    held.reset(); // the caller lets go; the decoder still holds the picture

    const std::vector<BYTE> broken = WithoutFrameHeader(second);
    ASSERT_TRUE(MediaSetPictureTarget(session, other, layout.bytes, w, h));
    MediaDecodeVideo(session, broken.data(), int(broken.size()), &picture);
    EXPECT_FALSE(released);
    TDECODED_PICTURE kept = picture;
    kept.yPlane = memory;
    kept.uPlane = memory + layout.uOffset;
    kept.vPlane = memory + layout.vOffset;
    kept.yStride = layout.yStride;
    kept.uStride = kept.vStride = layout.uvStride;
    EXPECT_TRUE(Planes(kept) == firstAlone) << "the broken scan went into the picture handed out";

    ASSERT_TRUE(MediaSetPictureTarget(session, other, layout.bytes, w, h));
    ASSERT_EQ(MediaDecodeVideo(session, third.data(), int(third.size()), &picture), 1);
    EXPECT_EQ(picture.yPlane, other.get());
    EXPECT_TRUE(Planes(picture) == thirdAlone);
    MediaCloseSession(session);
    EXPECT_TRUE(released);
}
