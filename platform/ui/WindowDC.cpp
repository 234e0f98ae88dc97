/*
 * Draws rectangles, single lines of text and pen strokes through a borrowed QPainter. Colours,
 * background mode, pen and current position are kept here and applied at each draw, and calls that
 * change the painter's pen or clip save and restore its state. Frames and straight lines end in
 * FillRect; only slanted lines use a painter pen.
 */
#include "platform/ui/WindowDC.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <utility>

namespace {

QColor Colour(COLORREF c)
{
    // Red is the low byte: 0xFF8000 gives red 0, green 128, blue 255.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

void CWindowDC::FillRect(const RECT& rect, COLORREF brush)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    m_painter.fillRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, Colour(brush));
}

void CWindowDC::FrameRect(const RECT& rect, COLORREF brush)
{
    // FillRect's own check is not enough: with left and right both 5, the left edge would still be
    // a strip from 5 to 6.
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    FillRect(RECT{rect.left, rect.top, rect.right, rect.top + 1}, brush);
    FillRect(RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, brush);
    FillRect(RECT{rect.left, rect.top, rect.left + 1, rect.bottom}, brush);
    FillRect(RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, brush);
}

COLORREF CWindowDC::SetTextColor(COLORREF color)
{
    return std::exchange(m_textColor, color);
}

COLORREF CWindowDC::SetBkColor(COLORREF color)
{
    return std::exchange(m_bkColor, color);
}

int CWindowDC::SetBkMode(int mode)
{
    return std::exchange(m_bkMode, mode);
}

int CWindowDC::DrawText(const std::string& text, const RECT& rect, UINT format)
{
    const QString line = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    const QFontMetrics metrics = m_painter.fontMetrics();
    const int width = metrics.horizontalAdvance(line);
    const int height = metrics.height();
    int x = rect.left;
    // Text wider than the rectangle gets a negative offset: 80 pixels centred in 60 start 10 to
    // the left, and the clip cuts both ends.
    if (format & DT_CENTER)
        x = rect.left + (rect.right - rect.left - width) / 2;
    int y = rect.top;
    if (format & DT_VCENTER)
        y = rect.top + (rect.bottom - rect.top - height) / 2;
    else if (format & DT_BOTTOM)
        y = rect.bottom - height;
    m_painter.save();
    m_painter.setClipRect(rect.left, rect.top, std::max(0, rect.right - rect.left), std::max(0, rect.bottom - rect.top));
    if (m_bkMode == OPAQUE)
        m_painter.fillRect(x, y, width, height, Colour(m_bkColor));
    m_painter.setPen(Colour(m_textColor));
    // drawText takes the baseline, so the ascent is added to the top of the text.
    m_painter.drawText(x, y + metrics.ascent(), line);
    m_painter.restore();
    return height;
}

TPEN CWindowDC::SelectPen(const TPEN& pen)
{
    return std::exchange(m_pen, pen);
}

void CWindowDC::MoveTo(int x, int y)
{
    m_position = POINT{x, y};
}

void CWindowDC::LineTo(int x, int y)
{
    const int w = std::max(1, m_pen.width);
    const int before = w / 2;
    const POINT from = m_position;
    // Moved before the branches, so the next LineTo continues from here on either path.
    m_position = POINT{x, y};
    if (from.x != x && from.y != y) {
        QPen pen(Colour(m_pen.color));
        pen.setWidth(w);
        m_painter.save();
        m_painter.setPen(pen);
        m_painter.drawLine(from.x, from.y, x, y);
        m_painter.restore();
        return;
    }
    // With width 3, a line from (10,5) to (20,5) fills columns 9 to 21 and rows 4 to 6.
    const int left = std::min<int>(from.x, x) - before;
    const int top = std::min<int>(from.y, y) - before;
    const int right = std::max<int>(from.x, x) - before + w;
    const int bottom = std::max<int>(from.y, y) - before + w;
    FillRect(RECT{left, top, right, bottom}, m_pen.color);
}
