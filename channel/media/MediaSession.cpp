#include "channel/media/MediaSession.h"

#include "channel/media/CodecConfig.h"
#include "channel/media/CodecMaps.h"
#include "channel/media/CodecOpen.h"
#include "channel/media/Mp3Decoder.h"
#include "channel/media/PcmConverter.h"
#include "channel/media/WmCodecs.h"
#include "core/ScopedLock.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

TMEDIA_SESSION g_EncoderSlots[MEDIA_ENCODER_SLOTS];
TMEDIA_SESSION g_DecoderSlots[MEDIA_DECODER_SLOTS];

// ---- slots -------------------------------------------------------------------------------

TMEDIA_SESSION* TakeFreeSlot(TMEDIA_SESSION* table, int count)
{
    for (int i = 0; i < count; ++i)
        if (table[i].videoContext == nullptr)
            return &table[i];
    return nullptr;
}

void ResetSlot(TMEDIA_SESSION* s)
{
    const int32_t index = s->index;
    const BYTE encoder = s->encoder;
    *s = TMEDIA_SESSION{};
    s->index = index;
    s->encoder = encoder;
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

void CloseVideoTranscoder(TMEDIA_SESSION* s)
{
    avcodec_free_context(&s->videoTranscoder);
    av_frame_free(&s->transcoderPicture);
    av_buffer_unref(&s->transcoderPictureBuffer);
    s->transcoderPictureBufferBytes = 0;
    s->videoTranscoderType = 0;
    s->videoTranscoderBitRate = 0;
}

// Caller holds g_MediaLock.
void CloseSessionLocked(TMEDIA_SESSION* s)
{
    CloseAudioTranscoder(s);
    CloseAudioDecoder(s);
    CloseVideoTranscoder(s);
    avcodec_free_context(&s->videoContext);
    av_frame_free(&s->picture);
    av_frame_free(&s->decoderOutput);
    av_buffer_unref(&s->pictureBuffer);
    FreeCodecConfig(s->videoConfig);
    av_packet_free(&s->packet);
    av_buffer_unref(&s->packetBuffer);
    sws_freeContext(s->scaler);
    ResetSlot(s);
}

// ---- pictures ----------------------------------------------------------------------------

// w*h*3/2 + 1024 bytes: Y at 0 (stride w), U at w*h and V at w*h*5/4 (stride w/2).
int PictureBytes(int width, int height)
{
    return width * height * 3 / 2 + MEDIA_PICTURE_SPARE_BYTES;
}

void LayoutPicture(AVFrame* frame, uint8_t* base, int width, int height, int pixelFormat)
{
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    frame->data[0] = base;
    frame->data[1] = base + width * height;
    frame->data[2] = base + width * height * 5 / 4;
    frame->linesize[0] = width;
    frame->linesize[1] = width / 2;
    frame->linesize[2] = width / 2;
}

bool AllocPicture(AVFrame** frame, AVBufferRef** buffer, int32_t* bytes, int width, int height)
{
    *bytes = PictureBytes(width, height);
    *buffer = av_buffer_allocz(size_t(*bytes));
    *frame = av_frame_alloc();
    return *buffer != nullptr && *frame != nullptr;
}

// An encoder may still hold the buffer of the last picture it was given; then the next picture
// goes into a fresh one and the encoder's reference keeps the old one alive.
bool MakeWritable(AVBufferRef** buffer, int bytes)
{
    if (av_buffer_is_writable(*buffer))
        return true;
    AVBufferRef* fresh = av_buffer_allocz(size_t(bytes));
    if (fresh == nullptr)
        return false;
    av_buffer_unref(buffer);
    *buffer = fresh;
    return true;
}

// Appends every packet the encoder has ready; the key flag is the first packet's.
int ReceivePackets(AVCodecContext* encoder, AVPacket* packet, BYTE* output, int capacity, int* keyFrame)
{
    int written = 0;
    bool dropped = false;
    bool first = true;
    while (avcodec_receive_packet(encoder, packet) == 0) {
        if (packet->size <= capacity - written) {
            memcpy(output + written, packet->data, size_t(packet->size));
            written += packet->size;
            if (first && keyFrame != nullptr)
                *keyFrame = (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        } else {
            dropped = true;
        }
        first = false;
        av_packet_unref(packet);
    }
    return written == 0 && dropped ? AVERROR(ENOSPC) : written;
}

int EncodePicture(AVCodecContext* encoder, AVFrame* frame, AVBufferRef* buffer, int forceKey,
                  int64_t* pts, AVPacket* packet, BYTE* output, int* keyFrame)
{
    frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->pts = (*pts)++;
    frame->buf[0] = av_buffer_ref(buffer);
    if (frame->buf[0] == nullptr)
        return AVERROR(ENOMEM);
    const int ret = avcodec_send_frame(encoder, frame);
    av_buffer_unref(&frame->buf[0]);
    if (ret < 0)
        return ret;
    return ReceivePackets(encoder, packet, output, MEDIA_VIDEO_PACKET_BYTES, keyFrame);
}

// ---- decoder input and output ------------------------------------------------------------

// Camera frames come out of the rings without FFmpeg's zeroed input padding; decoders read past
// the end of a packet, so every packet is copied into a padded buffer first.
bool FillPacket(TMEDIA_SESSION* s, const BYTE* data, int length)
{
    const int needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
    if (s->packetBuffer == nullptr || int(s->packetBuffer->size) < needed
        || !av_buffer_is_writable(s->packetBuffer)) {
        const int grown = s->packetBuffer ? std::max<int>(needed, int(s->packetBuffer->size)) : needed;
        av_buffer_unref(&s->packetBuffer);
        s->packetBuffer = av_buffer_alloc(size_t(grown));
        if (s->packetBuffer == nullptr)
            return false;
    }
    memcpy(s->packetBuffer->data, data, size_t(length));
    memset(s->packetBuffer->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(s->packet);
    s->packet->buf = av_buffer_ref(s->packetBuffer);
    if (s->packet->buf == nullptr)
        return false;
    s->packet->data = s->packetBuffer->data;
    s->packet->size = length;
    return true;
}

bool IsFullRange(const AVFrame* frame)
{
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

// Any other decoder format (4:4:4 or grey JPEG, 4:1:1, high bit depth) is converted into the
// session's own picture buffer as 4:2:0, keeping its range.
bool ConvertToPlanar420(TMEDIA_SESSION* s, const AVFrame* frame, TDECODED_PICTURE* d)
{
    const int w = frame->width, h = frame->height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int bytes = w * h + 2 * cw * ch + MEDIA_PICTURE_SPARE_BYTES;
    if (s->pictureBuffer == nullptr || s->pictureBufferBytes < bytes) {
        av_buffer_unref(&s->pictureBuffer);
        s->pictureBuffer = av_buffer_allocz(size_t(bytes));
        if (s->pictureBuffer == nullptr) {
            s->pictureBufferBytes = 0;
            return false;
        }
        s->pictureBufferBytes = bytes;
    }
    const AVPixelFormat target = IsFullRange(frame) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    s->scaler = sws_getCachedContext(s->scaler, w, h, AVPixelFormat(frame->format), w, h, target,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (s->scaler == nullptr)
        return false;
    uint8_t* base = s->pictureBuffer->data;
    uint8_t* planes[4] = {base, base + w * h, base + w * h + cw * ch, nullptr};
    int strides[4] = {w, cw, cw, 0};
    if (sws_scale(s->scaler, frame->data, frame->linesize, 0, h, planes, strides) <= 0)
        return false;
    d->yPlane = planes[0];
    d->uPlane = planes[1];
    d->vPlane = planes[2];
    d->yStride = w;
    d->uStride = d->vStride = cw;
    d->pixelFormat = 0;
    return true;
}

bool DescribeDecoded(TMEDIA_SESSION* s)
{
    const AVFrame* f = s->picture;
    if (f->width <= 0 || f->height <= 0 || f->width > MEDIA_MAX_PICTURE_SIDE
        || f->height > MEDIA_MAX_PICTURE_SIDE)
        return false;
    TDECODED_PICTURE d{};
    d.width = f->width;
    d.height = f->height;
    d.keyFrame = f->key_frame ? 1 : 0;
    switch (f->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        d.yPlane = f->data[0];
        d.uPlane = f->data[1];
        d.vPlane = f->data[2];
        d.yStride = f->linesize[0];
        d.uStride = f->linesize[1];
        d.vStride = f->linesize[2];
        d.pixelFormat = BYTE(f->format);
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        // Every second chroma row makes 4:2:0 chroma of the same picture.
        d.yPlane = f->data[0];
        d.uPlane = f->data[1];
        d.vPlane = f->data[2];
        d.yStride = f->linesize[0];
        d.uStride = f->linesize[1] * 2;
        d.vStride = f->linesize[2] * 2;
        d.pixelFormat = 0;
        break;
    default:
        if (!ConvertToPlanar420(s, f, &d))
            return false;
        break;
    }
    s->decoded = d;
    return true;
}

// Before the first picture the record describes the session's own (black) picture.
void DescribeOwnPicture(TMEDIA_SESSION* s)
{
    uint8_t* base = s->pictureBuffer->data;
    const int w = s->width, h = s->height;
    memset(base, 16, size_t(w * h));
    memset(base + w * h, 128, size_t(w * h / 2));
    TDECODED_PICTURE d{};
    d.width = w;
    d.height = h;
    d.yPlane = base;
    d.uPlane = base + w * h;
    d.vPlane = base + w * h * 5 / 4;
    d.yStride = w;
    d.uStride = d.vStride = w / 2;
    s->decoded = d;
}

// ---- audio decoders ----------------------------------------------------------------------

struct TSTREAM_AUDIO
{
    const BYTE* config;
    int configLength;
    int blockAlign;
};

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
            s->audioConfig = static_cast<BYTE*>(av_mallocz(size_t(stream.configLength) + MEDIA_CONFIG_SPARE_BYTES));
            if (s->audioConfig == nullptr)
                return false;
            memcpy(s->audioConfig, stream.config, size_t(stream.configLength));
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

// Sizes from outside are clamped before any buffer is sized by them.
int ClampSide(int side)
{
    return std::clamp(side, 0, MEDIA_MAX_PICTURE_SIDE);
}

void ReportKbps(int64_t bitRate, WORD fallback, WORD* kbps)
{
    if (kbps != nullptr)
        *kbps = bitRate < 1 ? fallback : WORD(bitRate / 1000);
}

} // namespace

void MediaInitSessionTables()
{
    for (int i = 0; i < MEDIA_ENCODER_SLOTS; ++i) {
        g_EncoderSlots[i] = TMEDIA_SESSION{};
        g_EncoderSlots[i].index = i;
        g_EncoderSlots[i].encoder = 1;
    }
    for (int i = 0; i < MEDIA_DECODER_SLOTS; ++i) {
        g_DecoderSlots[i] = TMEDIA_SESSION{};
        g_DecoderSlots[i].index = i;
        g_DecoderSlots[i].encoder = 0;
    }
}

void MediaCloseAllSessions()
{
    CScopedLock lock(g_MediaLock);
    for (TMEDIA_SESSION& s : g_EncoderSlots)
        CloseSessionLocked(&s);
    for (TMEDIA_SESSION& s : g_DecoderSlots)
        CloseSessionLocked(&s);
}

TMEDIA_SESSION* MediaOpenEncoder(const TENCODER_SETTINGS* settings)
{
    if (settings == nullptr)
        return nullptr;
    const TVIDEO_CODEC_ROW* videoRow = FindVideoCodecRow(settings->videoCodec);
    const AVCodec* videoCodec = FindRowEncoder(videoRow);
    if (videoCodec == nullptr)
        return nullptr;
    const TAUDIO_CODEC_ROW* audioRow = FindAudioCodecRow(settings->audioCodec);
    const AVCodec* audioCodec = FindRowEncoder(audioRow);

    CScopedLock lock(g_MediaLock);
    TMEDIA_SESSION* s = TakeFreeSlot(g_EncoderSlots, MEDIA_ENCODER_SLOTS);
    if (s == nullptr)
        return nullptr;
    const int w = settings->width, h = settings->height;
    // Xvid is not primed with throw-away pictures: FFmpeg's libxvid hands out each picture's
    // packet at once, and priming would make the first packet a P-picture of pictures no
    // decoder ever saw.
    s->videoContext = OpenVideoEncoder(*videoRow, videoCodec, w, h, int64_t(settings->videoKbps) * 1000, true);
    bool ok = s->videoContext != nullptr
              && AllocPicture(&s->picture, &s->pictureBuffer, &s->pictureBufferBytes, w, h)
              && (s->packet = av_packet_alloc()) != nullptr;
    if (ok) {
        s->videoType = videoRow->type;
        s->videoBitRate = s->videoContext->bit_rate;
    }
    if (ok && audioCodec != nullptr) {
        s->audioContext = OpenAudioEncoder(*audioRow, audioCodec, settings->sampleRate, settings->channels,
                                           int64_t(settings->audioKbps) * 1000);
        s->audioInput = PcmEncoderInputOpen(s->audioContext, settings->sampleRate, settings->channels);
        ok = s->audioContext != nullptr && s->audioInput != nullptr;
        if (ok) {
            s->audioType = audioRow->type;
            s->audioBitRate = s->audioContext->bit_rate;
        }
    }
    if (!ok) {
        // Still under the lock, so that nobody takes the slot while it is being emptied.
        CloseSessionLocked(s);
        return nullptr;
    }
    s->width = w;
    s->height = h;
    return s;
}

TMEDIA_SESSION* MediaOpenDecoder(const TDECODER_SETTINGS* settings)
{
    if (settings == nullptr)
        return nullptr;
    const TVIDEO_CODEC_ROW* videoRow = FindVideoCodecRow(settings->videoCodec);
    const AVCodec* videoCodec = FindRowDecoder(videoRow);
    if (videoCodec == nullptr)
        return nullptr;
    const TAUDIO_CODEC_ROW* audioRow = FindAudioCodecRow(settings->audioCodec);
    const AVCodec* audioCodec = FindRowDecoder(audioRow);
    const bool hasAudioDecoder = audioRow != nullptr && (audioCodec != nullptr || audioRow->decoder == nullptr);

    CScopedLock lock(g_MediaLock);
    TMEDIA_SESSION* s = TakeFreeSlot(g_DecoderSlots, MEDIA_DECODER_SLOTS);
    if (s == nullptr)
        return nullptr;
    const int w = ClampSide(settings->width), h = ClampSide(settings->height);
    int configLength = 0;
    if (settings->videoConfig != nullptr && settings->videoConfigLength > 0) {
        configLength = settings->videoConfigLength;
        s->videoConfig = static_cast<BYTE*>(av_mallocz(size_t(configLength) + MEDIA_CONFIG_SPARE_BYTES));
        if (s->videoConfig != nullptr)
            memcpy(s->videoConfig, settings->videoConfig, size_t(configLength));
        else
            configLength = 0;
    } else {
        s->videoConfig = BuildCodecConfig(videoRow->codecId, w, h, &configLength);
    }
    s->videoContext = OpenVideoDecoder(videoCodec, w, h, s->videoConfig, configLength);
    bool ok = s->videoContext != nullptr
              && AllocPicture(&s->picture, &s->pictureBuffer, &s->pictureBufferBytes, w, h)
              && (s->decoderOutput = av_frame_alloc()) != nullptr
              && (s->packet = av_packet_alloc()) != nullptr;
    if (!ok) {
        CloseSessionLocked(s);
        return nullptr;
    }
    s->videoType = videoRow->type;
    s->videoBitRate = s->videoContext->bit_rate;
    s->width = w;
    s->height = h;
    DescribeOwnPicture(s);
    // An audio decoder that does not open leaves the session without audio, as a reopen does.
    const TSTREAM_AUDIO stream{settings->audioConfig, settings->audioConfigLength, settings->audioBlockAlign};
    if (hasAudioDecoder
        && !OpenSessionAudioDecoder(s, *audioRow, audioCodec, settings->sampleRate, settings->channels,
                                    settings->audioKbps, stream))
        CloseAudioDecoder(s);
    return s;
}

int MediaCloseSession(TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    CloseSessionLocked(session);
    return 1;
}

int MediaHasAudio(const TMEDIA_SESSION* session)
{
    return session != nullptr && session->audioContext != nullptr ? 1 : 0;
}

int MediaGetAudioFrameBytes(const TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return -1;
    if (session->audioTranscoder != nullptr)
        return PcmEncoderInputBlockBytes(session->transcoderAudioInput);
    if (session->audioInput != nullptr)
        return PcmEncoderInputBlockBytes(session->audioInput);
    if (session->audioContext != nullptr)
        return session->audioContext->frame_size * 2 * session->audioContext->ch_layout.nb_channels;
    return -1;
}

int MediaEncodeVideo(TMEDIA_SESSION* session, const BYTE* picture, BYTE* output, int forceKey, int* keyFrame)
{
    if (keyFrame != nullptr)
        *keyFrame = 0;
    TMEDIA_SESSION* s = session;
    if (s == nullptr || s->videoContext == nullptr || output == nullptr)
        return -1;

    if (s->encoder) {
        if (picture == nullptr)
            return -1;
        if (!MakeWritable(&s->pictureBuffer, s->pictureBufferBytes))
            return AVERROR(ENOMEM);
        const int w = s->width, h = s->height;
        LayoutPicture(s->picture, s->pictureBuffer->data, w, h, s->videoContext->pix_fmt);
        // The caller's picture has the session picture's layout: Y, then U at w*h, V at w*h*5/4.
        memcpy(s->pictureBuffer->data, picture, size_t(w * h + 2 * (w * h / 4)));
        return EncodePicture(s->videoContext, s->picture, s->pictureBuffer, forceKey, &s->videoPts,
                             s->packet, output, keyFrame);
    }

    AVCodecContext* transcoder = s->videoTranscoder;
    const TDECODED_PICTURE& d = s->decoded;
    if (transcoder == nullptr || d.yPlane == nullptr)
        return -1;
    const int w = transcoder->width, h = transcoder->height;
    // A picture smaller than the transcoder's would be read past its end.
    if (d.width < w || d.height < h)
        return -1;
    if (!MakeWritable(&s->transcoderPictureBuffer, s->transcoderPictureBufferBytes))
        return AVERROR(ENOMEM);
    AVFrame* frame = s->transcoderPicture;
    LayoutPicture(frame, s->transcoderPictureBuffer->data, w, h, transcoder->pix_fmt);
    const BYTE* luma = picture != nullptr ? picture : d.yPlane;
    for (int y = 0; y < h; ++y)
        memcpy(frame->data[0] + y * frame->linesize[0], luma + y * d.yStride, size_t(w));
    for (int y = 0; y < h / 2; ++y) {
        memcpy(frame->data[1] + y * frame->linesize[1], d.uPlane + y * d.uStride, size_t(w / 2));
        memcpy(frame->data[2] + y * frame->linesize[2], d.vPlane + y * d.vStride, size_t(w / 2));
    }
    return EncodePicture(transcoder, frame, s->transcoderPictureBuffer, forceKey, &s->transcoderPts,
                         s->packet, output, keyFrame);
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

int MediaDecodeVideo(TMEDIA_SESSION* session, const BYTE* packet, int length, TDECODED_PICTURE* picture)
{
    TMEDIA_SESSION* s = session;
    if (s == nullptr || s->encoder || s->videoContext == nullptr || packet == nullptr || length <= 0
        || picture == nullptr)
        return 0;
    if (!FillPacket(s, packet, length))
        return 0;
    const int sent = avcodec_send_packet(s->videoContext, s->packet);
    av_packet_unref(s->packet);
    if (sent < 0)
        return 0;
    bool fresh = false;
    int ret;
    while ((ret = avcodec_receive_frame(s->videoContext, s->decoderOutput)) == 0) {
        av_frame_unref(s->picture);
        av_frame_move_ref(s->picture, s->decoderOutput);
        fresh = true;
    }
    if (!fresh) {
        if (ret != AVERROR(EAGAIN))
            return 0;
        // The packet gave no picture: it is no key frame, whatever the last picture was.
        s->decoded.keyFrame = 0;
    } else if (!DescribeDecoded(s)) {
        return 0;
    }
    *picture = s->decoded;
    return 1;
}

int MediaDecodeAudio(TMEDIA_SESSION* session, const BYTE* packet, int length, BYTE* pcm)
{
    TMEDIA_SESSION* s = session;
    if (s == nullptr || s->encoder || s->audioContext == nullptr || packet == nullptr || length <= 0
        || pcm == nullptr)
        return 0;

    if (s->mp3Decoder != nullptr) {
        BYTE frame[MP3_DECODER_OUTPUT_BYTES];
        int size = 0;
        Mp3DecoderDecode(s->mp3Decoder, frame, &size, packet, length);
        int rate = 0, channels = 0;
        Mp3DecGetFormat(s->mp3Decoder->instance, &rate, &channels);
        if (size <= 0 || channels <= 0)
            return 0;
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        const uint8_t* planes[1] = {frame};
        const int bytes = PcmConvertDecoded(s->audioOutput, planes, size / (2 * channels), AV_SAMPLE_FMT_S16,
                                            rate, &layout, pcm, MEDIA_PCM_BUFFER_BYTES);
        av_channel_layout_uninit(&layout);
        return bytes;
    }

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
        || (session->packet == nullptr && (session->packet = av_packet_alloc()) == nullptr)) {
        CloseAudioTranscoder(session);
        return 0;
    }
    session->audioTranscoderType = row->type;
    session->audioTranscoderBitRate = session->audioTranscoder->bit_rate;
    return 1;
}

int MediaOpenVideoTranscoder(TMEDIA_SESSION* session, int codecType, int width, int height, int kbps)
{
    if (session == nullptr)
        return 0;
    const TVIDEO_CODEC_ROW* row = FindVideoCodecRow(codecType);
    const AVCodec* codec = FindRowEncoder(row);
    CScopedLock lock(g_MediaLock);
    CloseVideoTranscoder(session);
    if (codec == nullptr)
        return 0;
    const int w = ClampSide(width), h = ClampSide(height);
    session->videoTranscoder = OpenVideoEncoder(*row, codec, w, h, int64_t(kbps) * 1000, false);
    if (session->videoTranscoder == nullptr
        || !AllocPicture(&session->transcoderPicture, &session->transcoderPictureBuffer,
                         &session->transcoderPictureBufferBytes, w, h)
        || (session->packet == nullptr && (session->packet = av_packet_alloc()) == nullptr)) {
        CloseVideoTranscoder(session);
        return 0;
    }
    session->videoTranscoderType = row->type;
    session->videoTranscoderBitRate = session->videoTranscoder->bit_rate;
    session->transcoderPts = 0;
    return 1;
}

int MediaCloseTranscoders(TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    CloseAudioTranscoder(session);
    CloseVideoTranscoder(session);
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

BYTE MediaGetVideoCodec(const TMEDIA_SESSION* session, WORD* kbps)
{
    if (session == nullptr || (session->videoTranscoder == nullptr && session->videoContext == nullptr))
        return 0;
    if (session->videoTranscoder != nullptr) {
        ReportKbps(session->videoTranscoderBitRate, 512, kbps);
        return session->videoTranscoderType;
    }
    ReportKbps(session->videoBitRate, 512, kbps);
    return session->encoder ? session->videoType : CodecIdToVideoType(session->videoContext->codec_id);
}

BYTE MediaGetAudioCodec(const TMEDIA_SESSION* session, WORD* kbps)
{
    if (session == nullptr || (session->audioTranscoder == nullptr && session->audioContext == nullptr))
        return 0;
    if (session->audioTranscoder != nullptr) {
        ReportKbps(session->audioTranscoderBitRate, 32, kbps);
        return session->audioTranscoderType;
    }
    ReportKbps(session->audioBitRate, 32, kbps);
    return session->encoder ? session->audioType : CodecIdToAudioType(session->audioContext->codec_id);
}

namespace {
int CopyConfig(const AVCodecContext* ctx, BYTE* destination)
{
    if (ctx == nullptr || ctx->extradata == nullptr || ctx->extradata_size <= 0)
        return 0;
    if (destination != nullptr)
        memcpy(destination, ctx->extradata, size_t(ctx->extradata_size));
    return ctx->extradata_size;
}
} // namespace

int MediaGetVideoConfig(const TMEDIA_SESSION* session, BYTE* destination)
{
    if (session == nullptr)
        return 0;
    return CopyConfig(session->videoTranscoder ? session->videoTranscoder : session->videoContext, destination);
}

int MediaGetAudioConfig(const TMEDIA_SESSION* session, BYTE* destination)
{
    if (session == nullptr)
        return 0;
    return CopyConfig(session->audioTranscoder ? session->audioTranscoder : session->audioContext, destination);
}
