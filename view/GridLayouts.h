// The grid's 15 layouts as data: cell grids, paging steps and cell orders, and the geometry walked
// from them (pane windows in the client area, pane places in the 768x576 overlay, the
// picture-in-picture inset, the frame corrections of the dense layouts in overlay mode).
#pragma once

#include "core/SettingsRecords.h"
#include "platform/WinTypes.h"

#include <span>

struct TGridCell
{
    BYTE column;
    BYTE row;
    BYTE columns = 1; // cells spanned
    BYTE rows = 1;
};

struct TGridLayout
{
    int code;
    int columns;
    int rows;
    int step; // panes per page; 0: no pages
    int pageIndex; // place among the page starts; -1: none
    std::span<const TGridCell> cells; // in pane order from the page start
};

constexpr int GRID_PAGE_STARTS = 14;
constexpr int GRID_OVERLAY_WIDTH = 768;
constexpr int GRID_OVERLAY_HEIGHT = 576;

// Null for an unknown code.
const TGridLayout* FindGridLayout(int code);
// The layout after `code` in the cycle of the layout group (0 or 1); 0 when `code` is not in it.
int NextGridLayout(int group, int code);

// A cell of a cell grid over width x height, the big cells spanning theirs.
RECT GridCellRect(const TGridLayout& layout, const TGridCell& cell, int width, int height);
// The 1-pixel gap around a pane that carries its frame, where the rectangle is wide or high enough.
void InsetPaneRect(RECT* rect);
// The inset of the picture-in-picture layout in the client area, inside the main pane's rectangle.
RECT PipWindowInsetRect(const RECT& main, int width, int height, BYTE corner);
// The inset's place in the overlay.
RECT PipOverlayInsetRect(BYTE corner);
// The inset inside a main picture of width x height, before its fit to the inset's aspect.
RECT PipSourceInsetRect(int width, int height, BYTE corner);
// Edge offsets of the frame of the pane shown in cell `index` (layouts 25 and 36 only); FALSE
// for other layouts.
BOOL GetFrameCorrection(int code, int index, RECT* offsets);
