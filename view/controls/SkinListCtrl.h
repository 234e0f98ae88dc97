// The station's report list in the colours of its skin: a bitmap header, selected rows in fixed
// colours, the Verdana font, and two bitmap scroll bars beside it (sibling windows in the list's
// parent) in place of its own. Vertical positions and limits are rows, horizontal ones pixels.
#pragma once

#include "platform/WinTypes.h"
#include "view/controls/SkinHScrollBar.h"
#include "view/controls/SkinHeaderCtrl.h"
#include "view/controls/SkinScrollBar.h"
#include "view/controls/SkinVScrollBar.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include <string>

class CSkinListCtrl : public QTableWidget, public ISkinScrollTarget
{
public:
    explicit CSkinListCtrl(QWidget* parent = nullptr);
    ~CSkinListCtrl() override;

    // Once the list stands at rect in parent: its own bars off, the two bitmap bars beside it,
    // its font and its styles (grid lines, movable columns, whole-row selection).
    void Init(QWidget* parent, const QRect& rect);

    int InsertColumn(int column, const std::string& heading, int width);
    int InsertItem(int row, const std::string& text);
    BOOL SetItemText(int row, int column, const std::string& text);
    int GetItemCount() const { return rowCount(); }

    void SetItemSelected(int row, BOOL selected);
    BOOL IsItemSelected(int row) const;

    // Paints one cell of a row; a selected row in the selection colours, still selected.
    void OnCustomDraw(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);

    CSkinHeaderCtrl* Header() const { return m_pHeader; }
    CSkinHScrollBar* HScrollBar() const { return m_pHBar; }
    CSkinVScrollBar* VScrollBar() const { return m_pVBar; }

    // What the bars read and send.
    int GetScrollPos(int bar) override;
    int GetScrollLimit(int bar) override;
    void SendScroll(int bar, int request) override;
    void Scroll(int dx, int dy) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void UpdateThumbs();

    CSkinHeaderCtrl* m_pHeader;
    QColor m_crSelText;
    QColor m_crSelBack;
    QPointer<CSkinVScrollBar> m_pVBar;
    QPointer<CSkinHScrollBar> m_pHBar;
    QFont m_font;
};
