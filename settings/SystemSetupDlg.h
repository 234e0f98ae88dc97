// The system settings: recording drives and folder, display mode, snapshot quality, server ports
// and logins, the user accounts and their rights, the start options, the page tour, the frame-rate
// display, the picture-in-picture corner, the dynamic-DNS account and the daily restart.
//
// The dialog edits a working copy of TSYSTEM_CONFIG; the accounts change in the copy at once.
// Only the Save button (1126) checks the ports and the logins, copies the working copy and the
// three ports to the live settings and ends with IDOK; every other way out (OK, Enter, Cancel,
// Esc, the close box) ends with IDCANCEL and stores nothing.
#pragma once

#include "core/SettingsRecords.h"
#include "platform/ui/Dialog.h"

#include <QImage>

#include <string>

class CAutoExtentListBox;
class CDiskPieCtrl;
class IDriveInfo;

constexpr UINT SYSTEM_SETUP_TEMPLATE = 137;

enum : UINT
{
    IDC_SYS_APPLY = 1126,
    IDC_SYS_USER_LIST = 1127,
    IDC_SYS_ADD_USER = 1128,
    IDC_SYS_MODIFY_USER = 1129,
    IDC_SYS_FOLDER = 1130,
    IDC_SYS_OVERLAY = 1132,
    IDC_SYS_YUY2 = 1133,
    IDC_SYS_DELETE_USER = 1134,
    IDC_SYS_DISK_PIE = 1136,
    IDC_SYS_DRIVE_FIRST = 1137, // drive C:, up to 1160 for Z:
    IDC_SYS_DRIVE_CAPTION = 1161,
    IDC_SYS_USER_NAME = 1078,
    IDC_SYS_PASSWORD = 1079,
    IDC_SYS_PTZ_RIGHT = 1096,
    IDC_SYS_SNAP_QUALITY = 1196,
    IDC_SYS_WEB_PORT = 1211,
    IDC_SYS_RTSP_PORT = 1213,
    IDC_SYS_H264_PORT = 1215,
    IDC_SYS_DDNS_PROVIDER = 1226,
    IDC_SYS_START_LAYOUT = 1231,
    IDC_SYS_START_MONITOR = 1232,
    IDC_SYS_START_SHOW = 1234,
    IDC_SYS_GUI_SIZE = 1235,
    IDC_SYS_LOGIN_START = 1240,
    IDC_SYS_LOGIN_TRAY = 1242,
    IDC_SYS_RTSP_LOGIN = 1243,
    IDC_SYS_WEB_LOGIN = 1244,
    IDC_SYS_H264_LOGIN = 1245,
    IDC_SYS_PAGE_TOUR = 1262,
    IDC_SYS_SHOW_FPS = 1274,
    IDC_SYS_PIP_CORNER = 1275,
    IDC_SYS_DDNS_USER = 1001,
    IDC_SYS_DDNS_PASSWORD = 1002,
    IDC_SYS_DDNS_DOMAIN = 1003,
    IDC_SYS_DAILY_RESTART = 1015,
    IDC_SYS_H264_DOMAIN = 1201,
};

constexpr int SYSTEM_DRIVE_COUNT = 24; // C: to Z:
constexpr int PAGE_TOUR_CHOICES = 20;
// The page-tour periods offered, in seconds (0: off).
inline constexpr BYTE g_PageTourPeriods[PAGE_TOUR_CHOICES] = {0,  1,  2,  3,  4,  5,  6,  8,  10,  15,
                                                              20, 25, 30, 45, 60, 75, 90, 120, 150, 180};

constexpr COLORREF SYSTEM_SETUP_SOLID = RGB(102, 128, 171);

// The view-right check box of a channel (0-31).
UINT ViewRightBoxId(int channel);
// 1 when any slot of the record holds an account.
int HasAnyAccount(const TSYSTEM_CONFIG& config);

class CSystemSetupDlg : public CDialog
{
public:
    // drives: what the drive boxes and the pie ask of the drives (the drive map by default).
    explicit CSystemSetupDlg(QWidget* parent = nullptr);
    CSystemSetupDlg(IDriveInfo& drives, QWidget* parent = nullptr);
    ~CSystemSetupDlg() override;

    // The title: text 277 with the recording folder.
    void FormatInfoText(const std::string& folder);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // OK and Enter close without storing.
    void OnOK() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;
    const TCTLCOLOR_RULE* OnCtlColorItem(const QWidget* control, UINT kind) const override;

    void OnApply();
    void OnAddUser();
    void OnModifyUser();
    void OnDeleteUser();
    void OnUserSelect();
    void ShowDrive(char letter);
    // Each drive's box shown or hidden by its kind, as the drives last answered.
    void ShowDriveBoxes();
    void OnDdnsProviderSelect();
    void OnWebPortKillFocus();
    void OnRtspPortKillFocus();
    void OnH264PortKillFocus();
    void OnRtspLoginBox();
    void OnWebLoginBox();
    void OnH264LoginBox();
    void OnStartLoginBox();
    void OnTrayLoginBox();
    void OnFolderNameChange();
    void OnShowFpsBox();
    template <int Drive> void OnDriveBox() { ShowDrive(static_cast<char>('C' + Drive)); }

    void FillResolutions();
    void LoadDrives();
    void StoreDrives();
    void StoreFields();
    void RefreshUserList();

    const TSYSTEM_CONFIG& WorkingCopy() const { return m_Config; }
    CDiskPieCtrl* DiskPie() const { return m_pDiskPie; }
    CAutoExtentListBox* UserList() const { return m_pUserList; }

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    // The account of the selected list line; -1 when no line is selected.
    int SelectedSlot() const;
    // The account controls into the slot.
    void StoreUserSlot(int slot);
    // The login box `id` (member `value`) stays ticked only while an account exists.
    void RequireAccountFor(UINT id, int& value);
    void ResetPortOnKillFocus(UINT id, UINT fallback);
    // 1 when the name and password lengths may be stored; else message 179/255.
    int CheckAccountTexts();

    IDriveInfo& m_drives;
    TSYSTEM_CONFIG m_Config{};
    QImage m_bmpBackground;
    DWORD m_nLogicalDrives = 0;
    uint64_t m_nDriveAnswersSeen = 0;
    std::string m_strTitle;
    CAutoExtentListBox* m_pUserList = nullptr;
    CDiskPieCtrl* m_pDiskPie = nullptr;

    std::string m_strUserName;
    std::string m_strPassword;
    int m_bViewRight[MAX_CHANNELS] = {};
    int m_bPtzRight = 0;
    std::string m_strFolder;
    int m_bOverlay = 0;
    int m_bYuy2 = 0;
    int m_bDrive[SYSTEM_DRIVE_COUNT] = {};
    int m_nSnapQuality = -1;
    std::string m_strH264Domain;
    UINT m_nWebPort = 80;
    int m_nStartLayout = 4;
    int m_nStartShowMode = -1;
    UINT m_nRtspPort = 554;
    UINT m_nH264Port = 17518;
    int m_bLoginAtStart = 0;
    int m_bLoginFromTray = 0;
    int m_bRtspLogin = 0;
    int m_bWebLogin = 0;
    int m_bH264Login = 0;
    int m_bShowFps = 0;
    int m_nPipCorner = -1;
    int m_nDdnsProvider = -1;
    int m_nMonitor = -1;
    int m_nGuiSize = -1;
    int m_nPageTour = -1;
    std::string m_strDdnsDomain;
    std::string m_strDdnsUser;
    std::string m_strDdnsPassword;
    int m_bDailyRestart = 0;
};
