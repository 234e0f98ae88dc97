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

bool COverlayPicture::Holds(const TDrawn& draw) const
{
    return std::any_of(m_drawn.begin(), m_drawn.end(), [&](const TDrawn& d) {
        return d.source == draw.source && d.version == draw.version && SameRect(d.src, draw.src) &&
               SameRect(d.dst, draw.dst);
    });
}

void COverlayPicture::Forget(const RECT& area)
{
    m_drawn.erase(std::remove_if(m_drawn.begin(), m_drawn.end(),
                                 [&](const TDrawn& d) { return !IsEmpty(Intersect(d.dst, area)); }),
                  m_drawn.end());
}

void COverlayPicture::MarkStale(const RECT& area)
{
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
                                                            int x0, int x1)
{
    for (const TColumns& c : m_drawColumns)
        if (SameRect(c.s, s) && SameRect(c.d, d) && SameRect(c.area, area) && c.columns.start == start &&
            c.columns.x0 == x0 && c.columns.x1 == x1)
            return c;
    constexpr size_t kMostKept = 64; // panes of a page
    if (m_drawColumns.size() >= kMostKept)
        m_drawColumns.erase(m_drawColumns.begin());
    TColumns& c = m_drawColumns.emplace_back(TColumns{s, d, area, {}});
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
        const int column = m_columns[static_cast<size_t>(std::clamp(start + 2 * k, x0, x1 - 1))];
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
// pair inside it counts.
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
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * 4;
    auto at = [&](int y) { return m_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width); };
    // The flip partner drew it a pass ago: its pixels, without converting again.
    if (partner != nullptr && PlacedAlike(*partner) && partner->m_stale.empty() && partner->Holds(draw)) {
        for (int y = y0; y < y1; ++y) {
            const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x0);
            std::memcpy(m_pixels.data() + offset, partner->m_pixels.data() + offset, rowBytes);
        }
        return true;
    }
    const int start = x0 - static_cast<int>((m_dst.left + x0 - m_origin.x) & 1);
    const TColumns& columns = ColumnsOf(s, d, area, start, x0, x1);
    m_sourceRows.resize(static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y)
        m_sourceRows[static_cast<size_t>(y - y0)] = NearestSource(m_rows[static_cast<size_t>(y)], d.top, d.bottom, s.top, s.bottom);
    m_planarRows.Draw(convert, Yv12Planes(yv12), columns.columns, m_sourceRows.data(), y1 - y0, at(y0),
                      static_cast<size_t>(m_width), 0);
    return true;
}

bool COverlayPicture::SameAs(const COverlayPicture& other, const RECT& area) const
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
                return theirs.version == draw.version && SameRect(theirs.src, draw.src) &&
                       SameRect(theirs.dst, draw.dst);
    }
    // A pixel pair takes its chroma from the pair of its first pixel: one more column either side.
    const RECT r = Intersect(RECT{area.left - 2, area.top, area.right + 2, area.bottom}, m_src);
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Span(m_columns, r.left, r.right, &x0, &x1);
    Span(m_rows, r.top, r.bottom, &y0, &y1);
    for (int y = y0; y < y1; ++y) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x0);
        if (x1 > x0 && std::memcmp(m_pixels.data() + at, other.m_pixels.data() + at, static_cast<size_t>(x1 - x0) * 4) != 0)
            return false;
    }
    return true;
}
