// The skinned list's vertical bar: a sibling window right of the list, drawn from pack bitmaps,
// scrolling the list by rows (its arrows, at once and repeated while held), pages (a press on the
// track) and drags of the thumb.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"
#include "view/controls/SkinScrollBar.h"

#include <QWidget>

constexpr UINT_PTR TIMER_VSCROLL_REPEAT = 101;
constexpr UINT kVScrollRepeatMs = 100;

class CSkinVScrollBar : public QWidget, public CWnd
{
public:
    CSkinVScrollBar();
    ~CSkinVScrollBar() override;

    // A child of parent at rect, id 0xFFFF, scrolling list.
    BOOL Create(const QRect& rect, QWidget* parent, ISkinScrollTarget* list);
    void UpdateThumb();
    void LineUp();
    void LineDown();
    void PageUp();
    void PageDown();
    void Draw();

    int GetThumb() const { return m_nThumb; }
    // The arrow repeat.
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
    void DragTo(int y);
    QRect UpArrow() const;
    QRect DownArrow() const;
    QRect ThumbRect() const;

    ISkinScrollTarget* m_pList = nullptr;
    BYTE m_bTrackPressed = 0;
    BYTE m_bUpHeld = 0;
    BYTE m_bDownHeld = 0;
    BYTE m_bThumbPressed = 0;
    int m_nThumb = kVThumbFirst;
    double m_dPixelsPerUnit = 0.0;
};
