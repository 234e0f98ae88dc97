// The notification-area ("tray") icon: Shell_NotifyIcon over QSystemTrayIcon.
//
// An added icon shows its picture and tip in the desktop's tray; the mouse on it reaches the
// window as the callback message, posted with the icon id in wParam and the mouse message in
// lParam: a double click is WM_LBUTTONDBLCLK, the context request (the right button)
// WM_RBUTTONDOWN, a plain click WM_LBUTTONDOWN. A desktop without a tray shows nothing; callers
// ask IsNotifyAreaAvailable first. A CNotifyIconScript in place (tests) records the calls and
// says whether a tray exists, and no icon is made.
#pragma once

#include "platform/WinTypes.h"

#include <QIcon>

#include <string>
#include <vector>

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
// The first version of the structure: a tip of at most 63 characters.
constexpr DWORD NOTIFYICONDATA_V1_SIZE = 88;
constexpr size_t NOTIFYICON_TIP_CHARS = 63;

struct NOTIFYICONDATA
{
    DWORD cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    QIcon hIcon;
    std::string szTip; // cut to NOTIFYICON_TIP_CHARS
};

// NIM_ADD shows (or replaces) the icon of (hWnd, uID); NIM_DELETE removes it. FALSE for another
// message or, on NIM_DELETE, an icon that is not there.
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);
// Whether the desktop has a tray to show icons in.
BOOL IsNotifyAreaAvailable();

class CNotifyIconScript
{
public:
    struct TCall
    {
        DWORD message;
        NOTIFYICONDATA data;
    };

    explicit CNotifyIconScript(bool available = true);
    ~CNotifyIconScript();
    CNotifyIconScript(const CNotifyIconScript&) = delete;
    CNotifyIconScript& operator=(const CNotifyIconScript&) = delete;

    bool available;
    std::vector<TCall> calls;
    // Whether the last add was not followed by a delete.
    bool IconShown() const;
};
