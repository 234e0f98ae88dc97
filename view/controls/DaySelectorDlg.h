// A strip of eight equal cells choosing the day of a week schedule being edited: cell 0 is every
// day, cells 1 to 7 Monday to Sunday. The owner hears of a cell the user picks through a posted
// UM_DAY_SELECTED (wParam the strip, lParam the cell).
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <QBrush>
#include <QWidget>

constexpr int kDayCellCount = 8;
// Labels of cells 0 to 7.
constexpr UINT kFirstDayLabel = 353;

// Cell i runs from its left edge for its width; cell 7 takes the remainder of the strip.
struct TDAY_CELL
{
    int left;
    int width;
};
TDAY_CELL DayCellRect(int cell, int clientWidth);
// The cell a click at x selects: x x 8 / width, at most 7. Painting and clicking round apart, so
// a point near a border may paint in one cell and click the one before.
int DayCellAt(int x, int clientWidth);

class CDaySelectorDlg : public QWidget, public CWnd
{
public:
    explicit CDaySelectorDlg(CWnd* owner);
    ~CDaySelectorDlg() override;

    // Becomes a child of the parent, which also becomes the owner when it is a window. The owner
    // then places and shows the strip.
    BOOL Create(QWidget* parent);
    BOOL OnInitDialog();
    // Selects a cell from program code: 0 for a cell outside 0-7 or the one already selected.
    // Posts nothing.
    int SetSelection(int cell);
    int GetSelection() const { return m_nSelected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_nSelected = 0;
    CWnd* m_pOwner;
    QBrush m_brBackground;
    QBrush m_brFrame;
    QBrush m_brSelection;
};
