// The see-through corners of the skin: every pixel of the key colour in the corner pieces becomes
// a one-row rectangle, which the window's mask leaves out.
#pragma once

#include "mainwnd/MainDlg.h"

#include <QImage>
#include <QRect>
#include <QRegion>

#include <array>
#include <vector>

constexpr QRgb SKIN_KEY_COLOUR = 0xFF070707;

// A corner piece and where its top-left corner lies in the window. A null image adds nothing.
struct TSKIN_CORNER
{
    const QImage* image;
    int x;
    int y;
};

// Scans the pieces in order, row by row, and stops at MAX_SKIN_RECTS rectangles.
std::vector<TSKIN_RECT> ScanSkinCorners(const std::array<TSKIN_CORNER, 4>& corners);

// The window rectangle with every rectangle inside it cut out (exclusive or, as the scan's rows
// never overlap).
QRegion SkinRegionMask(const QRect& window, const std::vector<TSKIN_RECT>& rects);
