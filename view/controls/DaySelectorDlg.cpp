/*
 * Paints the strip of day cells and turns left clicks into a selection. Painting and hit testing
 * both derive the cells from the current width, so nothing has to be recomputed on a resize. A
 * click and SetSelection change the same m_nSelected, but only the click tells the owner.
 */
#include "view/controls/DaySelectorDlg.h"

#include "core/Messages.h"
#include "platform/LangStrings.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// The division's remainder goes to the last cell: at a width of 100 the cells are 12 wide, and
// cell 7 starts at 84 and is 16 wide.
TDAY_CELL DayCellRect(int cell, int clientWidth)
{
    const int cellWidth = clientWidth / kDayCellCount;
    const int left = cell * cellWidth;
    return {left, cell == kDayCellCount - 1 ? clientWidth - left : cellWidth};
}

int DayCellAt(int x, int clientWidth)
{
    if (clientWidth <= 0)
        return 0;
    // At a width of 100, x = 12 gives 96 / 100 = 0, although cell 1 is painted from 12; x = 99
    // gives 7.
    return std::min(kDayCellCount - 1, x * kDayCellCount / clientWidth);
}

CDaySelectorDlg::CDaySelectorDlg(CWnd* owner) : m_pOwner(owner)
{
    hide();
}

CDaySelectorDlg::~CDaySelectorDlg() = default;

BOOL CDaySelectorDlg::Create(QWidget* parent)
{
    // A parent that is no CWnd leaves the owner given to the constructor in place.
    if (auto* owner = dynamic_cast<CWnd*>(parent))
        m_pOwner = owner;
    setParent(parent);
    return OnInitDialog();
}

BOOL CDaySelectorDlg::OnInitDialog()
{
    m_brBackground = QBrush(QColor(0, 0, 0));
    m_brFrame = QBrush(QColor(0, 250, 0));
    m_brSelection = QBrush(QColor(250, 0, 0));
    return TRUE;
}

int CDaySelectorDlg::SetSelection(int cell)
{
    if (cell < 0 || cell >= kDayCellCount || cell == m_nSelected)
        return 0;
    m_nSelected = cell;
    update();
    return 1;
}

void CDaySelectorDlg::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), m_brBackground);
    dc.setPen(QColor(250, 250, 0));
    for (int i = 0; i < kDayCellCount; ++i) {
        const TDAY_CELL cell = DayCellRect(i, width());
        const QRect box(cell.left, 0, cell.width, height());
        // The order matters: the selection fill would cover the frame and the label if it came
        // later.
        if (i == m_nSelected)
            dc.fillRect(box, m_brSelection);
        // A one-pixel frame inside the cell, as a frame brush draws it.
        dc.fillRect(QRect(box.left(), box.top(), box.width(), 1), m_brFrame);
        dc.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), m_brFrame);
        dc.fillRect(QRect(box.left(), box.top(), 1, box.height()), m_brFrame);
        dc.fillRect(QRect(box.right(), box.top(), 1, box.height()), m_brFrame);
        const QString label = QString::fromStdString(LoadLangString(kFirstDayLabel + static_cast<UINT>(i)));
        dc.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label);
    }
}

void CDaySelectorDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int cell = DayCellAt(event->position().toPoint().x(), width());
        if (cell != m_nSelected) {
            // Stored before posting, so GetSelection already returns the new cell when the owner
            // handles the message. A click on the selected cell posts nothing.
            m_nSelected = cell;
            if (m_pOwner != nullptr)
                PostMessage(m_pOwner->GetSafeHwnd(), UM_DAY_SELECTED, reinterpret_cast<WPARAM>(this), cell);
        }
        update();
    }
    QWidget::mousePressEvent(event);
}
