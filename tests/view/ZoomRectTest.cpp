/*
 * Runs ApplyZoomRect over a table of rectangles and packed percentages and compares the four edges
 * it leaves in place.
 */
#include "view/ZoomRect.h"

#include <gtest/gtest.h>

namespace {

// One byte per percentage, left lowest; 101 still fits its byte, so the refused cases reach
// ApplyZoomRect unchanged.
constexpr DWORD Zoom(DWORD left, DWORD top, DWORD width, DWORD height)
{
    return left | (top << 8) | (width << 16) | (height << 24);
}

struct ZoomCase
{
    RECT in;
    DWORD zoom;
    RECT out;
};

TEST(ApplyZoomRect, CropsByPercentAndRoundsEdgesDownToEven)
{
    // The size is truncated on its own before it is added: for 333 by 251, 83 + 166 = 249 gives
    // right 248, and 62 + 125 = 187 gives bottom 186, not the 188 that 75% of 251 would give.
    const ZoomCase cases[] = {
        {{0, 0, 320, 240}, ZOOM_RECT_FULL, {0, 0, 320, 240}},
        {{0, 0, 320, 240}, Zoom(50, 50, 50, 50), {160, 120, 320, 240}}, // lower-right quarter
        {{0, 0, 320, 240}, Zoom(51, 51, 51, 51), {0, 0, 320, 240}}, // 51 + 51 > 100: refused
        {{0, 0, 320, 240}, Zoom(101, 0, 0, 100), {0, 0, 320, 240}},
        {{0, 0, 320, 240}, Zoom(0, 0, 101, 50), {0, 0, 320, 240}},
        {{0, 0, 320, 240}, Zoom(10, 10, 0, 0), {32, 24, 32, 24}},
        {{1, 1, 321, 241}, ZOOM_RECT_FULL, {0, 0, 320, 240}}, // odd edges rounded down
        {{0, 0, 333, 251}, Zoom(25, 25, 50, 50), {82, 62, 248, 186}},
        {{2, 2, 318, 238}, Zoom(33, 0, 33, 100), {106, 2, 210, 238}},
    };
    for (const ZoomCase& c : cases) {
        RECT r = c.in;
        ApplyZoomRect(&r, c.zoom);
        EXPECT_EQ(r.left, c.out.left) << std::hex << c.zoom;
        EXPECT_EQ(r.top, c.out.top) << std::hex << c.zoom;
        EXPECT_EQ(r.right, c.out.right) << std::hex << c.zoom;
        EXPECT_EQ(r.bottom, c.out.bottom) << std::hex << c.zoom;
    }
}

} // namespace
