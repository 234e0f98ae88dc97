/*
 * Opens and closes codec sessions in two fixed slot tables and answers questions about the open
 * ones. An open looks up its codecs first, then takes g_MediaLock, picks a slot without a video
 * context and fills it before letting the lock go. A failed open empties the slot through the same
 * routine as an ordinary close, so later searches find it free again. The queries prefer a
 * transcoder over the session's own codec, because the transcoder makes what is sent.
 * MediaInitSessionTables has to run before the first open, since it marks which slots are
 * encoders.
 */
#include "channel/media/MediaSession.h"

#include "channel/media/CodecConfig.h"
#include "channel/media/CodecOpen.h"
#include "channel/media/PcmConverter.h"
#include "channel/media/RecordMuxer.h"
#include "channel/media/SessionParts.h"
#include "channel/media/SlotTable.h"
#include "core/ScopedLock.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

// Session handles are addresses in these arrays, so a slot must not move while a handle to it is
// in use. With separate tables, encoder sessions cannot use up the slots of the decoders.
TMEDIA_SESSION g_EncoderSlots[MEDIA_ENCODER_SLOTS];
TMEDIA_SESSION g_DecoderSlots[MEDIA_DECODER_SLOTS];

// The video context alone marks a slot as taken. Until it is set, another search would find the
// same slot, which is why search and open share one hold of the lock.
bool IsFreeSession(const TMEDIA_SESSION& s)
{
    return s.videoContext == nullptr;
}

void ResetSlot(TMEDIA_SESSION* s)
{
    // These two values belong to the slot, not to the session in it. Without them a closed encoder
    // slot would come back with encoder 0 and be treated as a decoder by the next user.
    const int32_t index = s->index;
    const BYTE encoder = s->encoder;
    *s = TMEDIA_SESSION{};
    s->index = index;
    s->encoder = encoder;
}

// Caller holds g_MediaLock. The recording file, if any, is closed before (its trailer is I/O).
void CloseSessionLocked(TMEDIA_SESSION* s)
{
    // Also cleans up a half-opened session: the FFmpeg free calls accept pointers that are still
    // null. ResetSlot must stay last, because it overwrites the pointers and whatever was not
    // freed by then would leak.
    CloseAudioTranscoder(s);
    CloseAudioDecoder(s);
    CloseVideoTranscoder(s);
    avcodec_free_context(&s->videoContext);
    FreePictureTarget(s);
    av_frame_free(&s->picture);
    av_frame_free(&s->decoderOutput);
    av_buffer_unref(&s->pictureBuffer);
    FreeCodecConfig(s->videoConfig);
    av_packet_free(&s->packet);
    av_buffer_unref(&s->packetBuffer);
    sws_freeContext(s->scaler);
    ResetSlot(s);
}

// Rounds down, so 1500900 gives 1500 and 999 gives 0; the fallback stands in for a rate of 0 or
// less, not for a small one.
void ReportKbps(int64_t bitRate, WORD fallback, WORD* kbps)
{
    if (kbps != nullptr)
        *kbps = bitRate < 1 ? fallback : WORD(bitRate / 1000);
}

// May return null, for instance for a free slot; CopyConfigOut turns that into length 0.
const AVCodecContext* VideoSource(const TMEDIA_SESSION* s)
{
    return s->videoTranscoder != nullptr ? s->videoTranscoder : s->videoContext;
}

const AVCodecContext* AudioSource(const TMEDIA_SESSION* s)
{
    return s->audioTranscoder != nullptr ? s->audioTranscoder : s->audioContext;
}

// The length of the context's configuration; the bytes are copied only when they fit.
int CopyConfigOut(const AVCodecContext* ctx, BYTE* destination, int capacity)
{
    if (ctx == nullptr || ctx->extradata == nullptr || ctx->extradata_size <= 0)
        return 0;
    if (destination != nullptr && ctx->extradata_size <= capacity)
        memcpy(destination, ctx->extradata, size_t(ctx->extradata_size));
    // The full length is returned even when nothing was copied: 40 bytes against a capacity of 32
    // leave the destination untouched and return 40.
    return ctx->extradata_size;
}

} // namespace

// 5000 becomes 4096 and a negative side 0. The upper bound also keeps products such as width *
// height * 3 / 2 well inside an int.
int ClampSide(int side)
{
    return std::clamp(side, 0, MEDIA_MAX_PICTURE_SIDE);
}

// One packet serves the session for its whole life, so a transcoder opened in a session that has
// one allocates nothing.
bool EnsureSessionPacket(TMEDIA_SESSION* s)
{
    return s->packet != nullptr || (s->packet = av_packet_alloc()) != nullptr;
}

// Camera frames come out of the rings without FFmpeg's zeroed input padding; decoders read past
// the end of a packet, so every packet is copied into a padded buffer first.
bool FillPacket(TMEDIA_SESSION* s, const BYTE* data, int length)
{
    const int needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
    // A buffer that is not writable is still referenced elsewhere, as by a decoder that keeps its
    // input. Writing the next packet into it would change data still being read, so a new buffer
    // is taken even when the size would do.
    if (s->packetBuffer == nullptr || int(s->packetBuffer->size) < needed
        || !av_buffer_is_writable(s->packetBuffer)) {
        // The size must be read before the unref below clears the pointer. Taking the larger value
        // keeps the buffer from shrinking: a shared buffer of 5000 bytes is replaced by one of
        // 5000, even if this packet needs 3000.
        const int grown = s->packetBuffer ? std::max<int>(needed, int(s->packetBuffer->size)) : needed;
        av_buffer_unref(&s->packetBuffer);
        s->packetBuffer = av_buffer_alloc(size_t(grown));
        if (s->packetBuffer == nullptr)
            return false;
    }
    memcpy(s->packetBuffer->data, data, size_t(length));
    memset(s->packetBuffer->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(s->packet);
    // The packet gets a reference of its own, so unreferencing it later leaves the session's
    // buffer alive. With buf set, FFmpeg can hold on to the data by reference instead of copying
    // it.
    s->packet->buf = av_buffer_ref(s->packetBuffer);
    if (s->packet->buf == nullptr)
        return false;
    s->packet->data = s->packetBuffer->data;
    // The size leaves out the padding, which is there for over-reads and is not part of the
    // stream.
    s->packet->size = length;
    return true;
}

// Overwrites the slots without freeing anything, so it may run only while no session is open.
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

// The lock is taken inside MediaCloseSession for one slot at a time, not around the loops, so that
// recording trailers are written without it. Free slots go through the same call and are simply
// reset again.
void MediaCloseAllSessions()
{
    for (TMEDIA_SESSION& s : g_EncoderSlots)
        MediaCloseSession(&s);
    for (TMEDIA_SESSION& s : g_DecoderSlots)
        MediaCloseSession(&s);
}

// Returns null when the video encoder is missing, no slot is free or a codec fails to open. Sound
// is optional only up to the lookup: without an audio encoder the session opens silent, but an
// encoder that is found and does not open fails the whole call.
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
    TMEDIA_SESSION* s = FindFreeSlot(g_EncoderSlots, IsFreeSession);
    if (s == nullptr)
        return nullptr;
    const int w = settings->width, h = settings->height;
    // Xvid is not primed with throw-away pictures: FFmpeg's libxvid hands out each picture's
    // packet at once, and priming would make the first packet a P-picture of pictures no
    // decoder ever saw.
    s->videoContext = OpenVideoEncoder(*videoRow, videoCodec, w, h, int64_t(settings->videoKbps) * 1000, true);
    // The chain stops at the first failure and leaves the later fields null, which
    // CloseSessionLocked can handle.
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
    // MediaEncodeVideo computes its copy length and plane offsets from these, so they must be the
    // sides AllocPicture was given.
    s->width = w;
    s->height = h;
    return s;
}

// Unlike the encoder open, a failing audio decoder does not fail the session; only the video
// decoder and the picture, frame and packet allocations are required.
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
    // A row whose decoder field is null counts as decodable although audioCodec is null. A row
    // that has the field set but whose decoder was not found does not.
    const bool hasAudioDecoder = audioRow != nullptr && (audioCodec != nullptr || audioRow->decoder == nullptr);

    CScopedLock lock(g_MediaLock);
    TMEDIA_SESSION* s = FindFreeSlot(g_DecoderSlots, IsFreeSession);
    if (s == nullptr)
        return nullptr;
    const int w = ClampSide(settings->width), h = ClampSide(settings->height);
    // The source's own configuration wins, and one is built only when the source gave none. If the
    // copy fails the length stays 0, so that it agrees with the null pointer passed to
    // OpenVideoDecoder.
    int configLength = 0;
    if (settings->videoConfig != nullptr && settings->videoConfigLength > 0) {
        s->videoConfig = CopyCodecConfig(settings->videoConfig, settings->videoConfigLength);
        configLength = s->videoConfig != nullptr ? settings->videoConfigLength : 0;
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
    // Reads width, height and the picture buffer, so it has to follow them. From here on a
    // transcoder has a picture to encode even before the first packet is decoded.
    DescribeOwnPicture(s);
    // An audio decoder that does not open leaves the session without audio, as a reopen does.
    const TSTREAM_AUDIO stream{settings->audioConfig, settings->audioConfigLength, settings->audioBlockAlign};
    if (hasAudioDecoder
        && !OpenSessionAudioDecoder(s, *audioRow, audioCodec, settings->sampleRate, settings->channels,
                                    settings->audioKbps, stream))
        CloseAudioDecoder(s);
    return s;
}

// The caller must drop the handle afterwards: the slot can go to the next open, and the same
// address then means another session.
int MediaCloseSession(TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    // The file belongs to the session's own thread; its trailer is written outside the lock.
    MediaCloseRecordFile(session);
    CScopedLock lock(g_MediaLock);
    CloseSessionLocked(session);
    return 1;
}

// The decoders stay open, so the queries go back to describing the session's own codecs. Returns 1
// even when no transcoder was open.
int MediaCloseTranscoders(TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    CloseAudioTranscoder(session);
    CloseVideoTranscoder(session);
    return 1;
}

// The queries come from other threads (stream headers, servers) while the session's thread or a
// server opens and closes its transcoders or replaces its audio decoder: each answer is read
// under g_MediaLock, so it describes one state of the session.

int MediaHasAudio(const TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    // Looks at the session's own audio codec; an audio transcoder does not count here.
    return session->audioContext != nullptr ? 1 : 0;
}

int MediaGetAudioFrameBytes(const TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return -1;
    CScopedLock lock(g_MediaLock);
    if (session->audioTranscoder != nullptr)
        return PcmEncoderInputBlockBytes(session->transcoderAudioInput);
    if (session->audioInput != nullptr)
        return PcmEncoderInputBlockBytes(session->audioInput);
    // Reached when there is an audio context but no PCM input for an encoder. Two bytes per
    // sample: a frame of 1024 samples in stereo gives 4096.
    if (session->audioContext != nullptr)
        return session->audioContext->frame_size * 2 * session->audioContext->ch_layout.nb_channels;
    return -1;
}

int MediaGetAudioCoderDelay(const TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    // In a decoder session without a transcoder the audio context is a decoder, whose padding says
    // nothing about sound being sent, so the answer is 0.
    const AVCodecContext* coder = session->audioTranscoder != nullptr ? session->audioTranscoder
                                  : session->encoder                  ? session->audioContext
                                                                      : nullptr;
    return coder != nullptr ? std::max(coder->initial_padding, 0) : 0;
}

// When the result is 0, kbps is left as the caller had it, so it should be read only after a
// nonzero type.
BYTE MediaGetVideoCodec(const TMEDIA_SESSION* session, WORD* kbps)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    if (session->videoTranscoder != nullptr) {
        ReportKbps(session->videoTranscoderBitRate, 512, kbps);
        return session->videoTranscoderType;
    }
    if (session->videoContext == nullptr)
        return 0;
    ReportKbps(session->videoBitRate, 512, kbps);
    return session->encoder ? session->videoType : CodecIdToVideoType(session->videoContext->codec_id);
}

// Works like MediaGetVideoCodec, including the untouched kbps when the session has no audio.
BYTE MediaGetAudioCodec(const TMEDIA_SESSION* session, WORD* kbps)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    if (session->audioTranscoder != nullptr) {
        ReportKbps(session->audioTranscoderBitRate, 32, kbps);
        return session->audioTranscoderType;
    }
    if (session->audioContext == nullptr)
        return 0;
    ReportKbps(session->audioBitRate, 32, kbps);
    return session->encoder ? session->audioType : CodecIdToAudioType(session->audioContext->codec_id);
}

int MediaGetVideoConfig(const TMEDIA_SESSION* session, BYTE* destination, int capacity)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    return CopyConfigOut(VideoSource(session), destination, capacity);
}

int MediaGetAudioConfig(const TMEDIA_SESSION* session, BYTE* destination, int capacity)
{
    if (session == nullptr)
        return 0;
    CScopedLock lock(g_MediaLock);
    return CopyConfigOut(AudioSource(session), destination, capacity);
}
