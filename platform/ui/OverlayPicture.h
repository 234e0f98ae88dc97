// What one buffer of the emulated overlay shows on the screen: its pixels scaled onto the
// overlay's destination and converted to RGB32, kept so that a paint only copies them where the
// window holds the colour key.
//
// The picture follows the buffer's YUY2 pixels: areas written in YUY2 are marked and converted
// again before the picture is read. A YV12 picture is drawn into it directly, converted and scaled
// in one step, sampling each destination pixel where the YUY2 route (the picture converted at its
// size, blitted into the buffer, scaled onto the screen) would have taken it from. An enlarging
// YV12 draw is held as a copy of the decoded picture until its pixels are read: a paint converts
// it straight into what the window shows, and the flip partner's draw of the same picture shares
// it, so a new picture is converted once, where it shows.
//
// Coordinates: the buffer's own, the screen's (the overlay's destination), and the window's client
// area as it lay when the overlay was placed, whose even columns start the YUY2 pixel pairs. Used
// under the buffer's lock.
#pragma once

#include "platform/ui/KeyMask.h"
#include "platform/ui/PlanarRows.h"
#include "platform/ui/SurfacePixels.h"

#include <cstdint>
#include <memory>
#include <vector>

class COverlayPicture
{
public:
    // The buffer area `src` shown at `dst` (screen coordinates) in a window whose client area
    // starts at `clientOrigin`. Anything new makes the whole picture stale; false when nothing changed.
    bool Place(const RECT& src, const RECT& dst, POINT clientOrigin);
    bool IsPlaced() const { return m_width > 0 && m_height > 0; }
    RECT Source() const { return m_src; }
    RECT Destination() const { return m_dst; }

    // The buffer's YUY2 pixels in `area` changed.
    void MarkStale(const RECT& area);
    // Converts the stale areas from the buffer's YUY2 pixels; false without a converter.
    bool Refresh(const CPixelBuffer& yuy2);
    // The YV12 picture's srcRect scaled onto dstRect of the buffer (the areas a Blt takes), in
    // the picture's screen pixels; false without a converter. Where the flip partner's picture,
    // placed alike, holds the same draw of the same pixels, they are copied from it.
    bool DrawYv12(const CPixelBuffer& yuy2, const CPixelBuffer& yv12, const RECT& srcRect, const RECT& dstRect,
                  const COverlayPicture* partner);

    // Pixel (x, y) of the screen (B, G, R, 0); inside the destination. Held draws are converted
    // into the picture first.
    const uint32_t* ScreenRow(int y)
    {
        Settle();
        return m_pixels.data() + static_cast<size_t>(y - m_dst.top) * static_cast<size_t>(m_width);
    }
    int ScreenColumn(int x) const { return x - m_dst.left; }

    // Client area `part` (inside the destination) of a window whose client area starts at screen
    // point `origin`: the pixels of `under` with the picture over them where they hold the key
    // (the bits of `keyed`, up to date), written into `out`. `under` and `out` point at client
    // pixel (0, 0) of rows `underPitch` and `outPitch` pixels apart, and do not overlap. Held draws
    // are converted straight into `out` and stay held.
    void ComposeInto(const RECT& part, POINT origin, const uint32_t* under, size_t underPitch, uint32_t* out,
                     size_t outPitch, const CKeyMask& keyed);

    // Whether two placed pictures alike show the same pixels for the buffer area; false may be
    // said of the same pixels drawn from two versions of a source.
    bool SameAs(COverlayPicture& other, const RECT& area);
    // The parts of the buffer area where the two may show different pixels (as SameAs tells),
    // added to `differing`.
    void AddDiffering(COverlayPicture& other, const RECT& area, std::vector<RECT>& differing);

private:
    // A YV12 draw the picture still holds whole.
    struct TDrawn
    {
        const CPixelBuffer* source;
        uint64_t version;
        RECT src;
        RECT dst;
    };
    // The columns of a YV12 draw.
    struct TColumns
    {
        RECT s, d, area;
        int from;
        TPlanarColumns columns;
    };
    // A YV12 draw of destination pixels [x0, x1) x [y0, y1) not yet converted into the pixels.
    struct THeld
    {
        DirectDrawColorConverter convert;
        std::shared_ptr<const CPlanarCopy> picture;
        TDrawn drawn;
        RECT area; // of the buffer
        int x0, y0, x1, y1;
        std::vector<int> sourceRows; // the picture row of destination rows y0..y1
        RECT Pixels() const { return RECT{x0, y0, x1, y1}; }
    };
    static bool SameDraw(const TDrawn& a, const TDrawn& b);
    bool PlacedAlike(const COverlayPicture& other) const;
    bool Holds(const TDrawn& draw) const;
    void Forget(const RECT& area);
    // The destination pixels [first, last) whose buffer column / row lies in [from, to).
    static void Span(const std::vector<int>& map, int from, int to, int* first, int* last);
    // The columns of a draw of `area` (buffer) from s to d for destination pixels [x0, x1), where
    // pixel pairs take their chroma from columns `from` on (the first column of the whole draw).
    const TColumns& ColumnsOf(const RECT& s, const RECT& d, const RECT& area, int start, int x0, int x1, int from);
    // Destination pixels `part` of a YV12 draw into rows whose pixel (0, 0) is at `origin`.
    void Convert(DirectDrawColorConverter convert, const TYv12Planes& planes, const TDrawn& drawn, const RECT& area,
                 int from, const int* sourceRows, const RECT& part, uint32_t* origin, size_t pitch, uint32_t alpha);
    void ConvertHeld(const THeld& held, const RECT& part, uint32_t* origin, size_t pitch, uint32_t alpha);
    // The held draws converted into the pixels, all of them or those meeting `pixels`.
    void Settle();
    void Settle(const RECT& pixels);
    // The buffer area and the columns whose pixels share chroma with it.
    RECT PairedColumns(const RECT& area) const;
    // Whether the buffer area shows the same pixels in both, compared one by one.
    bool SamePixels(COverlayPicture& other, const RECT& area);

    RECT m_src{};
    RECT m_dst{};
    POINT m_origin{};
    int m_width = 0;
    int m_height = 0;
    std::vector<int> m_columns; // buffer column of every destination column
    std::vector<int> m_rows;    // buffer row of every destination row
    std::vector<uint32_t> m_pixels; // 0x00RRGGBB, m_width x m_height
    std::vector<RECT> m_stale;  // buffer areas
    std::vector<TDrawn> m_drawn;
    std::vector<std::shared_ptr<const THeld>> m_held; // apart from each other; newer than the pixels
    // The columns of the latest draws (a pane each), for as long as the placement holds.
    std::vector<TColumns> m_drawColumns;
    CPlanarRows m_planarRows;
};
