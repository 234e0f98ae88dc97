/*
 * Asks for a user name and password and closes with IDOK only once CheckUserPassword accepts them.
 * The mode given to the constructor picks the caption and decides whether OnInitDialog places the
 * window itself. A refused login keeps the dialog open for another try, and RunStartLogin turns
 * the modal result into TRUE or FALSE.
 */
#include "settings/LoginDlg.h"

#include "core/MonitorList.h"
#include "core/UserAccounts.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/MessageBox.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

constexpr UINT kStartCaption = 362;
constexpr UINT kLeaveCaption = 363;
constexpr UINT kCaptionError = 179;
constexpr UINT kWrongLogin = 236;
constexpr int kMaxChars = 32;

// Command 1 runs the same check as the login button, so no way through the dialog skips it.
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_LOGIN_BUTTON, &CLoginDlg::OnLogin),
    OnCommandEntry(IDOK, &CLoginDlg::OnLogin),
};

} // namespace

const TDIALOG_MSGMAP CLoginDlg::messageMap = {&CDialog::messageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

CLoginDlg::CLoginDlg(QWidget* parent) : CLoginDlg(0, parent) {}

CLoginDlg::CLoginDlg(int mode, QWidget* parent) : CDialog(LOGIN_TEMPLATE, parent), m_nMode(mode) {}

const TDIALOG_MSGMAP* CLoginDlg::GetMessageMap() const
{
    return &messageMap;
}

void CLoginDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, IDC_LOGIN_USER, m_strUser);
    DDV_MaxChars(pDX, m_strUser, kMaxChars);
    DDX_Text(pDX, IDC_LOGIN_PASSWORD, m_strPassword);
    DDV_MaxChars(pDX, m_strPassword, kMaxChars);
}

BOOL CLoginDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_strUser.clear();
    m_strPassword.clear();
    const std::string caption = LoadLangString(m_nMode > 0 ? kLeaveCaption : kStartCaption);
    SetWindowText(caption);
    SetDlgItemText(IDC_LOGIN_BUTTON, caption);
    if (m_nMode <= 0)
        PlaceOnStartMonitor();
    return TRUE;
}

QPoint StartLoginPosition(int startMonitor, const RECT* monitors, int count, const QRect& screen)
{
    // Monitors are numbered from 1, hence the m - 1 below. With startMonitor 3 and two monitors, m
    // is 2; if that one spans x 1920 to 3840 and y 0 to 1080, the result is x = 1920 + (1920 -
    // 326) / 2 = 2717 and y = (1080 - 188) / 2 = 446.
    const int m = std::min(startMonitor, count);
    if (m > 0) {
        const RECT& r = monitors[m - 1];
        return QPoint(r.left + (r.right - r.left - LOGIN_WIDTH) / 2, r.top + (r.bottom - r.top - LOGIN_HEIGHT) / 2);
    }
    return QPoint(screen.x() + (screen.width() - LOGIN_WIDTH) / 2, screen.y() + (screen.height() - LOGIN_HEIGHT) / 2);
}

void CLoginDlg::PlaceOnStartMonitor()
{
    RECT monitors[MAX_MONITORS];
    const int count = GetMonitorList(monitors);
    // Without a primary screen this dialog-sized rectangle stays, and centring in it gives
    // position 0, 0.
    QRect screen(0, 0, LOGIN_WIDTH, LOGIN_HEIGHT);
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->geometry();
    const QPoint at = StartLoginPosition(g_StartMonitor, monitors, count, screen);
    setGeometry(at.x(), at.y(), LOGIN_WIDTH, LOGIN_HEIGHT);
}

void CLoginDlg::OnLogin()
{
    if (!UpdateData(TRUE))
        return;
    if (CheckUserPassword(m_strUser.c_str(), m_strPassword.c_str())) {
        EndDialog(static_cast<int>(IDOK));
        return;
    }
    // The password field is emptied before the message box appears, while the user name stays for
    // the next try.
    m_strPassword.clear();
    UpdateData(FALSE);
    ShowMessageBox(kCaptionError, kWrongLogin);
}

BOOL RunStartLogin()
{
    CLoginDlg dialog;
    return dialog.DoModal() == static_cast<int>(IDOK) ? TRUE : FALSE;
}
