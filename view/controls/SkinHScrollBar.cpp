/*
 * Draws a horizontal bar from bitmaps and turns mouse input into scroll requests through Step. A
 * press only sets flags and starts the delay timer; a release makes the request, and the timers
 * add more while an arrow stays held. The release also stops both timers and clears the flags, so
 * a finished press leaves nothing running.
 */
#include "view/controls/SkinHScrollBar.h"

#include "platform/ui/LanguagePack.h"
#include "view/controls/MemoryDC.h"

#include <QPainter>

namespace {

constexpr UINT kLeftArrowBitmap = 288;
constexpr UINT kTrackBitmap = 286;
constexpr UINT kRightArrowBitmap = 287;
constexpr UINT kThumbBitmap = 285;

} // namespace

void CSkinHScrollBar::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    CMemoryDC dc(&target, rect());
    dc->fillRect(rect(), QColor(185, 230, 255));
    DrawPiece(dc.Painter(), 0, 0, kArrowLength, 16, kLeftArrowBitmap);
    const QImage track = LoadLangBitmap(kTrackBitmap);
    if (!track.isNull() && width() > kArrowLength)
        dc->drawImage(QRect(kArrowLength, 0, width() - kArrowLength, 16), track, QRect(0, 0, 1, 16));
    // The track was stretched to the right edge, so this arrow must be drawn after it.
    DrawPiece(dc.Painter(), width() - kArrowLength, 0, kArrowLength, 16, kRightArrowBitmap);
    DrawPiece(dc.Painter(), m_nThumb, 0, kThumbLength, 16, kThumbBitmap);
}

void CSkinHScrollBar::OnLButtonDown(QPoint point)
{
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

void CSkinHScrollBar::OnLButtonUp(QPoint point)
{
    // Refreshes m_nThumb first, because the thumb rectangle and the page direction below are taken
    // from it.
    UpdateThumb();
    KillTimer(TIMER_HSCROLL_REPEAT);
    // The delay may still be pending after a short click; a later press sets it again.
    KillTimer(TIMER_HSCROLL_DELAY);
    const bool inLeft = LeftArrow().contains(point);
    const bool inRight = RightArrow().contains(point);
    if (inLeft)
        Step(SB_LINELEFT);
    if (inRight)
        Step(SB_LINERIGHT);
    if (!inLeft && !inRight && !ThumbRect().contains(point))
        Step(m_nThumb < point.x() ? SB_PAGERIGHT : SB_PAGELEFT);
    m_bRightHeld = m_bLeftHeld = m_bThumbPressed = 0;
}

void CSkinHScrollBar::OnTimer(UINT_PTR timerId)
{
    if (timerId == TIMER_HSCROLL_DELAY) {
        if (m_bRightHeld || m_bLeftHeld) {
            KillTimer(TIMER_HSCROLL_DELAY);
            // The first repeat comes 550 + 350 = 900 ms after the press; an arrow held for 1300 ms
            // steps at about 900 and 1250 ms, and once more when released over it.
            SetTimer(TIMER_HSCROLL_REPEAT, kHScrollRepeatMs);
        }
    } else if (timerId == TIMER_HSCROLL_REPEAT) {
        if (m_bRightHeld)
            Step(SB_LINERIGHT);
        if (m_bLeftHeld)
            Step(SB_LINELEFT);
    }
}
