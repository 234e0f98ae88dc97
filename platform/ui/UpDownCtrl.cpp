/*
 * Stacks two arrow buttons and sends their clicks through Step to one callback; Step drops them
 * while the control is disabled or has no callback.
 */
#include "platform/ui/UpDownCtrl.h"

#include <QToolButton>

CUpDownCtrl::CUpDownCtrl(QWidget* parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_up, m_down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(1); });
}

void CUpDownCtrl::Step(int delta)
{
    if (m_onDelta && isEnabled())
        m_onDelta(delta);
}

void CUpDownCtrl::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: height 21 splits into 10 and 11.
    m_down->setGeometry(0, half, width(), height() - half);
}
