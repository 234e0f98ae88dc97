// The skinned list's vertical bar: a sibling window right of the list, drawn from pack bitmaps,
// scrolling the list by rows (its arrows, at once and repeated while held), pages (a press on the
// track) and drags of the thumb.
#pragma once

#include "view/controls/SkinScrollBar.h"

constexpr UINT_PTR TIMER_VSCROLL_REPEAT = 101;
constexpr UINT kVScrollRepeatMs = 100;

class CSkinVScrollBar : public CSkinScrollBar
{
public:
    CSkinVScrollBar() : CSkinScrollBar(SB_VERT) {}

    // The arrow repeat.
    void OnTimer(UINT_PTR timerId) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnLButtonDown(QPoint point) override;
    void OnLButtonUp(QPoint point) override;

private:
    QRect UpArrow() const { return Edges(0, 16, 16, 50); }
    QRect DownArrow() const { return Edges(0, height() - 50, 16, height() - 24); }
    QRect ThumbRect() const { return Edges(0, m_nThumb, 16, m_nThumb + kThumbLength); }

    BYTE m_bTrackPressed = 0;
    BYTE m_bUpHeld = 0;
    BYTE m_bDownHeld = 0;
};
