/*
 * A table with its own row colours, header and scroll bars, while Qt keeps the items, the
 * selection and the scroll positions. Painting a cell goes from the row delegate to OnCustomDraw
 * and back to the delegate's default drawing. The skin bars are placed beside the list by Init,
 * and the list refreshes their thumbs on paint, key and wheel events. Scroll requests end at Qt's
 * own hidden bars.
 */
#include "view/controls/SkinListCtrl.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QColor kListBackground(102, 128, 171);

class CSkinRowDelegate : public QStyledItemDelegate
{
public:
    explicit CSkinRowDelegate(CSkinListCtrl* list) : QStyledItemDelegate(list), m_pList(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_pList->OnCustomDraw(painter, option, index);
    }
    // OnCustomDraw must draw through this and not through paint(), which would call it again
    // without end.
    void PaintDefault(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    CSkinListCtrl* m_pList;
};

QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CSkinListCtrl::CSkinListCtrl(QWidget* parent)
    : QTableWidget(parent), m_pHeader(new CSkinHeaderCtrl(this)), m_crSelText(229, 229, 229),
      m_crSelBack(6, 88, 166), m_pVBar(new CSkinVScrollBar), m_pHBar(new CSkinHScrollBar)
{
    setHorizontalHeader(m_pHeader);
    verticalHeader()->hide();
    // The view does not own its delegate; with the list as its parent it is deleted along with the
    // list.
    setItemDelegate(new CSkinRowDelegate(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, kListBackground);
    colours.setColor(QPalette::Window, kListBackground);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
}

CSkinListCtrl::~CSkinListCtrl()
{
    // The bars live in the parent but belong to the list; the parent may have deleted them first.
    delete m_pHBar.data();
    delete m_pVBar.data();
}

void CSkinListCtrl::Init(QWidget* parent, const QRect& r)
{
    // Qt's bars are hidden but keep working: they hold the position and range that GetScrollPos
    // and GetScrollLimit return.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // right and bottom lie just outside r. For r at (10, 20), 300 by 200, the vertical bar is at
    // (310, 20) and 216 high, filling the corner, and the horizontal one at (10, 220) is 300 wide.
    const int left = r.x(), top = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
    m_pVBar->Create(QRect(right, top, 16, bottom + 16 - top), parent, this);
    m_pHBar->Create(QRect(left, bottom, right - left, 16), parent, this);
    // Verdana with a 16-pixel cell is about 13 pixels to the em.
    m_font = QFont(QStringLiteral("Verdana"));
    m_font.setPixelSize(13);
    m_font.setWeight(QFont::ExtraLight);
    setFont(m_font);
    // Lowered first, since the default row height is kept at or above the minimum.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(m_font).height() + 3);
    setShowGrid(true);
    m_pHeader->setSectionsMovable(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

int CSkinListCtrl::InsertColumn(int column, const std::string& heading, int width)
{
    // With 3 columns, 99 becomes 3 and appends, and -1 becomes 0; callers need the returned index,
    // not the one they passed.
    column = std::clamp(column, 0, columnCount());
    insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(ToQt(heading)));
    setColumnWidth(column, width);
    return column;
}

int CSkinListCtrl::InsertItem(int row, const std::string& text)
{
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem(ToQt(text)));
    return row;
}

BOOL CSkinListCtrl::SetItemText(int row, int column, const std::string& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return FALSE;
    // The table owns its items and deletes the one replaced, so pointers to the old item become
    // invalid.
    setItem(row, column, new QTableWidgetItem(ToQt(text)));
    return TRUE;
}

void CSkinListCtrl::SetItemSelected(int row, BOOL selected)
{
    if (row < 0 || row >= rowCount() || columnCount() == 0)
        return;
    // Spans all columns, because isRowSelected in IsItemSelected is true only for a completely
    // selected row.
    const QItemSelection line(model()->index(row, 0), model()->index(row, columnCount() - 1));
    selectionModel()->select(line, selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

BOOL CSkinListCtrl::IsItemSelected(int row) const
{
    return selectionModel()->isRowSelected(row, QModelIndex()) ? TRUE : FALSE;
}

void CSkinListCtrl::OnCustomDraw(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Valid only while the delegate set in the constructor is in place.
    auto* rows = static_cast<CSkinRowDelegate*>(itemDelegate());
    if ((option.state & QStyle::State_Selected) == 0) {
        rows->PaintDefault(painter, option, index);
        return;
    }
    // The row is drawn as unselected in the selection colours; its selection stays.
    QStyleOptionViewItem row(option);
    // With the flag left on, the style would paint its own highlight over the fill and ignore the
    // Text colour.
    row.state &= ~QStyle::State_Selected;
    row.palette.setColor(QPalette::Text, m_crSelText);
    painter->fillRect(row.rect, m_crSelBack);
    rows->PaintDefault(painter, row, index);
}

int CSkinListCtrl::GetScrollPos(int bar)
{
    return (bar == SB_VERT ? verticalScrollBar() : horizontalScrollBar())->value();
}

int CSkinListCtrl::GetScrollLimit(int bar)
{
    return (bar == SB_VERT ? verticalScrollBar() : horizontalScrollBar())->maximum();
}

void CSkinListCtrl::SendScroll(int bar, int request)
{
    static const QAbstractSlider::SliderAction actions[] = {
        QAbstractSlider::SliderSingleStepSub, QAbstractSlider::SliderSingleStepAdd,
        QAbstractSlider::SliderPageStepSub, QAbstractSlider::SliderPageStepAdd};
    // The request is the index into actions, so anything outside the four line and page requests
    // is dropped here.
    if (request < SB_LINEUP || request > SB_PAGEDOWN)
        return;
    (bar == SB_VERT ? verticalScrollBar() : horizontalScrollBar())->triggerAction(actions[request]);
}

void CSkinListCtrl::Scroll(int dx, int dy)
{
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    // The vertical bar counts rows, so dy is converted from pixels; a remainder smaller than one
    // row is lost.
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy / kScrollRowPixels);
}

void CSkinListCtrl::UpdateThumbs()
{
    if (m_pVBar)
        m_pVBar->UpdateThumb();
    if (m_pHBar)
        m_pHBar->UpdateThumb();
}

void CSkinListCtrl::paintEvent(QPaintEvent* event)
{
    // A scroll repaints the list, so the thumbs follow here whatever moved it.
    UpdateThumbs();
    QTableWidget::paintEvent(event);
}

void CSkinListCtrl::keyPressEvent(QKeyEvent* event)
{
    UpdateThumbs();
    QTableWidget::keyPressEvent(event);
}

void CSkinListCtrl::keyReleaseEvent(QKeyEvent* event)
{
    UpdateThumbs();
    QTableWidget::keyReleaseEvent(event);
}

void CSkinListCtrl::wheelEvent(QWheelEvent* event)
{
    UpdateThumbs();
    QTableWidget::wheelEvent(event);
}
