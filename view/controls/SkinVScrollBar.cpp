/*
 * Draws the vertical bar and turns mouse presses into scroll requests. A press sets one flag: the
 * thumb flag lets the base class drag, an arrow flag tells the timer which way to repeat, and the
 * track flag defers a page scroll to the release. The release stops the timer and clears all the
 * flags.
 */
#include "view/controls/SkinVScrollBar.h"

#include "platform/ui/LanguagePack.h"
#include "view/controls/MemoryDC.h"

#include <QPainter>

namespace {

constexpr UINT kTopCapBitmap = 134;
constexpr UINT kUpArrowBitmap = 135;
constexpr UINT kTrackBitmap = 132;
constexpr UINT kDownArrowBitmap = 283;
constexpr UINT kBottomCapBitmap = 284;
constexpr UINT kThumbBitmap = 282;

} // namespace

void CSkinVScrollBar::paintEvent(QPaintEvent*)
{
    const int h = height();
    QPainter target(this);
    CMemoryDC dc(&target, rect());
    dc->fillRect(rect(), QColor(74, 82, 107));
    DrawPiece(dc.Painter(), 0, 0, 16, 24, kTopCapBitmap);
    DrawPiece(dc.Painter(), 0, 24, 16, 26, kUpArrowBitmap);
    const QImage track = LoadLangBitmap(kTrackBitmap);
    // One pixel row is stretched down past the bottom edge; the lower arrow, cap and thumb are
    // painted over it, so they must come later.
    if (!track.isNull() && h + 8 > 50)
        dc->drawImage(QRect(0, 50, 16, h + 8 - 50), track, QRect(0, 0, 16, 1));
    DrawPiece(dc.Painter(), 0, h - 42, 16, 26, kDownArrowBitmap);
    DrawPiece(dc.Painter(), 0, h - 16, 16, 16, kBottomCapBitmap);
    DrawPiece(dc.Painter(), 0, m_nThumb, 16, kThumbLength, kThumbBitmap);
}

void CSkinVScrollBar::OnLButtonDown(QPoint point)
{
    if (ThumbRect().contains(point)) {
        m_bThumbPressed = 1;
    } else if (DownArrow().contains(point)) {
        Step(SB_LINEDOWN);
        m_bDownHeld = 1;
        SetTimer(TIMER_VSCROLL_REPEAT, kVScrollRepeatMs);
    } else if (UpArrow().contains(point)) {
        Step(SB_LINEUP);
        m_bUpHeld = 1;
        SetTimer(TIMER_VSCROLL_REPEAT, kVScrollRepeatMs);
    } else {
        // Whatever is neither thumb nor arrow counts as track, the end caps included.
        m_bTrackPressed = 1;
    }
}

void CSkinVScrollBar::OnLButtonUp(QPoint point)
{
    // Realigns the thumb with the list first, so the page direction below is judged from its
    // current place. With the thumb at 110, a release at y 200 pages down and one at y 90 pages
    // up.
    UpdateThumb();
    KillTimer(TIMER_VSCROLL_REPEAT);
    if (m_bTrackPressed)
        Step(m_nThumb < point.y() ? SB_PAGEDOWN : SB_PAGEUP);
    m_bTrackPressed = m_bUpHeld = m_bDownHeld = m_bThumbPressed = 0;
}

void CSkinVScrollBar::OnTimer(UINT_PTR timerId)
{
    if (timerId != TIMER_VSCROLL_REPEAT)
        return;
    if (m_bDownHeld)
        Step(SB_LINEDOWN);
    if (m_bUpHeld)
        Step(SB_LINEUP);
}
