// The skinned list's header: a strip of pack bitmaps with bitmap separators between the columns
// and the titles centred in the "System" font, cut with an ellipsis when they do not fit.
#pragma once

#include "platform/WinTypes.h"

#include <QHeaderView>

constexpr int kHeaderStripHeight = 24;

// The title as drawn inside a column's rectangle (2 pixels in on every side).
QString HeaderItemText(const QFont& font, const QString& title, const QRect& itemRect);
// The font a column title is drawn in.
QFont HeaderItemFont();

class CSkinHeaderCtrl : public QHeaderView
{
public:
    explicit CSkinHeaderCtrl(QWidget* parent = nullptr);
    ~CSkinHeaderCtrl() override;

    // Owner drawing of one column: the strip and the titles are all drawn by OnPaint.
    virtual void DrawItem(QPainter* dc, int column, const QRect& itemRect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnPaint();
};
