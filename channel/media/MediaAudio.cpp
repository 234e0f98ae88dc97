#include "channel/media/MediaSession.h"

#include "channel/media/CodecConfig.h"
#include "channel/media/CodecOpen.h"
#include "channel/media/Mp3Decoder.h"
#include "channel/media/PcmConverter.h"
#include "channel/media/SessionParts.h"
#include "channel/media/WmCodecs.h"
#include "core/ScopedLock.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// FFmpeg's WMA decoder sizes its bands by the bit rate, so a stream that brings its own
// parameters is decoded at its own rate; the station's own WMA is 32 kbit/s.
int64_t AudioDecoderBitRate(int codecId, int kbps, const TSTREAM_AUDIO& stream)
{
    if (codecId == AV_CODEC_ID_AMR_NB)
        return 12200;
    if (codecId == AV_CODEC_ID_ADPCM_G726)
        return int64_t(kbps) * 1000;
    if (codecId == AV_CODEC_ID_WMAV2 && stream.blockAlign > 0 && kbps > 0)
        return int64_t(kbps) * 1000;
    return 32000;
}

// FFmpeg's G.726 encoder picks its code size as the bit rate over the sample rate, rounded, from
// 2 to 5 bits; the decoder must be told the same size.
int G726BitsPerSample(int64_t bitRate, int sampleRate)
{
    if (sampleRate <= 0)
        return 0;
    const int64_t bits = (bitRate + sampleRate / 2) / sampleRate;
    return int(std::clamp<int64_t>(bits, 2, 5));
}

bool OpenMp3Decoder(TMEDIA_SESSION* s, int sampleRate, int channels, int64_t bitRate)
{
    // LAME decodes; the context only carries the stream's parameters for the queries and muxers.
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    if (ctx == nullptr)
        return false;
    ctx->codec_type = AVMEDIA_TYPE_AUDIO;
    ctx->codec_id = AV_CODEC_ID_MP3;
    ctx->sample_rate = sampleRate;
    av_channel_layout_default(&ctx->ch_layout, channels > 0 ? channels : 1);
    ctx->bit_rate = bitRate;
    ctx->frame_size = 576;
    s->audioContext = ctx;
    s->mp3Decoder = new (std::nothrow) TMP3_DECODER_CONTEXT{};
    return s->mp3Decoder != nullptr && Mp3DecoderInit(s->mp3Decoder) == 0;
}

// LAME's decoder gives one frame per call and keeps the rest of what it was handed: a packet of
// several frames is handed over once and then drained, frame by frame, while the caller's buffer
// can take another frame's worth after conversion. What stays in the decoder comes out on the
// next call, so packets of several frames never pile up.
int DecodeMp3(TMEDIA_SESSION* s, const BYTE* packet, int length, BYTE* pcm)
{
    BYTE frame[MP3_DECODER_OUTPUT_BYTES];
    int total = 0;
    for (bool first = true;; first = false) {
        int size = 0;
        Mp3DecoderDecode(s->mp3Decoder, frame, &size, first ? packet : nullptr, first ? length : 0);
        int rate = 0, channels = 0;
        Mp3DecGetFormat(s->mp3Decoder->instance, &rate, &channels);
        if (size <= 0 || channels <= 0 || rate <= 0)
            break;
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        const uint8_t* planes[1] = {frame};
        total += PcmConvertDecoded(s->audioOutput, planes, size / (2 * channels), AV_SAMPLE_FMT_S16, rate,
                                   &layout, pcm + total, MEDIA_PCM_BUFFER_BYTES - total);
        av_channel_layout_uninit(&layout);
        // The most the next frame can become: a full decoder output at the session's rate and
        // channel count, plus what the resampler may hold back.
        const int outRate = s->pcmSampleRate > 0 ? s->pcmSampleRate : rate;
        const int outChannels = s->pcmChannels > 0 ? s->pcmChannels : channels;
        const int64_t nextSamples = int64_t(MP3_DECODER_OUTPUT_BYTES / (2 * channels)) * outRate / rate + 64;
        if (total + nextSamples * 2 * outChannels > MEDIA_PCM_BUFFER_BYTES)
            break;
    }
    return total;
}

} // namespace

// Caller holds g_MediaLock. False leaves a half-built decoder for CloseAudioDecoder.
bool OpenSessionAudioDecoder(TMEDIA_SESSION* s, const TAUDIO_CODEC_ROW& row, const AVCodec* codec,
                             int sampleRate, int channels, int kbps, const TSTREAM_AUDIO& stream)
{
    const int64_t bitRate = AudioDecoderBitRate(row.codecId, kbps, stream);
    s->pcmSampleRate = sampleRate;
    s->pcmChannels = channels;
    s->audioOutput = PcmDecoderOutputOpen(sampleRate, channels);
    if (s->audioOutput == nullptr)
        return false;
    bool ok;
    if (row.decoder == nullptr) {
        ok = OpenMp3Decoder(s, sampleRate, channels, bitRate);
    } else {
        int configLength = 0;
        if (stream.config != nullptr && stream.configLength > 0) {
            s->audioConfig = CopyCodecConfig(stream.config, stream.configLength);
            if (s->audioConfig == nullptr)
                return false;
            configLength = stream.configLength;
        } else {
            s->audioConfig = BuildCodecConfig(row.codecId, sampleRate, channels, &configLength);
        }
        TAUDIO_DECODER_PARAMS params{sampleRate, channels, bitRate, s->audioConfig, configLength, 0, 0};
        params.blockAlign = stream.blockAlign;
        if (row.codecId == AV_CODEC_ID_WMAV2 && params.blockAlign <= 0)
            params.blockAlign = WmaDefaultBlockAlign(sampleRate, channels);
        if (row.codecId == AV_CODEC_ID_ADPCM_IMA_WAV) {
            if (params.blockAlign <= 0)
                params.blockAlign = 1024; // what FFmpeg's encoder writes
            params.bitsPerCodedSample = 4;
        }
        if (row.codecId == AV_CODEC_ID_ADPCM_G726)
            params.bitsPerCodedSample = G726BitsPerSample(bitRate, sampleRate);
        s->audioContext = OpenAudioDecoder(row, codec, params);
        ok = s->audioContext != nullptr;
    }
    if (ok) {
        s->audioType = row.type;
        s->audioBitRate = s->audioContext->bit_rate;
    }
    return ok;
}

void CloseAudioDecoder(TMEDIA_SESSION* s)
{
    if (s->mp3Decoder != nullptr) {
        Mp3DecoderClose(s->mp3Decoder);
        delete s->mp3Decoder;
        s->mp3Decoder = nullptr;
    }
    avcodec_free_context(&s->audioContext);
    PcmEncoderInputClose(&s->audioInput);
    PcmDecoderOutputClose(&s->audioOutput);
    FreeCodecConfig(s->audioConfig);
    s->audioConfig = nullptr;
    s->audioType = 0;
    s->audioBitRate = 0;
}

void CloseAudioTranscoder(TMEDIA_SESSION* s)
{
    avcodec_free_context(&s->audioTranscoder);
    PcmEncoderInputClose(&s->transcoderAudioInput);
    s->audioTranscoderType = 0;
    s->audioTranscoderBitRate = 0;
}

int MediaEncodeAudio(TMEDIA_SESSION* session, const BYTE* pcm, BYTE* output)
{
    TMEDIA_SESSION* s = session;
    if (s == nullptr || pcm == nullptr || output == nullptr)
        return -1;
    if (s->encoder && s->audioInput != nullptr)
        return PcmEncodeBlock(s->audioInput, s->audioContext, s->packet, pcm, output, MEDIA_AUDIO_PACKET_BYTES);
    if (s->audioTranscoder != nullptr)
        return PcmEncodeBlock(s->transcoderAudioInput, s->audioTranscoder, s->packet, pcm, output,
                              MEDIA_AUDIO_PACKET_BYTES);
    return -1;
}

int MediaDecodeAudio(TMEDIA_SESSION* session, const BYTE* packet, int length, BYTE* pcm)
{
    TMEDIA_SESSION* s = session;
    if (s == nullptr || s->encoder || s->audioContext == nullptr || packet == nullptr || length <= 0
        || pcm == nullptr)
        return 0;

    if (s->mp3Decoder != nullptr)
        return DecodeMp3(s, packet, length, pcm);

    if (!FillPacket(s, packet, length))
        return 0;
    const int sent = avcodec_send_packet(s->audioContext, s->packet);
    av_packet_unref(s->packet);
    if (sent < 0)
        return 0;
    int total = 0;
    AVFrame* f = s->decoderOutput;
    while (avcodec_receive_frame(s->audioContext, f) == 0) {
        total += PcmConvertDecoded(s->audioOutput, f->extended_data, f->nb_samples, f->format,
                                   f->sample_rate, &f->ch_layout, pcm + total, MEDIA_PCM_BUFFER_BYTES - total);
        av_frame_unref(f);
    }
    return total;
}

int MediaOpenAudioTranscoder(TMEDIA_SESSION* session, int codecType, int sampleRate, int channels, int kbps)
{
    if (session == nullptr)
        return 0;
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRow(codecType);
    const AVCodec* codec = FindRowEncoder(row);
    CScopedLock lock(g_MediaLock);
    CloseAudioTranscoder(session);
    if (codec == nullptr)
        return 0;
    session->audioTranscoder = OpenAudioEncoder(*row, codec, sampleRate, channels, int64_t(kbps) * 1000);
    session->transcoderAudioInput = PcmEncoderInputOpen(session->audioTranscoder, sampleRate, channels);
    if (session->audioTranscoder == nullptr || session->transcoderAudioInput == nullptr
        || !EnsureSessionPacket(session)) {
        CloseAudioTranscoder(session);
        return 0;
    }
    session->audioTranscoderType = row->type;
    session->audioTranscoderBitRate = session->audioTranscoder->bit_rate;
    return 1;
}

int MediaReopenAudioDecoder(TMEDIA_SESSION* session, int codecType, int sampleRate, int channels, int kbps,
                            const BYTE* config, int configLength, int blockAlign)
{
    // An encoder session's audio context is its encoder, never to be swapped for a decoder.
    if (session == nullptr || session->encoder)
        return 0;
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRow(codecType);
    const AVCodec* codec = FindRowDecoder(row);
    CScopedLock lock(g_MediaLock);
    CloseAudioDecoder(session);
    if (row == nullptr || (codec == nullptr && row->decoder != nullptr))
        return 0;
    const TSTREAM_AUDIO stream{config, configLength, blockAlign};
    if (!OpenSessionAudioDecoder(session, *row, codec, sampleRate, channels, kbps, stream)) {
        CloseAudioDecoder(session);
        return 0;
    }
    return 1;
}
