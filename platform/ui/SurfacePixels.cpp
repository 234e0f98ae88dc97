/*
 * Holds the pixel work behind the emulated surfaces: laying out and locking buffers, scaling them,
 * converting them to RGB and mixing them by colour key. A CScaledRows maps destination pixels to
 * the nearest source pixels and hands out one row at a time, either in the source's own layout or
 * from YUY2 to RGB through the installed converter. ExpandToRgb32 widens RGB or palette rows to
 * opaque 32-bit pixels, and KeyedCompose lays 32-bit pixels over others where the test made by
 * ScreenKeyTest matches. The converter and the version counter are shared by all threads and are
 * atomic.
 */
#include "platform/ui/SurfacePixels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Says only that the AVX2 code can be compiled; whether it runs is decided on the running
// processor by ProcessorHasAvx2.
#define HW_KEYED_AVX2 1
#endif

namespace {

std::atomic<DirectDrawColorConverter> g_converter{nullptr};
// One counter for all buffers, so a version tells apart both two buffers and two states of the
// same one. The first number handed out is 1.
std::atomic<uint64_t> g_versions{0};

// Rounds up to 64 bytes and then adds 64 more, so at least 64 spare bytes follow the pixels even
// when the row was already a multiple: 100 bytes and 128 bytes both give 192. The result is even,
// which the halved chroma pitch of YV12 relies on.
int PaddedPitch(int rowBytes)
{
    return (rowBytes + 63) / 64 * 64 + 64;
}

size_t BufferBytes(EPixelLayout layout, int pitch, int height)
{
    const size_t luma = static_cast<size_t>(pitch) * static_cast<size_t>(height);
    if (layout != EPixelLayout::Yv12)
        return luma;
    // Two chroma planes of half the pitch follow the luma, their row count rounded up so that an
    // odd last luma row has chroma too. With a pitch of 192 and a height of 5 that is 960 + 2 * 96
    // * 3 = 1536 bytes.
    return luma + 2 * static_cast<size_t>(pitch / 2) * static_cast<size_t>((height + 1) / 2);
}

// The top bits are repeated at the bottom so that the full range is reached: 31 becomes 255 and 16
// becomes 132, where a plain shift would stop at 248.
BYTE Expand5(unsigned v) { return static_cast<BYTE>((v << 3) | (v >> 2)); }
BYTE Expand6(unsigned v) { return static_cast<BYTE>((v << 2) | (v >> 4)); }

} // namespace

void SetDirectDrawColorConverter(DirectDrawColorConverter converter)
{
    g_converter.store(converter);
}

DirectDrawColorConverter GetDirectDrawColorConverter()
{
    return g_converter.load();
}

// For YV12 this is the size of a luma sample only; BufferBytes adds the chroma planes.
int BytesPerPixel(EPixelLayout layout)
{
    switch (layout) {
    case EPixelLayout::Pal8:
    case EPixelLayout::Yv12:
        return 1;
    case EPixelLayout::Rgb24:
        return 3;
    case EPixelLayout::Rgb32:
        return 4;
    default:
        return 2;
    }
}

EPixelLayout ScreenLayout(int depth, DWORD redMask)
{
    switch (depth) {
    case 8:
        return EPixelLayout::Pal8;
    case 16:
        // Any red mask other than 0xF800 is taken as 5-5-5. A depth without a case of its own ends
        // up as 32-bit.
        return redMask == 0xF800 ? EPixelLayout::Rgb565 : EPixelLayout::Rgb555;
    case 24:
        return EPixelLayout::Rgb24;
    default:
        return EPixelLayout::Rgb32;
    }
}

void DescribeLayout(EPixelLayout layout, DDPIXELFORMAT& f)
{
    // Cleared first, so the FOURCC layouts leave with zero colour masks and no field keeps what
    // the caller had in it.
    f = DDPIXELFORMAT{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    switch (layout) {
    case EPixelLayout::Yuy2:
        f.dwFlags = DDPF_FOURCC;
        f.dwFourCC = FOURCC_YUY2;
        f.dwRGBBitCount = 16;
        return;
    case EPixelLayout::Yv12:
        f.dwFlags = DDPF_FOURCC;
        f.dwFourCC = FOURCC_YV12;
        f.dwRGBBitCount = 12;
        return;
    case EPixelLayout::Pal8:
        f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
        f.dwRGBBitCount = 8;
        return;
    case EPixelLayout::Rgb555:
        f.dwFlags = DDPF_RGB;
        f.dwRGBBitCount = 16;
        f.dwRBitMask = 0x7C00;
        f.dwGBitMask = 0x03E0;
        f.dwBBitMask = 0x001F;
        return;
    case EPixelLayout::Rgb565:
        f.dwFlags = DDPF_RGB;
        f.dwRGBBitCount = 16;
        f.dwRBitMask = 0xF800;
        f.dwGBitMask = 0x07E0;
        f.dwBBitMask = 0x001F;
        return;
    case EPixelLayout::Rgb24:
    case EPixelLayout::Rgb32:
        f.dwFlags = DDPF_RGB;
        f.dwRGBBitCount = layout == EPixelLayout::Rgb24 ? 24 : 32;
        f.dwRBitMask = 0xFF0000;
        f.dwGBitMask = 0x00FF00;
        f.dwBBitMask = 0x0000FF;
        return;
    }
}

// The byte count is computed from the pitch member, so pitch has to be declared before bytes in
// the class: members are initialized in declaration order, not in the order written here.
CPixelBuffer::CPixelBuffer(EPixelLayout layout, int width, int height)
    : layout(layout), width(width), height(height), pitch(PaddedPitch(width * BytesPerPixel(layout))),
      bytes(BufferBytes(layout, pitch, height), kPitchPadding), m_version(++g_versions)
{
    FillUndefined();
}

void CPixelBuffer::Touch()
{
    m_version = ++g_versions;
}

// Writes only the pixels of each row and leaves the padding behind them as it is, in the luma or
// packed rows and in the YV12 chroma rows alike.
void CPixelBuffer::FillUndefined()
{
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel(layout));
    for (int y = 0; y < height; ++y)
        std::memset(bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch), kUndefinedPixels, rowBytes);
    if (layout != EPixelLayout::Yv12)
        return;
    const TYv12Planes planes = Yv12Planes(*this);
    for (const BYTE* plane : {planes.v, planes.u})
        for (int y = 0; y < (height + 1) / 2; ++y)
            std::memset(const_cast<BYTE*>(plane) + static_cast<size_t>(y) * static_cast<size_t>(planes.uvPitch),
                        kUndefinedPixels, static_cast<size_t>((width + 1) / 2));
}

// V lies before U, as YV12 orders them. With a pitch of 192 and a height of 5, V starts at byte
// 960 and U at 960 + 96 * 3 = 1248. The layout is not checked, and the pointers lead into the
// buffer's own bytes, so they hold only while those stay allocated.
TYv12Planes Yv12Planes(const CPixelBuffer& buffer)
{
    const BYTE* y = buffer.bytes.data();
    const int uvPitch = buffer.pitch / 2;
    const BYTE* v = y + static_cast<size_t>(buffer.pitch) * static_cast<size_t>(buffer.height);
    const BYTE* u = v + static_cast<size_t>(uvPitch) * static_cast<size_t>((buffer.height + 1) / 2);
    return TYv12Planes{y, u, v, buffer.pitch, uvPitch};
}

// The buffer is held through a flag and an owner, not by keeping the mutex locked, so m_mutex is
// taken only briefly. A negative timeout waits without limit, zero only tries, and false means the
// buffer was not obtained and must not be released.
bool CPixelBuffer::Acquire(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A thread that already holds the buffer would wait here for itself, so it is refused at once,
    // even with an unlimited timeout.
    if (m_busy && m_owner == std::this_thread::get_id())
        return false;
    auto free = [this] { return !m_busy; };
    if (timeoutMs < 0)
        m_freed.wait(lock, free);
    else if (!m_freed.wait_for(lock, std::chrono::milliseconds(timeoutMs), free))
        return false;
    m_busy = true;
    m_owner = std::this_thread::get_id();
    return true;
}

void CPixelBuffer::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
        m_owner = std::thread::id();
    }
    // Notified after the mutex is let go, so the woken thread does not run straight into it. One
    // is enough, since only one waiter can take the buffer.
    m_freed.notify_one();
}

bool CPixelBuffer::HeldByCaller()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy && m_owner == std::this_thread::get_id();
}

CScaledRows::CScaledRows(const CPixelBuffer& src, const RECT& srcRect, const RECT& dstRect)
    : m_src(src), m_srcRect(srcRect), m_dstRect(dstRect)
{
    MapColumns();
}

void CScaledRows::MapColumns()
{
    // An empty rectangle leaves the table empty; going on would divide by a zero width in
    // NearestSource.
    if (m_dstRect.right <= m_dstRect.left || m_srcRect.right <= m_srcRect.left)
        return;
    // One extra column on each side, because Produce widens its range to whole pairs and
    // ProduceYuy2 looks up x + 1 even past the end. A destination from 10 to 20 gets 12 entries,
    // for columns 9 to 20; the outer ones are clamped into the source.
    m_columns.resize(static_cast<size_t>(m_dstRect.right - m_dstRect.left) + 2);
    for (int x = m_dstRect.left - 1; x <= m_dstRect.right; ++x)
        m_columns[static_cast<size_t>(x - m_dstRect.left + 1)] = SourceColumn(x);
}

bool CScaledRows::CanProduce(EPixelLayout out) const
{
    if (m_src.layout == EPixelLayout::Yv12)
        return false; // an overlay buffer or a window takes it whole (COverlayPicture, the planar Blt)
    if (out == m_src.layout)
        return true;
    // The answer holds only while the converter stays installed, since ConvertPlanes fetches it
    // again.
    if (m_src.layout == EPixelLayout::Yuy2)
        return out != EPixelLayout::Pal8 && GetDirectDrawColorConverter() != nullptr;
    return false;
}

// Both ranges must be non-empty. The product is formed in 64 bits so that large coordinates do not
// overflow. Showing source 0 to 4 on destination 0 to 10, column 7 takes 7 * 4 / 10 = 2, and
// column 10, just outside, gives 4 and is clamped to 3.
int NearestSource(int at, LONG dstFrom, LONG dstTo, LONG srcFrom, LONG srcTo)
{
    const int64_t d = dstTo - dstFrom;
    const int64_t s = srcTo - srcFrom;
    const int64_t from = srcFrom + (static_cast<int64_t>(at) - dstFrom) * s / d;
    return static_cast<int>(std::clamp<int64_t>(from, srcFrom, srcTo - 1));
}

int CScaledRows::SourceColumn(int x) const
{
    return NearestSource(x, m_dstRect.left, m_dstRect.right, m_srcRect.left, m_srcRect.right);
}

int CScaledRows::SourceRow(int y) const
{
    return NearestSource(y, m_dstRect.top, m_dstRect.bottom, m_srcRect.top, m_srcRect.bottom);
}

// Each destination pair takes its two lumas from the mapped source pixels and its chroma from the
// source pair of the first.
void CScaledRows::ProduceYuy2(int sy, int x0, int x1, BYTE* row) const
{
    const BYTE* s = m_src.bytes.data() + static_cast<size_t>(sy) * static_cast<size_t>(m_src.pitch);
    for (int x = x0; x < x1; x += 2) {
        const int a = MappedColumn(x);
        const int b = MappedColumn(x + 1);
        // A YUY2 pair is four bytes: luma, U, luma, V. Source pixel 5 has its luma at byte 10,
        // while its pair starts at byte 8, with U at 9 and V at 11.
        const BYTE* pair = s + (a & ~1) * 2;
        BYTE* d = row + (x - x0) * 2;
        d[0] = s[a * 2];
        d[1] = pair[1];
        // With an odd count the last pixel gets only its luma and U, so nothing is written beyond
        // x1.
        if (x + 1 < x1) {
            d[2] = s[b * 2];
            d[3] = pair[3];
        }
    }
}

void CScaledRows::ProduceSame(int sy, int x0, int x1, BYTE* row) const
{
    const int bpp = BytesPerPixel(m_src.layout);
    const BYTE* s = m_src.bytes.data() + static_cast<size_t>(sy) * static_cast<size_t>(m_src.pitch);
    for (int x = x0; x < x1; ++x)
        std::memcpy(row + (x - x0) * bpp, s + MappedColumn(x) * bpp, static_cast<size_t>(bpp));
}

// The converters take 4:2:0 row pairs and whole steps of 8 pixels: one row is converted as a pair
// of itself, over a width rounded up with the last pixel (and its pair's chroma) repeated.
void CScaledRows::GatherPlanes(int sy, int start, int end)
{
    const int count = end - start;
    const int width = (count + 7) / 8 * 8;
    // The source columns are the same for every row of a given range, so the index tables are
    // planned again only when the range changes; otherwise only the gathering below is done.
    if (m_gathers.start != start || m_gathers.end != end) {
        // Destination pixel start + i shows the luma of source pixel MappedColumn(start + i); each
        // pair takes the chroma of its first pixel's source pair (count is even: pairs are whole).
        std::vector<int> luma(static_cast<size_t>(width));
        std::vector<int> u(static_cast<size_t>(width / 2));
        std::vector<int> v(u.size());
        for (int i = 0; i < width; ++i) {
            // With a count of 10 the width is 16: entries 10 to 15 repeat the luma of pixel 9, and
            // their chroma comes from pixel 8, the first of its pair.
            const int from = std::min(i, count - 1);
            luma[static_cast<size_t>(i)] = MappedColumn(start + from) * 2;
            if ((i & 1) == 0) {
                const int pair = (MappedColumn(start + (from & ~1)) & ~1) * 2;
                u[static_cast<size_t>(i / 2)] = pair + 1;
                v[static_cast<size_t>(i / 2)] = pair + 3;
            }
        }
        m_gathers.y.Plan(luma.data(), width);
        m_gathers.u.Plan(u.data(), width / 2);
        m_gathers.v.Plan(v.data(), width / 2);
        m_gathers.start = start;
        m_gathers.end = end;
        // Sized by what the plans report, so this has to follow the Plan calls.
        m_y.resize(static_cast<size_t>(m_gathers.y.Written()));
        m_u.resize(static_cast<size_t>(m_gathers.u.Written()));
        m_v.resize(static_cast<size_t>(m_gathers.v.Written()));
    }
    const BYTE* s = m_src.bytes.data() + static_cast<size_t>(sy) * static_cast<size_t>(m_src.pitch);
    m_gathers.y.Gather(s, m_y.data());
    m_gathers.u.Gather(s, m_u.data());
    m_gathers.v.Gather(s, m_v.data());
}

// Each call starts the row's error carry afresh, as a row of the picture does.
void CScaledRows::ConvertPlanes(int count, EPixelLayout out, BYTE* row)
{
    const int width = (count + 7) / 8 * 8;
    const int bpp = BytesPerPixel(out);
    const int rowBytes = width * bpp;
    m_converted.resize(static_cast<size_t>(rowBytes) * 2); // the converter writes both rows whole
    const DWORD redMask = out == EPixelLayout::Rgb565 ? 0xF800 : out == EPixelLayout::Rgb555 ? 0x7C00 : 0xFF0000;
    // Two rows are requested and only the first is copied out, cut back to count pixels. For 10
    // pixels of RGB565 the converter fills two rows of 32 bytes, of which 20 bytes are used.
    GetDirectDrawColorConverter()(bpp * 8, redMask, 0, m_converted.data(), rowBytes, m_y.data(), m_u.data(),
                                  m_v.data(), 0, 0, width, 2);
    std::memcpy(row, m_converted.data(), static_cast<size_t>(count) * static_cast<size_t>(bpp));
}

// CanProduce must have accepted `out` beforehand. The row receives x1 - x0 pixels, starting with
// x0 at its first byte.
void CScaledRows::Produce(int y, int x0, int x1, EPixelLayout out, BYTE* row)
{
    const int sy = SourceRow(y);
    if (out == m_src.layout) {
        if (out == EPixelLayout::Yuy2)
            ProduceYuy2(sy, x0, x1, row);
        else
            ProduceSame(sy, x0, x1, row);
        return;
    }
    // YUY2 into RGB: the scaled YUY2 row over whole pairs, then converted.
    const int start = x0 & ~1;
    // Widened to even bounds, also for negative columns: 3 to 7 is converted as 2 to 8, and the
    // copy at the end skips the one extra pixel in front.
    const int end = x1 + (x1 & 1);
    const int bpp = BytesPerPixel(out);
    const TRowKey key{sy, start, end, out};
    // Stretched upwards, neighbouring destination rows show the same source row: at double height
    // rows 0 and 1 both map to source row 0, and the second is only copied. The key does not cover
    // the source's contents, so they must not change between the calls on one object.
    if (!(key == m_lastRow)) {
        GatherPlanes(sy, start, end);
        m_lastConverted.resize(static_cast<size_t>(end - start) * static_cast<size_t>(bpp));
        ConvertPlanes(end - start, out, m_lastConverted.data());
        m_lastRow = key;
    }
    std::memcpy(row, m_lastConverted.data() + (x0 - start) * bpp, static_cast<size_t>(x1 - x0) * static_cast<size_t>(bpp));
}

// Neither pointer needs alignment, and `in` may equal `out`, as each step loads before it stores.
void OrPixels(const uint32_t* in, uint32_t* out, int count, uint32_t bits)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i ored = _mm_set1_epi32(static_cast<int>(bits));
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), ored));
#endif
    for (; i < count; ++i)
        out[i] = in[i] | bits;
}

void ExpandToRgb32(EPixelLayout layout, const BYTE* row, int count, BYTE* out)
{
    // B, G, R kept, the fourth byte made opaque.
    if (layout == EPixelLayout::Rgb32) {
        OrPixels(reinterpret_cast<const uint32_t*>(row), reinterpret_cast<uint32_t*>(out), count, 0xFF000000u);
        return;
    }
    for (int i = 0; i < count; ++i) {
        BYTE r = 0, g = 0, b = 0;
        switch (layout) {
        case EPixelLayout::Rgb32:
        case EPixelLayout::Rgb24: {
            const BYTE* p = row + i * (layout == EPixelLayout::Rgb32 ? 4 : 3);
            b = p[0];
            g = p[1];
            r = p[2];
            break;
        }
        case EPixelLayout::Rgb565: {
            // Put together from single bytes, so the row may start at any address. The value
            // 0x8410 has the fields 16, 32 and 16 and becomes red 132, green 130, blue 132.
            const unsigned v = row[i * 2] | (row[i * 2 + 1] << 8);
            r = Expand5(v >> 11);
            g = Expand6((v >> 5) & 0x3F);
            b = Expand5(v & 0x1F);
            break;
        }
        case EPixelLayout::Rgb555: {
            const unsigned v = row[i * 2] | (row[i * 2 + 1] << 8);
            // The top bit belongs to no channel here and is masked away.
            r = Expand5((v >> 10) & 0x1F);
            g = Expand5((v >> 5) & 0x1F);
            b = Expand5(v & 0x1F);
            break;
        }
        default: // no palette: the index as a grey level
            r = g = b = row[i];
            break;
        }
        out[i * 4] = b;
        out[i * 4 + 1] = g;
        out[i * 4 + 2] = r;
        out[i * 4 + 3] = 0xFF;
    }
}

#if defined(HW_KEYED_AVX2)
namespace {

bool ProcessorHasAvx2()
{
    // Determined on the first call and kept; a function-local static is initialized once even if
    // several threads arrive together.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Eight pixels a step; the pixels it leaves (fewer than eight) are for the caller. Returns how many
// it wrote.
__attribute__((target("avx2"))) int KeyedComposeAvx2(uint32_t* out, const uint32_t* under, const uint32_t* in,
                                                     int count, uint32_t key, uint32_t mask)
{
    // Only this function is compiled for AVX2, so it may be called only after ProcessorHasAvx2
    // said yes; elsewhere its instructions would fault.
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
    const __m256i masks = _mm256_set1_epi32(static_cast<int>(mask));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i was = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + x));
        const __m256i shown = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)), alpha);
        const __m256i keyed = _mm256_cmpeq_epi32(_mm256_and_si256(was, masks), keys);
        // The comparison sets all bytes of a matching pixel, so the bytewise blend takes pixels
        // whole.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(was, shown, keyed));
    }
    return x;
}

} // namespace
#endif

// Four pixels a step where the processor has SSE2 (the compiler does not make vectors of it),
// eight where it has AVX2: a paint of a large overlay spends its time here.
void KeyedCompose(uint32_t* out, const uint32_t* under, const uint32_t* in, int count, uint32_t key, uint32_t mask)
{
    // The loops share x, each going on where the last one stopped: 15 pixels can go as 8, 4 and 3.
    // All three must apply the same rule, or the picture would depend on the processor and on the
    // width.
    int x = 0;
#if defined(HW_KEYED_AVX2)
    if (ProcessorHasAvx2())
        x = KeyedComposeAvx2(out, under, in, count, key, mask);
#endif
#if defined(__SSE2__)
    const __m128i keys = _mm_set1_epi32(static_cast<int>(key));
    const __m128i masks = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= count; x += 4) {
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + x));
        const __m128i shown = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), alpha);
        const __m128i keyed = _mm_cmpeq_epi32(_mm_and_si128(was, masks), keys);
        // Without a blend instruction in SSE2, the two halves are masked and joined. Unmatched
        // pixels keep their fourth byte as it was; shown ones are made opaque.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_and_si128(keyed, shown), _mm_andnot_si128(keyed, was)));
    }
#endif
    for (; x < count; ++x)
        out[x] = (under[x] & mask) == key ? (in[x] | 0xFF000000u) : under[x];
}

// A 16-bit screen keeps the top bits of each channel: the key's fields moved up to them, compared
// under a mask of those bits. A bit outside the mask makes a key that nothing matches.
TKeyTest ScreenKeyTest(EPixelLayout screen, DWORD key)
{
    // Bit 24 lies outside all the masks below, so a masked pixel cannot have it set. It is used
    // for keys too large for the screen's layout.
    constexpr uint32_t kNever = 0x01000000u;
    switch (screen) {
    case EPixelLayout::Rgb565:
        if (key > 0xFFFF)
            return TKeyTest{kNever, 0xF8FCF8u};
        // Key 0xF81F becomes 0xF800F8. A stored 0xFF00FF masked with 0xF8FCF8 gives the same and
        // matches, and so does 0xFB03FA, which differs only in bits a 16-bit screen would drop.
        return TKeyTest{((key >> 11) & 0x1F) << 19 | ((key >> 5) & 0x3F) << 10 | (key & 0x1F) << 3, 0xF8FCF8u};
    case EPixelLayout::Rgb555:
        if (key > 0x7FFF)
            return TKeyTest{kNever, 0xF8F8F8u};
        return TKeyTest{((key >> 10) & 0x1F) << 19 | ((key >> 5) & 0x1F) << 11 | (key & 0x1F) << 3, 0xF8F8F8u};
    default:
        return TKeyTest{key > 0xFFFFFF ? kNever : static_cast<uint32_t>(key), 0xFFFFFFu};
    }
}
