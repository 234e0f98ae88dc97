/*
 * Converts pictures between planar YUV 4:2:0 and the packed RGB, YUY2 and YV12 layouts, at full
 * size or sampled down while converting. Public calls turn a pitch in pixels into bytes or pick a
 * converter by surface format, then run an AVX2 row kernel where build, processor and cap allow
 * it, SSE2 code for the pixels left, or the reference code in builds without SSE2. Full-size work
 * goes by row pairs, because two luma rows share one chroma row. The 16-bit RGB formats use lookup
 * tables instead, which must be filled before the first such conversion. Scaled conversion keeps
 * its column tables per thread, so threads share just the lookup tables and the SIMD cap.
 */
#include "core/ColorConvert.h"

#include "core/ColorConvertAvx2.h"
#include "core/ColorConvertReference.h"
#include "core/RgbToYuv420.h"
#include "core/SurfaceFormats.h"
#include "core/YuvRowPair.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace
{

// Starts at the highest level, so it limits nothing until CapColorConvertSimdLevel lowers it.
std::atomic<int> g_simdCap{int(SimdLevel::Avx2)};

SimdLevel ProcessorSimdLevel()
{
#if defined(HW_COLOR_CONVERT_AVX2)
    if (ProcessorHasAvx2())
        return SimdLevel::Avx2;
#endif
    return SimdLevel::Sse2;
}

#if defined(HW_COLOR_CONVERT_AVX2)
bool UseAvx2()
{
    return ColorConvertSimdLevel() == SimdLevel::Avx2;
}
#endif

// 13-bit fixed point lookup tables of the 16-bit RGB converters.
int32_t g_YTable[256];
int32_t g_VToRed[256];
int32_t g_UToGreen[256];
int32_t g_VToGreen[256];
int32_t g_UToBlue[256];

struct TablesAtStartup
{
    // Fills the tables during static initialisation. Code that converts to 16-bit RGB from another
    // file's static initialiser may run earlier and must call InitYuvRgbTables itself, since the
    // tables hold zeros until then.
    TablesAtStartup() { InitYuvRgbTables(); }
} g_tablesAtStartup;

int Clamp255(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// 5-5-5 and 5-6-5: table arithmetic with the low three bits of each colour carried to the next
// pixel of the row, so flat areas between two levels dither instead of banding.
template <bool RGB565>
void Yuv420ToRgb16(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height)
{
    // The pair count uses the magnitude of the height, while the signed height goes on to
    // SourceRowPair, which picks the source rows. An odd last row is not converted.
    int pairs = std::abs(height) / 2;
    for (int pair = 0; pair < pairs; ++pair)
    {
        YuvRowPair src = SourceRowPair(pair, y, u, v, yStride, uvStride, height);
        for (int row = 0; row < 2; ++row)
        {
            const BYTE* ySrc = row == 0 ? src.y0 : src.y1;
            BYTE* out = dst + ptrdiff_t(2 * pair + row) * dstPitchBytes;
            // The carries restart at zero in each row, so the rounding error of one row never
            // reaches the next.
            int carryR = 0, carryG = 0, carryB = 0;
            for (int x = 0; x < width / 2 * 2; ++x)
            {
                int32_t luma = g_YTable[ySrc[x]];
                BYTE cu = src.u[x / 2];
                BYTE cv = src.v[x / 2];
                // Chroma terms are added before the shift, so the fraction is dropped once per
                // colour. With neutral chroma, luma 235 gives 9535 x 219 = 2088165, and >> 13
                // leaves 254 before the carry.
                int blue = carryB + ((luma + g_UToBlue[cu]) >> 13);
                int green = carryG + ((luma - g_UToGreen[cu] - g_VToGreen[cv]) >> 13);
                int red = carryR + ((luma + g_VToRed[cv]) >> 13);
                // The carry is taken before clamping and is 0 to 7 even for a negative sum, as -3
                // & 7 is 5. A flat blue of 100 yields level 12 with carry 4, then 104 yields level
                // 13 with carry 0, so the pixels alternate between the two levels.
                carryB = blue & 7;
                carryG = green & 7;
                carryR = red & 7;
                blue = Clamp255(blue);
                green = Clamp255(green);
                red = Clamp255(red);
                uint16_t pixel = RGB565 ? uint16_t(((red << 8) & 0xF800) | ((green << 3) & 0x07E0) | ((blue >> 3) & 0x1F))
                                        : uint16_t(((red << 7) & 0x7C00) | ((green << 2) & 0x03E0) | ((blue >> 3) & 0x1F));
                // The low byte goes first, which makes the stored pixel little-endian whatever the
                // alignment of the row.
                out[2 * x] = BYTE(pixel);
                out[2 * x + 1] = BYTE(pixel >> 8);
            }
        }
    }
}

#if defined(__SSE2__)

// Eight pixels of one row: B, G, R as bytes in the low halves of the results.
struct Bgr8
{
    __m128i b, g, r;
};

// u4/v4: the four chroma samples of the eight pixels, widened and duplicated per pixel pair.
inline Bgr8 YuvToBgr8(__m128i y8, __m128i u16, __m128i v16)
{
    const __m128i zero = _mm_setzero_si128();
    // Coefficients are scaled by 64 here, not by 8192, so that products fit 16-bit lanes; results
    // can differ slightly from the table converters. The largest blue sum is 239 x 74 + 127 x 129
    // = 34069: the saturating add holds it at 32767, which shifts to 511 and packs to 255. A
    // wrapping add would turn it negative and the pixel's blue to 0.
    __m128i yy = _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(y8, zero), _mm_set1_epi16(16)), _mm_set1_epi16(74));
    // Saturation can only hit sums whose clamped result is 255 anyway.
    __m128i b = _mm_srai_epi16(_mm_adds_epi16(yy, _mm_mullo_epi16(u16, _mm_set1_epi16(129))), 6);
    __m128i g = _mm_srai_epi16(_mm_subs_epi16(_mm_subs_epi16(yy, _mm_mullo_epi16(u16, _mm_set1_epi16(25))),
                                              _mm_mullo_epi16(v16, _mm_set1_epi16(52))),
                               6);
    __m128i r = _mm_srai_epi16(_mm_adds_epi16(yy, _mm_mullo_epi16(v16, _mm_set1_epi16(102))), 6);
    // The unsigned pack does the clamping to 0-255, and packing with zero leaves the upper eight
    // bytes empty.
    return {_mm_packus_epi16(b, zero), _mm_packus_epi16(g, zero), _mm_packus_epi16(r, zero)};
}

inline __m128i Load4(const BYTE* p)
{
    // Going through memcpy allows any alignment and reads exactly four bytes, so the last chroma
    // group of a row does not read beyond its samples.
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Four chroma bytes -> eight 16-bit lanes (each sample twice) minus 128.
inline __m128i ChromaLanes(const BYTE* p)
{
    __m128i c = Load4(p);
    // Doubling each byte before widening gives both pixels of a pair the same chroma: samples a,
    // b, c, d become a, a, b, b, c, c, d, d.
    c = _mm_unpacklo_epi8(c, c);
    return _mm_sub_epi16(_mm_unpacklo_epi8(c, _mm_setzero_si128()), _mm_set1_epi16(128));
}

// B, G, R, 0 of eight pixels: two registers of four pixels.
inline void BgrToBgr0(const Bgr8& p, __m128i& lo, __m128i& hi)
{
    // Interleaving bytes, then 16-bit units, puts B, G, R, 0 in memory order; the low half holds
    // pixels 0-3 and the high half pixels 4-7.
    __m128i bg = _mm_unpacklo_epi8(p.b, p.g);
    __m128i r0 = _mm_unpacklo_epi8(p.r, _mm_setzero_si128());
    lo = _mm_unpacklo_epi16(bg, r0);
    hi = _mm_unpackhi_epi16(bg, r0);
}

// Four B, G, R, 0 pixels -> their twelve B, G, R bytes at the bottom of the register.
inline __m128i Pack24(__m128i bgr0)
{
    const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i next24 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                         static_cast<int>(0xFF000000u));
    // Each 64-bit lane: pixel 2k in bits 0-23, pixel 2k+1 in bits 24-47.
    __m128i q = _mm_or_si128(_mm_and_si128(bgr0, low24), _mm_and_si128(_mm_srli_epi64(bgr0, 8), next24));
    // Each 64-bit lane now has six used bytes and two empty ones. Moving the upper lane down by
    // two bytes closes the gap: its bytes 8-13 land at 6-11. The masks clear bytes 12-15, which
    // callers rely on when they OR the next four pixels in there.
    const __m128i first6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i second6 = _mm_set_epi32(0, static_cast<int>(0xFFFFFFFFu), static_cast<int>(0xFFFF0000u), 0);
    return _mm_or_si128(_mm_and_si128(q, first6), _mm_and_si128(_mm_srli_si128(q, 2), second6));
}

// A row-pair kernel of ColorConvertAvx2.h: returns the pixels it converted.
using RowPairKernel = int (*)(BYTE*, BYTE*, const BYTE*, const BYTE*, const BYTE*, const BYTE*, int);

template <int BYTES_PER_PIXEL, bool OPAQUE>
RowPairKernel WideYuvToRgbKernel()
{
#if defined(HW_COLOR_CONVERT_AVX2)
    // The choice is made once per picture, so a change of the cap does not switch kernels halfway
    // through. A null result means that the 8-pixel loop does the whole row.
    if (UseAvx2())
        return BYTES_PER_PIXEL == 3 ? Yuv420RowPairToBgr24Avx2
               : OPAQUE             ? Yuv420RowPairToOpaqueBgr32Avx2
                                    : Yuv420RowPairToBgr32Avx2;
#endif
    return nullptr;
}

// OPAQUE (4 bytes a pixel): the fourth byte 255 rather than 0.
template <int BYTES_PER_PIXEL, bool OPAQUE = false>
void Yuv420ToRgbFast(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                     int uvStride, int width, int height)
{
    int pairs = std::abs(height) / 2;
    // The SSE2 loop covers whole groups of eight. With a width of 350 it ends after 43 groups at
    // column 344, and it leaves the columns after that as they were.
    int groups = width / 8;
    RowPairKernel wide = WideYuvToRgbKernel<BYTES_PER_PIXEL, OPAQUE>();
    for (int pair = 0; pair < pairs; ++pair)
    {
        YuvRowPair src = SourceRowPair(pair, y, u, v, yStride, uvStride, height);
        BYTE* out0 = dst + ptrdiff_t(2 * pair) * dstPitchBytes;
        BYTE* out1 = out0 + dstPitchBytes;
        // The 8-pixel loop resumes at the group where the wide kernel stopped: after 32 of 40
        // pixels it starts with g = 4 and converts the last eight. Without a kernel it starts at
        // 0.
        int done = wide != nullptr ? wide(out0, out1, src.y0, src.y1, src.u, src.v, width) : 0;
        for (int g = done / 8; g < groups; ++g)
        {
            // Chroma is widened once per group and used for both rows of the pair.
            __m128i u16 = ChromaLanes(src.u + 4 * g);
            __m128i v16 = ChromaLanes(src.v + 4 * g);
            for (int row = 0; row < 2; ++row)
            {
                const BYTE* ySrc = (row == 0 ? src.y0 : src.y1) + 8 * g;
                BYTE* out = (row == 0 ? out0 : out1) + ptrdiff_t(g) * 8 * BYTES_PER_PIXEL;
                Bgr8 px = YuvToBgr8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ySrc)), u16, v16);
                __m128i lo, hi;
                BgrToBgr0(px, lo, hi);
                if (OPAQUE)
                {
                    // The fourth byte is zero after BgrToBgr0, so an OR is enough to set it to
                    // 255.
                    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
                    lo = _mm_or_si128(lo, opaque);
                    hi = _mm_or_si128(hi, opaque);
                }
                if (BYTES_PER_PIXEL == 4)
                {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
                }
                else
                {
                    __m128i a = Pack24(lo);
                    __m128i b = Pack24(hi);
                    // Eight pixels take 24 bytes, written as 16 and 8: the twelve bytes of a with
                    // the first four of b, then the other eight of b. Storing two full registers
                    // would write past the group, and past the row at its end.
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(b, 4));
                }
            }
        }
    }
}

// Only rearranges samples, with no colour arithmetic. Both rows of a pair receive the same chroma,
// since YUY2 has chroma on every row and 4:2:0 on every second one.
void Yuv420ToYuy2Fast(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                      int uvStride, int width, int height)
{
    int pairs = std::abs(height) / 2;
    int groups = width / 8;
    RowPairKernel wide = nullptr;
#if defined(HW_COLOR_CONVERT_AVX2)
    if (UseAvx2())
        wide = Yuv420RowPairToYuy2Avx2;
#endif
    for (int pair = 0; pair < pairs; ++pair)
    {
        YuvRowPair src = SourceRowPair(pair, y, u, v, yStride, uvStride, height);
        BYTE* out0 = dst + ptrdiff_t(2 * pair) * dstPitchBytes;
        BYTE* out1 = out0 + dstPitchBytes;
        int done = wide != nullptr ? wide(out0, out1, src.y0, src.y1, src.u, src.v, width) : 0;
        for (int g = done / 8; g < groups; ++g)
        {
            // U and V alternate in this register, so interleaving it with luma yields Y0 U0 Y1 V0
            // for each pixel pair: eight pixels in 16 bytes.
            __m128i uv = _mm_unpacklo_epi8(Load4(src.u + 4 * g), Load4(src.v + 4 * g));
            __m128i y0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src.y0 + 8 * g));
            __m128i y1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src.y1 + 8 * g));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + 16 * g), _mm_unpacklo_epi8(y0, uv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + 16 * g), _mm_unpacklo_epi8(y1, uv));
        }
    }
}

// B, G, R of eight pixels as 16-bit lanes, from two registers of four B, G, R, x pixels.
inline void SplitBgrx(__m128i lo, __m128i hi, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i mask = _mm_set1_epi32(0xFF);
    // The masked values are at most 255, so the signed pack narrows them without saturating; the
    // fourth byte of the pixel is dropped.
    b = _mm_packs_epi32(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), mask), _mm_and_si128(_mm_srli_epi32(hi, 8), mask));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), mask), _mm_and_si128(_mm_srli_epi32(hi, 16), mask));
}

// Eight Y bytes; the weighted sum stays below 65536, so 16-bit lanes read as unsigned suffice.
inline __m128i Luma8(__m128i b, __m128i g, __m128i r)
{
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                                _mm_mullo_epi16(b, _mm_set1_epi16(25)));
    // The shift must be the logical one. White sums to 220 x 255 = 56100, which a signed lane
    // reads as negative; the logical shift gives 219, and the offset makes it 235.
    __m128i luma = _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
    return _mm_packus_epi16(luma, luma);
}

// Four chroma bytes from the per-block sums (32-bit lanes): ((c1 x r + c2 x g + c3 x b) >> 10) + 128.
inline __m128i Chroma4(__m128i sumR, __m128i sumG, __m128i sumB, int16_t cr, int16_t cg, int16_t cb)
{
    // A sum of four bytes is at most 1020, so red and green fit side by side in one 32-bit lane,
    // and a single multiply-add weighs both.
    __m128i rg = _mm_or_si128(sumR, _mm_slli_epi32(sumG, 16));
    // Each coefficient passes through uint16_t, because the sign bits of a negative cr would
    // otherwise overwrite the half that holds cg.
    __m128i acc = _mm_add_epi32(_mm_madd_epi16(rg, _mm_set1_epi32(int32_t(uint16_t(cr)) | int32_t(uint32_t(uint16_t(cg)) << 16))),
                                _mm_madd_epi16(sumB, _mm_set1_epi32(int32_t(uint16_t(cb)))));
    // The shift of 10 removes the coefficient scale of 256 and averages the four pixels. A pure
    // blue block gives U = (1020 x 112 >> 10) + 128 = 239. The three weights add up to zero in
    // both calls, so grey gives exactly 128.
    __m128i c = _mm_add_epi32(_mm_srai_epi32(acc, 10), _mm_set1_epi32(128));
    c = _mm_packs_epi32(c, c);
    return _mm_packus_epi16(c, c);
}

void StoreLow4(BYTE* p, __m128i v)
{
    // Writes four bytes and no more, so the last group of a chroma row stays within its samples.
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Eight pixels of a 3-byte row widened to B, G, R, 0.
inline void LoadBgr8From24(const BYTE* p, __m128i& lo, __m128i& hi)
{
    uint32_t px[8];
    // Built byte by byte so that exactly 24 bytes are read; wider loads would reach beyond the
    // last pixel of the picture.
    for (int i = 0; i < 8; ++i)
        px[i] = uint32_t(p[3 * i]) | uint32_t(p[3 * i + 1]) << 8 | uint32_t(p[3 * i + 2]) << 16;
    lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4));
}

// The source is a bottom-up picture with tightly packed rows, without padding between them, and
// the planes are written top-down. Unlike the converters from YUV, this one does not take the
// magnitude of the height: zero or a negative height converts nothing.
template <int BYTES_PER_PIXEL>
void RgbToYuv420Fast(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
    ptrdiff_t rowBytes = ptrdiff_t(width) * BYTES_PER_PIXEL;
    int uvStride = yStride / 2;
    int blocks = width / 2;
    int groups = width / 8;
    const __m128i ones = _mm_set1_epi16(1);
    using Kernel = int (*)(const BYTE*, const BYTE*, BYTE*, BYTE*, BYTE*, BYTE*, int);
    Kernel wide = nullptr;
#if defined(HW_COLOR_CONVERT_AVX2)
    if (UseAvx2())
        wide = BYTES_PER_PIXEL == 4 ? Bgr32RowPairToYuv420Avx2 : Bgr24RowPairToYuv420Avx2;
#endif
    for (int pair = 0; pair < height / 2; ++pair)
    {
        // Counts from the last source row: at height 480, pair 0 reads rows 479 and 478 and writes
        // luma rows 0 and 1. With an odd height, source row 0 is not used.
        const BYTE* row0 = src + (height - 1 - 2 * pair) * rowBytes;
        const BYTE* row1 = src + (height - 2 - 2 * pair) * rowBytes;
        BYTE* y0 = y + ptrdiff_t(2 * pair) * yStride;
        BYTE* y1 = y0 + yStride;
        BYTE* uRow = u + ptrdiff_t(pair) * uvStride;
        BYTE* vRow = v + ptrdiff_t(pair) * uvStride;
        int done = wide != nullptr ? wide(row0, row1, y0, y1, uRow, vRow, width) : 0;
        for (int g = done / 8; g < groups; ++g)
        {
            __m128i lo0, hi0, lo1, hi1;
            if (BYTES_PER_PIXEL == 4)
            {
                lo0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 32 * g));
                hi0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 32 * g + 16));
                lo1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 32 * g));
                hi1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 32 * g + 16));
            }
            else
            {
                LoadBgr8From24(row0 + 24 * g, lo0, hi0);
                LoadBgr8From24(row1 + 24 * g, lo1, hi1);
            }
            __m128i b0, g0, r0, b1, g1, r1;
            SplitBgrx(lo0, hi0, b0, g0, r0);
            SplitBgrx(lo1, hi1, b1, g1, r1);
            // Each pixel gets its own luma, while the chroma below is formed from the sums of both
            // rows.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + 8 * g), Luma8(b0, g0, r0));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + 8 * g), Luma8(b1, g1, r1));
            // Vertical then horizontal pair sums: one 32-bit lane per 2 x 2 block.
            __m128i sumR = _mm_madd_epi16(_mm_add_epi16(r0, r1), ones);
            __m128i sumG = _mm_madd_epi16(_mm_add_epi16(g0, g1), ones);
            __m128i sumB = _mm_madd_epi16(_mm_add_epi16(b0, b1), ones);
            StoreLow4(uRow + 4 * g, Chroma4(sumR, sumG, sumB, -38, -74, 112));
            StoreLow4(vRow + 4 * g, Chroma4(sumR, sumG, sumB, 112, -94, -18));
        }
        // Finishes the columns after the last whole group, a 2 x 2 block at a time. A width of 14
        // has 7 blocks and one group, so blocks 4, 5 and 6 are done here. An odd last column is
        // left out.
        for (int block = groups * 4; block < blocks; ++block)
            RgbBlockToYuv420(row0, row1, y0, y1, uRow, vRow, block, BgrPixelReader<BYTES_PER_PIXEL>());
    }
}

// Eight pixels with a chroma sample each: bytes -> 16-bit lanes minus 128.
inline __m128i ChromaLanes8(const BYTE* p)
{
    // Unlike ChromaLanes, this reads eight samples and doubles none, since gathering has already
    // given each pixel its own.
    __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_sub_epi16(_mm_unpacklo_epi8(c, _mm_setzero_si128()), _mm_set1_epi16(128));
}

// A row with a chroma sample per pixel into B, G, R(, 0); count is a multiple of 8.
template <int BYTES_PER_PIXEL>
void Yuv444RowToRgb(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, int count)
{
    for (int i = 0; i < count; i += 8)
    {
        // Reads eight samples from each of the three rows even if fewer are wanted, so the
        // gathered rows must be padded to a multiple of 8.
        Bgr8 px = YuvToBgr8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i)), ChromaLanes8(u + i),
                            ChromaLanes8(v + i));
        __m128i lo, hi;
        BgrToBgr0(px, lo, hi);
        BYTE* o = out + ptrdiff_t(i) * BYTES_PER_PIXEL;
        if (BYTES_PER_PIXEL == 4)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), hi);
        }
        else
        {
            __m128i a = Pack24(lo);
            __m128i b = Pack24(hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(a, _mm_slli_si128(b, 12)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_srli_si128(b, 4));
        }
    }
}

// The sampling of one (source width, output width) kept between calls: the render pass converts
// every picture of a channel at the same size, and working the columns out costs a division each.
struct ScaledColumns
{
    // Zero marks an unused entry. It cannot match a request, because the scaled conversion rejects
    // sizes of zero or less before the lookup.
    int width = 0;
    int outWidth = 0;
    // Source column of every output column and its chroma column, padded to a multiple of 32 with
    // the last one repeated.
    std::vector<uint16_t> columns;
    std::vector<uint16_t> chromaColumns;
#if defined(HW_COLOR_CONVERT_AVX2)
    // Made on first use: luma by column, chroma by column and by YUY2 pair (its first pixel's).
    bool planned = false;
    // Kept apart from planned so that a failed build is remembered and not tried again for every
    // picture.
    bool planValid = false;
    RowGatherPlan luma, chroma, pairChroma;
#endif
};

// Returns the table for a pair of widths, building it if none of this thread's four entries fits.
// The reference is good for the current conversion; later calls with new sizes overwrite the
// entries in turn.
ScaledColumns& ColumnsFor(int width, int outWidth)
{
    constexpr int kKept = 4;
    // One set per thread needs no lock, and no other thread can replace an entry while a
    // conversion reads it.
    thread_local ScaledColumns kept[kKept];
    thread_local int next = 0;
    for (ScaledColumns& c : kept)
        if (c.width == width && c.outWidth == outWidth)
            return c;
    ScaledColumns& c = kept[next];
    next = (next + 1) % kKept;
    const int padded = (outWidth + 31) / 32 * 32;
    c.width = width;
    c.outWidth = outWidth;
    c.columns.resize(size_t(padded));
    c.chromaColumns.resize(size_t(padded));
    for (int x = 0; x < padded; ++x)
    {
        // Rounds down to the source column: from 1920 to 640, output column 1 reads column 3 and
        // column 639 reads 1917. Entries beyond the output repeat the last column, so code working
        // in blocks never samples outside the source row. The 16-bit cast holds because callers
        // refuse widths above 65535.
        c.columns[size_t(x)] = uint16_t(int64_t(x < outWidth ? x : outWidth - 1) * width / outWidth);
        c.chromaColumns[size_t(x)] = uint16_t(c.columns[size_t(x)] / 2);
    }
#if defined(HW_COLOR_CONVERT_AVX2)
    // A reused entry still carries plans for its former size; without this reset, PlannedColumns
    // would hand them out for the new columns.
    c.planned = false;
    c.planValid = false;
    c.luma = c.chroma = c.pairChroma = RowGatherPlan{};
#endif
    return c;
}

#if defined(HW_COLOR_CONVERT_AVX2)
constexpr int kPrefetchRows = 2;

void PrefetchBytes(const BYTE* p, int count)
{
    // One touch per 64-byte cache line. As p may start inside a line, the steps can miss the last
    // one: with 100 bytes from offset 60 they touch the first two lines, but the final byte, at
    // 159, is on a third. Hence the extra prefetch, which needs count to be at least 1.
    for (int i = 0; i < count; i += 64)
        _mm_prefetch(reinterpret_cast<const char*>(p + i), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + count - 1), _MM_HINT_T0);
}

// The gather plans of these columns, or null where a row is too short for them.
const ScaledColumns* PlannedColumns(ScaledColumns& c)
{
    if (!c.planned)
    {
        // Set before building, so a failure also counts as the one attempt for this entry.
        c.planned = true;
        const int padded = int(c.columns.size());
        std::vector<uint16_t> pairs(size_t(padded / 2));
        // Takes the chroma column of each even output pixel, the same choice that
        // ScaledYuv420ToYuy2 makes, so both paths pair the chroma alike.
        for (int i = 0; i < padded / 2; ++i)
            pairs[size_t(i)] = c.chromaColumns[size_t(2 * i)];
        // All three plans must succeed, even though one conversion uses just two of them; a
        // failure sends every format of this size to the SSE2 path.
        c.planValid = BuildRowGatherPlan(c.luma, c.columns.data(), padded) &&
                      BuildRowGatherPlan(c.chroma, c.chromaColumns.data(), padded) &&
                      BuildRowGatherPlan(c.pairChroma, pairs.data(), padded / 2);
    }
    return c.planValid ? &c : nullptr;
}
#endif

// The samples of one output row: each column's luma and the chroma of its 2 x 2 block.
inline void GatherRow(BYTE* __restrict ys, BYTE* __restrict us, BYTE* __restrict vs, const BYTE* __restrict yRow,
                      const BYTE* __restrict uRow, const BYTE* __restrict vRow, const uint16_t* __restrict columns,
                      const uint16_t* __restrict chromaColumns, int count)
{
#pragma GCC unroll 8
    for (int x = 0; x < count; ++x)
    {
        // These table reads replace a division per pixel; count may include padding entries, whose
        // columns are still valid.
        ys[x] = yRow[columns[x]];
        us[x] = uRow[chromaColumns[x]];
        vs[x] = vRow[chromaColumns[x]];
    }
}

// The scaled conversion gathers each output row's samples first (the source pixel of every output
// column, and that pixel's chroma), so the per-pixel chroma of a sampled picture is kept exactly;
// the gathered row is then converted eight pixels at a time.
template <int BYTES_PER_PIXEL>
void ScaledYuv420ToRgb(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                       int uvStride, const uint16_t* columns, const uint16_t* chromaColumns, int height,
                       int outWidth, int outHeight)
{
    const int whole = outWidth / 8 * 8;
    // The gathered rows are rounded up to 8 while direct output is rounded down: for 350 output
    // columns, 352 samples are gathered and 344 pixels go straight to dst. The column tables are
    // padded to 32, so they cover this.
    const int padded = (outWidth + 7) / 8 * 8;
    thread_local std::vector<BYTE> gathered;
    // The buffer stays with the thread and keeps its capacity, so pictures of a size seen before
    // cause no allocation.
    gathered.resize(size_t(padded) * 3);
    BYTE* ys = gathered.data();
    BYTE* us = ys + padded;
    BYTE* vs = us + padded;
    BYTE tail[8 * BYTES_PER_PIXEL];
    for (int row = 0; row < outHeight; ++row)
    {
        // Nearest row, rounded down; the 64-bit product cannot overflow. Chroma comes from row sy
        // / 2, the block that contains the chosen luma row.
        const int sy = int(int64_t(row) * height / outHeight);
        const BYTE* yRow = y + ptrdiff_t(sy) * yStride;
        const BYTE* uRow = u + ptrdiff_t(sy / 2) * uvStride;
        const BYTE* vRow = v + ptrdiff_t(sy / 2) * uvStride;
        GatherRow(ys, us, vs, yRow, uRow, vRow, columns, chromaColumns, padded);
        BYTE* out = dst + ptrdiff_t(row) * dstPitchBytes;
        Yuv444RowToRgb<BYTES_PER_PIXEL>(out, ys, us, vs, whole);
        if (whole < outWidth)
        {
            // The last columns are converted as a full group into a side buffer, and only those
            // wanted are copied: 6 pixels for a width of 350. Converting straight into dst would
            // write past the output row.
            Yuv444RowToRgb<BYTES_PER_PIXEL>(tail, ys + whole, us + whole, vs + whole, 8);
            std::memcpy(out + ptrdiff_t(whole) * BYTES_PER_PIXEL, tail, size_t(outWidth - whole) * BYTES_PER_PIXEL);
        }
    }
}

// Each pixel pair takes the chroma of its first pixel's source, as a YUY2 blit pairs them.
void ScaledYuv420ToYuy2(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                        int uvStride, const uint16_t* columns, int height, int outWidth, int outHeight)
{
    for (int row = 0; row < outHeight; ++row)
    {
        const int sy = int(int64_t(row) * height / outHeight);
        const BYTE* yRow = y + ptrdiff_t(sy) * yStride;
        const BYTE* uRow = u + ptrdiff_t(sy / 2) * uvStride;
        const BYTE* vRow = v + ptrdiff_t(sy / 2) * uvStride;
        BYTE* out = dst + ptrdiff_t(row) * dstPitchBytes;
        // Works in whole pairs, so an odd outWidth writes one pixel more, a repeat of the last
        // column taken from the table's padding. The output row needs room for outWidth rounded up
        // to even.
        for (int x = 0; x < outWidth; x += 2)
        {
            const int first = columns[x];
            out[2 * x] = yRow[first];
            out[2 * x + 1] = uRow[first / 2];
            out[2 * x + 2] = yRow[columns[x + 1]];
            out[2 * x + 3] = vRow[first / 2];
        }
    }
}

#endif // __SSE2__

// This and the next two wrappers choose between SSE2 and the reference code at compile time. They
// take the pitch in bytes, whereas the public functions named after a format take it in pixels.
void Rgb24Bytes(BYTE* dst, int pitch, const BYTE* y, const BYTE* u, const BYTE* v, int ys, int uvs, int w, int h)
{
#if defined(__SSE2__)
    Yuv420ToRgbFast<3>(dst, pitch, y, u, v, ys, uvs, w, h);
#else
    ColorConvertReference::Yuv420ToRgb24(dst, pitch, y, u, v, ys, uvs, w, h);
#endif
}

void Rgb32Bytes(BYTE* dst, int pitch, const BYTE* y, const BYTE* u, const BYTE* v, int ys, int uvs, int w, int h)
{
#if defined(__SSE2__)
    Yuv420ToRgbFast<4>(dst, pitch, y, u, v, ys, uvs, w, h);
#else
    ColorConvertReference::Yuv420ToRgb32(dst, pitch, y, u, v, ys, uvs, w, h);
#endif
}

void Yuy2Bytes(BYTE* dst, int pitch, const BYTE* y, const BYTE* u, const BYTE* v, int ys, int uvs, int w, int h)
{
#if defined(__SSE2__)
    Yuv420ToYuy2Fast(dst, pitch, y, u, v, ys, uvs, w, h);
#else
    ColorConvertReference::Yuv420ToYuy2(dst, pitch, y, u, v, ys, uvs, w, h);
#endif
}

void CopyPlane(BYTE* dst, int dstPitch, const BYTE* src, int srcStride, int width, int rows)
{
    // Goes row by row because the two strides may differ; bytes between width and the pitch stay
    // untouched.
    for (int row = 0; row < rows; ++row)
        std::memcpy(dst + ptrdiff_t(row) * dstPitch, src + ptrdiff_t(row) * srcStride, size_t(width));
}

void CopyToYv12(BYTE* dst, int pitch, const BYTE* y, const BYTE* u, const BYTE* v, int ys, int uvs, int w, int h)
{
    // Plane positions depend on a positive height, so a negative one is not accepted here. The
    // test also keeps a negative width from becoming a huge size_t in CopyPlane.
    if (w <= 0 || h <= 0)
        return;
    // V comes before U in YV12, each with half the luma pitch. The space for V is rounded up: at
    // height 5 it takes three rows, and U starts after them.
    BYTE* vPlane = dst + ptrdiff_t(pitch) * h;
    BYTE* uPlane = vPlane + ptrdiff_t(pitch / 2) * ((h + 1) / 2);
    CopyPlane(dst, pitch, y, ys, w, h);
    CopyPlane(vPlane, pitch / 2, v, uvs, w / 2, h / 2);
    CopyPlane(uPlane, pitch / 2, u, uvs, w / 2, h / 2);
}

} // namespace

SimdLevel ColorConvertSimdLevel()
{
    // The processor is asked once, on the first call, and the initialisation of a local static is
    // thread-safe.
    static const SimdLevel processor = ProcessorSimdLevel();
    int cap = g_simdCap.load(std::memory_order_relaxed);
    // The lower of the two wins, so a cap can hold back a capable processor but never enable
    // instructions it lacks.
    return int(processor) < cap ? processor : SimdLevel(cap);
}

void CapColorConvertSimdLevel(SimdLevel cap)
{
    // Takes effect with the next conversion; one already running keeps the kernel it chose at its
    // start. Relaxed order is enough because no other data depends on this value.
    g_simdCap.store(int(cap), std::memory_order_relaxed);
}

void InitYuvRgbTables()
{
    for (int i = 0; i < 256; ++i)
    {
        // Factors are scaled by 8192: 9535 stands for about 1.164 and 16531 for about 2.018.
        // Subtracting 16 from luma and 128 from chroma makes black and neutral colour zero.
        g_YTable[i] = 9535 * (i - 16);
        g_VToRed[i] = 13074 * (i - 128);
        g_UToGreen[i] = 3203 * (i - 128);
        g_VToGreen[i] = 6660 * (i - 128);
        g_UToBlue[i] = 16531 * (i - 128);
    }
}

void ConvertYuv420ToDisplay(UINT format, BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u,
                            const BYTE* v, int yStride, int uvStride, int width, int height)
{
    // Only the low byte selects the layout, so callers may pass a value with other bits set above
    // it. An unknown code writes nothing and is not reported.
    switch (BYTE(format & 0xFF))
    {
    case SURFACE_FMT_RGB32:
        Rgb32Bytes(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
        break;
    case SURFACE_FMT_RGB24:
        Rgb24Bytes(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
        break;
    case SURFACE_FMT_RGB16:
        Yuv420ToRgb16<true>(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
        break;
    case SURFACE_FMT_RGB15:
        Yuv420ToRgb16<false>(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
        break;
    case SURFACE_FMT_YUY2:
    // Overlay surfaces are filled as YUY2.
    case SURFACE_FMT_OVERLAY:
        Yuy2Bytes(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
        break;
    case SURFACE_FMT_YV12:
        CopyToYv12(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
        break;
    default:
        break;
    }
}

void ConvertYuv420ToOpaqueRgb32(BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u, const BYTE* v,
                                int yStride, int uvStride, int width, int height)
{
#if defined(__SSE2__)
    Yuv420ToRgbFast<4, true>(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
#else
    // The pixels the conversion wrote: whole steps of 8 of whole row pairs.
    ColorConvertReference::Yuv420ToRgb32(dst, dstPitchBytes, y, u, v, yStride, uvStride, width, height);
    // The reference path sets the fourth byte in a second pass, limited to the converted pixels so
    // that the rest of dst stays unchanged.
    for (int row = 0; row < std::abs(height) / 2 * 2; ++row)
        for (int x = 0; x < width / 8 * 8; ++x)
            dst[ptrdiff_t(row) * dstPitchBytes + 4 * x + 3] = 0xFF;
#endif
}

// Samples the picture down while converting it, and visits only the source rows it needs. False
// means that nothing was written and the caller must convert another way; this covers unsupported
// formats, any enlargement, flipped or empty pictures, and builds without SSE2.
bool ConvertYuv420ToDisplayScaled(UINT format, BYTE* dst, int dstPitchBytes, const BYTE* y, const BYTE* u,
                                  const BYTE* v, int yStride, int uvStride, int width, int height, int outWidth,
                                  int outHeight)
{
#if defined(__SSE2__)
    const BYTE code = BYTE(format & 0xFF);
    const bool yuy2 = code == SURFACE_FMT_YUY2 || code == SURFACE_FMT_OVERLAY;
    if ((code != SURFACE_FMT_RGB32 && code != SURFACE_FMT_RGB24 && !yuy2) || width <= 0 || height <= 0 ||
        outWidth <= 0 || outHeight <= 0 || outWidth > width || outHeight > height)
        return false;
    // Refuses outputs that are too large a share of the source. Both sides are computed in 64
    // bits, as the product of three factors could overflow an int.
    if (int64_t(outWidth) * outHeight * kScaledPixelShare > int64_t(width) * height)
        return false;
    // Column numbers are stored in 16 bits, so this must come before ColumnsFor fills the table.
    if (width > 65535)
        return false;
    ScaledColumns& sampling = ColumnsFor(width, outWidth);
#if defined(HW_COLOR_CONVERT_AVX2)
    // Null either because AVX2 is not in use or because no plan could be built for these columns;
    // both cases go on to the SSE2 code below.
    const ScaledColumns* planned = UseAvx2() ? PlannedColumns(sampling) : nullptr;
    if (planned != nullptr)
    {
        using RowKernel = void (*)(BYTE*, const BYTE*, const BYTE*, const BYTE*, const RowGatherPlan&,
                                   const RowGatherPlan&, int);
        RowKernel kernel = yuy2 ? ScaledRowToYuy2Avx2
                                : code == SURFACE_FMT_RGB32 ? ScaledRowToBgr32Avx2 : ScaledRowToBgr24Avx2;
        const RowGatherPlan& chroma = yuy2 ? planned->pairChroma : planned->chroma;
        // Columns never decrease along a row, so the last one bounds the bytes read: from 1920 to
        // 640 that is 1917 + 1 = 1918 luma bytes and 958 + 1 = 959 of each chroma plane.
        const int lumaBytes = planned->columns[size_t(outWidth - 1)] + 1;
        const int chromaBytes = planned->chromaColumns[size_t(outWidth - 1)] + 1;
        for (int row = 0; row < outHeight; ++row)
        {
            const int sy = int(int64_t(row) * height / outHeight);
            // The rows sampled next are seldom still in a near cache (the decoder wrote the picture
            // a while ago) and lie rows apart, where the processor does not guess them.
            if (row + kPrefetchRows < outHeight)
            {
                // Uses the same formula as sy, so the prefetched row is exactly the one sampled
                // two steps later. The last two output rows have no such successor.
                const int next = int(int64_t(row + kPrefetchRows) * height / outHeight);
                PrefetchBytes(y + ptrdiff_t(next) * yStride, lumaBytes);
                PrefetchBytes(u + ptrdiff_t(next / 2) * uvStride, chromaBytes);
                PrefetchBytes(v + ptrdiff_t(next / 2) * uvStride, chromaBytes);
            }
            kernel(dst + ptrdiff_t(row) * dstPitchBytes, y + ptrdiff_t(sy) * yStride, u + ptrdiff_t(sy / 2) * uvStride,
                   v + ptrdiff_t(sy / 2) * uvStride, planned->luma, chroma, outWidth);
        }
        return true;
    }
#endif
    const uint16_t* columns = sampling.columns.data();
    if (yuy2)
        ScaledYuv420ToYuy2(dst, dstPitchBytes, y, u, v, yStride, uvStride, columns, height, outWidth, outHeight);
    else if (code == SURFACE_FMT_RGB32)
        ScaledYuv420ToRgb<4>(dst, dstPitchBytes, y, u, v, yStride, uvStride, columns, sampling.chromaColumns.data(),
                             height, outWidth, outHeight);
    else
        ScaledYuv420ToRgb<3>(dst, dstPitchBytes, y, u, v, yStride, uvStride, columns, sampling.chromaColumns.data(),
                             height, outWidth, outHeight);
    return true;
#else
    (void)format, (void)dst, (void)dstPitchBytes, (void)y, (void)u, (void)v, (void)yStride, (void)uvStride;
    (void)width, (void)height, (void)outWidth, (void)outHeight;
    return false;
#endif
}

void Yuv420ToRgb555(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                    int uvStride, int width, int height)
{
    // The pitch arrives in pixels and is doubled to bytes: 640 becomes 1280. The other wrappers do
    // the same with their own pixel size.
    Yuv420ToRgb16<false>(dst, dstPitch * 2, y, u, v, yStride, uvStride, width, height);
}

void Yuv420ToRgb565(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                    int uvStride, int width, int height)
{
    Yuv420ToRgb16<true>(dst, dstPitch * 2, y, u, v, yStride, uvStride, width, height);
}

void Yuv420ToRgb24(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height)
{
    Rgb24Bytes(dst, dstPitch * 3, y, u, v, yStride, uvStride, width, height);
}

void Yuv420ToRgb32(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                   int uvStride, int width, int height)
{
    Rgb32Bytes(dst, dstPitch * 4, y, u, v, yStride, uvStride, width, height);
}

void Yuv420ToYuy2(BYTE* dst, int dstPitch, const BYTE* y, const BYTE* u, const BYTE* v, int yStride,
                  int uvStride, int width, int height)
{
    Yuy2Bytes(dst, dstPitch * 2, y, u, v, yStride, uvStride, width, height);
}

// Source rows are read bottom-up and without padding, and yStride also sets the chroma stride,
// which is half of it on the SSE2 path.
void Rgb24ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
#if defined(__SSE2__)
    RgbToYuv420Fast<3>(y, u, v, src, width, height, yStride);
#else
    ColorConvertReference::Rgb24ToYuv420(y, u, v, src, width, height, yStride);
#endif
}

void Rgb32ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride)
{
#if defined(__SSE2__)
    RgbToYuv420Fast<4>(y, u, v, src, width, height, yStride);
#else
    ColorConvertReference::Rgb32ToYuv420(y, u, v, src, width, height, yStride);
#endif
}
