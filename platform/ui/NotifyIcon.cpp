/*
 * Turns add and delete requests for notification icons into tray icons kept in one map, keyed by
 * window and id. Shell_NotifyIcon creates, updates or erases an entry, and a click on an icon is
 * translated into a mouse message and posted to the owning window. While a script object is
 * registered in g_pScript, requests are recorded there and the map is left untouched.
 */
#include "platform/ui/NotifyIcon.h"

#include "platform/ui/Window.h"

#include <QString>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <utility>

namespace {

CNotifyIconScript* g_pScript = nullptr;

// The icons shown, by window and id (GUI thread only).
std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>>& Icons()
{
    static std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>> icons;
    return icons;
}

LPARAM MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONDOWN;
    case QSystemTrayIcon::MiddleClick:
        return 0x0207; // WM_MBUTTONDOWN
    default:
        return WM_LBUTTONDOWN;
    }
}

} // namespace

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data)
{
    if (data == nullptr)
        return FALSE;
    const auto key = std::make_pair(data->hWnd, data->uID);
    if (g_pScript != nullptr) {
        NOTIFYICONDATA copy = *data;
        // Cut as the tray path cuts it, so an 80-character tip is recorded as its first 63.
        copy.szTip = copy.szTip.substr(0, NOTIFYICON_TIP_CHARS);
        g_pScript->calls.push_back({message, std::move(copy)});
        // Unlike the tray path, a delete succeeds here even if nothing was added.
        return message == NIM_ADD || message == NIM_DELETE ? TRUE : FALSE;
    }
    auto& icons = Icons();
    // Erasing destroys the icon, which also ends its click connection.
    if (message == NIM_DELETE)
        return icons.erase(key) != 0 ? TRUE : FALSE;
    if (message != NIM_ADD)
        return FALSE;
    auto& icon = icons[key];
    // Connected only on the first add, so a repeated add does not post twice per click; the
    // callback message stays that of the first add.
    if (!icon) {
        icon = std::make_unique<QSystemTrayIcon>();
        const HWND window = data->hWnd;
        const UINT id = data->uID;
        const UINT callback = (data->uFlags & NIF_MESSAGE) != 0 ? data->uCallbackMessage : 0;
        QObject::connect(icon.get(), &QSystemTrayIcon::activated, [window, id, callback](QSystemTrayIcon::ActivationReason reason) {
            if (callback != 0)
                PostMessage(window, callback, id, MouseMessageOf(reason));
        });
    }
    if ((data->uFlags & NIF_ICON) != 0)
        icon->setIcon(data->hIcon);
    if ((data->uFlags & NIF_TIP) != 0)
        icon->setToolTip(QString::fromStdString(data->szTip.substr(0, NOTIFYICON_TIP_CHARS)));
    icon->show();
    return TRUE;
}

BOOL IsNotifyAreaAvailable()
{
    if (g_pScript != nullptr)
        return g_pScript->available ? TRUE : FALSE;
    return QSystemTrayIcon::isSystemTrayAvailable() ? TRUE : FALSE;
}

CNotifyIconScript::CNotifyIconScript(bool available) : available(available)
{
    g_pScript = this;
}

CNotifyIconScript::~CNotifyIconScript()
{
    // A script constructed later may have taken the slot, and it must stay registered.
    if (g_pScript == this)
        g_pScript = nullptr;
}

bool CNotifyIconScript::IconShown() const
{
    // Replays the calls in order regardless of window and id: add, add, delete gives false.
    bool shown = false;
    for (const TCall& call : calls) {
        if (call.message == NIM_ADD)
            shown = true;
        else if (call.message == NIM_DELETE)
            shown = false;
    }
    return shown;
}
