/*
 * Converts between planar YUV 4:2:0 and packed BGR or YUY2 with AVX2, 16 or 32 pixels per step.
 * The row-pair functions handle whole steps only and return the number of pixels done, so the
 * columns after that count are still to be converted. The scaled-row functions fetch their samples
 * through a RowGatherPlan and write the last partial step too, with nothing stored past it.
 * Towards BGR, chroma becomes ready-made terms that are added to luma, then narrowed and
 * interleaved; towards YUV, pixels are split into 16-bit pairs, weighed and summed. Rows share no
 * state, so the order of calls does not matter.
 */
#include "core/ColorConvertAvx2.h"

#if defined(HW_COLOR_CONVERT_AVX2)

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

// Only these functions use AVX2; the rest of the program keeps the baseline instruction set, and
// callers pick these after asking ProcessorHasAvx2().
#define HW_AVX2 __attribute__((target("avx2")))

namespace
{

// Zero-extends exactly 16 bytes from any alignment; the lanes stay in pixel order, 0-7 in the low
// half and 8-15 in the high half.
HW_AVX2 inline __m256i Load16Widened(const BYTE* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight chroma bytes -> sixteen 16-bit lanes, each sample twice, minus 128.
HW_AVX2 inline __m256i ChromaLanes16(const BYTE* p)
{
    // Reads exactly eight bytes, so the last step of a row does not run past the chroma plane.
    // Unpacking the register with itself doubles each sample, which puts sample i on pixels 2i and
    // 2i + 1.
    __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, c)), _mm256_set1_epi16(128));
}

// The chroma terms of sixteen pixels, shared by both rows of the pair.
struct ChromaTerms
{
    __m256i blue;  // 129 u
    __m256i green; // 25 u + 52 v
    __m256i red;   // 102 v
};

// uu, vv: sixteen chroma samples minus 128.
HW_AVX2 inline ChromaTerms ChromaTermsOf(__m256i uu, __m256i vv)
{
    // The weights are scaled by 64, matching the shift by 6 in YuvToBgr16. With samples in [-128,
    // 127] the largest product is 129 x -128 = -16512, so the low 16 bits kept by mullo are the
    // whole product.
    return {_mm256_mullo_epi16(uu, _mm256_set1_epi16(129)),
            _mm256_add_epi16(_mm256_mullo_epi16(uu, _mm256_set1_epi16(25)), _mm256_mullo_epi16(vv, _mm256_set1_epi16(52))),
            _mm256_mullo_epi16(vv, _mm256_set1_epi16(102))};
}

HW_AVX2 inline ChromaTerms ChromaTerms16(const BYTE* u, const BYTE* v)
{
    return ChromaTermsOf(ChromaLanes16(u), ChromaLanes16(v));
}

// Sixteen chroma bytes, one per pixel, as ChromaTermsOf takes them.
HW_AVX2 inline __m256i ChromaLanes16Of(__m128i c)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(c), _mm256_set1_epi16(128));
}

// B, G, R of sixteen pixels as 16-bit lanes (pixels 0-7 | 8-15), not yet clamped.
// 74 (Y - 16) lies in [-1184, 17686] and the green and red sums never leave 16 bits; the blue sum
// can, but only where the clamped result is 255 either way, so saturation gives the plain bytes.
struct Bgr16
{
    __m256i b, g, r;
};

HW_AVX2 inline Bgr16 YuvToBgr16(__m256i luma, const ChromaTerms& c)
{
    // Worked example: Y = 235 with neutral chroma gives 219 x 74 = 16206, and 16206 >> 6 = 253 for
    // all three components. Y below 16 goes negative here and is clamped to 0 later, by the
    // unsigned pack.
    __m256i yy = _mm256_mullo_epi16(_mm256_sub_epi16(luma, _mm256_set1_epi16(16)), _mm256_set1_epi16(74));
    // Only blue needs the saturating add: at Y = 255 and u = 127 the sum is 17686 + 16383 = 34069,
    // which would wrap to a negative number and turn full blue into 0. Saturated to 32767 it
    // shifts down to 511 and packs to 255. The arithmetic shift keeps the sign of dark results for
    // the clamp.
    return {_mm256_srai_epi16(_mm256_adds_epi16(yy, c.blue), 6), _mm256_srai_epi16(_mm256_sub_epi16(yy, c.green), 6),
            _mm256_srai_epi16(_mm256_add_epi16(yy, c.red), 6)};
}

HW_AVX2 inline Bgr16 YuvToBgr16(const BYTE* y, const ChromaTerms& c)
{
    return YuvToBgr16(Load16Widened(y), c);
}

// 64 bytes of B, G, R, 0, in two registers of eight pixels.
HW_AVX2 inline void Bgr0x16(const Bgr16& p, __m256i& low, __m256i& high)
{
    // Packing clamps to 0-255 and works within each 128-bit lane, giving b0-7 r0-7 in the low
    // lane. Pairing blue with red, and green with zeros, lets two rounds of unpacking produce B,
    // G, R, 0 without a shuffle table.
    __m256i br = _mm256_packus_epi16(p.b, p.r);
    __m256i g0 = _mm256_packus_epi16(p.g, _mm256_setzero_si256());
    __m256i bg = _mm256_unpacklo_epi8(br, g0);
    __m256i r0 = _mm256_unpackhi_epi8(br, g0);
    __m256i first = _mm256_unpacklo_epi16(bg, r0);  // pixels 0-3 | 8-11
    __m256i second = _mm256_unpackhi_epi16(bg, r0); // 4-7 | 12-15
    // The unpacks left pixels 0-3 and 8-11 together in one register, so the lanes are regrouped:
    // 0x20 joins the two low lanes into pixels 0-7, 0x31 the two high lanes into pixels 8-15.
    low = _mm256_permute2x128_si256(first, second, 0x20);
    high = _mm256_permute2x128_si256(first, second, 0x31);
}

HW_AVX2 inline void StoreBgr0x16(BYTE* out, const Bgr16& p)
{
    __m256i low, high;
    Bgr0x16(p, low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), high);
}

// The same with the fourth byte 255.
HW_AVX2 inline void StoreBgrOpaque16(BYTE* out, const Bgr16& p)
{
    __m256i low, high;
    Bgr0x16(p, low, high);
    // An OR is enough to set the fourth byte because Bgr0x16 leaves it zero.
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(low, opaque));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_or_si256(high, opaque));
}

// The first `count` 32-bit words of two registers (at most 16), nothing after them.
HW_AVX2 inline void StoreWords(BYTE* out, __m256i low, __m256i high, int count)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // A word is stored where its index is below the count. For count = 11 the first register is
    // stored whole and the second gets 11 - 8 = 3 words; for a count of 8 or less the second mask
    // is empty. Masked-off words are not touched in memory, so the output may end right after the
    // last word.
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out), _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes), low);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + 32), _mm256_cmpgt_epi32(_mm256_set1_epi32(count - 8), lanes),
                           high);
}

// 48 bytes of B, G, R: per lane, pixels 0-5 and a sixth blue byte, then the last eight bytes.
HW_AVX2 inline void StoreBgr24x16(BYTE* out, const Bgr16& p)
{
    // Byte shuffles cannot cross lanes, so each lane builds its own eight pixels, 24 bytes, from
    // its own b, g and r. A -1 in a table yields zero, which leaves a gap for the OR with the
    // other source.
    __m256i bg = _mm256_packus_epi16(p.b, p.g); // b0-7 g0-7 per lane
    __m256i rr = _mm256_packus_epi16(p.r, p.r); // r0-7 twice
    const __m256i headBg = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, //
                                            0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m256i headR = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, //
                                           -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i tailBg = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
                                            13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i tailR = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, //
                                           -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(bg, headBg), _mm256_shuffle_epi8(rr, headR));
    __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(bg, tailBg), _mm256_shuffle_epi8(rr, tailR));
    // The head holds pixels 0-4 and the blue of pixel 5, the tail the remaining eight bytes.
    // Stores of 16 + 8 bytes per lane land at 0, 16, 24 and 40 and end at exactly 48, so nothing
    // past the sixteenth pixel is overwritten.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
}

// Returns the pixels converted, a multiple of 16: width 100 makes 6 steps and returns 96, leaving
// four columns; a width from 0 to 15 writes nothing and returns 0. OPAQUE has an effect only with
// 4 bytes per pixel.
template <int BYTES_PER_PIXEL, bool OPAQUE = false>
HW_AVX2 int Yuv420RowPairToBgr(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u, const BYTE* v,
                               int width)
{
    const int steps = width / 16;
    for (int s = 0; s < steps; ++s)
    {
        // Computed once for both rows, since 4:2:0 has one chroma row per two luma rows; eight
        // samples cover the sixteen pixels of the step.
        ChromaTerms c = ChromaTerms16(u + 8 * s, v + 8 * s);
        if (BYTES_PER_PIXEL == 4 && OPAQUE)
        {
            StoreBgrOpaque16(out0 + 64 * s, YuvToBgr16(y0 + 16 * s, c));
            StoreBgrOpaque16(out1 + 64 * s, YuvToBgr16(y1 + 16 * s, c));
        }
        else if (BYTES_PER_PIXEL == 4)
        {
            StoreBgr0x16(out0 + 64 * s, YuvToBgr16(y0 + 16 * s, c));
            StoreBgr0x16(out1 + 64 * s, YuvToBgr16(y1 + 16 * s, c));
        }
        else
        {
            StoreBgr24x16(out0 + 48 * s, YuvToBgr16(y0 + 16 * s, c));
            StoreBgr24x16(out1 + 48 * s, YuvToBgr16(y1 + 16 * s, c));
        }
    }
    return steps * 16;
}

// Block `block` of a row picked through a plan.
HW_AVX2 inline __m128i GatherBlock(const BYTE* row, const RowGatherPlan& plan, int block)
{
    // The windows of a block lie next to each other, perBlock of them, and the first is used
    // unconditionally, so perBlock must be at least 1. Each window reads 16 bytes from its start,
    // all of which must be readable, and the masks must be 16-byte aligned for the aligned load.
    const RowGatherPlan::Window* w = plan.windows.data() + ptrdiff_t(block) * plan.perBlock;
    __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + w->start)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(w->mask)));
    // A mask byte with its top bit set gives zero, so the windows can be merged with OR as long as
    // each output byte is picked by just one of them.
    for (int i = 1; i < plan.perBlock; ++i)
        acc = _mm_or_si128(acc, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + w[i].start)),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(w[i].mask))));
    return acc;
}

// The chroma plan must give one sample per output pixel here, unlike in ScaledRowToYuy2Avx2, where
// it gives one per pair. Blocks are rounded up, so both plans need a full last block: count 100
// takes 7 blocks, the last storing only 4 pixels.
template <int BYTES_PER_PIXEL>
HW_AVX2 void ScaledRowToBgr(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                            const RowGatherPlan& chroma, int count)
{
    const int blocks = (count + 15) / 16;
    for (int b = 0; b < blocks; ++b)
    {
        ChromaTerms c = ChromaTermsOf(ChromaLanes16Of(GatherBlock(u, chroma, b)), ChromaLanes16Of(GatherBlock(v, chroma, b)));
        Bgr16 px = YuvToBgr16(_mm256_cvtepu8_epi16(GatherBlock(y, luma, b)), c);
        BYTE* o = out + ptrdiff_t(b) * 16 * BYTES_PER_PIXEL;
        const bool whole = 16 * (b + 1) <= count;
        if (BYTES_PER_PIXEL == 4)
        {
            if (whole)
                StoreBgr0x16(o, px);
            else
            {
                __m256i low, high;
                Bgr0x16(px, low, high);
                StoreWords(o, low, high, count - 16 * b);
            }
        }
        else if (whole)
            StoreBgr24x16(o, px);
        else
        {
            // StoreBgr24x16 always writes 48 bytes, so a partial block goes through a local buffer
            // and only its own pixels are copied, 12 bytes when four remain.
            BYTE tail[48];
            StoreBgr24x16(tail, px);
            std::memcpy(o, tail, size_t(count - 16 * b) * 3);
        }
    }
}

// Eight B, G, R, x pixels starting at p (24 bytes, read exactly) as eight 32-bit lanes.
HW_AVX2 inline __m256i LoadBgr24x8(const BYTE* p, __m256i spread)
{
    // Pixels 4-7 start at byte 12, so loading there gives both lanes the same layout and one
    // spread table serves them. That second load reaches p + 28, four bytes beyond the eight
    // pixels; LoadBgrx16 uses it only for the first half of a 48-byte step, where those bytes
    // belong to the next pixels.
    __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    return _mm256_shuffle_epi8(raw, spread);
}

// Pixels 8-15 of a 48-byte step: the upper four are read from p + 8 so the load ends at p + 24.
HW_AVX2 inline __m256i LoadBgr24x8Tail(const BYTE* p)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                            4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    // The upper load starts four bytes before pixel 12, which is why the upper half of the spread
    // table begins at index 4. Loading from p + 12 instead would read past the end of the row on
    // its last step.
    __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    return _mm256_shuffle_epi8(raw, spread);
}

// Sixteen pixels of each row as two registers of eight B, G, R, x lanes.
template <int BYTES_PER_PIXEL>
HW_AVX2 inline void LoadBgrx16(const BYTE* row, __m256i& a, __m256i& b)
{
    if (BYTES_PER_PIXEL == 4)
    {
        a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32));
    }
    else
    {
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                                0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        a = LoadBgr24x8(row, spread);
        b = LoadBgr24x8Tail(row + 24);
    }
}

// Per pixel: c1 x b + c2 x r + c3 x g as 32-bit lanes, from the (b, r) and (g, x) 16-bit pairs.
HW_AVX2 inline __m256i Weigh(__m256i br, __m256i gx, int16_t cb, int16_t cr, int16_t cg)
{
    // Each 32-bit constant holds two 16-bit weights, the first in the low half. The casts through
    // uint16_t keep a negative blue weight from spreading its sign bits over the red one. The
    // weight paired with x is 0, so the fourth source byte never affects a result.
    return _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32(int32_t(uint16_t(cb)) | int32_t(uint32_t(uint16_t(cr)) << 16))),
                            _mm256_madd_epi16(gx, _mm256_set1_epi32(int32_t(uint16_t(cg)))));
}

struct Split
{
    __m256i br, gx;
};

HW_AVX2 inline Split SplitBgrx(__m256i p)
{
    // Leaves every component in its own 16-bit lane with room to spare, so two rows can be added
    // before weighing.
    return {_mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(p, 8)};
}

// (66 r + 129 g + 25 b) >> 8 of eight pixels, in 32-bit lanes.
HW_AVX2 inline __m256i Luma8(const Split& s)
{
    // The weights add up to 220, so white gives 220 x 255 = 56100, and 56100 >> 8 = 219; with the
    // 16 added by the caller that is 235, the top of studio range.
    return _mm256_srli_epi32(Weigh(s.br, s.gx, 25, 66, 129), 8);
}

// Returns the pixels converted, a multiple of 16, as Yuv420RowPairToBgr does. Both source rows
// must be present, since each chroma sample averages a 2 x 2 block.
template <int BYTES_PER_PIXEL>
HW_AVX2 int BgrRowPairToYuv420(const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* u, BYTE* v, int width)
{
    const int steps = width / 16;
    const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m128i chromaOrder = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    for (int s = 0; s < steps; ++s)
    {
        __m256i p0a, p0b, p1a, p1b;
        LoadBgrx16<BYTES_PER_PIXEL>(row0 + 16 * BYTES_PER_PIXEL * s, p0a, p0b);
        LoadBgrx16<BYTES_PER_PIXEL>(row1 + 16 * BYTES_PER_PIXEL * s, p1a, p1b);
        Split s0a = SplitBgrx(p0a), s0b = SplitBgrx(p0b), s1a = SplitBgrx(p1a), s1b = SplitBgrx(p1b);

        // Words: row 0 pixels 0-3, 8-11 | 4-7, 12-15; bytes add the second row; then in order.
        const __m256i sixteen = _mm256_set1_epi16(16);
        __m256i luma0 = _mm256_add_epi16(_mm256_packs_epi32(Luma8(s0a), Luma8(s0b)), sixteen);
        __m256i luma1 = _mm256_add_epi16(_mm256_packs_epi32(Luma8(s1a), Luma8(s1b)), sixteen);
        // After the per-lane packs, the 32-bit groups hold row 0 pixels 0-3 and 8-11, row 1
        // likewise, then 4-7 and 12-15 of both. The permutation brings row 0 into the low half and
        // row 1 into the high half, each in pixel order.
        __m256i luma = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma0, luma1), lumaOrder);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 16 * s), _mm256_castsi256_si128(luma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 16 * s), _mm256_extracti128_si256(luma, 1));

        // Column sums of the two rows (at most 510 a component), weighed per pixel, then the
        // pixels of each 2 x 2 block added: blocks 0, 1, 4, 5 | 2, 3, 6, 7.
        Split a = {_mm256_add_epi16(s0a.br, s1a.br), _mm256_add_epi16(s0a.gx, s1a.gx)};
        Split b = {_mm256_add_epi16(s0b.br, s1b.br), _mm256_add_epi16(s0b.gx, s1b.gx)};
        __m256i cu = _mm256_hadd_epi32(Weigh(a.br, a.gx, 112, -38, -74), Weigh(b.br, b.gx, 112, -38, -74));
        __m256i cv = _mm256_hadd_epi32(Weigh(a.br, a.gx, -18, 112, -94), Weigh(b.br, b.gx, -18, 112, -94));
        const __m256i half = _mm256_set1_epi32(128);
        // The shift by 10 divides by 4 pixels and by the weight scale of 256 at once. Each weight
        // set sums to zero, so grey gives exactly 128. A pure blue block gives U = (112 x 1020 >>
        // 10) + 128 = 239 and V = (-18 x 1020 >> 10) + 128 = 110, as the shift rounds down.
        cu = _mm256_add_epi32(_mm256_srai_epi32(cu, 10), half);
        cv = _mm256_add_epi32(_mm256_srai_epi32(cv, 10), half);
        __m256i uv = _mm256_packs_epi32(cu, cv);
        // Brings the U bytes of blocks 0, 1, 4, 5 and 2, 3, 6, 7 into the low eight bytes and the
        // V bytes into the next eight; chromaOrder then swaps the middle pairs so the blocks run 0
        // to 7.
        uv = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv, uv), lumaOrder);
        __m128i ordered = _mm_shuffle_epi8(_mm256_castsi256_si128(uv), chromaOrder);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 8 * s), ordered);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + 8 * s), _mm_srli_si128(ordered, 8));
    }
    return steps * 16;
}

} // namespace

bool ProcessorHasAvx2()
{
    // The processor is asked once, on the first call, and the answer is kept; initialization of a
    // local static is thread-safe. __builtin_cpu_init comes first so that the query also works
    // from code running before main().
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// The exported functions carry the AVX2 target themselves, so the helpers above can be inlined
// into them; a caller built for the baseline could not take them in.
HW_AVX2 int Yuv420RowPairToBgr32Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u,
                                     const BYTE* v, int width)
{
    return Yuv420RowPairToBgr<4>(out0, out1, y0, y1, u, v, width);
}

HW_AVX2 int Yuv420RowPairToOpaqueBgr32Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u,
                                           const BYTE* v, int width)
{
    return Yuv420RowPairToBgr<4, true>(out0, out1, y0, y1, u, v, width);
}

HW_AVX2 int Yuv420RowPairToBgr24Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u,
                                     const BYTE* v, int width)
{
    return Yuv420RowPairToBgr<3>(out0, out1, y0, y1, u, v, width);
}

HW_AVX2 void ScaledRowToBgr32Avx2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                                  const RowGatherPlan& chroma, int count)
{
    ScaledRowToBgr<4>(out, y, u, v, luma, chroma, count);
}

HW_AVX2 void ScaledRowToBgr24Avx2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                                  const RowGatherPlan& chroma, int count)
{
    ScaledRowToBgr<3>(out, y, u, v, luma, chroma, count);
}

HW_AVX2 void ScaledRowToYuy2Avx2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, const RowGatherPlan& luma,
                                 const RowGatherPlan& chroma, int count)
{
    // YUY2 stores pixels in pairs, so an odd count is rounded up: count 5 writes 6 pixels, 12
    // bytes.
    const int pixels = (count + 1) / 2 * 2;
    const int steps = (pixels + 31) / 32;
    for (int s = 0; s < steps; ++s)
    {
        const __m128i cu = GatherBlock(u, chroma, s);
        const __m128i cv = GatherBlock(v, chroma, s);
        const __m128i y0 = GatherBlock(y, luma, 2 * s);
        // Both luma blocks are fetched even when the remaining pixels fit in the first, so the
        // luma plan must hold two blocks for every step: 40 pixels take 2 steps and read blocks 0
        // to 3.
        const __m128i y1 = GatherBlock(y, luma, 2 * s + 1);
        const __m128i uvLo = _mm_unpacklo_epi8(cu, cv); // pairs 0-7
        const __m128i uvHi = _mm_unpackhi_epi8(cu, cv); // 8-15
        // Interleaving luma with the U, V pairs gives Y0, U, Y1, V directly; sixteen luma bytes
        // use up eight chroma pairs.
        const __m256i low = _mm256_setr_m128i(_mm_unpacklo_epi8(y0, uvLo), _mm_unpackhi_epi8(y0, uvLo));
        const __m256i high = _mm256_setr_m128i(_mm_unpacklo_epi8(y1, uvHi), _mm_unpackhi_epi8(y1, uvHi));
        BYTE* o = out + ptrdiff_t(s) * 64;
        if (32 * (s + 1) <= pixels)
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), high);
        }
        else
            StoreWords(o, low, high, (pixels - 32 * s) / 2); // a word per pixel pair
    }
}

// Works in steps of 32 pixels, because 16 chroma bytes cover that many, and returns the pixels
// done: width 100 returns 96, and up to 31 columns can remain.
HW_AVX2 int Yuv420RowPairToYuy2Avx2(BYTE* out0, BYTE* out1, const BYTE* y0, const BYTE* y1, const BYTE* u,
                                    const BYTE* v, int width)
{
    const int steps = width / 32;
    for (int s = 0; s < steps; ++s)
    {
        __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * s));
        __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * s));
        // Lanes: chroma pairs 0-7 | 8-15, matching luma 0-15 | 16-31 after the in-lane unpacks.
        __m256i uv = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(cu, cv)), _mm_unpackhi_epi8(cu, cv), 1);
        for (int row = 0; row < 2; ++row)
        {
            __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((row == 0 ? y0 : y1) + 32 * s));
            __m256i lo = _mm256_unpacklo_epi8(luma, uv); // pixels 0-7 | 16-23
            __m256i hi = _mm256_unpackhi_epi8(luma, uv); // 8-15 | 24-31
            BYTE* out = (row == 0 ? out0 : out1) + 64 * s;
            // The in-lane unpacks leave pixels 0-7 beside 16-23, so the lanes are regrouped into
            // 0-15 and 16-31 before storing.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    return steps * 32;
}

HW_AVX2 int Bgr24RowPairToYuv420Avx2(const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* u, BYTE* v,
                                     int width)
{
    return BgrRowPairToYuv420<3>(row0, row1, y0, y1, u, v, width);
}

HW_AVX2 int Bgr32RowPairToYuv420Avx2(const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* u, BYTE* v,
                                     int width)
{
    return BgrRowPairToYuv420<4>(row0, row1, y0, y1, u, v, width);
}

#endif // HW_COLOR_CONVERT_AVX2
