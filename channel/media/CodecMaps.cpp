/*
 * Translates between the program's one-byte codec types and FFmpeg's codec ids by scanning two
 * constant tables from the top. The row lookups return pointers into those tables, which the
 * caller must not free, or null when nothing matches; the conversions turn a miss into 0. A scan
 * stops at its first match, so where two rows share a codec id, their order decides which type
 * comes back.
 */
#include "channel/media/CodecMaps.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// H.263+ is decoded by FFmpeg's H.263 decoder, Xvid by its MPEG-4 decoder.
const TVIDEO_CODEC_ROW kVideoRows[] = {
    {1, AV_CODEC_ID_H264, 0, "libx264", "h264"},
    {2, AV_CODEC_ID_H263P, AV_CODEC_ID_H263, "h263p", "h263"},
    {3, AV_CODEC_ID_H261, 0, "h261", "h261"},
    {4, AV_CODEC_ID_MPEG4, 0, "mpeg4", "mpeg4"},
    {5, AV_CODEC_ID_MPEG2VIDEO, 0, "mpeg2video", "mpeg2video"},
    {6, AV_CODEC_ID_MPEG1VIDEO, 0, "mpeg1video", "mpeg1video"},
    {7, AV_CODEC_ID_FLV1, 0, "flv", "flv"},
    {8, AV_CODEC_ID_WMV2, 0, "wmv2", "wmv2"},
    {9, AV_CODEC_ID_WMV1, 0, "wmv1", "wmv1"},
    {10, AV_CODEC_ID_MJPEG, 0, "mjpeg", "mjpeg"},
    {11, AV_CODEC_ID_MPEG4, 0, "libxvid", "mpeg4"},
    {12, AV_CODEC_ID_MSMPEG4V3, 0, "msmpeg4", "msmpeg4"},
    // No WMV3 encoder exists for this platform.
    {13, AV_CODEC_ID_WMV3, 0, nullptr, "wmv3"},
};

// Type 2 is named AC-3 and AC-3 streams map back to it, so it is AC-3 both ways. AMR knows only
// its own rate; the session resamples to and from it.
const TAUDIO_CODEC_ROW kAudioRows[] = {
    {1, AV_CODEC_ID_MP3, "libmp3lame", nullptr, 0, 2},
    {2, AV_CODEC_ID_AC3, "ac3", "ac3", 0, 2},
    {3, AV_CODEC_ID_MP2, "mp2", "mp2", 0, 2},
    {4, AV_CODEC_ID_AAC, "aac", "aac", 0, 2},
    {5, AV_CODEC_ID_WMAV2, "wmav2", "wmav2", 0, 2},
    {6, AV_CODEC_ID_AMR_NB, "libopencore_amrnb", "amrnb", 8000, 1},
    {7, AV_CODEC_ID_AMR_WB, "libvo_amrwbenc", "amrwb", 16000, 1},
    {8, AV_CODEC_ID_PCM_ALAW, "pcm_alaw", "pcm_alaw", 0, 2},
    {9, AV_CODEC_ID_PCM_MULAW, "pcm_mulaw", "pcm_mulaw", 0, 2},
    {10, AV_CODEC_ID_ADPCM_G726, "g726", "g726", 0, 1},
    {11, AV_CODEC_ID_ADPCM_IMA_WS, "adpcm_ima_ws", "adpcm_ima_ws", 0, 2},
    {12, AV_CODEC_ID_ADPCM_IMA_WAV, "adpcm_ima_wav", "adpcm_ima_wav", 0, 2},
};

template <typename Row, size_t N>
const Row* FindByType(const Row (&rows)[N], int type)
{
    // Higher bits are ignored: 0x0104 finds row 4 just as 4 does, while 0x0100 leaves 0, which no
    // row uses, and gives null.
    const int lowByte = type & 0xFF;
    for (const Row& row : rows)
        if (row.type == lowByte)
            return &row;
    return nullptr;
}

template <typename Row, size_t N>
const Row* FindById(const Row (&rows)[N], int codecId)
{
    if (codecId == AV_CODEC_ID_NONE)
        return nullptr;
    for (const Row& row : rows)
        if (row.codecId == codecId)
            return &row;
    return nullptr;
}

} // namespace

const TVIDEO_CODEC_ROW* FindVideoCodecRow(int type) { return FindByType(kVideoRows, type); }
const TAUDIO_CODEC_ROW* FindAudioCodecRow(int type) { return FindByType(kAudioRows, type); }
// Only codecId is compared here, not alsoMapsBack: AV_CODEC_ID_H263 gives null, although
// CodecIdToVideoType turns it into 2.
const TVIDEO_CODEC_ROW* FindVideoCodecRowById(int codecId) { return FindById(kVideoRows, codecId); }
const TAUDIO_CODEC_ROW* FindAudioCodecRowById(int codecId) { return FindById(kAudioRows, codecId); }

int VideoTypeToCodecId(int type)
{
    const TVIDEO_CODEC_ROW* row = FindVideoCodecRow(type);
    return row ? row->codecId : AV_CODEC_ID_NONE;
}

int AudioTypeToCodecId(int type)
{
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRow(type);
    return row ? row->codecId : AV_CODEC_ID_NONE;
}

BYTE CodecIdToVideoType(int codecId)
{
    // Most rows hold 0 in alsoMapsBack, and AV_CODEC_ID_NONE is 0 too. Without this test the loop
    // would match the first row and report type 1, H.264, for no codec.
    if (codecId == AV_CODEC_ID_NONE)
        return 0;
    for (const TVIDEO_CODEC_ROW& row : kVideoRows)
        if (row.codecId == codecId || row.alsoMapsBack == codecId)
            return row.type;
    return 0;
}

BYTE CodecIdToAudioType(int codecId)
{
    // No codec id appears twice in the audio table, so this exactly reverses AudioTypeToCodecId
    // for types 1 to 12.
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRowById(codecId);
    return row ? row->type : 0;
}
