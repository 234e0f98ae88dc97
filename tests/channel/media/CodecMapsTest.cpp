/*
 * Checks the lookups between type numbers and FFmpeg codec ids in both directions. Two tables of
 * pairs drive each row forward and back, so a changed entry on either side fails with its type
 * number printed. The other tests cover the inputs that don't round-trip: aliases, numbers outside
 * the tables and codecs without a type.
 */
#include "channel/media/CodecMaps.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

struct TypeRow
{
    int type;
    int codecId;
};

TEST(CodecMaps, VideoTypesMapToTheirCodecsAndBack)
{
    // Type 11 has no row because it would fail the way back: it gives MPEG-4, which returns 4.
    const TypeRow rows[] = {
        {1, AV_CODEC_ID_H264},       {2, AV_CODEC_ID_H263P},      {3, AV_CODEC_ID_H261},
        {4, AV_CODEC_ID_MPEG4},      {5, AV_CODEC_ID_MPEG2VIDEO}, {6, AV_CODEC_ID_MPEG1VIDEO},
        {7, AV_CODEC_ID_FLV1},       {8, AV_CODEC_ID_WMV2},       {9, AV_CODEC_ID_WMV1},
        {10, AV_CODEC_ID_MJPEG},     {12, AV_CODEC_ID_MSMPEG4V3}, {13, AV_CODEC_ID_WMV3},
    };
    for (const TypeRow& r : rows) {
        EXPECT_EQ(VideoTypeToCodecId(r.type), r.codecId) << r.type;
        EXPECT_EQ(CodecIdToVideoType(r.codecId), r.type) << r.type;
    }
    // Xvid is MPEG-4 to FFmpeg: it maps forward to MPEG-4 and nothing maps back to 11.
    EXPECT_EQ(VideoTypeToCodecId(11), AV_CODEC_ID_MPEG4);
    EXPECT_EQ(CodecIdToVideoType(AV_CODEC_ID_MPEG4), 4);
    // Plain H.263 and H.263+ share type 2, but type 2 goes forward only to H.263+.
    EXPECT_EQ(CodecIdToVideoType(AV_CODEC_ID_H263), 2);
}

TEST(CodecMaps, AudioTypesMapToTheirCodecsAndBack)
{
    const TypeRow rows[] = {
        {1, AV_CODEC_ID_MP3},        {2, AV_CODEC_ID_AC3},           {3, AV_CODEC_ID_MP2},
        {4, AV_CODEC_ID_AAC},        {5, AV_CODEC_ID_WMAV2},         {6, AV_CODEC_ID_AMR_NB},
        {7, AV_CODEC_ID_AMR_WB},     {8, AV_CODEC_ID_PCM_ALAW},      {9, AV_CODEC_ID_PCM_MULAW},
        {10, AV_CODEC_ID_ADPCM_G726}, {11, AV_CODEC_ID_ADPCM_IMA_WS}, {12, AV_CODEC_ID_ADPCM_IMA_WAV},
    };
    for (const TypeRow& r : rows) {
        EXPECT_EQ(AudioTypeToCodecId(r.type), r.codecId) << r.type;
        EXPECT_EQ(CodecIdToAudioType(r.codecId), r.type) << r.type;
    }
}

TEST(CodecMaps, ForwardMapsReadOnlyTheLowByte)
{
    // 0x101 keeps 0x01, which is H.264; 0xFF04 below keeps 0x04, which is AAC.
    EXPECT_EQ(VideoTypeToCodecId(0x101), AV_CODEC_ID_H264);
    EXPECT_EQ(AudioTypeToCodecId(0xFF04), AV_CODEC_ID_AAC);
    // 0x100 is refused because its low byte is 0, and 14 is just past the last video type, 13.
    for (int type : {0, 14, 0x80, 0xFF, 0x100}) {
        EXPECT_EQ(VideoTypeToCodecId(type), AV_CODEC_ID_NONE) << type;
        EXPECT_EQ(AudioTypeToCodecId(type), AV_CODEC_ID_NONE) << type;
    }
}

TEST(CodecMaps, UnlistedCodecsMapBackToRaw)
{
    EXPECT_EQ(CodecIdToVideoType(AV_CODEC_ID_NONE), 0);
    EXPECT_EQ(CodecIdToVideoType(AV_CODEC_ID_VP8), 0);
    // A close relative isn't enough: WMA v2 has type 5 and G.726 has type 10, yet WMA v1 and the
    // little-endian G.726 give 0.
    EXPECT_EQ(CodecIdToAudioType(AV_CODEC_ID_WMAV1), 0);
    EXPECT_EQ(CodecIdToAudioType(AV_CODEC_ID_DTS), 0);
    EXPECT_EQ(CodecIdToAudioType(AV_CODEC_ID_ADPCM_G726LE), 0);
}

} // namespace
