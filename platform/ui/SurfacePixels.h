// The memory behind the DirectDraw stand-in: pixel buffers with a padded pitch, the lock that
// hands a buffer to one user at a time, and the scaled row producer the Blts and the overlay
// composite share.
#pragma once

#include "platform/ui/DirectDraw.h"
#include "platform/ui/RowGather.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

enum class EPixelLayout : BYTE
{
    Pal8,
    Rgb555,
    Rgb565,
    Rgb24,
    Rgb32, // bytes B, G, R, 0
    Yuy2, // bytes Y0, U, Y1, V per pixel pair
    Yv12, // planar 4:2:0: the Y rows, then the V and the U rows at half the pitch (YV12Planes)
};

// Of the Y plane for YV12.
int BytesPerPixel(EPixelLayout layout);
// The screen layout of a bit count and red mask; 16 bits with a red mask other than 0xF800 are 5-5-5.
EPixelLayout ScreenLayout(int depth, DWORD redMask);
void DescribeLayout(EPixelLayout layout, DDPIXELFORMAT& format);

// Bytes of row padding are filled with this value when a buffer is made; nothing writes them.
constexpr BYTE kPitchPadding = 0xA5;
// A buffer's pixels when made or restored: neither black nor the colour key.
constexpr BYTE kUndefinedPixels = 0xCD;

class COverlayPicture;

class CPixelBuffer
{
public:
    CPixelBuffer(EPixelLayout layout, int width, int height);

    const EPixelLayout layout;
    const int width;
    const int height;
    const int pitch; // row bytes rounded up to 64, plus 64
    std::vector<BYTE> bytes; // pitch x height (YV12: and its chroma planes), nothing after
    // An overlay buffer's picture as the screen shows it; null for other buffers.
    std::shared_ptr<COverlayPicture> shown;
    // The other buffer of an overlay's flip pair, set when the pair is made.
    std::weak_ptr<CPixelBuffer> flipPartner;
    // Changes whenever the pixels may have (a lock, a Blt into it, a restore), unique among all
    // buffers: what was drawn from a buffer is known again by it.
    uint64_t Version() const { return m_version.load(); }
    void Touch();

    // Fills the pixels (not the padding) with kUndefinedPixels.
    void FillUndefined();

    // One user at a time: a lock, a Blt, the overlay composite. FALSE when the calling thread
    // already holds it or the wait ran out (timeoutMs < 0 waits for good).
    bool Acquire(int timeoutMs = -1);
    void Release();
    bool HeldByCaller();

private:
    std::atomic<uint64_t> m_version;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    bool m_busy = false;
    std::thread::id m_owner;
};

// Where a YV12 buffer's planes lie in its bytes.
struct TYv12Planes
{
    const BYTE* y;
    const BYTE* u;
    const BYTE* v;
    int yPitch;
    int uvPitch;
};
TYv12Planes Yv12Planes(const CPixelBuffer& buffer);

// The nearest-neighbour source of destination index `at` of [dstFrom, dstTo), as every Blt takes it.
int NearestSource(int at, LONG dstFrom, LONG dstTo, LONG srcFrom, LONG srcTo);

// The picture of srcRect scaled onto dstRect, produced row by row in a chosen layout: the source
// layout itself, or an RGB layout from a YUY2 source (through the installed converter), or RGB32
// from any RGB layout.
class CScaledRows
{
public:
    CScaledRows(const CPixelBuffer& src, const RECT& srcRect, const RECT& dstRect);

    // Whether rows in `out` can be produced (YUY2 to RGB needs the converter).
    bool CanProduce(EPixelLayout out) const;
    // Writes the destination pixels [x0, x1) of destination row y (all inside dstRect) into row,
    // first pixel at row[0]. For YUY2 x0 must be even.
    void Produce(int y, int x0, int x1, EPixelLayout out, BYTE* row);

private:
    int SourceColumn(int x) const;
    int SourceRow(int y) const;
    // The source column of every destination column (one on either side of dstRect for whole YUY2
    // pairs), worked out once: a division per pixel costs more than the copy.
    void MapColumns();
    int MappedColumn(int x) const { return m_columns[static_cast<size_t>(x - m_dstRect.left + 1)]; }
    void ProduceYuy2(int sy, int x0, int x1, BYTE* row) const;
    void ProduceSame(int sy, int x0, int x1, BYTE* row) const;
    // The planes the converter takes for destination pixels [start, end) of source row sy, each
    // sample where the scaled YUY2 row would hold it: the row is never put together.
    void GatherPlanes(int sy, int start, int end);
    void ConvertPlanes(int count, EPixelLayout out, BYTE* row);

    const CPixelBuffer& m_src;
    RECT m_srcRect;
    RECT m_dstRect;
    // The source bytes of each gathered luma and chroma sample, planned for one span of pixels.
    struct TPlaneGathers
    {
        int start = 0, end = -1;
        CRowGather y, u, v;
    } m_gathers;
    std::vector<BYTE> m_y, m_u, m_v;
    std::vector<BYTE> m_converted;
    std::vector<int> m_columns;
    // The last row converted to RGB: enlarged pictures repeat source rows.
    struct TRowKey
    {
        int sy = -1, start = 0, end = 0;
        EPixelLayout out = EPixelLayout::Pal8;
        bool operator==(const TRowKey&) const = default;
    } m_lastRow;
    std::vector<BYTE> m_lastConverted;
};

// out[i] = in[i] | bits for `count` 32-bit pixels, four a step where the processor has SSE2;
// `in` may be `out`.
void OrPixels(const uint32_t* in, uint32_t* out, int count, uint32_t bits);
// RGB32 pixels (B, G, R, 255 as QImage keeps them) from a row of an RGB layout.
void ExpandToRgb32(EPixelLayout layout, const BYTE* row, int count, BYTE* out);
// The colour key as a test on RGB32 pixels (0xAARRGGBB): a pixel holds the key when (pixel & mask)
// == key, which is when the screen layout would hold it as the key. A key the layout cannot hold
// matches nothing.
struct TKeyTest
{
    uint32_t key;
    uint32_t mask;
};
TKeyTest ScreenKeyTest(EPixelLayout screen, DWORD key);
// out[x] becomes in[x] with an opaque alpha wherever (under[x] & mask) == key (mask 0: everywhere),
// else under[x]; out may be under.
void KeyedCompose(uint32_t* out, const uint32_t* under, const uint32_t* in, int count, uint32_t key, uint32_t mask);
// The installed YUV converter, or null.
DirectDrawColorConverter GetDirectDrawColorConverter();
