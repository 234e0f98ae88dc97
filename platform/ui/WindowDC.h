// A window device context on a painter: the GDI calls the live view draws with (rectangle fills
// and frames, text in a rectangle, a pen's lines), with the desktop's pixel rules. The painter is
// one on a host's frame store (CSurfaceHost::DrawStore or a window's paint), so it is used from
// whichever thread holds the store.
#pragma once

#include "platform/WinTypes.h"

#include <string>

class QPainter;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_SINGLELINE = 0x0020;

struct TPEN
{
    int width = 1;
    COLORREF color = 0;
};

class CWindowDC
{
public:
    explicit CWindowDC(QPainter& painter) : m_painter(painter) {}

    // The rectangle less its right and bottom edges.
    void FillRect(const RECT& rect, COLORREF brush);
    // A 1-pixel border just inside the rectangle.
    void FrameRect(const RECT& rect, COLORREF brush);

    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    // UTF-8 text, one line, clipped to the rectangle; with OPAQUE the text's own box takes the
    // background colour. Returns the text height.
    int DrawText(const std::string& text, const RECT& rect, UINT format);

    // Returns the pen it replaces.
    TPEN SelectPen(const TPEN& pen);
    void MoveTo(int x, int y);
    // Horizontal and vertical lines are bands of the pen's width: w pixels across, the line's own
    // and w / 2 before it, from the start point to the end point, so an outline closes.
    void LineTo(int x, int y);

private:
    QPainter& m_painter;
    COLORREF m_textColor = 0;
    COLORREF m_bkColor = RGB(255, 255, 255);
    int m_bkMode = OPAQUE;
    TPEN m_pen;
    POINT m_position{};
};
