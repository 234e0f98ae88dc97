// Rectangle arithmetic shared by the surfaces, the overlay's pictures and the window hosts.
#pragma once

#include "platform/WinTypes.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace rect_math {

inline RECT Intersect(const RECT& a, const RECT& b)
{
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

inline bool IsEmpty(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

inline bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Adds an area to a list kept short: beyond `most` areas the list becomes their bounding rectangle.
inline void AddBoundedArea(std::vector<RECT>& areas, const RECT& area, size_t most)
{
    if (areas.size() < most) {
        areas.push_back(area);
        return;
    }
    RECT all = area;
    for (const RECT& r : areas)
        all = RECT{std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                   std::max(all.bottom, r.bottom)};
    areas.assign(1, all);
}

// The parts of each area outside `cut`: up to four a rectangle (the bands above and below, then
// the pieces left and right of it).
inline void Subtract(std::vector<RECT>& areas, const RECT& cut)
{
    std::vector<RECT> rest;
    for (const RECT& a : areas) {
        const RECT c = Intersect(a, cut);
        if (IsEmpty(c)) {
            rest.push_back(a);
            continue;
        }
        for (const RECT& piece : {RECT{a.left, a.top, a.right, c.top}, RECT{a.left, c.bottom, a.right, a.bottom},
                                  RECT{a.left, c.top, c.left, c.bottom}, RECT{c.right, c.top, a.right, c.bottom}})
            if (!IsEmpty(piece))
                rest.push_back(piece);
    }
    areas.swap(rest);
}

// Keeps the first of each area the list holds more than once, in order.
inline void DropRepeatedAreas(std::vector<RECT>& areas)
{
    size_t kept = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        const RECT area = areas[i];
        if (std::none_of(areas.begin(), areas.begin() + static_cast<std::ptrdiff_t>(kept),
                         [&](const RECT& r) { return SameRect(r, area); }))
            areas[kept++] = area;
    }
    areas.resize(kept);
}

} // namespace rect_math
