#include "view/controls/SkinHScrollBar.h"

#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "view/controls/MemoryDC.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr UINT kLeftArrowBitmap = 288;
constexpr UINT kTrackBitmap = 286;
constexpr UINT kRightArrowBitmap = 287;
constexpr UINT kThumbBitmap = 285;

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

CSkinHScrollBar::CSkinHScrollBar()
{
    hide();
}

CSkinHScrollBar::~CSkinHScrollBar() = default;

BOOL CSkinHScrollBar::Create(const QRect& rect, QWidget* parent, ISkinScrollTarget* list)
{
    m_pList = list;
    setParent(parent);
    setGeometry(rect);
    SetDlgCtrlID(this, 0xFFFF);
    show();
    return TRUE;
}

QRect CSkinHScrollBar::LeftArrow() const
{
    return Edges(0, 0, kArrowLength, 20);
}

QRect CSkinHScrollBar::RightArrow() const
{
    return Edges(width() - kArrowLength, 0, width(), 20);
}

QRect CSkinHScrollBar::ThumbRect() const
{
    return Edges(m_nThumb, 0, m_nThumb + kThumbLength, 20);
}

void CSkinHScrollBar::UpdateThumb()
{
    if (m_pList == nullptr)
        return;
    const int limit = m_pList->GetScrollLimit(SB_HORZ);
    m_dPixelsPerUnit = HScrollPixelsPerUnit(width(), limit);
    m_nThumb = HScrollThumbPos(width(), m_pList->GetScrollPos(SB_HORZ), limit);
    Draw();
}

void CSkinHScrollBar::LineLeft()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_HORZ, SB_LINELEFT);
    UpdateThumb();
}

void CSkinHScrollBar::LineRight()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_HORZ, SB_LINERIGHT);
    UpdateThumb();
}

void CSkinHScrollBar::PageLeft()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_HORZ, SB_PAGELEFT);
    UpdateThumb();
}

void CSkinHScrollBar::PageRight()
{
    if (m_pList != nullptr)
        m_pList->SendScroll(SB_HORZ, SB_PAGERIGHT);
    UpdateThumb();
}

void CSkinHScrollBar::Draw()
{
    update();
}

void CSkinHScrollBar::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    CMemoryDC dc(&target, rect());
    dc->fillRect(rect(), QColor(185, 230, 255));
    Copy(dc.Painter(), 0, 0, kArrowLength, 16, kLeftArrowBitmap);
    const QImage track = LoadLangBitmap(kTrackBitmap);
    if (!track.isNull() && width() > kArrowLength)
        dc->drawImage(QRect(kArrowLength, 0, width() - kArrowLength, 16), track, QRect(0, 0, 1, 16));
    Copy(dc.Painter(), width() - kArrowLength, 0, kArrowLength, 16, kRightArrowBitmap);
    Copy(dc.Painter(), m_nThumb, 0, kThumbLength, 16, kThumbBitmap);
}

void CSkinHScrollBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CSkinHScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CSkinHScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

void CSkinHScrollBar::OnLButtonDown(QPoint point)
{
    // The press keeps the mouse until the release (Qt's implicit grab).
    if (ThumbRect().contains(point))
        m_bThumbPressed = 1;
    if (RightArrow().contains(point)) {
        m_bRightHeld = 1;
        SetTimer(TIMER_HSCROLL_DELAY, kHScrollDelayMs);
    }
    if (LeftArrow().contains(point)) {
        m_bLeftHeld = 1;
        SetTimer(TIMER_HSCROLL_DELAY, kHScrollDelayMs);
    }
}

void CSkinHScrollBar::OnMouseMove(QPoint point)
{
    if (m_bThumbPressed)
        m_bDragging = 1;
    if (m_bDragging)
        DragTo(point.x());
}

void CSkinHScrollBar::DragTo(int x)
{
    if (m_pList == nullptr)
        return;
    if (m_dPixelsPerUnit <= 0) {
        m_nThumb = kHThumbFirst; // nothing to scroll: the thumb stays at its first position
        Draw();
        return;
    }
    m_nThumb = x - kThumbLength / 2;
    const int amount = HScrollDragAmount(m_nThumb, m_dPixelsPerUnit, m_pList->GetScrollPos(SB_HORZ));
    m_pList->Scroll(amount, 0);
    m_nThumb = HScrollClampThumb(m_nThumb, width());
    Draw();
}

void CSkinHScrollBar::OnLButtonUp(QPoint point)
{
    UpdateThumb();
    KillTimer(TIMER_HSCROLL_REPEAT);
    // The delay may still be pending after a short click; a later press sets it again.
    KillTimer(TIMER_HSCROLL_DELAY);
    const bool inLeft = LeftArrow().contains(point);
    const bool inRight = RightArrow().contains(point);
    if (inLeft)
        LineLeft();
    if (inRight)
        LineRight();
    if (!inLeft && !inRight && !ThumbRect().contains(point)) {
        if (m_nThumb < point.x())
            PageRight();
        else
            PageLeft();
    }
    m_bRightHeld = m_bLeftHeld = m_bDragging = m_bThumbPressed = 0;
}

void CSkinHScrollBar::OnTimer(UINT_PTR timerId)
{
    if (timerId == TIMER_HSCROLL_DELAY) {
        if (m_bRightHeld || m_bLeftHeld) {
            KillTimer(TIMER_HSCROLL_DELAY);
            SetTimer(TIMER_HSCROLL_REPEAT, kHScrollRepeatMs);
        }
    } else if (timerId == TIMER_HSCROLL_REPEAT) {
        if (m_bRightHeld)
            LineRight();
        if (m_bLeftHeld)
            LineLeft();
    }
}
