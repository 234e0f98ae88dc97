/*
 * Shows the station's two addresses, looks them up when one is empty, and hands the chosen one to
 * the host for an export. OnInitDialog starts a short timer for the lookup; OnTimer reads the LAN
 * address on the spot and requests the public one, which comes back later as
 * UM_PUBLIC_ADDRESS_FOUND. What is found goes into the two global texts as well as onto the panel.
 * m_bLookingUp marks the lookup begun by the timer, whose status text must be cleared again; the
 * refresh button does not set it.
 */
#include "view/RemoteAccessDlg.h"

#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/MainApp.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "view/PublicAddressLookup.h"
#include "view/RemoteAccessHost.h"
#include "view/controls/SkinButton.h"

#include <QPainter>
#include <QRadioButton>

#include <cstdio>
#include <cstring>

char g_szLanAddress[32] = {};
char g_szWanAddress[32] = {};

const TREMOTE_ACCESS_ICON g_RemoteAccessIcons[6] = {
    {392, 112}, {338, 136}, {336, 160}, {341, 184}, {339, 207}, {340, 231},
};

namespace {

constexpr UINT kHandCursor = 298;
constexpr UINT kBackgroundBitmap = 303;
constexpr UINT kClosePressed = 304;
constexpr UINT kCloseNormal = 305;
constexpr UINT kCloseHover = 307;
constexpr UINT kCloseTip = 165;
constexpr UINT kErrorCaption = 179;
constexpr UINT kNoPublicAddressText = 226;
constexpr UINT kLookingUpText = 374;
constexpr COLORREF kDarkBrush = RGB(12, 12, 12);
constexpr size_t kPageAddressMax = 255;
constexpr const char* kNoAddress = "0.0.0.0";

using D = CRemoteAccessDlg;
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_REMOTE_CLOSE, &D::OnClose),
    OnCommandEntry(IDC_REMOTE_EXPORT_QUICKTIME, &D::OnExportQuickTimePage),
    OnCommandEntry(IDC_REMOTE_EXPORT_REALPLAYER, &D::OnExportRealPlayerPage),
    OnCommandEntry(IDC_REMOTE_EXPORT_FLASH, &D::OnExportFlashPage),
    OnCommandEntry(IDC_REMOTE_EXPORT_JPEG, &D::OnExportJpegPage),
    OnCommandEntry(IDC_REMOTE_REFRESH_WAN, &D::OnRefreshWanAddress),
    OnCommandEntry(IDC_REMOTE_EXPORT_WMP, &D::OnExportWmpPage),
    OnCommandEntry(IDC_REMOTE_EXPORT_ACTIVEX, &D::OnExportActiveXPage),
    OnMessageEntry(UM_PUBLIC_ADDRESS_FOUND, &D::OnPublicAddressFound),
};

const TCTLCOLOR_RULE kColors[] = {
    {CTLCOLOR_EDIT, RGB(0, 255, 255), RGB(60, 153, 240), TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_LISTBOX, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_STATIC, RGB(12, 12, 12), CLR_NONE, TRUE, CTLBRUSH_PATTERN},
};
// Replaces the CTLCOLOR_STATIC row above for the status line alone; only the first colour differs.
constexpr TCTLCOLOR_RULE kStatusColor = {CTLCOLOR_STATIC, RGB(235, 0, 0), CLR_NONE, TRUE, CTLBRUSH_PATTERN};

// "a.b.c.d" into a 32-byte text.
void FormatDotted(char* out, size_t size, unsigned a, unsigned b, unsigned c, unsigned d)
{
    // The masks let a caller pass a shifted address without cutting it first: 0x01020304 shifted
    // by 16 is 0x0102, of which 2 remains. Four parts of up to three digits with three dots need
    // 15 characters and the NUL.
    std::snprintf(out, size, "%u.%u.%u.%u", a & 0xFF, b & 0xFF, c & 0xFF, d & 0xFF);
}

} // namespace

const TDIALOG_MSGMAP CRemoteAccessDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                     sizeof kEntries / sizeof kEntries[0]};

CRemoteAccessDlg::CRemoteAccessDlg(QWidget* parent) : CDialog(REMOTE_ACCESS_TEMPLATE, parent) {}

CRemoteAccessDlg::~CRemoteAccessDlg() = default;

const TDIALOG_MSGMAP* CRemoteAccessDlg::GetMessageMap() const
{
    return &messageMap;
}

BOOL CRemoteAccessDlg::Create(QWidget* parent)
{
    // Set before the window is built, because changing the flags of a Qt widget that is already
    // shown hides it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    if (!CDialog::Create(parent))
        return FALSE;
    setFixedSize(REMOTE_ACCESS_WIDTH, REMOTE_ACCESS_HEIGHT);
    return TRUE;
}

void CRemoteAccessDlg::DoDataExchange(CDataExchange* pDX)
{
    m_btnClose = SubclassDlgItem<CSkinButton>(IDC_REMOTE_CLOSE);
    // The choice is the button's place in its group: 0 for LAN, 1 for WAN. The member starts at 1,
    // so WAN is chosen at first.
    DDX_Radio(pDX, IDC_REMOTE_LAN_CHOICE, m_nAddressChoice);
}

BOOL CRemoteAccessDlg::OnInitDialog()
{
    // The exchange run by the base sets m_btnClose, which is used further down.
    CDialog::OnInitDialog();
    m_hCursor = LoadLangCursor(kHandCursor);
    m_bmpBackground = LoadLangBitmap(kBackgroundBitmap);
    SetCtlColors(kColors, sizeof kColors / sizeof kColors[0], m_bmpBackground, kDarkBrush);
    // The panel's controls are 15 to 19 pixels high: their texts need the small dialog font.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    if (g_szLanAddress[0] != '\0')
        SetDlgItemText(IDC_REMOTE_LAN_ADDRESS, g_szLanAddress);
    if (g_szWanAddress[0] != '\0')
        SetDlgItemText(IDC_REMOTE_WAN_ADDRESS, g_szWanAddress);
    // One empty text is enough to have both looked up again. Leaving the work to the timer lets
    // the caller place and show the panel first.
    if (g_szLanAddress[0] == '\0' || g_szWanAddress[0] == '\0')
        m_nTimerId = SetTimer(TIMER_REMOTE_ADDRESSES, kRemoteAddressDelayMs);

    if (m_btnClose != nullptr) {
        m_btnClose->SetBitmaps(kCloseNormal, kCloseHover, kClosePressed, 0);
        m_btnClose->SetCursorAndTip(&m_hCursor, kCloseTip);
        // SetBitmaps sized the strip to its bitmap; it keeps its place and size on the panel.
        if (QWidget* close = GetDlgItem(IDC_REMOTE_CLOSE))
            close->setGeometry(2, 2, 195, 11);
        m_btnClose->show();
    }
    return TRUE;
}

const TCTLCOLOR_RULE* CRemoteAccessDlg::OnCtlColorItem(const QWidget* control, UINT kind) const
{
    // Tested before the general rules, as the status line would otherwise get the colour of the
    // other static texts.
    if (GetDlgCtrlID(control) == static_cast<int>(IDC_REMOTE_STATUS))
        return &kStatusColor;
    // Radio buttons ask for their colours as static controls do.
    if (qobject_cast<const QRadioButton*>(control) != nullptr)
        return OnCtlColor(CTLCOLOR_STATIC);
    return CDialog::OnCtlColorItem(control, kind);
}

void CRemoteAccessDlg::paintEvent(QPaintEvent* event)
{
    // The base paints first, so that the icons lie on top of its background.
    CDialog::paintEvent(event);
    QPainter painter(this);
    for (const TREMOTE_ACCESS_ICON& icon : g_RemoteAccessIcons)
        painter.drawImage(QRect(18, icon.top, 16, 16), LoadLangIcon(icon.icon));
}

void CRemoteAccessDlg::OnTimer(UINT_PTR timerId)
{
    if (timerId == TIMER_REMOTE_ADDRESSES) {
        // A timer set with SetTimer repeats until it is killed, and the lookup is to run once. The
        // 0 in m_nTimerId then says that no timer is pending.
        KillTimer(TIMER_REMOTE_ADDRESSES);
        m_nTimerId = 0;
        SetDlgItemText(IDC_REMOTE_STATUS, LoadLangString(kLookingUpText));
        BYTE address[4] = {};
        // If no local address is found, the LAN text stays as it was and the public lookup still
        // goes ahead.
        if (GetRemoteAccessHost().GetLocalIpAddress(address)) {
            FormatDotted(g_szLanAddress, sizeof g_szLanAddress, address[0], address[1], address[2], address[3]);
            SetDlgItemText(IDC_REMOTE_LAN_ADDRESS, g_szLanAddress);
        }
        // The status is cleared once the public address has come back.
        m_bLookingUp = true;
        OnRefreshWanAddress();
    }
    CDialog::OnTimer(timerId);
}

void CRemoteAccessDlg::OnRefreshWanAddress()
{
    // The placeholder stands on the panel until an answer replaces it. g_szWanAddress is not
    // touched here, so it keeps the last text found.
    SetDlgItemText(IDC_REMOTE_WAN_ADDRESS, kNoAddress);
    RequestPublicAddress(GetSafeHwnd());
}

LRESULT CRemoteAccessDlg::OnPublicAddressFound(WPARAM wParam, LPARAM)
{
    const DWORD address = static_cast<DWORD>(wParam);
    // Copied and cleared up front, so that the early return below ends the lookup as well.
    const bool lookingUp = m_bLookingUp;
    m_bLookingUp = false;
    // A dynamic-DNS name with a user beside it wins over the address. It is shown even when the
    // check returned 0, and no error message appears then.
    if (g_SystemConfig.dyndnsDomain[0] != '\0' && g_SystemConfig.dyndnsUser[0] != '\0') {
        // The precision stops reading at the end of the field, should the name fill it without a
        // NUL; snprintf cuts the result to 31 characters.
        std::snprintf(g_szWanAddress, sizeof g_szWanAddress, "%.*s", static_cast<int>(sizeof g_SystemConfig.dyndnsDomain),
                      g_SystemConfig.dyndnsDomain);
    } else if (address != 0) {
        FormatDotted(g_szWanAddress, sizeof g_szWanAddress, address >> 24, address >> 16, address >> 8, address);
    } else {
        // The status is cleared before the message opens, so the panel does not still claim to be
        // looking.
        if (lookingUp)
            SetDlgItemText(IDC_REMOTE_STATUS, "");
        ShowMessageBox(kErrorCaption, kNoPublicAddressText);
        return 0;
    }
    SetDlgItemText(IDC_REMOTE_WAN_ADDRESS, g_szWanAddress);
    if (lookingUp)
        SetDlgItemText(IDC_REMOTE_STATUS, "");
    return 0;
}

void CRemoteAccessDlg::OnClose()
{
    // The panel's own click is still being handled here, so the close is posted: the main window
    // deletes the panel once this call has returned. Without a main window the click does nothing.
    if (CMainApp* app = AfxGetApp())
        if (CWnd* main = app->GetMainWnd())
            PostMessage(main->GetSafeHwnd(), UM_CLOSE_REMOTE_ACCESS, 0, 0);
}

void CRemoteAccessDlg::ExportPages(UINT buttonId)
{
    // Brings the radio choice into m_nAddressChoice. The address is then taken from the panel's
    // text and not from the globals, so the pages get what is shown, up to 255 bytes.
    UpdateData(TRUE);
    std::string address =
        GetDlgItemText(m_nAddressChoice == 0 ? IDC_REMOTE_LAN_ADDRESS : IDC_REMOTE_WAN_ADDRESS).substr(0, kPageAddressMax);
    const TREMOTE_ACCESS_MESSAGE message = GetRemoteAccessHost().ExportViewerPages(buttonId, address);
    // A caption of 0 means that the host has nothing to tell the user.
    if (message.captionId != 0)
        ShowMessageBoxText(message.captionId, message.text);
}

// The export handlers differ only in the button ID, which tells the host which export was asked
// for.
void CRemoteAccessDlg::OnExportActiveXPage()
{
    ExportPages(IDC_REMOTE_EXPORT_ACTIVEX);
}

void CRemoteAccessDlg::OnExportWmpPage()
{
    ExportPages(IDC_REMOTE_EXPORT_WMP);
}

void CRemoteAccessDlg::OnExportQuickTimePage()
{
    ExportPages(IDC_REMOTE_EXPORT_QUICKTIME);
}

void CRemoteAccessDlg::OnExportRealPlayerPage()
{
    ExportPages(IDC_REMOTE_EXPORT_REALPLAYER);
}

void CRemoteAccessDlg::OnExportFlashPage()
{
    ExportPages(IDC_REMOTE_EXPORT_FLASH);
}

void CRemoteAccessDlg::OnExportJpegPage()
{
    ExportPages(IDC_REMOTE_EXPORT_JPEG);
}
