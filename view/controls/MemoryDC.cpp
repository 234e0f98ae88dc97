/*
 * Collects drawing in an off-screen image and hands it over on destruction, so the target must
 * outlive the object.
 */
#include "view/controls/MemoryDC.h"

// An empty area still gets a 1x1 image, as a painter cannot begin on a null one.
CMemoryDC::CMemoryDC(QPainter* target, const QRect& rect)
    : m_bitmap(rect.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32), m_pTarget(target), m_rect(rect)
{
    m_bitmap.fill(Qt::black);
    m_painter.begin(&m_bitmap);
    m_painter.translate(-rect.left(), -rect.top());
    if (target != nullptr)
        m_painter.setFont(target->font());
}

CMemoryDC::~CMemoryDC()
{
    m_painter.end();
    if (m_pTarget != nullptr && !m_rect.isEmpty())
        m_pTarget->drawImage(m_rect.topLeft(), m_bitmap, QRect(QPoint(0, 0), m_rect.size()));
}
