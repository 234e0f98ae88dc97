// Lets a decoder session write its next picture straight into a caller's buffer (a channel's
// picture slot) instead of its own, which spares copying every picture. Only the JPEG decoder
// takes part: it never reads an earlier picture, so the caller may draw into a picture it was
// given (the OSD) without changing the pictures that follow.
#pragma once

#include "channel/media/MediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Every plane of a target starts on this boundary, as the decoder's vector code wants.
constexpr size_t MEDIA_TARGET_ALIGN = 64;

// Where the planes of one 4:2:0 picture lie in a target buffer: Y rows of yStride bytes from
// the start, U and V rows of uvStride bytes from their offsets. Rows and columns are padded to
// what the decoder writes beyond the picture.
struct TPICTURE_LAYOUT
{
    int32_t yStride = 0;
    int32_t uvStride = 0;
    int32_t uOffset = 0;
    int32_t vOffset = 0;
    int32_t bytes = 0; // the least buffer size
};

// True, with the layout of a width x height picture, when the session's decoder can write into
// a target.
bool MediaGetPictureLayout(const TMEDIA_SESSION* session, int32_t width, int32_t height, TPICTURE_LAYOUT* layout);

// The next MediaDecodeVideo call on the session writes its new picture into buffer (bytes long,
// aligned to MEDIA_TARGET_ALIGN, laid out by MediaGetPictureLayout for width x height) when the
// picture is planar 4:2:0 of that size; anything else goes into the decoder's own memory. The
// decoder shares the buffer as long as it keeps the picture. That call spends the target
// whether or not it used it. False when the session cannot take one.
bool MediaSetPictureTarget(TMEDIA_SESSION* session, std::shared_ptr<BYTE[]> buffer, int32_t bytes, int32_t width,
                           int32_t height);

// Drops an unspent target; closing the session does it too.
void MediaClearPictureTarget(TMEDIA_SESSION* session);
