// The remote-access panel: the station's LAN and WAN address, the choice of which goes into
// exported pages, and the six exports of stand-alone viewer pages into the recording folder.
//
// The main window creates it on demand (new, Create, placed at its popup position, shown) and
// deletes it when the panel's close strip posts UM_CLOSE_REMOTE_ACCESS. The address texts outlive
// the panel, so a panel opened again shows them at once; it looks them up only while one is
// empty. The public address is checked on a worker thread (view/PublicAddressLookup.h), so the
// panel and the live view go on meanwhile.
#pragma once

#include "platform/ui/Dialog.h"

#include <QCursor>
#include <QImage>

class CSkinButton;

constexpr UINT REMOTE_ACCESS_TEMPLATE = 302;
constexpr int REMOTE_ACCESS_WIDTH = 198;
constexpr int REMOTE_ACCESS_HEIGHT = 266;

constexpr UINT IDC_REMOTE_CLOSE = 1128;
constexpr UINT IDC_REMOTE_LAN_CHOICE = 1048;
constexpr UINT IDC_REMOTE_WAN_CHOICE = 1049;
constexpr UINT IDC_REMOTE_LAN_ADDRESS = 1220;
constexpr UINT IDC_REMOTE_WAN_ADDRESS = 1221;
constexpr UINT IDC_REMOTE_REFRESH_WAN = 1129;
constexpr UINT IDC_REMOTE_EXPORT_ACTIVEX = 1133;
constexpr UINT IDC_REMOTE_EXPORT_WMP = 1132;
constexpr UINT IDC_REMOTE_EXPORT_QUICKTIME = 1131;
constexpr UINT IDC_REMOTE_EXPORT_REALPLAYER = 1222;
constexpr UINT IDC_REMOTE_EXPORT_FLASH = 1223;
constexpr UINT IDC_REMOTE_EXPORT_JPEG = 1224;
constexpr UINT IDC_REMOTE_STATUS = 1225;

constexpr UINT_PTR TIMER_REMOTE_ADDRESSES = 23;
constexpr UINT kRemoteAddressDelayMs = 150;

// The address texts of the station (31 characters and the NUL), kept while the program runs.
// GUI thread only.
extern char g_szLanAddress[32];
extern char g_szWanAddress[32];

// The icons drawn beside the export buttons: icon number and top edge, at x = 18, 16x16.
struct TREMOTE_ACCESS_ICON
{
    UINT icon;
    int top;
};
extern const TREMOTE_ACCESS_ICON g_RemoteAccessIcons[6];

class CRemoteAccessDlg : public CDialog
{
public:
    explicit CRemoteAccessDlg(QWidget* parent = nullptr);
    ~CRemoteAccessDlg() override;

    // Builds the panel on template 302 as a frameless window owned by `parent`; the caller places
    // and shows it. FALSE when the template is missing.
    BOOL Create(QWidget* parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;
    const TCTLCOLOR_RULE* OnCtlColorItem(const QWidget* control, UINT kind) const override;
    void OnTimer(UINT_PTR timerId) override;
    // The panel stays open on Enter and Esc: only its close strip closes it, through the main window.
    void OnOK() override {}
    void OnCancel() override {}

    void OnClose();
    void OnRefreshWanAddress();
    void OnExportActiveXPage();
    void OnExportWmpPage();
    void OnExportQuickTimePage();
    void OnExportRealPlayerPage();
    void OnExportFlashPage();
    void OnExportJpegPage();
    // The public-address check's answer: the WAN text from the dynamic-DNS name or the address.
    LRESULT OnPublicAddressFound(WPARAM address, LPARAM);

    CSkinButton* CloseButton() const { return m_btnClose; }
    UINT_PTR AddressTimer() const { return m_nTimerId; }

protected:
    static const TDIALOG_MSGMAP messageMap;
    void paintEvent(QPaintEvent* event) override;

private:
    void ExportPages(UINT buttonId);

    QImage m_bmpBackground;
    QCursor m_hCursor;
    UINT_PTR m_nTimerId = 0;
    CSkinButton* m_btnClose = nullptr;
    int m_nAddressChoice = 1;
    bool m_bLookingUp = false; // the status text waits for the public address
};
