/*
 * Keeps the pane layouts as constant tables and turns them into pixel rectangles. A layout code
 * leads to its table entry, whose cells GridCellRect scales to a given width and height;
 * InsetPaneRect can then shrink the result to leave room for a frame. The inset of layout 2 has no
 * cell of its own, so separate functions work out its place from a corner code. The tables are
 * constant, so a pointer to an entry stays valid while the program runs.
 */
#include "view/GridLayouts.h"

#include <array>

namespace {

// Index i becomes column i % Columns and row i / Columns, so in a 3x2 grid index 4 lands at column
// 1, row 1. The spans keep their default of 1.
template <int Columns, int Rows>
constexpr std::array<TGridCell, Columns * Rows> RowByRow()
{
    std::array<TGridCell, Columns * Rows> cells{};
    for (int i = 0; i < Columns * Rows; ++i)
        cells[i] = TGridCell{static_cast<BYTE>(i % Columns), static_cast<BYTE>(i / Columns)};
    return cells;
}

constexpr std::array<TGridCell, 1> kWhole{{{0, 0}}};
// The big cell comes first, and the cells must tile the grid: 2 x 2 plus two single cells fill 3 x
// 2.
constexpr std::array<TGridCell, 3> k1Plus2{{{0, 0, 2, 2}, {2, 0}, {2, 1}}};
constexpr std::array<TGridCell, 6> k1Plus5{{{0, 0, 2, 2}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}};
constexpr std::array<TGridCell, 9> k1Plus8{
    {{0, 0, 2, 2}, {2, 0}, {3, 0}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}};
constexpr std::array<TGridCell, 15> k1Plus14{{{0, 0, 4, 4},
                                              {4, 0},
                                              {5, 0},
                                              {4, 1},
                                              {5, 1},
                                              {4, 2},
                                              {5, 2},
                                              {4, 3},
                                              {5, 3},
                                              {0, 4},
                                              {1, 4},
                                              {2, 4},
                                              {3, 4},
                                              {4, 4},
                                              {5, 4}}};
constexpr auto k2x2 = RowByRow<2, 2>();
constexpr auto k3x2 = RowByRow<3, 2>();
constexpr auto k3x3 = RowByRow<3, 3>();
constexpr auto k4x3 = RowByRow<4, 3>();
constexpr auto k4x4 = RowByRow<4, 4>();
constexpr auto k5x4 = RowByRow<5, 4>();
constexpr auto k5x5 = RowByRow<5, 5>();
constexpr auto k6x5 = RowByRow<6, 5>();
constexpr auto k6x6 = RowByRow<6, 6>();

// Page starts are kept in the order 1, 2, 3, 4, 6, 66, 9, 99, 12, 15, 16, 20, 25, 30.
const TGridLayout kLayouts[] = {
    {1, 1, 1, 1, 0, kWhole},
    {2, 1, 1, 1, 1, kWhole},
    {3, 3, 2, 3, 2, k1Plus2},
    {4, 2, 2, 4, 3, k2x2},
    {6, 3, 3, 6, 4, k1Plus5},
    {66, 3, 2, 6, 5, k3x2},
    {9, 3, 3, 9, 6, k3x3},
    {99, 4, 3, 9, 7, k1Plus8},
    {12, 4, 3, 12, 8, k4x3},
    {15, 6, 5, 15, 9, k1Plus14},
    {16, 4, 4, 16, 10, k4x4},
    {20, 5, 4, 20, 11, k5x4},
    {25, 5, 5, 25, 12, k5x5},
    {30, 6, 5, 30, 13, k6x5},
    {36, 6, 6, 0, -1, k6x6},
};

// Code 1 is in both cycles, so the group decides what follows it: 2 in group 0, 3 in group 1.
constexpr int kCycles[2][8] = {{1, 2, 4, 6, 9, 16, 25, 36}, {1, 3, 66, 99, 12, 15, 20, 30}};

// Columns (A left, B right) and rows (C top, D bottom) of the overlay's dense layouts.
constexpr int k25Left[5] = {0, -2, -3, -4, -1};
constexpr int k25Right[5] = {-2, -3, -4, -1, -2};
constexpr int k25Top[5] = {0, -4, -2, 0, 0};
constexpr int k25Bottom[5] = {-4, -2, 0, 0, -1};
constexpr int k36Low[6] = {0, 0, 1, 2, 2, 3};
constexpr int k36High[6] = {0, 1, 2, 2, 3, 4};

int RoundDown4(int value)
{
    // Clears the two lowest bits, so 345 becomes 344.
    return value & ~3;
}

} // namespace

const TGridLayout* FindGridLayout(int code)
{
    for (const TGridLayout& layout : kLayouts)
        if (layout.code == code)
            return &layout;
    return nullptr;
}

int NextGridLayout(int group, int code)
{
    if (group < 0 || group > 1)
        return 0;
    const auto& cycle = kCycles[group];
    // The modulo closes the cycle: in group 0, 36 is followed by 1.
    for (int i = 0; i < 8; ++i)
        if (cycle[i] == code)
            return cycle[(i + 1) % 8];
    return 0;
}

RECT GridCellRect(const TGridLayout& layout, const TGridCell& cell, int width, int height)
{
    // Dividing before multiplying makes all cells equal and leaves the remainder at the right and
    // bottom edges: 768 pixels over 5 columns give cells of 153 and 3 spare pixels.
    const int cw = width / layout.columns;
    const int ch = height / layout.rows;
    return RECT{cell.column * cw, cell.row * ch, (cell.column + cell.columns) * cw, (cell.row + cell.rows) * ch};
}

void InsetPaneRect(RECT* rect)
{
    // An axis shrinks only when it is longer than 4 pixels, so at least 3 remain and a tiny
    // rectangle cannot turn inside out.
    if (rect->left + 4 < rect->right) {
        ++rect->left;
        --rect->right;
    }
    if (rect->top + 4 < rect->bottom) {
        ++rect->top;
        --rect->bottom;
    }
}

RECT PipWindowInsetRect(const RECT& main, int width, int height, BYTE corner)
{
    // The two-fifths and three-fifths marks are counted from main's origin, the far margins from
    // its right and bottom edges. For a main pane of (0, 0, 800, 600) and the same size, top left
    // gives (4, 4, 320, 240).
    switch (corner) {
    case PIP_CORNER_TOP_LEFT:
        return RECT{main.left + 4, main.top + 4, main.left + 2 * width / 5, main.top + 2 * height / 5};
    case PIP_CORNER_TOP_RIGHT:
        return RECT{main.left + 3 * width / 5, main.top + 4, main.right - 6, main.top + 2 * height / 5};
    case PIP_CORNER_BOTTOM_LEFT:
        return RECT{main.left + 4, main.top + 3 * height / 5, main.left + 2 * width / 5, main.bottom - 6};
    default:
        return RECT{main.left + 3 * width / 5, main.top + 3 * height / 5, main.right - 6, main.bottom - 6};
    }
}

RECT PipOverlayInsetRect(BYTE corner)
{
    constexpr int w = GRID_OVERLAY_WIDTH;
    constexpr int h = GRID_OVERLAY_HEIGHT;
    // At the fixed overlay size, top left is (4, 4, 309, 234) and the default corner (460, 345,
    // 762, 570).
    switch (corner) {
    case PIP_CORNER_TOP_LEFT:
        return RECT{4, 4, 2 * w / 5 + 2, 2 * h / 5 + 4};
    case PIP_CORNER_TOP_RIGHT:
        return RECT{3 * w / 5, 4, w - 6, 2 * h / 5 + 4};
    case PIP_CORNER_BOTTOM_LEFT:
        return RECT{4, 3 * h / 5, 2 * w / 5 + 2, h - 6};
    default:
        return RECT{3 * w / 5, 3 * h / 5, w - 6, h - 6};
    }
}

RECT PipSourceInsetRect(int width, int height, BYTE corner)
{
    switch (corner) {
    case PIP_CORNER_TOP_LEFT:
        return RECT{4, 4, 2 * width / 5, 2 * height / 5};
    case PIP_CORNER_TOP_RIGHT:
        // Only a starting edge that comes from a division is rounded to a multiple of 4; the fixed
        // start of 4 already is one.
        return RECT{RoundDown4(3 * width / 5), 4, width - 2, 2 * height / 5};
    case PIP_CORNER_BOTTOM_LEFT:
        return RECT{4, RoundDown4(3 * height / 5), 2 * width / 5, height - 2};
    default:
        return RECT{RoundDown4(3 * width / 5), RoundDown4(3 * height / 5), width - 2, height - 2};
    }
}

BOOL GetFrameCorrection(int code, int index, RECT* offsets)
{
    const TGridLayout* layout = FindGridLayout(code);
    // This check keeps the table lookups below in range; on FALSE, offsets is left untouched.
    if ((code != 25 && code != 36) || layout == nullptr || index < 0 ||
        index >= layout->columns * layout->rows)
        return FALSE;
    // For code 25, index 7 is column 2, row 1 and yields (-3, -4, -4, -2).
    const int c = index % layout->columns;
    const int r = index / layout->columns;
    if (code == 25)
        *offsets = RECT{k25Left[c], k25Top[r], k25Right[c], k25Bottom[r]};
    else
        *offsets = RECT{k36Low[c], k36Low[r], k36High[c], k36High[r]};
    return TRUE;
}
