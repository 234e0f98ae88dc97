// Flicker-free drawing: a painter on an off-screen picture of one area, copied to its target in
// one piece when the memory DC goes away. Drawing uses the target's coordinates, so a caller whose
// area does not start at (0, 0) draws where the pixels will land.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

class CMemoryDC
{
public:
    // The picture starts black, as a fresh compatible bitmap does.
    CMemoryDC(QPainter* target, const QRect& rect);
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;
    ~CMemoryDC();

    QPainter* operator->() { return &m_painter; }
    QPainter& Painter() { return m_painter; }
    // The area in target coordinates.
    QRect GetClipBox() const { return m_rect; }

private:
    QImage m_bitmap;
    QPainter m_painter;
    QPainter* m_pTarget;
    QRect m_rect;
};
