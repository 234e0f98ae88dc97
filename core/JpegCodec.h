// JPEG in memory: planar YUV 4:2:0 to baseline JPEG and back, over libjpeg with memory source and
// destination managers. Every call has its own codec object, so channel threads call these at the
// same time. A library error ends the call with -1 (0 for DecodeJpegToPicture) and prints nothing.
#pragma once

#include "core/PictureLimits.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

struct jpeg_compress_struct;
struct jpeg_decompress_struct;

// The compressed picture must fit in this many bytes of the caller's buffer; a growable buffer
// takes up to the largest picture there is.
constexpr int JPEG_OUTPUT_LIMIT = 200000;
constexpr int JPEG_LARGEST_OUTPUT = kMaxPictureBytes;
// Widths: the encoder takes less than this, the decoder at most this.
constexpr int JPEG_MAX_WIDTH = 1700;
// Format code of a planar YUV 4:2:0 picture record.
constexpr int32_t YUV_PICTURE_FORMAT_I420 = 86;

struct TYUV_PICTURE
{
    int32_t width;
    int32_t height;
    int32_t yStride;
    int32_t uStride;
    int32_t vStride;
    BYTE* y;
    BYTE* u;
    BYTE* v;
    int32_t format;
};

// Returns the JPEG's length, or -1 (size not positive, width 1700 or more, library error, or a
// result longer than JPEG_OUTPUT_LIMIT). `out` must hold JPEG_OUTPUT_LIMIT bytes; nothing is
// written past them. Odd sizes use the last chroma column and row of the half-size planes.
int EncodeJpegYuv420(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height, int yStride,
                     int uvStride, int quality);
// As above into `out`, which grows to the JPEG (up to JPEG_LARGEST_OUTPUT) and is cut to its
// length; -1 also for a JPEG longer than that.
int EncodeJpegYuv420(std::vector<BYTE>& out, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height,
                     int yStride, int uvStride, int quality);
int JpegCompressYuv420ToMemory(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height,
                               int yStride, int uvStride, int quality);

// Decodes into `out` as Y (stride width), then U and V (stride width / 2, height / 2 rows) at
// out + w x h and out + w x h + w x h / 4. Chroma is the JPEG's own samples: as stored for 4:2:0,
// every other one otherwise. Returns 0, -2 when the picture does not fit (width above 1700 or
// w x h x 3 / 2 above `capacity`; nothing written), -1 on a library error. Width and height are
// handed out whenever the header could be read.
int JpegDecompressToYuv420(BYTE* out, size_t capacity, const BYTE* data, size_t length, int* width, int* height);

// A picture decoded at 1 / 2^shift of its size by the library's scaled inverse DCT (shift 0 to
// JPEG_MAX_SCALE_SHIFT): each side is the full one divided and rounded up; chroma planes are half
// that, rounded down.
constexpr int JPEG_MAX_SCALE_SHIFT = 3;
constexpr int JpegScaledSide(int side, int shift)
{
    return (side + (1 << shift) - 1) >> shift;
}
// The largest shift whose picture still covers showWidth x showHeight; 0 for no show size.
constexpr int JpegShiftToShow(int width, int height, int showWidth, int showHeight)
{
    int shift = 0;
    while (showWidth > 0 && showHeight > 0 && shift < JPEG_MAX_SCALE_SHIFT &&
           JpegScaledSide(width, shift + 1) >= showWidth && JpegScaledSide(height, shift + 1) >= showHeight)
        ++shift;
    return shift;
}
struct TJPEG_PLANES
{
    BYTE* y;
    BYTE* u;
    BYTE* v;
    int yStride;
    int uvStride;
};
// Decodes a baseline YCbCr 4:2:0 JPEG of width x height at 1 / 2^shift into the caller's planes,
// which hold the scaled size at their strides. Returns 0, -2 when the JPEG is of another sampling
// or size or the planes are too narrow (nothing written), -1 on a library error. No width limit.
int JpegDecompressScaled(const BYTE* data, size_t length, int width, int height, int shift, const TJPEG_PLANES& out);

// 1 when decoded and `picture` filled; 0 otherwise, at once for a missing buffer or data or fewer
// than 12 bytes. A decode that read the header leaves its size in the record even when it fails,
// so a small buffer serves to learn a JPEG's size.
int DecodeJpegToPicture(BYTE* out, size_t capacity, const BYTE* data, size_t length, TYUV_PICTURE* picture);

// Attach the memory source; a manager already attached is reused.
void SetJpegMemorySource(jpeg_decompress_struct* cinfo, const BYTE* data, size_t length);
