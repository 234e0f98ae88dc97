#include "channel/media/CodecOpen.h"

#include "channel/media/MediaTypes.h"
#include "channel/media/WmCodecs.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace {

bool CopyExtradata(AVCodecContext* ctx, const uint8_t* config, int length)
{
    if (config == nullptr || length <= 0)
        return true;
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata == nullptr)
        return false;
    memcpy(ctx->extradata, config, size_t(length));
    ctx->extradata_size = length;
    return true;
}

AVCodecContext* OpenOrFree(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options)
{
    if (avcodec_open2(ctx, codec, options) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

// The accepted rate nearest above the input that is a whole multiple of it (AC-3 takes 44100
// for the channels' 22050), else the lowest above, else the highest.
int ChooseEncoderRate(const TAUDIO_CODEC_ROW& row, const AVCodec* codec, int inRate)
{
    if (row.codecRate != 0)
        return row.codecRate;
    const int* rates = codec->supported_samplerates;
    if (rates == nullptr)
        return inRate;
    int multiple = 0, above = 0, highest = 0;
    for (const int* r = rates; *r != 0; ++r) {
        if (*r == inRate)
            return inRate;
        if (*r > highest)
            highest = *r;
        if (*r > inRate && (above == 0 || *r < above))
            above = *r;
        if (inRate > 0 && *r > inRate && *r % inRate == 0 && (multiple == 0 || *r < multiple))
            multiple = *r;
    }
    if (multiple != 0)
        return multiple;
    return above != 0 ? above : highest;
}

AVSampleFormat ChooseSampleFormat(const AVCodec* codec)
{
    if (codec->sample_fmts == nullptr)
        return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16)
            return AV_SAMPLE_FMT_S16;
    return codec->sample_fmts[0];
}

// x264 takes 4:2:0 only at positive, even sides. It is not asked otherwise: its failed open
// keeps the strings it copied, so each refused size would cost memory for as long as the
// station runs.
bool EncoderTakesSize(const TVIDEO_CODEC_ROW& row, int width, int height)
{
    if (row.codecId != AV_CODEC_ID_H264)
        return true;
    return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

} // namespace

const AVCodec* FindRowEncoder(const TVIDEO_CODEC_ROW* row)
{
    return row && row->encoder ? avcodec_find_encoder_by_name(row->encoder) : nullptr;
}

const AVCodec* FindRowDecoder(const TVIDEO_CODEC_ROW* row)
{
    return row && row->decoder ? avcodec_find_decoder_by_name(row->decoder) : nullptr;
}

const AVCodec* FindRowEncoder(const TAUDIO_CODEC_ROW* row)
{
    return row && row->encoder ? avcodec_find_encoder_by_name(row->encoder) : nullptr;
}

const AVCodec* FindRowDecoder(const TAUDIO_CODEC_ROW* row)
{
    return row && row->decoder ? avcodec_find_decoder_by_name(row->decoder) : nullptr;
}

AVCodecContext* OpenVideoEncoder(const TVIDEO_CODEC_ROW& row, const AVCodec* codec, int width,
                                 int height, int64_t bitRate, bool sessionTuning)
{
    if (codec == nullptr || !EncoderTakesSize(row, width, height))
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr)
        return nullptr;
    ctx->width = width;
    ctx->height = height;
    // FFmpeg's MJPEG encoder refuses limited-range 4:2:0.
    ctx->pix_fmt = row.codecId == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    ctx->bit_rate = bitRate;
    ctx->gop_size = 30;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Frame threads would hold pictures back; B-frames would hand out packets of earlier pictures.
    ctx->thread_count = 1;
    ctx->max_b_frames = 0;
    if (row.codecId == AV_CODEC_ID_MPEG1VIDEO || row.codecId == AV_CODEC_ID_MPEG2VIDEO) {
        // Without B-frames the MPEG-1/2 encoders still keep one picture back unless told that
        // the stream is low-delay; MPEG-1 accepts that only below strict compliance.
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    }
    if (sessionTuning && row.codecId == AV_CODEC_ID_MPEG1VIDEO)
        ctx->mb_decision = FF_MB_DECISION_RD;
    AVDictionary* options = nullptr;
    if (row.codecId == AV_CODEC_ID_H264) {
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
    }
    ctx = OpenOrFree(ctx, codec, &options);
    av_dict_free(&options);
    return ctx;
}

AVCodecContext* OpenAudioEncoder(const TAUDIO_CODEC_ROW& row, const AVCodec* codec, int inRate,
                                 int inChannels, int64_t bitRate)
{
    if (codec == nullptr || inRate <= 0 || inChannels <= 0)
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr)
        return nullptr;
    const int rate = ChooseEncoderRate(row, codec, inRate);
    const int channels = inChannels < row.maxChannels ? inChannels : row.maxChannels;
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_fmt = ChooseSampleFormat(codec);
    ctx->bit_rate = row.codecId == AV_CODEC_ID_WMAV2 ? WmaEncoderBitrate(bitRate) : bitRate;
    ctx->time_base = AVRational{1, rate};
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = 1;
    // G.726 is defined for 8 kHz only; FFmpeg encodes other rates below strict compliance.
    if (row.codecId == AV_CODEC_ID_ADPCM_G726)
        ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // An encoder that takes any number of samples keeps frame_size 0 (an opened context's
    // fields are FFmpeg's); EncoderFrameSamples gives the block the session feeds it.
    return OpenOrFree(ctx, codec, nullptr);
}

int EncoderFrameSamples(const AVCodecContext* encoder)
{
    if (encoder == nullptr)
        return 0;
    return encoder->frame_size > 0 ? encoder->frame_size : MEDIA_FIXED_AUDIO_FRAME_SAMPLES;
}

AVCodecContext* OpenVideoDecoder(const AVCodec* codec, int width, int height, const uint8_t* config,
                                 int configLength)
{
    if (codec == nullptr)
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr)
        return nullptr;
    ctx->width = ctx->coded_width = width;
    ctx->height = ctx->coded_height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 30;
    ctx->time_base = AVRational{1, 25};
    ctx->bit_rate = 384000;
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (!CopyExtradata(ctx, config, configLength)) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return OpenOrFree(ctx, codec, nullptr);
}

AVCodecContext* OpenAudioDecoder(const TAUDIO_CODEC_ROW& row, const AVCodec* codec,
                                 const TAUDIO_DECODER_PARAMS& params)
{
    if (codec == nullptr)
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr)
        return nullptr;
    int channels = params.channels > 0 ? params.channels : 1;
    if (channels > row.maxChannels)
        channels = row.maxChannels;
    // FFmpeg's AMR decoders keep a rate they are given, although they decode at their own.
    ctx->sample_rate = row.codecRate != 0 ? row.codecRate : params.sampleRate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->bit_rate = params.bitRate;
    ctx->block_align = params.blockAlign;
    ctx->bits_per_coded_sample = params.bitsPerCodedSample;
    ctx->thread_count = 1;
    if (!CopyExtradata(ctx, params.config, params.configLength)) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return OpenOrFree(ctx, codec, nullptr);
}
