/*
 * Hands a caller's buffer to the JPEG decoder as the memory for its next picture. Setting a target
 * stores the buffer with the session and installs a get_buffer2 callback; when the decoder asks
 * for memory, the callback gives it that buffer if the picture fits, and FFmpeg's default
 * allocation otherwise. Ownership moves along with it: the stored pointer passes to the decoder's
 * buffer reference, so a target serves one picture at most.
 */
#include "channel/media/PictureTarget.h"

#include "channel/media/SessionParts.h"

#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/common.h>
}

// Stays with the session from one target to the next; only the buffer is replaced.
struct TPICTURE_TARGET
{
    std::shared_ptr<BYTE[]> buffer; // empty once spent
    int32_t bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
};

namespace {

// Generous for the JPEG decoder: whole 16 x 16 macroblocks (32 rows for interlaced pictures)
// and two spare rows, strides a multiple of the plane alignment.
TPICTURE_LAYOUT LayoutFor(int32_t width, int32_t height)
{
    // For 704 x 576 this gives 578 rows, a yStride of 704 and a uvStride of 352 rounded up to 384.
    // U then starts at 406912, V at 517888, and the buffer needs 628928 bytes. As the strides are
    // multiples of the alignment, the plane offsets are too.
    const int32_t paddedWidth = FFALIGN(width, 32);
    const int32_t rows = FFALIGN(height, 32) + 2;
    TPICTURE_LAYOUT layout;
    layout.yStride = FFALIGN(paddedWidth, int32_t(MEDIA_TARGET_ALIGN));
    layout.uvStride = FFALIGN(paddedWidth / 2, int32_t(MEDIA_TARGET_ALIGN));
    layout.uOffset = layout.yStride * rows;
    layout.vOffset = layout.uOffset + layout.uvStride * (rows / 2);
    // The vector code may read a little past the last row.
    layout.bytes = layout.vOffset + layout.uvStride * (rows / 2) + int32_t(MEDIA_TARGET_ALIGN);
    return layout;
}

// A decoder without AV_CODEC_CAP_DR1 need not use the callback's memory. With a single thread, no
// frame threads ask for pictures ahead of the one being decoded.
bool TakesTargets(const AVCodecContext* ctx)
{
    if (ctx == nullptr || ctx->codec == nullptr || !av_codec_is_decoder(ctx->codec) || ctx->codec_id != AV_CODEC_ID_MJPEG
        || (ctx->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || ctx->thread_count != 1)
        return false;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(ctx->codec_id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
}

// Runs when the last reference to the AVBuffer goes. It drops only the decoder's share; the memory
// lives on while the caller holds another.
void ReleaseTarget(void* owner, uint8_t*)
{
    delete static_cast<std::shared_ptr<BYTE[]>*>(owner);
}

// Checks the picture the decoder really found, which may differ from the size the target was set
// for. A refusal leaves the target's buffer in place.
bool FitsTarget(AVCodecContext* ctx, const AVFrame* frame, const TPICTURE_TARGET& target, TPICTURE_LAYOUT* layout)
{
    if (!target.buffer || (frame->format != AV_PIX_FMT_YUVJ420P && frame->format != AV_PIX_FMT_YUV420P)
        || frame->width != target.width || frame->height != target.height)
        return false;
    *layout = LayoutFor(target.width, target.height);
    if (target.bytes < layout->bytes)
        return false;
    int width = frame->width;
    int height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &width, &height, strideAlign);
    // Recovers the padded row count from the layout: 110976 / 384 * 2 = 578 for the 704 x 576
    // picture.
    const int32_t rows = layout->uvStride > 0 ? (layout->vOffset - layout->uOffset) / layout->uvStride * 2 : 0;
    if (width > layout->yStride || width / 2 > layout->uvStride || height > rows)
        return false;
    for (int i = 0; i < 3; ++i) {
        const int32_t stride = i == 0 ? layout->yStride : layout->uvStride;
        if (strideAlign[i] > 0 && stride % strideAlign[i] != 0)
            return false;
    }
    return true;
}

// Stays installed after the target is spent; the emptied buffer then fails FitsTarget and the
// default allocator takes over.
int GetPictureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags)
{
    auto* session = static_cast<TMEDIA_SESSION*>(ctx->opaque);
    TPICTURE_TARGET* target = session != nullptr ? session->pictureTarget : nullptr;
    TPICTURE_LAYOUT layout;
    if (target == nullptr || !FitsTarget(ctx, frame, *target, &layout))
        return avcodec_default_get_buffer2(ctx, frame, flags);
    // The decoder's reference keeps the memory alive, whatever the caller does with its own.
    auto* owner = new std::shared_ptr<BYTE[]>(std::move(target->buffer));
    BYTE* base = owner->get();
    // One reference covers all three planes, since they lie in the same block.
    frame->buf[0] = av_buffer_create(base, size_t(target->bytes), ReleaseTarget, owner, 0);
    if (frame->buf[0] == nullptr) {
        delete owner;
        return AVERROR(ENOMEM);
    }
    frame->data[0] = base;
    frame->data[1] = base + layout.uOffset;
    frame->data[2] = base + layout.vOffset;
    frame->linesize[0] = layout.yStride;
    frame->linesize[1] = layout.uvStride;
    frame->linesize[2] = layout.uvStride;
    frame->extended_data = frame->data;
    return 0;
}

} // namespace

bool MediaGetPictureLayout(const TMEDIA_SESSION* session, int32_t width, int32_t height, TPICTURE_LAYOUT* layout)
{
    if (session == nullptr || session->encoder || layout == nullptr || !TakesTargets(session->videoContext)
        || width < 2 || height < 2 || width > MEDIA_MAX_PICTURE_SIDE || height > MEDIA_MAX_PICTURE_SIDE)
        return false;
    *layout = LayoutFor(width, height);
    return true;
}

bool MediaSetPictureTarget(TMEDIA_SESSION* session, std::shared_ptr<BYTE[]> buffer, int32_t bytes, int32_t width,
                           int32_t height)
{
    TPICTURE_LAYOUT layout;
    // Each check comes before any change, so a refused call leaves an earlier target as it was. A
    // null session is caught by MediaGetPictureLayout.
    if (!buffer || reinterpret_cast<uintptr_t>(buffer.get()) % MEDIA_TARGET_ALIGN != 0
        || !MediaGetPictureLayout(session, width, height, &layout) || bytes < layout.bytes)
        return false;
    if (session->pictureTarget == nullptr)
        session->pictureTarget = new TPICTURE_TARGET;
    AVCodecContext* ctx = session->videoContext;
    // The callback finds the target through this pointer, so the session must stay at its address
    // while the decoder can ask for pictures.
    ctx->opaque = session;
    ctx->get_buffer2 = GetPictureBuffer;
    TPICTURE_TARGET& target = *session->pictureTarget;
    // Replaces a target not yet spent and lets go of its buffer.
    target.buffer = std::move(buffer);
    target.bytes = bytes;
    target.width = width;
    target.height = height;
    return true;
}

// Pictures already handed to the decoder are unaffected, as they hold their own share.
void MediaClearPictureTarget(TMEDIA_SESSION* session)
{
    if (session != nullptr && session->pictureTarget != nullptr)
        session->pictureTarget->buffer.reset();
}

// Needs a session that is not null. The pointer is cleared because the callback tests it and falls
// back to the default allocator.
void FreePictureTarget(TMEDIA_SESSION* session)
{
    delete session->pictureTarget;
    session->pictureTarget = nullptr;
}
