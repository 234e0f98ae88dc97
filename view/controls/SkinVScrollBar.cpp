#include "view/controls/SkinVScrollBar.h"

#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "view/controls/MemoryDC.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr UINT kTopCapBitmap = 134;
constexpr UINT kUpArrowBitmap = 135;
constexpr UINT kTrackBitmap = 132;
constexpr UINT kDownArrowBitmap = 283;
constexpr UINT kBottomCapBitmap = 284;
constexpr UINT kThumbBitmap = 282;

// Rectangles of the hit table, (left, top, right, bottom) with right and bottom outside.
QRect Edges(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

void Copy(QPainter& dc, int x, int y, int width, int height, UINT bitmap)
{
    const QImage image = LoadLangBitmap(bitmap);
    if (!image.isNull())
        dc.drawImage(QPoint(x, y), image, QRect(0, 0, width, height));
}

} // namespace

CSkinVScrollBar::CSkinVScrollBar()
{
    hide();
}

CSkinVScrollBar::~CSkinVScrollBar() = default;

BOOL CSkinVScrollBar::Create(const QRect& rect, QWidget* parent, ISkinScrollTarget* list)
{
    m_pList = list;
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, 0xFFFF);
    show();
    return TRUE;
}

QRect CSkinVScrollBar::UpArrow() const
{
    return Edges(0, 16, 16, 50);
}

QRect CSkinVScrollBar::DownArrow() const
{
    return Edges(0, height() - 50, 16, height() - 24);
}

QRect CSkinVScrollBar::ThumbRect() const
{
    return Edges(0, m_nThumb, 16, m_nThumb + kThumbLength);
}

void CSkinVScrollBar::UpdateThumb()
{
    if (m_pList == nullptr)
        return;
    const int limit = m_pList->GetScrollLimit(SB_VERT);
    m_dPixelsPerUnit = VScrollPixelsPerUnit(height(), limit);
    m_nThumb = VScrollThumbPos(height(), m_pList->GetScrollPos(SB_VERT), limit);
    Draw();
}

void CSkinVScrollBar::LineUp()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_VERT, SB_LINEUP);
    UpdateThumb();
}

void CSkinVScrollBar::LineDown()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_VERT, SB_LINEDOWN);
    UpdateThumb();
}

void CSkinVScrollBar::PageUp()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_VERT, SB_PAGEUP);
    UpdateThumb();
}

void CSkinVScrollBar::PageDown()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_VERT, SB_PAGEDOWN);
    UpdateThumb();
}

void CSkinVScrollBar::Draw()
{
    update();
}

void CSkinVScrollBar::paintEvent(QPaintEvent*)
{
    const int h = height();
    QPainter target(this);
    CMemoryDC dc(&target, rect());
    dc->fillRect(rect(), QColor(74, 82, 107));
    Copy(dc.Painter(), 0, 0, 16, 24, kTopCapBitmap);
    Copy(dc.Painter(), 0, 24, 16, 26, kUpArrowBitmap);
    const QImage track = LoadLangBitmap(kTrackBitmap);
    if (!track.isNull() && h + 8 > 50)
        dc->drawImage(QRect(0, 50, 16, h + 8 - 50), track, QRect(0, 0, 16, 1));
    Copy(dc.Painter(), 0, h - 42, 16, 26, kDownArrowBitmap);
    Copy(dc.Painter(), 0, h - 16, 16, 16, kBottomCapBitmap);
    Copy(dc.Painter(), 0, m_nThumb, 16, kThumbLength, kThumbBitmap);
}

void CSkinVScrollBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CSkinVScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CSkinVScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

void CSkinVScrollBar::OnLButtonDown(QPoint point)
{
    if (ThumbRect().contains(point)) {
        m_bThumbPressed = 1;
    } else if (DownArrow().contains(point)) {
        LineDown();
        m_bDownHeld = 1;
        SetTimer(TIMER_VSCROLL_REPEAT, kVScrollRepeatMs);
    } else if (UpArrow().contains(point)) {
        LineUp();
        m_bUpHeld = 1;
        SetTimer(TIMER_VSCROLL_REPEAT, kVScrollRepeatMs);
    } else {
        m_bTrackPressed = 1;
    }
}

void CSkinVScrollBar::OnMouseMove(QPoint point)
{
    if (m_bThumbPressed)
        DragTo(point.y());
}

void CSkinVScrollBar::DragTo(int y)
{
    if (m_pList == nullptr)
        return;
    if (m_dPixelsPerUnit <= 0) {
        m_nThumb = kVThumbFirst; // nothing to scroll: the thumb stays at its first position
        Draw();
        return;
    }
    m_nThumb = y - kThumbLength / 2;
    const int amount = VScrollDragAmount(m_nThumb, m_dPixelsPerUnit, m_pList->GetScrollPos(SB_VERT));
    m_pList->Scroll(0, amount);
    m_nThumb = VScrollClampThumb(m_nThumb, height());
    Draw();
}

void CSkinVScrollBar::OnLButtonUp(QPoint point)
{
    UpdateThumb();
    KillTimer(TIMER_VSCROLL_REPEAT);
    if (m_bTrackPressed) {
        if (m_nThumb < point.y())
            PageDown();
        else
            PageUp();
    }
    m_bTrackPressed = m_bUpHeld = m_bDownHeld = m_bThumbPressed = 0;
}

void CSkinVScrollBar::OnTimer(UINT_PTR timerId)
{
    if (timerId != TIMER_VSCROLL_REPEAT)
        return;
    if (m_bDownHeld)
        LineDown();
    if (m_bUpHeld)
        LineUp();
}
