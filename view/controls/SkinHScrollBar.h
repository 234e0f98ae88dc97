// The skinned list's horizontal bar: a sibling window below the list, drawn from pack bitmaps,
// scrolling the list by lines (its arrows, repeated while held), pages (a release beside the thumb)
// and drags of the thumb.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"
#include "view/controls/SkinScrollBar.h"

#include <QWidget>

constexpr UINT_PTR TIMER_HSCROLL_REPEAT = 1;
constexpr UINT_PTR TIMER_HSCROLL_DELAY = 2;
constexpr UINT kHScrollDelayMs = 550;
constexpr UINT kHScrollRepeatMs = 350;

class CSkinHScrollBar : public QWidget, public CWnd
{
public:
    CSkinHScrollBar();
    ~CSkinHScrollBar() override;

    // A child of parent at rect, id 0xFFFF, scrolling list.
    BOOL Create(const QRect& rect, QWidget* parent, ISkinScrollTarget* list);
    // Follows the list's position and redraws.
    void UpdateThumb();
    void LineLeft();
    void LineRight();
    void PageLeft();
    void PageRight();
    void Draw();

    int GetThumb() const { return m_nThumb; }
    // The delay before an arrow repeats, then the repeat.
    void OnTimer(UINT_PTR timerId) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnLButtonDown(QPoint point);
    void OnMouseMove(QPoint point);
    void OnLButtonUp(QPoint point);
    void DragTo(int x);
    QRect LeftArrow() const;
    QRect RightArrow() const;
    QRect ThumbRect() const;

    BYTE m_bRightHeld = 0;
    BYTE m_bLeftHeld = 0;
    BYTE m_bDragging = 0;
    BYTE m_bThumbPressed = 0;
    int m_nThumb = kHThumbFirst;
    double m_dPixelsPerUnit = 0.0;
    ISkinScrollTarget* m_pList = nullptr;
};
