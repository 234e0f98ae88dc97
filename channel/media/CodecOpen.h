// Opens FFmpeg codec contexts the way every session, transcoder and configuration maker of the
// media layer needs them, so that a throw-away encoder writes the same headers as a session's.
// Callers hold g_MediaLock.
#pragma once

#include "channel/media/CodecMaps.h"

#include <cstdint>

struct AVCodec;
struct AVCodecContext;

// Encoders that take any number of samples per frame (G.711) report a frame size of 0; the
// session feeds them blocks of this many samples.
constexpr int MEDIA_FIXED_AUDIO_FRAME_SAMPLES = 1024;

// The row's encoder or decoder as FFmpeg has it, or null.
const AVCodec* FindRowEncoder(const TVIDEO_CODEC_ROW* row);
const AVCodec* FindRowDecoder(const TVIDEO_CODEC_ROW* row);
const AVCodec* FindRowEncoder(const TAUDIO_CODEC_ROW* row);
const AVCodec* FindRowDecoder(const TAUDIO_CODEC_ROW* row);

// Planar 4:2:0 (full range for MJPEG), GOP 30, time base 1/25, global header, no B-frames and
// no look-ahead, so that each picture given yields its own packet at once. sessionTuning adds
// what sessions and configuration makers set but transcoders do not (MPEG-1 macroblock
// decision). Null when the encoder refuses.
AVCodecContext* OpenVideoEncoder(const TVIDEO_CODEC_ROW& row, const AVCodec* codec, int width,
                                 int height, int64_t bitRate, bool sessionTuning);

// An audio encoder for PCM of inRate/inChannels: at that rate and channel count when the encoder
// takes them, otherwise at the nearest it takes (the session resamples). Global header on.
AVCodecContext* OpenAudioEncoder(const TAUDIO_CODEC_ROW& row, const AVCodec* codec, int inRate,
                                 int inChannels, int64_t bitRate);

// Samples per channel of one encoder input frame (a fixed size for encoders that take any).
int EncoderFrameSamples(const AVCodecContext* encoder);

// A single-threaded, low-delay video decoder: packet n gives picture n. The configuration is
// copied (with FFmpeg's zeroed padding); config may be null.
AVCodecContext* OpenVideoDecoder(const AVCodec* codec, int width, int height, const uint8_t* config,
                                 int configLength);

struct TAUDIO_DECODER_PARAMS
{
    int sampleRate;
    int channels;
    int64_t bitRate;
    const uint8_t* config;
    int configLength;
    int blockAlign;
    int bitsPerCodedSample;
};
AVCodecContext* OpenAudioDecoder(const TAUDIO_CODEC_ROW& row, const AVCodec* codec,
                                 const TAUDIO_DECODER_PARAMS& params);
