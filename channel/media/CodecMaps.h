// Program codec types (the one-byte numbers in frame words, stream headers and settings) and
// their FFmpeg codecs, in both directions.
#pragma once

#include "platform/WinTypes.h"

// One row per program video type. Codec ids are FFmpeg's AVCodecID values.
struct TVIDEO_CODEC_ROW
{
    BYTE type;
    int codecId;         // what the type maps to, and the first codec that maps back to it
    int alsoMapsBack;    // a second codec that maps back to the type, or 0
    const char* encoder; // FFmpeg encoder name, null when the platform has none
    const char* decoder; // FFmpeg decoder name
};

// One row per program audio type.
struct TAUDIO_CODEC_ROW
{
    BYTE type;
    int codecId;
    const char* encoder;
    const char* decoder;  // null: decoded by the station's own entry (MP3, Mp3Decoder.h)
    int codecRate;        // the only sample rate the codec knows (AMR), 0: any
    int maxChannels;
};

// Rows by program type (low byte only); null for 0, unknown types and other values.
const TVIDEO_CODEC_ROW* FindVideoCodecRow(int type);
const TAUDIO_CODEC_ROW* FindAudioCodecRow(int type);
// The first row whose codec id is the given one (for the configuration makers).
const TVIDEO_CODEC_ROW* FindVideoCodecRowById(int codecId);
const TAUDIO_CODEC_ROW* FindAudioCodecRowById(int codecId);

// Program type -> FFmpeg codec id (0 for none). Only the low byte of the type counts.
int VideoTypeToCodecId(int type);
int AudioTypeToCodecId(int type);
// FFmpeg codec id -> program type (0 for any codec not listed). MPEG-4 gives 4: FFmpeg has no
// codec id of its own for Xvid.
BYTE CodecIdToVideoType(int codecId);
BYTE CodecIdToAudioType(int codecId);
