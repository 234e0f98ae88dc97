// The skinned list's horizontal bar: a sibling window below the list, drawn from pack bitmaps,
// scrolling the list by lines (its arrows, repeated while held), pages (a release beside the thumb)
// and drags of the thumb.
#pragma once

#include "view/controls/SkinScrollBar.h"

constexpr UINT_PTR TIMER_HSCROLL_REPEAT = 1;
constexpr UINT_PTR TIMER_HSCROLL_DELAY = 2;
constexpr UINT kHScrollDelayMs = 550;
constexpr UINT kHScrollRepeatMs = 350;

class CSkinHScrollBar : public CSkinScrollBar
{
public:
    CSkinHScrollBar() : CSkinScrollBar(SB_HORZ) {}

    // The delay before an arrow repeats, then the repeat.
    void OnTimer(UINT_PTR timerId) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnLButtonDown(QPoint point) override;
    void OnLButtonUp(QPoint point) override;

private:
    QRect LeftArrow() const { return Edges(0, 0, kArrowLength, 20); }
    QRect RightArrow() const { return Edges(width() - kArrowLength, 0, width(), 20); }
    QRect ThumbRect() const { return Edges(m_nThumb, 0, m_nThumb + kThumbLength, 20); }

    BYTE m_bRightHeld = 0;
    BYTE m_bLeftHeld = 0;
};
