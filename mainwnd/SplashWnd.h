// The start-up picture (bitmap 271): a borderless window over the middle of the start monitor
// that goes 750 ms after it is shown, or at the first key or mouse-button press anywhere in the
// program, which it swallows. It lives on the GUI thread and deletes itself when it goes.
#pragma once

#include "platform/ui/Window.h"

#include <QImage>
#include <QWidget>

class QEvent;
class QObject;

constexpr UINT SPLASH_BITMAP = 271;

class CSplashWnd : public QWidget, public CWnd
{
public:
    // The command line's show-splash flag, once per run.
    static void Enable(BOOL enable);
    // Shows the splash over `owner`'s monitor when enabled and none is up.
    static void Show(QWidget* owner);
    // TRUE when the event was a press that took the splash away (the caller drops it).
    static BOOL FilterInput(QObject* target, QEvent* event);
    static void Hide();
    // The splash on screen, or null.
    static CSplashWnd* Current() { return s_live; }

    BOOL Create(QWidget* owner);
    void OnTimer(UINT_PTR timerId) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CSplashWnd();
    ~CSplashWnd() override;

    QImage m_bitmap;
    QWidget* m_owner = nullptr;
    static BOOL s_enabled;
    static CSplashWnd* s_live;
};
