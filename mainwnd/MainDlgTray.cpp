// The main window in the tray: hidden with an icon in the desktop's notification area, brought
// back by a double click on the icon, the icon menu's Restore or a second start of the program,
// and ended from the icon menu. Each way back may ask for a login first.
#include "mainwnd/MainDlg.h"

#include "core/Messages.h"
#include "core/UserAccounts.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/PopupMenu.h"
#include "settings/LoginDlg.h"

#include <QCursor>
#include <QPixmap>

namespace {

constexpr UINT kTrayIconId = 128;
constexpr UINT kTrayMenu = 130;
constexpr const char* kTrayTip = "Halcyonwatch";

} // namespace

void CMainDlg::HideToTray()
{
    if (IsNotifyAreaAvailable()) {
        hide();
        m_nid = NOTIFYICONDATA{};
        m_nid.cbSize = NOTIFYICONDATA_V1_SIZE;
        m_nid.hWnd = GetSafeHwnd();
        m_nid.uID = kTrayIconId;
        m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        m_nid.uCallbackMessage = UM_TRAY_NOTIFY;
        m_nid.hIcon = QIcon(QPixmap::fromImage(LoadLangIcon(MAIN_ICON)));
        m_nid.szTip = kTrayTip;
        Shell_NotifyIcon(NIM_ADD, &m_nid);
        m_bInTray = 1;
    } else {
        // A desktop without a tray would leave no way back to a hidden window.
        showMinimized();
    }
    // The panel goes with its window.
    DestroyRemoteAccessPanel();
}

void CMainDlg::RemoveTrayIcon()
{
    if (!m_bInTray)
        return;
    Shell_NotifyIcon(NIM_DELETE, &m_nid);
    m_bInTray = 0;
}

void CMainDlg::OnTrayNotify(WPARAM, LPARAM mouseMessage)
{
    switch (static_cast<UINT>(mouseMessage)) {
    case WM_LBUTTONDBLCLK:
        RestoreFromTray();
        break;
    case WM_RBUTTONDOWN:
        ShowTrayMenu();
        break;
    default:
        break;
    }
}

void CMainDlg::ShowTrayMenu()
{
    CMenu menu;
    if (!menu.LoadMenu(kTrayMenu))
        return;
    const QPoint at = QCursor::pos();
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x(), at.y(), this, this);
}

void CMainDlg::RestoreFromTray()
{
    // One login at a time: the icon stays live while a login runs.
    if (m_bTrayLoginOpen || IsShuttingDown())
        return;
    if (m_bInTray) {
        if (IsLoginRequiredFromTray()) {
            m_bTrayLoginOpen = true;
            const BOOL passed = RunTrayLogin();
            m_bTrayLoginOpen = false;
            if (!passed || IsShuttingDown())
                return;
        }
        RemoveTrayIcon();
    }
    // Also when the window was not in the tray: a second start brings it up this way.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CMainDlg::OnTrayRestore()
{
    RestoreFromTray();
}

void CMainDlg::OnTrayExit()
{
    if (m_bTrayLoginOpen)
        return;
    if (!IsLoginRequiredAtStart() && IsLoginRequiredFromTray()) {
        m_bTrayLoginOpen = true;
        const BOOL passed = RunExitLogin();
        m_bTrayLoginOpen = false;
        if (!passed)
            return;
    }
    // The shutdown asks for its own login when one is required at start and exit.
    OnOK();
}

BOOL CMainDlg::RunTrayLogin()
{
    CLoginDlg login;
    return login.DoModal() == static_cast<int>(IDOK) ? TRUE : FALSE;
}
