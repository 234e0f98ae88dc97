/*
 * Checks the codec headers that BuildCodecConfig allocates and the ones MakeVideoCodecConfig and
 * MakeAudioCodecConfig write into a caller's array. The two paths tell a refusal differently: the
 * first gives length 0 and a null pointer, the second returns -1 and keeps 0 for an encoder that
 * has no header. The tests share no state, and those of the allocating path hold each result in a
 * ConfigBuffer.
 */
#include "channel/media/CodecConfig.h"
#include "channel/media/MediaTypes.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Owns one built header and frees it on scope exit, a null one included. It must not be copied, as
// both copies would free the same bytes. Length starts at -1, so a 0 can only have come from the
// builder.
struct ConfigBuffer
{
    BYTE* bytes = nullptr;
    int length = -1;
    ConfigBuffer(int codecId, int a, int b) { bytes = BuildCodecConfig(codecId, a, b, &length); }
    ~ConfigBuffer() { FreeCodecConfig(bytes); }
};

TEST(CodecConfig, Mpeg4TemplateCarriesThePictureSize)
{
    struct Case
    {
        int width, height;
        // Bytes 25 to 27: width bits 12-5, then width bits 4-0, a marker bit and height bits
        // 12-11, then height bits 10-3. So 640x480 gives 640 / 32 = 0x14, 0x04 and 480 / 8 = 0x3C.
        // Every height here is a multiple of 8, so its low three bits, in byte 28, stay zero.
        std::array<BYTE, 3> sizeBytes;
    } cases[] = {
        {320, 240, {0x0A, 0x04, 0x1E}}, // the template as it stands
        {640, 480, {0x14, 0x04, 0x3C}},
        {352, 288, {0x0B, 0x04, 0x24}},
        {1280, 720, {0x28, 0x04, 0x5A}},
        {1920, 1080, {0x3C, 0x04, 0x87}},
        {4096, 4096, {0x80, 0x06, 0x00}}, // the height's top bits reach byte 26
    };
    for (const Case& c : cases) {
        ConfigBuffer config(AV_CODEC_ID_MPEG4, c.width, c.height);
        ASSERT_EQ(config.length, MPEG4_TEMPLATE_BYTES);
        std::vector<BYTE> expected(kMpeg4ConfigTemplate, kMpeg4ConfigTemplate + MPEG4_TEMPLATE_BYTES);
        std::memcpy(&expected[25], c.sizeBytes.data(), 3);
        EXPECT_EQ(std::vector<BYTE>(config.bytes, config.bytes + config.length), expected)
            << c.width << "x" << c.height;
    }
    EXPECT_EQ(std::memcmp(kMpeg4ConfigTemplate + MPEG4_TEMPLATE_BYTES - 10, "Lavc51.7.0", 10), 0);
}

TEST(CodecConfig, BuildsHeadersOnlyForTheCodecsThatNeedThem)
{
    ConfigBuffer h264(AV_CODEC_ID_H264, 352, 288);
    ASSERT_GT(h264.length, 8);
    EXPECT_EQ(std::vector<BYTE>(h264.bytes, h264.bytes + 4), (std::vector<BYTE>{0, 0, 0, 1}));
    EXPECT_EQ(h264.bytes[4] & 0x1F, 7) << "the header starts with the sequence parameter set";

    ConfigBuffer aac(AV_CODEC_ID_AAC, 22050, 1);
    ASSERT_EQ(aac.length, 5) << "AudioSpecificConfig of AAC-LC with the default extension";
    EXPECT_EQ(aac.bytes[0], 0x13) << "object type 2, rate index 7 (22050)";
    // The four-bit rate index 0111 straddles the bytes: 011 ends byte 0 and its last 1 tops byte
    // 1, so the channel count sits in bits 6-3.
    EXPECT_EQ(aac.bytes[1] >> 3 & 0x0F, 1) << "one channel";

    ConfigBuffer wma(AV_CODEC_ID_WMAV2, 22050, 1);
    EXPECT_EQ(wma.length, 10);

    // No WMV3 encoder: no throw-away encoder can write its sequence header.
    ConfigBuffer wmv3(AV_CODEC_ID_WMV3, 352, 288);
    EXPECT_EQ(wmv3.length, 0);
    EXPECT_EQ(wmv3.bytes, nullptr);

    for (int codecId : {AV_CODEC_ID_MJPEG, AV_CODEC_ID_MP3, AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_NONE}) {
        ConfigBuffer none(codecId, 352, 288);
        EXPECT_EQ(none.length, 0) << codecId;
        EXPECT_EQ(none.bytes, nullptr) << codecId;
    }
}

TEST(CodecConfig, MakersReportFailureAsMinusOne)
{
    BYTE video[MEDIA_VIDEO_CONFIG_BYTES];
    BYTE audio[MEDIA_AUDIO_CONFIG_BYTES];
    EXPECT_EQ(MakeVideoCodecConfig(AV_CODEC_ID_WMV3, video, 352, 288), -1);
    EXPECT_EQ(MakeVideoCodecConfig(AV_CODEC_ID_H261, video, 320, 240), -1) << "H.261 is CIF/QCIF only";
    EXPECT_EQ(MakeAudioCodecConfig(AV_CODEC_ID_VORBIS, audio, 22050, 1), -1);
    // An encoder without a global header gives an empty one.
    EXPECT_EQ(MakeVideoCodecConfig(AV_CODEC_ID_MJPEG, video, 352, 288), 0);
    EXPECT_GT(MakeVideoCodecConfig(AV_CODEC_ID_MPEG4, video, 352, 288), 0);
}

// A peer's stream header can name any size: one that H.264 in 4:2:0 cannot carry makes no
// header, and asking for it again and again keeps no memory.
TEST(CodecConfig, NoH264HeaderForASizeItCannotCarry)
{
    const std::array<std::array<int, 2>, 5> sizes{{{160, 109}, {161, 120}, {0, 0}, {0, 240}, {-2, 240}}};
    for (const auto& size : sizes) {
        ConfigBuffer config(AV_CODEC_ID_H264, size[0], size[1]);
        EXPECT_EQ(config.length, 0) << size[0] << "x" << size[1];
        EXPECT_EQ(config.bytes, nullptr) << size[0] << "x" << size[1];
    }

    // Taken after the loop above, so one-time allocations are already counted. The 4096 bytes
    // allow about 20 per call.
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 200; ++i)
        ConfigBuffer(AV_CODEC_ID_H264, 160, 109);
    EXPECT_LT(mallinfo2().uordblks, before + 4096) << "bytes kept by 200 refused headers";
}

} // namespace
