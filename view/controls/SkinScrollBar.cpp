/*
 * Converts a list's scroll position into a thumb position, and a dragged thumb back into a scroll
 * amount, for both bar directions. UpdateThumb reads the limit and position from the list, caches
 * the pixels per unit and places the thumb. DragTo works from that cached scale, so it scrolls
 * nothing until UpdateThumb has run. Left presses and releases go to the derived bar, which sets
 * m_bThumbPressed to let mouse moves reach DragTo.
 */
#include "view/controls/SkinScrollBar.h"

#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

double PixelsPerUnit(int span, int limit)
{
    // The 0 returned here means "cannot scroll"; the drag functions test for it before they divide
    // by the scale.
    if (limit <= 0 || span <= 0)
        return 0.0;
    return static_cast<double>(span) / limit;
}

} // namespace

double HScrollPixelsPerUnit(int width, int limit)
{
    return PixelsPerUnit(width - 75, limit);
}

double VScrollPixelsPerUnit(int height, int limit)
{
    return PixelsPerUnit(height - 118, limit);
}

int HScrollClampThumb(int thumb, int width)
{
    // The upper limit is applied first so the lower one has the last word: at width 60 a thumb of
    // 40 becomes 9, then 25.
    if (thumb + kThumbLength > width - kArrowLength)
        thumb = width - 51;
    if (thumb < kHThumbFirst)
        thumb = kHThumbFirst;
    return thumb;
}

int VScrollClampThumb(int thumb, int height)
{
    if (thumb > height - 68)
        thumb = height - 68;
    if (thumb < kVThumbFirst)
        thumb = kVThumbFirst;
    return thumb;
}

int HScrollThumbPos(int width, int pos, int limit)
{
    // Width 200 and limit 250 give 125 / 250 = 0.5 pixels per unit, so position 100 lands at 50 +
    // 25 = 75. Position 250 gives 150, which the clamp brings back to 149.
    const double ppu = HScrollPixelsPerUnit(width, limit);
    const int thumb = ppu > 0 ? static_cast<int>(pos * ppu) + kHThumbFirst : kHThumbFirst;
    return HScrollClampThumb(thumb, width);
}

int VScrollThumbPos(int height, int pos, int limit)
{
    const double ppu = VScrollPixelsPerUnit(height, limit);
    const int thumb = ppu > 0 ? static_cast<int>(pos * ppu) + kVThumbFirst : kVThumbFirst;
    return VScrollClampThumb(thumb, height);
}

int HScrollDragAmount(int thumb, double pixelsPerUnit, int pos)
{
    if (pixelsPerUnit <= 0)
        return 0;
    return static_cast<int>((thumb - kHThumbFirst) / pixelsPerUnit) - pos;
}

int VScrollDragAmount(int thumb, double pixelsPerUnit, int pos)
{
    if (pixelsPerUnit <= 0)
        return 0;
    // At 2 pixels per row, a thumb at 130 means row (130 - 50) / 2 = 40; from row 30 that is 10
    // rows, sent as 130 pixels.
    return (static_cast<int>((thumb - kVThumbFirst) / pixelsPerUnit) - pos) * kScrollRowPixels;
}

CSkinScrollBar::CSkinScrollBar(int bar) : m_bar(bar), m_nThumb(bar == SB_HORZ ? kHThumbFirst : kVThumbFirst)
{
    hide();
}

BOOL CSkinScrollBar::Create(const QRect& rect, QWidget* parent, ISkinScrollTarget* list)
{
    // Only the pointer is kept, so the list must outlive its use by the bar.
    m_pList = list;
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, 0xFFFF);
    // Qt hides a widget when its parent is set, so the show has to follow setParent.
    show();
    return TRUE;
}

void CSkinScrollBar::UpdateThumb()
{
    if (m_pList == nullptr)
        return;
    const int limit = m_pList->GetScrollLimit(m_bar);
    const int pos = m_pList->GetScrollPos(m_bar);
    if (m_bar == SB_HORZ) {
        m_dPixelsPerUnit = HScrollPixelsPerUnit(width(), limit);
        m_nThumb = HScrollThumbPos(width(), pos, limit);
    } else {
        m_dPixelsPerUnit = VScrollPixelsPerUnit(height(), limit);
        m_nThumb = VScrollThumbPos(height(), pos, limit);
    }
    Draw();
}

void CSkinScrollBar::Step(int request)
{
    if (m_pList != nullptr)
        m_pList->SendScroll(m_bar, request);
    UpdateThumb();
}

void CSkinScrollBar::DragTo(QPoint point)
{
    if (m_pList == nullptr)
        return;
    const bool horizontal = m_bar == SB_HORZ;
    if (m_dPixelsPerUnit <= 0) {
        m_nThumb = horizontal ? kHThumbFirst : kVThumbFirst; // nothing to scroll: the thumb stays
        Draw();
        return;
    }
    m_nThumb = (horizontal ? point.x() : point.y()) - kThumbLength / 2;
    const int pos = m_pList->GetScrollPos(m_bar);
    if (horizontal) {
        // The amount comes from the unclamped thumb; clamping afterwards limits only where the
        // thumb is drawn.
        m_pList->Scroll(HScrollDragAmount(m_nThumb, m_dPixelsPerUnit, pos), 0);
        m_nThumb = HScrollClampThumb(m_nThumb, width());
    } else {
        m_pList->Scroll(0, VScrollDragAmount(m_nThumb, m_dPixelsPerUnit, pos));
        m_nThumb = VScrollClampThumb(m_nThumb, height());
    }
    Draw();
}

void CSkinScrollBar::mousePressEvent(QMouseEvent* event)
{
    // The press keeps the mouse until the release (Qt's implicit grab).
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CSkinScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bThumbPressed)
        DragTo(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CSkinScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

QRect CSkinScrollBar::Edges(int left, int top, int right, int bottom)
{
    // Passing a width and height keeps right and bottom outside: top 16 and bottom 50 cover y 16
    // to 49.
    return QRect(left, top, right - left, bottom - top);
}

void CSkinScrollBar::DrawPiece(QPainter& dc, int x, int y, int width, int height, UINT bitmap)
{
    const QImage image = LoadLangBitmap(bitmap);
    if (!image.isNull())
        dc.drawImage(QPoint(x, y), image, QRect(0, 0, width, height));
}
