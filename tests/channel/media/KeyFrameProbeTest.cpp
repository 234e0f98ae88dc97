// Key frames told from the bytes, judged against the encoders' own key flags and against
// hand-made units of the forms cameras send.
#include "MuxerTestSupport.h"

#include "core/KeyFrameProbe.h"

#include <gtest/gtest.h>

// Each codec gets its own encoder session, whose packets carry the key flag that the probe must
// reproduce from the bytes alone.
TEST(KeyFrameProbe, AgreesWithTheEncoderOnEveryPacket)
{
    ASSERT_EQ(MediaInit(), 1);
    struct Case
    {
        BYTE codec;
        const char* name;
    };
    const Case cases[] = {
        {1, "H.264"}, {2, "H.263+"}, {4, "MPEG-4"}, {5, "MPEG-2"}, {6, "MPEG-1"},
        {7, "FLV1"},  {8, "WMV2"},   {9, "WMV1"},   {10, "MJPEG"}, {12, "MS-MPEG-4 v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TENCODER_SETTINGS settings = EncoderSettings(c.codec, 0, 352, 288);
        TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
        ASSERT_NE(session, nullptr);
        // With a key every 10 pictures, 45 pictures have keys at 0, 10, 20, 30 and 40.
        const std::vector<TTestPacket> packets = EncodeVideo(session, 45, 10); // keys at 0, 10, 20...
        MediaCloseSession(session);
        // One packet per picture is required, or the key count below would not hold.
        ASSERT_EQ(packets.size(), 45u);
        int keys = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            const TTestPacket& p = packets[i];
            EXPECT_EQ(IsKeyFrameUnit(c.codec, p.bytes.data(), int32_t(p.bytes.size())), p.key) << "packet " << i;
            keys += p.key ? 1 : 0;
        }
        // MJPEG codes each picture on its own, so all 45 are keys; the others give 5. Without this
        // count, an encoder that flagged nothing and a probe that found nothing would still agree.
        EXPECT_EQ(keys, c.codec == 10 ? 45 : 5);
    }
    MediaExit();
}

// The units are a few bytes each, just enough to reach the byte that decides, and cover orders and
// cuts that the encoder test does not produce.
TEST(KeyFrameProbe, CameraUnitsWithAndWithoutStartCodes)
{
    struct Case
    {
        const char* what;
        DWORD codec;
        // May be empty, which still has an expected answer for each codec listed that way.
        std::vector<BYTE> unit;
        bool key;
    };
    // In H.264 the low five bits of a unit's first byte are its type: 0x65 gives 5, an IDR slice,
    // and 0x41 gives 1, a non-IDR slice. Parameter sets or a recovery point do not make a key.
    // Without a leading start code the first byte decides, even if an IDR follows later. In MPEG-4
    // the top two bits after 0xB6 are the picture type: 0x10 gives 0 (I), 0x50 gives 1 (P), 0x90
    // gives 2 (B). MPEG-1 and MPEG-2 put three type bits after a ten-bit counter: 0x00 0x0F gives
    // 1 (I), 0x00 0x17 gives 2 (P).
    const Case cases[] = {
        {"SPS, PPS and IDR slice", 1, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88}, true},
        {"SEI then IDR, three-byte starts", 1, {0, 0, 1, 0x06, 5, 0x80, 0, 0, 1, 0x65, 0x88}, true},
        {"delimiter then non-IDR slice", 1, {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x41, 0x9A}, false},
        {"SPS alone: no picture", 1, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E}, false},
        {"SPS, PPS and a P-slice", 1, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x41, 0x9A}, false},
        {"SPS, PPS, SEI and a P-slice, three-byte starts", 1,
         {0, 0, 1, 0x67, 0x4D, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x06, 5, 0x80, 0, 0, 1, 0x21, 0x9A}, false},
        {"SPS, PPS and a data partition A", 1, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x22, 0x9A}, false},
        {"delimiter then IDR slice", 1, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88}, true},
        {"delimiter, SPS, PPS, SEI, IDR", 1,
         {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x06, 5, 0x80,
          0, 0, 0, 1, 0x65, 0x88}, true},
        {"IDR slices split over units", 1, {0, 0, 0, 1, 0x65, 0x88, 0x80, 0, 0, 0, 1, 0x65, 0x00, 0x40}, true},
        {"P slices split over units, parameter sets first", 1,
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x00}, false},
        {"recovery-point SEI and a P-slice", 1, {0, 0, 0, 1, 0x06, 6, 1, 0x84, 0x80, 0, 0, 0, 1, 0x41, 0x9A}, false},
        {"bare PPS", 1, {0x68, 0xCE, 0x3C}, false},
        {"PPS alone", 1, {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}, false},
        {"bare IDR slice", 1, {0x65, 0x88, 0x84}, true},
        {"bare SPS", 1, {0x67, 0x42, 0x00}, false},
        {"bare non-IDR slice", 1, {0x41, 0x9A, 0x00}, false},
        {"bare non-IDR, a later start code", 1, {0x41, 0x9A, 0x11, 0x22, 0x33, 0, 0, 1, 0x65}, false},
        {"leading zeros", 1, {0, 0, 0, 0, 0, 1, 0x65, 0x88}, true},
        {"empty H.264", 1, {}, false},
        {"MPEG-4 headers and an I-VOP", 4, {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x10}, true},
        {"MPEG-4 P-VOP", 4, {0, 0, 1, 0xB6, 0x50, 0x12}, false},
        {"MPEG-4 B-VOP after a GOV", 4, {0, 0, 1, 0xB3, 0, 0, 0, 0, 1, 0xB6, 0x90}, false},
        {"MPEG-4 object layer alone: no picture", 11, {0, 0, 1, 0x20, 0x08, 0xC8}, false},
        {"MPEG-4 headers and a P-VOP", 4, {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x50}, false},
        {"MPEG-2 sequence header, GOP and an I-picture", 5,
         {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0, 0, 1, 0xB8, 0, 0, 0, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF}, true},
        {"MPEG-2 sequence header and a P-picture", 5, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0, 0, 1, 0x00, 0x00, 0x17, 0xFF}, false},
        {"MPEG-1 sequence header alone: no picture", 6, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20}, false},
        {"MPEG-1 B-picture", 6, {0, 0, 1, 0x00, 0x00, 0x1C, 0xFF}, false},
        {"MPEG-4 without a VOP", 4, {0x12, 0x34, 0x56}, false},
        {"VOP cut after its start code", 4, {0, 0, 1, 0xB6}, false},
        {"MJPEG", 10, {0xFF, 0xD8, 0xFF}, true},
        {"WMV 9 is not judged", 13, {0xFF}, true},
        {"H.261 is not judged", 3, {}, true},
    };
    // An empty unit goes in as a null pointer with length 0: H.264 must answer false, while H.261,
    // which is not judged, must answer true.
    for (const Case& c : cases)
        EXPECT_EQ(IsKeyFrameUnit(c.codec, c.unit.empty() ? nullptr : c.unit.data(), int32_t(c.unit.size())), c.key)
            << c.what;
    // A true from the probe can mean either a key frame found or a codec it does not judge, as
    // with type 13 above. This second function tells the two apart.
    EXPECT_TRUE(JudgesKeyFrames(1));
    EXPECT_FALSE(JudgesKeyFrames(13));
}
