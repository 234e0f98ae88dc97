/*
 * Encodes and decodes the pictures of a session and opens and closes its video transcoder.
 * Decoding pads the packet, drains the decoder and describes the last picture in the session's
 * record, whose planes point into memory the session holds. Encoding copies a picture into a
 * reference-counted buffer, hands it to the encoder and collects the packets. The record links the
 * two: a transcoder takes its chroma, and by default its luma, from the picture decoded last, so a
 * decode comes before the encode that is to send its picture.
 */
#include "channel/media/MediaSession.h"

#include "channel/media/CodecOpen.h"
#include "channel/media/PictureTarget.h"
#include "channel/media/SessionParts.h"
#include "core/ScopedLock.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// ---- pictures ----------------------------------------------------------------------------

// w*h*3/2 + 1024 bytes: Y at 0 (stride w), U at w*h and V at w*h*5/4 (stride w/2).
int PictureBytes(int width, int height)
{
    // 640 by 480 gives 460800 + 1024 = 461824 bytes. At the clamp limit of 4096 by 4096 the
    // products still fit an int.
    return width * height * 3 / 2 + MEDIA_PICTURE_SPARE_BYTES;
}

// Only points the frame into base and takes no reference; EncodePicture adds that. It has to be
// called again after MakeWritable, which may have changed the address. For 640 by 480, U starts at
// 307200 and V at 384000, with strides of 320.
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

// An encoder may still hold the buffer of the last picture it was given; then the next picture
// goes into a fresh one and the encoder's reference keeps the old one alive.
bool MakeWritable(AVBufferRef** buffer, int bytes)
{
    // The old contents are not carried over into a fresh buffer, so the caller must write the
    // whole picture afterwards. If the allocation fails, the old buffer stays in place.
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
        // A packet is copied whole or not at all: with 250000 of 256000 bytes used, one of 7000 is
        // left out.
        if (packet->size <= capacity - written) {
            memcpy(output + written, packet->data, size_t(packet->size));
            written += packet->size;
            if (first && keyFrame != nullptr)
                *keyFrame = (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        } else {
            dropped = true;
        }
        // Cleared for a dropped packet too, so the key flag is never taken from a later one.
        first = false;
        av_packet_unref(packet);
    }
    // The error is reported only when nothing at all was written; otherwise the caller gets the
    // length of what did fit.
    return written == 0 && dropped ? AVERROR(ENOSPC) : written;
}

int EncodePicture(AVCodecContext* encoder, AVFrame* frame, AVBufferRef* buffer, int forceKey,
                  int64_t* pts, AVPacket* packet, BYTE* output, int* keyFrame)
{
    // The frame is reused, so the type must be set back to NONE, which leaves the choice to the
    // encoder; otherwise one forced key frame would make the following ones key frames as well.
    frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // The time is a plain picture count. It advances even when sending fails, so no value is
    // handed to the encoder twice.
    frame->pts = (*pts)++;
    // With a reference in buf the encoder can keep the picture without copying it. Once the
    // frame's reference is dropped below, MakeWritable can tell on the next call whether the
    // encoder still holds the buffer.
    frame->buf[0] = av_buffer_ref(buffer);
    if (frame->buf[0] == nullptr)
        return AVERROR(ENOMEM);
    const int ret = avcodec_send_frame(encoder, frame);
    av_buffer_unref(&frame->buf[0]);
    if (ret < 0)
        return ret;
    return ReceivePackets(encoder, packet, output, MEDIA_VIDEO_PACKET_BYTES, keyFrame);
}


// The YUVJ formats carry full range in the format itself; for the others the frame's color_range
// field decides.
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
    // Chroma sides are rounded up so that the last odd column and row keep their colour: 5 by 3
    // has chroma planes of 3 by 2, hence 15 + 12 + 1024 = 1051 bytes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int bytes = w * h + 2 * cw * ch + MEDIA_PICTURE_SPARE_BYTES;
    if (s->pictureBuffer == nullptr || s->pictureBufferBytes < bytes) {
        // The session's record may still point into this buffer. MediaDecodeVideo therefore
        // replaces the record when the conversion succeeds and empties it when it fails.
        av_buffer_unref(&s->pictureBuffer);
        s->pictureBuffer = av_buffer_allocz(size_t(bytes));
        if (s->pictureBuffer == nullptr) {
            s->pictureBufferBytes = 0;
            return false;
        }
        s->pictureBufferBytes = bytes;
    }
    const AVPixelFormat target = IsFullRange(frame) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    // Returns the same scaler while size and formats stay the same; otherwise it frees the old one
    // and makes another. The result must go back into s->scaler, or that would point to freed
    // memory.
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

// Builds the record in a local copy and stores it only on success. On false s->decoded is
// unchanged, and the caller has to clear it because its planes may be gone.
bool DescribeDecoded(TMEDIA_SESSION* s)
{
    const AVFrame* f = s->picture;
    // The stream can give a size other than the one the session was opened for. The limit also
    // keeps the size products in ConvertToPlanar420 inside an int.
    if (f->width <= 0 || f->height <= 0 || f->width > MEDIA_MAX_PICTURE_SIDE
        || f->height > MEDIA_MAX_PICTURE_SIDE)
        return false;
    TDECODED_PICTURE d{};
    d.width = f->width;
    d.height = f->height;
    d.keyFrame = f->key_frame ? 1 : 0;
    // A picture without a time is reported as shown at 0.
    d.shownAt = f->pts != AV_NOPTS_VALUE ? f->pts : 0;
    switch (f->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        // No copy is made: the planes belong to the decoder's frame, which s->picture keeps alive
        // until a later decode replaces it.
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
        // With chroma lines of 320 bytes the stride becomes 640, so row 1 of the record is row 2
        // of the decoder's plane.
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
} // namespace

// The outputs must be empty on entry, as they are overwritten without being freed. On false one of
// them may still be allocated, and the caller's close routine releases it. The byte count is kept
// so that MakeWritable can allocate the same size again.
bool AllocPicture(AVFrame** frame, AVBufferRef** buffer, int32_t* bytes, int width, int height)
{
    *bytes = PictureBytes(width, height);
    *buffer = av_buffer_allocz(size_t(*bytes));
    *frame = av_frame_alloc();
    return *buffer != nullptr && *frame != nullptr;
}


// Before the first picture the record describes the session's own (black) picture.
void DescribeOwnPicture(TMEDIA_SESSION* s)
{
    uint8_t* base = s->pictureBuffer->data;
    const int w = s->width, h = s->height;
    // Luma 16 with chroma 128 is black in limited range. The second fill covers U and V together,
    // as they lie next to each other: 153600 bytes for 640 by 480.
    memset(base, 16, size_t(w * h));
    memset(base + w * h, 128, size_t(w * h / 2));
    // The zeroed fields matter too: no key frame, not fresh, format 0 for 4:2:0.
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

// Runs under g_MediaLock, as the queries read these fields from other threads. The free calls null
// their pointers, so calling it without a transcoder, or twice, does nothing more.
void CloseVideoTranscoder(TMEDIA_SESSION* s)
{
    avcodec_free_context(&s->videoTranscoder);
    av_frame_free(&s->transcoderPicture);
    av_buffer_unref(&s->transcoderPictureBuffer);
    s->transcoderPictureBufferBytes = 0;
    s->videoTranscoderType = 0;
    s->videoTranscoderBitRate = 0;
}


int MediaEncodeVideo(TMEDIA_SESSION* session, const BYTE* picture, BYTE* output, int forceKey, int* keyFrame)
{
    // Cleared before the checks, so the caller finds a defined value on the error returns as well.
    if (keyFrame != nullptr)
        *keyFrame = 0;
    TMEDIA_SESSION* s = session;
    if (s == nullptr || s->videoContext == nullptr || output == nullptr)
        return -1;

    if (s->encoder) {
        if (picture == nullptr)
            return -1;
        // Must come before LayoutPicture, which stores the buffer's address in the frame.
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
    // The transcoder's size rules the copy. Nothing is scaled: from a larger decoded picture it
    // takes the top left w by h pixels.
    const int w = transcoder->width, h = transcoder->height;
    // A picture smaller than the transcoder's would be read past its end.
    if (d.width < w || d.height < h)
        return -1;
    if (!MakeWritable(&s->transcoderPictureBuffer, s->transcoderPictureBufferBytes))
        return AVERROR(ENOMEM);
    AVFrame* frame = s->transcoderPicture;
    LayoutPicture(frame, s->transcoderPictureBuffer->data, w, h, transcoder->pix_fmt);
    const BYTE* luma = picture != nullptr ? picture : d.yPlane;
    // Copied row by row because the strides differ: a decoder may use lines of 704 bytes for a
    // picture 640 wide, while the transcoder's rows lie 640 apart.
    for (int y = 0; y < h; ++y)
        memcpy(frame->data[0] + y * frame->linesize[0], luma + y * d.yStride, size_t(w));
    // Using the record's strides makes 4:2:2 sources work here unchanged, since their doubled
    // stride already skips every second chroma row.
    for (int y = 0; y < h / 2; ++y) {
        memcpy(frame->data[1] + y * frame->linesize[1], d.uPlane + y * d.uStride, size_t(w / 2));
        memcpy(frame->data[2] + y * frame->linesize[2], d.vPlane + y * d.vStride, size_t(w / 2));
    }
    return EncodePicture(transcoder, frame, s->transcoderPictureBuffer, forceKey, &s->transcoderPts,
                         s->packet, output, keyFrame);
}

int MediaDecodeVideo(TMEDIA_SESSION* session, const BYTE* packet, int length, TDECODED_PICTURE* picture,
                     int64_t shownAt)
{
    TMEDIA_SESSION* s = session;
    // A target is for this call only: a later one must not write into a buffer handed back since.
    struct TSpendTarget
    {
        TMEDIA_SESSION* s;
        // Runs on every return below, the early failures included, so no path leaves a target
        // behind.
        ~TSpendTarget() { MediaClearPictureTarget(s); }
    } spend{s};
    if (s == nullptr || s->encoder || s->videoContext == nullptr || packet == nullptr || length <= 0
        || picture == nullptr)
        return 0;
    if (!FillPacket(s, packet, length))
        return 0;
    // Has to follow FillPacket, whose av_packet_unref resets the packet's time.
    s->packet->pts = shownAt;
    const int sent = avcodec_send_packet(s->videoContext, s->packet);
    // Released before the result is checked, on success and failure alike. If the decoder kept no
    // reference, the packet buffer is writable again and the next FillPacket can reuse it.
    av_packet_unref(s->packet);
    if (sent < 0)
        return 0;
    bool fresh = false;
    int ret;
    // Drains the decoder, so when a packet releases two pictures the second one stays and the
    // first is dropped.
    while ((ret = avcodec_receive_frame(s->videoContext, s->decoderOutput)) == 0) {
        // From here the record's planes may point to released memory, until DescribeDecoded renews
        // the record or it is emptied below.
        av_frame_unref(s->picture);
        av_frame_move_ref(s->picture, s->decoderOutput);
        fresh = true;
    }
    if (!fresh) {
        // EAGAIN means the decoder wants more input, which is normal. Another code is a failure
        // and leaves the record as it was.
        if (ret != AVERROR(EAGAIN))
            return 0;
        // The packet gave no picture: it is no key frame, whatever the last picture was.
        s->decoded.keyFrame = 0;
    } else if (!DescribeDecoded(s)) {
        // The picture the record described was let go for this one: it describes none now.
        s->decoded = TDECODED_PICTURE{};
        return 0;
    }
    s->decoded.fresh = fresh ? 1 : 0;
    *picture = s->decoded;
    return 1;
}

int MediaOpenVideoTranscoder(TMEDIA_SESSION* session, int codecType, int width, int height, int kbps)
{
    if (session == nullptr)
        return 0;
    const TVIDEO_CODEC_ROW* row = FindVideoCodecRow(codecType);
    const AVCodec* codec = FindRowEncoder(row);
    CScopedLock lock(g_MediaLock);
    // The old transcoder goes before the new codec is checked, so a failed call on a session
    // leaves it without a transcoder. It also empties the fields that AllocPicture overwrites.
    CloseVideoTranscoder(session);
    if (codec == nullptr)
        return 0;
    const int w = ClampSide(width), h = ClampSide(height);
    session->videoTranscoder = OpenVideoEncoder(*row, codec, w, h, int64_t(kbps) * 1000, false);
    if (session->videoTranscoder == nullptr
        || !AllocPicture(&session->transcoderPicture, &session->transcoderPictureBuffer,
                         &session->transcoderPictureBufferBytes, w, h)
        || !EnsureSessionPacket(session)) {
        CloseVideoTranscoder(session);
        return 0;
    }
    session->videoTranscoderType = row->type;
    session->videoTranscoderBitRate = session->videoTranscoder->bit_rate;
    // The new encoder starts its own picture count; CloseVideoTranscoder does not reset it.
    session->transcoderPts = 0;
    return 1;
}
