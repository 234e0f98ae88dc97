// The library reports errors by calling back into error_exit, which jumps back to the routine's
// recovery point; so no object with a destructor may live in these routines between setjmp and
// the last library call.
#include "core/JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
// jerror.h after jpeglib.h: it needs the library's types.
#include <jerror.h>

namespace
{

struct TJpegErrorMgr
{
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
};

void OnJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<TJpegErrorMgr*>(cinfo->err)->recovery, 1);
}

// Messages are dropped; the library's own emit_message still counts the warnings.
void OnJpegMessage(j_common_ptr) {}

jpeg_error_mgr* InitQuietErrors(TJpegErrorMgr* err)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = OnJpegError;
    err->pub.output_message = OnJpegMessage;
    return &err->pub;
}

struct TJpegMemoryDest
{
    jpeg_destination_mgr pub;
    JOCTET* buffer;
    size_t size;                  // of the buffer
    std::vector<BYTE>* growable; // the buffer's owner when it may grow, else null
};

void InitMemoryDest(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TJpegMemoryDest*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->size;
}

// Doubles a growable buffer up to the largest JPEG there is; otherwise the buffer holds no more:
// a cut JPEG would pass for a whole one, so fail the call.
boolean OnMemoryDestFull(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TJpegMemoryDest*>(cinfo->dest);
    const size_t grown = std::min(std::max<size_t>(dest->size * 2, 65536), size_t(JPEG_LARGEST_OUTPUT));
    bool resized = false;
    if (dest->growable != nullptr && grown > dest->size) {
        try {
            dest->growable->resize(grown);
            resized = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!resized)
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
    dest->buffer = dest->growable->data();
    dest->pub.next_output_byte = dest->buffer + dest->size;
    dest->pub.free_in_buffer = grown - dest->size;
    dest->size = grown;
    return TRUE;
}

void TermMemoryDest(j_compress_ptr) {}

struct TJpegMemorySource
{
    jpeg_source_mgr pub;
    JOCTET* endCode; // two bytes from the permanent pool
    boolean startOfFile;
    const JOCTET* data;
    size_t left;
};

void InitMemorySource(j_decompress_ptr cinfo)
{
    reinterpret_cast<TJpegMemorySource*>(cinfo->src)->startOfFile = TRUE;
}

// The caller's data goes to the library in one piece, read where it lies: the library's fast
// entropy decoder only runs while hundreds of bytes are buffered, so small refills would slow
// every picture down.
boolean FillMemorySource(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<TJpegMemorySource*>(cinfo->src);
    if (src->left == 0)
    {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A cut-off picture ends as if its end-of-image code had come.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->endCode[0] = JOCTET(0xFF);
        src->endCode[1] = JOCTET(JPEG_EOI);
        src->pub.next_input_byte = src->endCode;
        src->pub.bytes_in_buffer = 2;
    }
    else
    {
        src->pub.next_input_byte = src->data;
        src->pub.bytes_in_buffer = src->left;
        src->data += src->left;
        src->left = 0;
    }
    src->startOfFile = FALSE;
    return TRUE;
}

void SkipMemorySource(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    size_t n = size_t(count);
    while (n > src->bytes_in_buffer)
    {
        n -= src->bytes_in_buffer;
        FillMemorySource(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void TermMemorySource(j_decompress_ptr) {}

} // namespace

// Attaches the memory destination, a fixed buffer or a growable one (`growable`, whose data is
// `out`).
void AttachMemoryDest(jpeg_compress_struct* cinfo, BYTE* out, size_t size, std::vector<BYTE>* growable)
{
    if (cinfo->dest == nullptr || cinfo->dest->init_destination != InitMemoryDest)
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TJpegMemoryDest)));
    auto* dest = reinterpret_cast<TJpegMemoryDest*>(cinfo->dest);
    dest->pub.init_destination = InitMemoryDest;
    dest->pub.empty_output_buffer = OnMemoryDestFull;
    dest->pub.term_destination = TermMemoryDest;
    dest->buffer = out;
    dest->size = size;
    dest->growable = growable;
}

void SetJpegMemorySource(jpeg_decompress_struct* cinfo, const BYTE* data, size_t length)
{
    if (cinfo->src == nullptr || cinfo->src->init_source != InitMemorySource)
    {
        auto* fresh = static_cast<TJpegMemorySource*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TJpegMemorySource)));
        fresh->endCode = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, 2));
        cinfo->src = &fresh->pub;
    }
    auto* src = reinterpret_cast<TJpegMemorySource*>(cinfo->src);
    src->pub.init_source = InitMemorySource;
    src->pub.fill_input_buffer = FillMemorySource;
    src->pub.skip_input_data = SkipMemorySource;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermMemorySource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->data = data;
    src->left = length;
}

namespace
{

int CompressYuv420(BYTE* out, size_t size, std::vector<BYTE>* growable, const BYTE* y, const BYTE* u, const BYTE* v,
                   int width, int height, int yStride, int uvStride, int quality)
{
    if (width <= 0 || height <= 0 || width >= JPEG_MAX_WIDTH)
        return -1;

    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    TJpegErrorMgr err;
    cinfo.err = InitQuietErrors(&err);
    if (setjmp(err.recovery))
    {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    AttachMemoryDest(&cinfo, out, size, growable);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The planes go in as they are: the library would only average each 2 x 2 block of equal
    // chroma samples back to the same value.
    cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&cinfo, TRUE);

    // Every row handed over spans whole blocks. The library pads a picture by repeating its last
    // column and row, so the rows are padded here the same way; the chroma planes are
    // width / 2 x height / 2, so an odd last column or row reuses the last chroma sample, and a
    // picture one pixel wide or high has none and is grey.
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    const int lumaSpan = int(cinfo.comp_info[0].width_in_blocks) * DCTSIZE;
    const int chromaSpan = int(cinfo.comp_info[1].width_in_blocks) * DCTSIZE;
    const bool grey = chromaWidth == 0 || chromaHeight == 0;
    const bool lumaDirect = lumaSpan == width;
    const bool chromaDirect = !grey && chromaSpan == chromaWidth;
    JSAMPARRAY lumaPad = lumaDirect ? nullptr
                                    : (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                                 JDIMENSION(lumaSpan), 2 * DCTSIZE);
    JSAMPARRAY chromaPad = chromaDirect ? nullptr
                                        : (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                     JPOOL_IMAGE, JDIMENSION(chromaSpan), 2 * DCTSIZE);
    if (grey)
        for (int i = 0; i < 2 * DCTSIZE; ++i)
            std::memset(chromaPad[i], 128, size_t(chromaSpan));

    JSAMPROW lumaRows[2 * DCTSIZE];
    JSAMPROW uRows[DCTSIZE];
    JSAMPROW vRows[DCTSIZE];
    JSAMPARRAY planes[3] = {lumaRows, uRows, vRows};
    while (cinfo.next_scanline < cinfo.image_height)
    {
        const int top = int(cinfo.next_scanline);
        for (int i = 0; i < 2 * DCTSIZE; ++i)
        {
            const int row = top + i < height ? top + i : height - 1;
            const BYTE* src = y + ptrdiff_t(row) * yStride;
            if (lumaDirect)
            {
                // The library only reads input rows.
                lumaRows[i] = const_cast<JSAMPROW>(src);
                continue;
            }
            std::memcpy(lumaPad[i], src, size_t(width));
            std::memset(lumaPad[i] + width, src[width - 1], size_t(lumaSpan - width));
            lumaRows[i] = lumaPad[i];
        }
        for (int i = 0; i < DCTSIZE; ++i)
        {
            if (grey)
            {
                uRows[i] = chromaPad[i];
                vRows[i] = chromaPad[DCTSIZE + i];
                continue;
            }
            const int row = top / 2 + i < chromaHeight ? top / 2 + i : chromaHeight - 1;
            const BYTE* uSrc = u + ptrdiff_t(row) * uvStride;
            const BYTE* vSrc = v + ptrdiff_t(row) * uvStride;
            if (chromaDirect)
            {
                uRows[i] = const_cast<JSAMPROW>(uSrc);
                vRows[i] = const_cast<JSAMPROW>(vSrc);
                continue;
            }
            uRows[i] = chromaPad[i];
            vRows[i] = chromaPad[DCTSIZE + i];
            const size_t pad = size_t(chromaSpan - chromaWidth);
            std::memcpy(uRows[i], uSrc, size_t(chromaWidth));
            std::memset(uRows[i] + chromaWidth, uSrc[chromaWidth - 1], pad);
            std::memcpy(vRows[i], vSrc, size_t(chromaWidth));
            std::memset(vRows[i] + chromaWidth, vSrc[chromaWidth - 1], pad);
        }
        jpeg_write_raw_data(&cinfo, planes, 2 * DCTSIZE);
    }
    jpeg_finish_compress(&cinfo);
    const int length = int(reinterpret_cast<TJpegMemoryDest*>(cinfo.dest)->size - cinfo.dest->free_in_buffer);
    jpeg_destroy_compress(&cinfo);
    return length;
}

} // namespace

int JpegCompressYuv420ToMemory(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height,
                               int yStride, int uvStride, int quality)
{
    return CompressYuv420(out, JPEG_OUTPUT_LIMIT, nullptr, y, u, v, width, height, yStride, uvStride, quality);
}

int EncodeJpegYuv420(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height, int yStride,
                     int uvStride, int quality)
{
    return JpegCompressYuv420ToMemory(out, y, u, v, width, height, yStride, uvStride, quality);
}

int EncodeJpegYuv420(std::vector<BYTE>& out, const BYTE* y, const BYTE* u, const BYTE* v, int width, int height,
                     int yStride, int uvStride, int quality)
{
    if (out.empty())
        out.resize(JPEG_OUTPUT_LIMIT);
    const int length = CompressYuv420(out.data(), out.size(), &out, y, u, v, width, height, yStride, uvStride, quality);
    if (length > 0)
        out.resize(size_t(length));
    return length;
}

namespace
{

// Y sampled 2 x 2 and Cb, Cr once per block: the chroma samples are read as the JPEG holds them.
bool IsYcbcr420(const jpeg_decompress_struct& cinfo)
{
    const jpeg_component_info* c = cinfo.comp_info;
    return cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3 && c[0].h_samp_factor == 2 &&
           c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
           c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

// The library writes whole blocks (of the scaled size when it scales): rows and columns of the
// planes that do not span them go through scratch rows and are copied out. Scaling down, it
// decodes the chroma at the luma's resolution (a larger inverse transform in place of
// upsampling); each 2 x 2 of those samples is averaged into one of the half-size planes.
void ReadRawYuv420(jpeg_decompress_struct& cinfo, const TJPEG_PLANES& out)
{
    const size_t width = cinfo.output_width;
    const size_t height = cinfo.output_height;
    const size_t chromaWidth = width / 2;
    const size_t chromaHeight = height / 2;
    const size_t block = size_t(cinfo.min_DCT_scaled_size);
    const size_t chromaBlock = size_t(cinfo.comp_info[1].DCT_scaled_size);
    const bool chromaFull = chromaBlock == 2 * block;
    const size_t lumaSpan = size_t(cinfo.comp_info[0].width_in_blocks) * size_t(cinfo.comp_info[0].DCT_scaled_size);
    const size_t chromaSpan = size_t(cinfo.comp_info[1].width_in_blocks) * chromaBlock;
    const size_t yStride = size_t(out.yStride);
    const size_t uvStride = size_t(out.uvStride);
    const bool lumaDirect = lumaSpan <= yStride;
    const bool chromaDirect = !chromaFull && chromaSpan <= uvStride;
    auto scratch = [&](size_t span) {
        return (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, JDIMENSION(span),
                                          2 * DCTSIZE);
    };
    JSAMPARRAY lumaPad = scratch(lumaSpan);
    JSAMPARRAY chromaPad = scratch(chromaSpan);

    JSAMPROW lumaRows[2 * DCTSIZE];
    JSAMPROW uRows[DCTSIZE];
    JSAMPROW vRows[DCTSIZE];
    JSAMPARRAY planes[3] = {lumaRows, uRows, vRows};
    while (cinfo.output_scanline < cinfo.output_height)
    {
        const size_t top = cinfo.output_scanline;
        for (size_t i = 0; i < 2 * block; ++i)
            lumaRows[i] = lumaDirect && top + i < height ? out.y + (top + i) * yStride : lumaPad[i];
        for (size_t i = 0; i < chromaBlock; ++i)
        {
            const size_t row = top / 2 + i;
            const bool direct = chromaDirect && row < chromaHeight;
            uRows[i] = direct ? out.u + row * uvStride : chromaPad[i];
            vRows[i] = direct ? out.v + row * uvStride : chromaPad[DCTSIZE + i];
        }
        jpeg_read_raw_data(&cinfo, planes, JDIMENSION(2 * block));
        for (size_t i = 0; !lumaDirect && i < 2 * block && top + i < height; ++i)
            std::memcpy(out.y + (top + i) * yStride, lumaPad[i], width);
        for (size_t i = 0; !chromaDirect && i < block && top / 2 + i < chromaHeight; ++i)
        {
            BYTE* u = out.u + (top / 2 + i) * uvStride;
            BYTE* v = out.v + (top / 2 + i) * uvStride;
            if (!chromaFull)
            {
                std::memcpy(u, chromaPad[i], chromaWidth);
                std::memcpy(v, chromaPad[DCTSIZE + i], chromaWidth);
                continue;
            }
            const JSAMPLE* u0 = chromaPad[2 * i];
            const JSAMPLE* u1 = chromaPad[2 * i + 1];
            const JSAMPLE* v0 = chromaPad[DCTSIZE + 2 * i];
            const JSAMPLE* v1 = chromaPad[DCTSIZE + 2 * i + 1];
            for (size_t x = 0; x < chromaWidth; ++x)
            {
                u[x] = BYTE((u0[2 * x] + u0[2 * x + 1] + u1[2 * x] + u1[2 * x + 1] + 2) >> 2);
                v[x] = BYTE((v0[2 * x] + v0[2 * x + 1] + v1[2 * x] + v1[2 * x + 1] + 2) >> 2);
            }
        }
    }
}

// Other samplings through the library's colour pipeline, chroma repeated rather than
// interpolated, so every other sample is one of the JPEG's own.
void ReadInterleavedYuv(jpeg_decompress_struct& cinfo, BYTE* yPlane, BYTE* uPlane, BYTE* vPlane, JSAMPLE* line)
{
    const size_t w = cinfo.output_width;
    const size_t h = cinfo.output_height;
    const size_t chromaWidth = w / 2;
    for (size_t row = 0; row < h; ++row)
    {
        JSAMPROW rows[1] = {line};
        jpeg_read_scanlines(&cinfo, rows, 1);
        BYTE* yRow = yPlane + row * w;
        for (size_t x = 0; x < w; ++x)
            yRow[x] = line[3 * x];
        // Chroma from the upper row of each pair; an odd last row gives luma only.
        if (row % 2 == 0 && row + 1 < h)
        {
            BYTE* uRow = uPlane + (row / 2) * chromaWidth;
            BYTE* vRow = vPlane + (row / 2) * chromaWidth;
            for (size_t i = 0; i < chromaWidth; ++i)
            {
                uRow[i] = line[6 * i + 1];
                vRow[i] = line[6 * i + 2];
            }
        }
    }
}

} // namespace

int JpegDecompressToYuv420(BYTE* out, size_t capacity, const BYTE* data, size_t length, int* width, int* height)
{
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    TJpegErrorMgr err;
    JSAMPLE line[JPEG_MAX_WIDTH * 3];
    cinfo.err = InitQuietErrors(&err);
    if (setjmp(err.recovery))
    {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    SetJpegMemorySource(&cinfo, data, length);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_YCbCr;
    const bool raw = IsYcbcr420(cinfo);
    if (raw)
        cinfo.raw_data_out = TRUE;
    else
        cinfo.do_fancy_upsampling = FALSE;
    // The size is known from the header: refuse a picture that does not fit before the library
    // sets up its buffers for it (a camera's header can claim anything).
    jpeg_calc_output_dimensions(&cinfo);
    const uint64_t w = cinfo.output_width;
    const uint64_t h = cinfo.output_height;
    *width = int(w);
    *height = int(h);
    if (w > uint64_t(JPEG_MAX_WIDTH) || w * h * 3 / 2 > capacity)
    {
        jpeg_destroy_decompress(&cinfo);
        return -2;
    }
    jpeg_start_decompress(&cinfo);

    BYTE* yPlane = out;
    BYTE* uPlane = out + w * h;
    BYTE* vPlane = uPlane + (w * h) / 4;
    if (raw)
        ReadRawYuv420(cinfo, TJPEG_PLANES{yPlane, uPlane, vPlane, int(w), int(w / 2)});
    else
        ReadInterleavedYuv(cinfo, yPlane, uPlane, vPlane, line);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int JpegDecompressScaled(const BYTE* data, size_t length, int width, int height, int shift, const TJPEG_PLANES& out)
{
    if (data == nullptr || length < 12 || shift < 0 || shift > JPEG_MAX_SCALE_SHIFT || width <= 0 || height <= 0)
        return -2;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    TJpegErrorMgr err;
    cinfo.err = InitQuietErrors(&err);
    if (setjmp(err.recovery))
    {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    SetJpegMemorySource(&cinfo, data, length);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_YCbCr;
    cinfo.raw_data_out = TRUE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << shift;
    const bool fits = IsYcbcr420(cinfo) && int64_t(cinfo.image_width) == width && int64_t(cinfo.image_height) == height;
    if (fits)
        jpeg_calc_output_dimensions(&cinfo);
    const int scaledWidth = JpegScaledSide(width, shift);
    const int scaledHeight = JpegScaledSide(height, shift);
    if (!fits || int(cinfo.output_width) != scaledWidth || int(cinfo.output_height) != scaledHeight ||
        out.yStride < scaledWidth || out.uvStride < scaledWidth / 2)
    {
        jpeg_destroy_decompress(&cinfo);
        return -2;
    }
    jpeg_start_decompress(&cinfo);
    ReadRawYuv420(cinfo, out);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

int DecodeJpegToPicture(BYTE* out, size_t capacity, const BYTE* data, size_t length, TYUV_PICTURE* picture)
{
    if (out == nullptr || data == nullptr || length < 12 || picture == nullptr)
        return 0;
    int width = 0;
    int height = 0;
    int result = JpegDecompressToYuv420(out, capacity, data, length, &width, &height);
    if (width > 0 && height > 0)
    {
        picture->width = width;
        picture->height = height;
    }
    if (result != 0)
        return 0;
    picture->yStride = width;
    picture->uStride = width / 2;
    picture->vStride = width / 2;
    picture->y = out;
    picture->u = out + size_t(width) * size_t(height);
    picture->v = picture->u + size_t(width) * size_t(height) / 4;
    picture->format = YUV_PICTURE_FORMAT_I420;
    return 1;
}
