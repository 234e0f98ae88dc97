// An up-down control: two arrow buttons that report each click (repeating while held) with the
// delta a control of the default range gives: -1 for the upper arrow, +1 for the lower. It keeps
// no position and no buddy; the dialog's handler changes what the arrows step.
#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

class CUpDownCtrl : public QWidget
{
public:
    explicit CUpDownCtrl(QWidget* parent = nullptr);

    void SetDeltaFunction(std::function<void(int)> fn) { m_onDelta = std::move(fn); }
    // A click of the upper (-1) or lower (+1) arrow, as the user gives it.
    void Step(int delta);

    QToolButton* UpButton() const { return m_up; }
    QToolButton* DownButton() const { return m_down; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
    std::function<void(int)> m_onDelta;
};
