#include "platform/ui/OverlayPicture.h"

#include "platform/ui/RectMath.h"

#include <algorithm>
#include <cstring>

namespace {

using rect_math::Intersect;
using rect_math::IsEmpty;
using rect_math::SameRect;

bool Contains(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::vector<int> SampleAll(LONG dstFrom, LONG dstTo, LONG srcFrom, LONG srcTo)
{
    std::vector<int> map(static_cast<size_t>(dstTo - dstFrom));
    for (LONG i = dstFrom; i < dstTo; ++i)
        map[static_cast<size_t>(i - dstFrom)] = NearestSource(i, dstFrom, dstTo, srcFrom, srcTo);
    return map;
}

} // namespace

bool COverlayPicture::Place(const RECT& src, const RECT& dst, POINT clientOrigin)
{
    if (IsPlaced() && SameRect(src, m_src) && SameRect(dst, m_dst) && ((clientOrigin.x ^ m_origin.x) & 1) == 0)
        return false;
    m_src = src;
    m_dst = dst;
    m_origin = clientOrigin;
    m_stale.clear();
    m_drawn.clear();
    m_held.clear();
    m_drawColumns.clear();
    if (IsEmpty(src) || IsEmpty(dst)) {
        m_width = m_height = 0;
        m_pixels.clear();
        return true;
    }
    m_width = dst.right - dst.left;
    m_height = dst.bottom - dst.top;
    m_columns = SampleAll(0, m_width, src.left, src.right);
    m_rows = SampleAll(0, m_height, src.top, src.bottom);
    m_pixels.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0u);
    m_stale.push_back(src);
    return true;
}

bool COverlayPicture::PlacedAlike(const COverlayPicture& other) const
{
    return IsPlaced() && other.IsPlaced() && SameRect(m_src, other.m_src) && SameRect(m_dst, other.m_dst) &&
           ((m_origin.x ^ other.m_origin.x) & 1) == 0;
}

bool COverlayPicture::SameDraw(const TDrawn& a, const TDrawn& b)
{
    return a.source == b.source && a.version == b.version && SameRect(a.src, b.src) && SameRect(a.dst, b.dst);
}

bool COverlayPicture::Holds(const TDrawn& draw) const
{
    return std::any_of(m_drawn.begin(), m_drawn.end(), [&](const TDrawn& d) { return SameDraw(d, draw); });
}

void COverlayPicture::Forget(const RECT& area)
{
    m_drawn.erase(std::remove_if(m_drawn.begin(), m_drawn.end(),
                                 [&](const TDrawn& d) { return !IsEmpty(Intersect(d.dst, area)); }),
                  m_drawn.end());
}

void COverlayPicture::MarkStale(const RECT& area)
{
    // The held draws there are older than what was written.
    const RECT within = Intersect(area, m_src);
    if (!m_held.empty() && !IsEmpty(within)) {
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        Span(m_columns, within.left, within.right, &x0, &x1);
        Span(m_rows, within.top, within.bottom, &y0, &y1);
        Settle(RECT{x0, y0, x1, y1});
    }
    Forget(area);
    rect_math::AddBoundedArea(m_stale, area, 64);
}

void COverlayPicture::Span(const std::vector<int>& map, int from, int to, int* first, int* last)
{
    *first = static_cast<int>(std::lower_bound(map.begin(), map.end(), from) - map.begin());
    *last = static_cast<int>(std::lower_bound(map.begin(), map.end(), to) - map.begin());
}

// The client area as placed, where the YUY2 routes pair pixels.
bool COverlayPicture::Refresh(const CPixelBuffer& yuy2)
{
    if (m_stale.empty() || !IsPlaced())
        return true;
    const RECT client{m_dst.left - m_origin.x, m_dst.top - m_origin.y, m_dst.right - m_origin.x,
                      m_dst.bottom - m_origin.y};
    CScaledRows rows(yuy2, m_src, client);
    if (!rows.CanProduce(EPixelLayout::Rgb32))
        return false;
    std::vector<BYTE> row;
    for (const RECT& stale : m_stale) {
        const RECT area = Intersect(stale, m_src);
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        Span(m_columns, area.left, area.right, &x0, &x1);
        Span(m_rows, area.top, area.bottom, &y0, &y1);
        if (x0 >= x1 || y0 >= y1)
            continue;
        row.resize(static_cast<size_t>(x1 - x0) * 4);
        for (int y = y0; y < y1; ++y) {
            rows.Produce(client.top + y, client.left + x0, client.left + x1, EPixelLayout::Rgb32, row.data());
            uint32_t* out = m_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width) + x0;
            std::memcpy(out, row.data(), row.size());
        }
    }
    m_stale.clear();
    return true;
}

// The columns a draw samples, worked out once for as long as the placement holds: a division per
// pixel costs more than the conversion.
const COverlayPicture::TColumns& COverlayPicture::ColumnsOf(const RECT& s, const RECT& d, const RECT& area, int start,
                                                            int x0, int x1, int from)
{
    for (const TColumns& c : m_drawColumns)
        if (SameRect(c.s, s) && SameRect(c.d, d) && SameRect(c.area, area) && c.columns.start == start &&
            c.columns.x0 == x0 && c.columns.x1 == x1 && c.from == from)
            return c;
    constexpr size_t kMostKept = 64; // panes of a page
    if (m_drawColumns.size() >= kMostKept)
        m_drawColumns.erase(m_drawColumns.begin());
    TColumns& c = m_drawColumns.emplace_back(TColumns{s, d, area, from, {}});
    c.columns.start = start;
    c.columns.x0 = x0;
    c.columns.x1 = x1;
    const int width = c.columns.Pixels();
    std::vector<int> luma(static_cast<size_t>(width));
    std::vector<int> chroma(static_cast<size_t>(width / 2));
    for (int i = 0; i < width; ++i)
        luma[static_cast<size_t>(i)] =
            NearestSource(m_columns[static_cast<size_t>(std::clamp(start + i, x0, x1 - 1))], d.left, d.right, s.left, s.right);
    for (int k = 0; k < width / 2; ++k) {
        const int column = m_columns[static_cast<size_t>(std::clamp(start + 2 * k, from, x1 - 1))];
        const int pair = std::max<int>(std::clamp<int>(column, area.left, area.right - 1) & ~1, area.left);
        chroma[static_cast<size_t>(k)] = NearestSource(pair, d.left, d.right, s.left, s.right) / 2;
    }
    c.columns.luma.Plan(luma.data(), width);
    c.columns.chroma.Plan(chroma.data(), width / 2);
    return c;
}

// Destination pixel X takes the luma of buffer column C(X) and, through it, of picture column
// P(C(X)); the pixels of a pair (starting at an even client column) take the chroma of the buffer
// pair holding C of the first, and that of the picture pair holding P of that pair's first pixel.
// Where the first pixel's pair lies outside the drawn area (an odd first column), the nearest
// pair inside it counts. A part of a draw samples as the whole draw does.
void COverlayPicture::Convert(DirectDrawColorConverter convert, const TYv12Planes& planes, const TDrawn& drawn,
                              const RECT& area, int from, const int* sourceRows, const RECT& part, uint32_t* origin,
                              size_t pitch, uint32_t alpha)
{
    const int start = part.left - static_cast<int>((m_dst.left + part.left - m_origin.x) & 1);
    const TColumns& columns = ColumnsOf(drawn.src, drawn.dst, area, start, part.left, part.right, from);
    m_planarRows.Draw(convert, planes, columns.columns, sourceRows, part.bottom - part.top,
                      origin + static_cast<size_t>(part.top) * pitch, pitch, alpha);
}

void COverlayPicture::ConvertHeld(const THeld& held, const RECT& part, uint32_t* origin, size_t pitch, uint32_t alpha)
{
    Convert(held.convert, held.picture->Planes(), held.drawn, held.area, held.x0,
            held.sourceRows.data() + (part.top - held.y0), part, origin, pitch, alpha);
}

void COverlayPicture::Settle()
{
    Settle(RECT{0, 0, m_width, m_height});
}

void COverlayPicture::Settle(const RECT& pixels)
{
    std::erase_if(m_held, [&](const std::shared_ptr<const THeld>& held) {
        if (IsEmpty(Intersect(held->Pixels(), pixels)))
            return false;
        ConvertHeld(*held, held->Pixels(), m_pixels.data(), static_cast<size_t>(m_width), 0);
        return true;
    });
}

bool COverlayPicture::DrawYv12(const CPixelBuffer& yuy2, const CPixelBuffer& yv12, const RECT& s, const RECT& d,
                               const COverlayPicture* partner)
{
    const DirectDrawColorConverter convert = GetDirectDrawColorConverter();
    if (convert == nullptr)
        return false;
    Refresh(yuy2);
    if (!IsPlaced())
        return true;
    const RECT area = Intersect(Intersect(d, RECT{0, 0, yuy2.width, yuy2.height}), m_src);
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Span(m_columns, area.left, area.right, &x0, &x1);
    Span(m_rows, area.top, area.bottom, &y0, &y1);
    if (x0 >= x1 || y0 >= y1)
        return true;
    Forget(area);
    const TDrawn draw{&yv12, yv12.Version(), s, d};
    m_drawn.push_back(draw);
    // What this draw covers whole is gone; a held draw it covers in part is converted first.
    const RECT pixels{x0, y0, x1, y1};
    std::erase_if(m_held, [&](const std::shared_ptr<const THeld>& held) { return Contains(pixels, held->Pixels()); });
    Settle(pixels);
    // The flip partner drew it a pass ago: its held draw, or its pixels, without converting again.
    if (partner != nullptr && PlacedAlike(*partner) && partner->m_stale.empty() && partner->Holds(draw)) {
        for (const std::shared_ptr<const THeld>& held : partner->m_held)
            if (SameRect(held->Pixels(), pixels) && SameDraw(held->drawn, draw)) {
                m_held.push_back(held);
                return true;
            }
        const size_t rowBytes = static_cast<size_t>(x1 - x0) * 4;
        for (int y = y0; y < y1; ++y) {
            const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x0);
            std::memcpy(m_pixels.data() + offset, partner->m_pixels.data() + offset, rowBytes);
        }
        return true;
    }
    std::vector<int> sourceRows(static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y)
        sourceRows[static_cast<size_t>(y - y0)] = NearestSource(m_rows[static_cast<size_t>(y)], d.top, d.bottom, s.top, s.bottom);
    // An enlargement is held: the decoded picture is smaller than its converted pixels. A
    // reduction is converted now.
    const int64_t shown = int64_t{x1 - x0} * (y1 - y0);
    if (shown >= int64_t{s.right - s.left} * (s.bottom - s.top)) {
        auto held = std::make_shared<THeld>(THeld{convert, std::make_shared<const CPlanarCopy>(yv12), draw, area, x0, y0,
                                                  x1, y1, std::move(sourceRows)});
        m_held.push_back(std::move(held));
        return true;
    }
    Convert(convert, Yv12Planes(yv12), draw, area, x0, sourceRows.data(), pixels, m_pixels.data(),
            static_cast<size_t>(m_width), 0);
    return true;
}

void COverlayPicture::ComposeInto(const RECT& part, POINT origin, const uint32_t* under, size_t underPitch,
                                  uint32_t* out, size_t outPitch, const CKeyMask& keyed)
{
    // Picture pixel (x, y) is client pixel (x - dx, y - dy).
    const int dx = origin.x - m_dst.left;
    const int dy = origin.y - m_dst.top;
    const RECT p{part.left + dx, part.top + dy, part.right + dx, part.bottom + dy};
    if (IsEmpty(p))
        return;
    // Held draws are converted into rows from picture pixel (0, 0) on: where it lies outside the
    // client area, they are converted into the picture first.
    if (dx > 0 || dy > 0)
        Settle();
    auto outRow = [&](int y) { return out + static_cast<size_t>(y - dy) * outPitch; };
    auto underRow = [&](int y) { return under + static_cast<size_t>(y - dy) * underPitch; };
    // Bands of rows: a band's held pixels are converted into `out` and composed while they are
    // still in the cache.
    constexpr int kBand = 32;
    constexpr int kAhead = 8;
    std::vector<RECT> drawn;
    for (int top = p.top; top < p.bottom;) {
        const int bottom = std::min<int>(p.bottom, top + kBand);
        drawn.clear();
        for (const std::shared_ptr<const THeld>& held : m_held) {
            const RECT here = Intersect(held->Pixels(), RECT{p.left, top, p.right, bottom});
            if (IsEmpty(here))
                continue;
            ConvertHeld(*held, here, out + static_cast<size_t>(-dy) * outPitch + (-dx), outPitch, 0xFF000000u);
            drawn.push_back(here);
        }
        std::sort(drawn.begin(), drawn.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
        for (int y = top; y < bottom; ++y) {
            // Client columns: picture column x less dx.
            uint32_t* o = outRow(y);
            const uint32_t* u = underRow(y);
            const uint32_t* picture = m_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width);
            // Picture columns [from, to) from `in`, or from what `out` holds.
            auto compose = [&](int from, int to, const uint32_t* in) {
                if (in != nullptr && to > from && y + kAhead < p.bottom) {
                    // A few pixels at the edges of a held draw a row: each a row of the picture
                    // apart, so fetched well before they are read.
                    __builtin_prefetch(in + kAhead * m_width);
                    __builtin_prefetch(in + kAhead * m_width + (to - from - 1));
                }
                MaskedCompose(o + (from - dx), u + (from - dx), in, to - from, keyed.Row(y - dy), from - dx,
                              keyed.Full(y - dy));
            };
            int x = p.left;
            for (const RECT& r : drawn) {
                if (y < r.top || y >= r.bottom)
                    continue;
                compose(x, r.left, picture + x);
                compose(r.left, r.right, nullptr);
                x = r.right;
            }
            compose(x, p.right, picture + x);
        }
        top = bottom;
    }
}

void COverlayPicture::AddDiffering(COverlayPicture& other, const RECT& area, std::vector<RECT>& differing)
{
    if (!PlacedAlike(other) || !m_stale.empty() || !other.m_stale.empty()) {
        differing.push_back(area);
        return;
    }
    // An area wider than a draw (the whole buffer, once cleared) is taken apart along the draws:
    // a draw's part goes by the draws, so a new picture in it is not converted to be compared, and
    // only the rest is compared pixel by pixel. What stays is no larger than what differs.
    std::vector<RECT> decided;
    for (const TDrawn& draw : m_drawn) {
        const RECT part = Intersect(draw.dst, area);
        if (IsEmpty(part) || Contains(part, area))
            continue;
        if (!SameAs(other, part))
            differing.push_back(part);
        decided.push_back(part);
    }
    if (decided.empty()) {
        if (!SameAs(other, area))
            differing.push_back(area);
        return;
    }
    std::vector<RECT> rest{area};
    for (const RECT& part : decided)
        rect_math::Subtract(rest, part);
    for (const RECT& r : rest) {
        // The columns beside a draw's part are not compared again: a draw's pixels come from its
        // picture alone.
        std::vector<RECT> compared{PairedColumns(r)};
        for (const RECT& part : decided)
            rect_math::Subtract(compared, part);
        if (!std::all_of(compared.begin(), compared.end(), [&](const RECT& c) { return SamePixels(other, c); }))
            differing.push_back(r);
    }
}

RECT COverlayPicture::PairedColumns(const RECT& area) const
{
    // A pixel pair takes its chroma from the pair of its first pixel: one more column either side.
    return Intersect(RECT{area.left - 2, area.top, area.right + 2, area.bottom}, m_src);
}

bool COverlayPicture::SameAs(COverlayPicture& other, const RECT& area)
{
    if (!PlacedAlike(other) || !m_stale.empty() || !other.m_stale.empty())
        return false;
    // Both hold a draw over the area from the same source: the same pixels when it is the same
    // draw of the same pixels, else taken as differing (a new picture), without comparing them.
    for (const TDrawn& draw : m_drawn) {
        if (!Contains(draw.dst, area))
            continue;
        for (const TDrawn& theirs : other.m_drawn)
            if (theirs.source == draw.source && Contains(theirs.dst, area))
                return SameDraw(theirs, draw);
    }
    return SamePixels(other, PairedColumns(area));
}

bool COverlayPicture::SamePixels(COverlayPicture& other, const RECT& area)
{
    // The held draws there are converted first.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Span(m_columns, area.left, area.right, &x0, &x1);
    Span(m_rows, area.top, area.bottom, &y0, &y1);
    Settle(RECT{x0, y0, x1, y1});
    other.Settle(RECT{x0, y0, x1, y1});
    for (int y = y0; y < y1; ++y) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x0);
        if (x1 > x0 && std::memcmp(m_pixels.data() + at, other.m_pixels.data() + at, static_cast<size_t>(x1 - x0) * 4) != 0)
            return false;
    }
    return true;
}
