/*
 * Keeps at most one live splash window and takes it down by timer or by the first press. Show
 * creates it and records it in s_live; the timer and the input filter both end in Hide, which
 * clears s_live before the window goes, so a repeated Hide does nothing.
 */
#include "mainwnd/SplashWnd.h"

#include "platform/ui/LanguagePack.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace {

constexpr UINT_PTR kSplashTimer = 1;
constexpr UINT kSplashMs = 750;

} // namespace

BOOL CSplashWnd::s_enabled = FALSE;
CSplashWnd* CSplashWnd::s_live = nullptr;

CSplashWnd::CSplashWnd() = default;

CSplashWnd::~CSplashWnd()
{
    // A splash hidden earlier may be deleted after a new one was shown, so only the current one
    // clears the pointer.
    if (s_live == this)
        s_live = nullptr;
}

void CSplashWnd::Enable(BOOL enable)
{
    s_enabled = enable;
}

void CSplashWnd::Show(QWidget* owner)
{
    if (!s_enabled || s_live != nullptr)
        return;
    s_live = new CSplashWnd;
    if (!s_live->Create(owner)) {
        // The destructor resets s_live, so a later Show can try again.
        delete s_live;
        return;
    }
    // Paints at once instead of waiting for the event loop.
    s_live->repaint();
}

BOOL CSplashWnd::Create(QWidget* owner)
{
    m_bitmap = LoadLangBitmap(SPLASH_BITMAP);
    if (m_bitmap.isNull())
        return FALSE;
    m_owner = owner;
    setParent(owner, Qt::SplashScreen | Qt::FramelessWindowHint);
    // Closing the window must not delete it, as Hide does that itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(m_bitmap.size());
    // Centred in the work area of the monitor the owner was placed on (the owner is not shown yet).
    const QScreen* screen = owner != nullptr ? QGuiApplication::screenAt(owner->geometry().center()) : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect work = screen->availableGeometry();
        // A 400 wide picture in a 1920 wide work area starting at 0 goes to x 760. The maximum
        // keeps the top-left corner in the work area when the picture is larger than it.
        move(std::max(work.x(), work.x() + (work.width() - width()) / 2),
             std::max(work.y(), work.y() + (work.height() - height()) / 2));
    }
    show();
    // Without a timer the splash could stay up until a press, so this counts as a failure and Show
    // deletes the window.
    return SetTimer(kSplashTimer, kSplashMs) != 0;
}

void CSplashWnd::OnTimer(UINT_PTR)
{
    Hide();
}

BOOL CSplashWnd::FilterInput(QObject*, QEvent* event)
{
    if (s_live == nullptr)
        return FALSE;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        Hide();
        return TRUE;
    default:
        return FALSE;
    }
}

void CSplashWnd::Hide()
{
    CSplashWnd* splash = s_live;
    if (splash == nullptr)
        return;
    s_live = nullptr;
    splash->KillTimer(kSplashTimer);
    splash->hide();
    QWidget* owner = splash->m_owner;
    // Deleted from the event loop: Hide may run inside the splash's own timer call.
    splash->deleteLater();
    // Redraws the area the splash covered without waiting for the event loop; an owner not yet
    // shown has nothing to redraw.
    if (owner != nullptr && owner->isVisible())
        owner->repaint();
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, m_bitmap);
}
