/*
 * Edits the station-wide settings: accounts, recording drives, folder, ports, logins, start-up
 * view and DDNS. OnInitDialog copies g_SystemConfig into m_Config and the ports into members, and
 * the account handlers change just that copy. UpdateData moves the other values between members
 * and controls. OnApply checks ports and logins, has StoreDrives and StoreFields write the members
 * into m_Config, then copies it back under g_SystemConfigLock; leaving by OnOK drops the edits. A
 * timer keeps the drive boxes in step with drives that answer late.
 */
#include "settings/SystemSetupDlg.h"

#include "core/GuiSizes.h"
#include "core/IniSettings.h"
#include "core/MonitorList.h"
#include "core/RecordFolderName.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "core/UserAccounts.h"
#include "notify/DdnsProviders.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/MessageBox.h"
#include "settings/DialogBackground.h"
#include "view/controls/AutoExtentListBox.h"
#include "view/controls/DiskPieCtrl.h"
#include "view/controls/DriveInfo.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Numbers of the language strings, handed to LoadLangString, FormatLangString and ShowMessageBox.
constexpr UINT kErrorCaption = 179;
constexpr UINT kWebPortText = 252;
constexpr UINT kRtspPortText = 253;
constexpr UINT kH264PortText = 254;
constexpr UINT kAccountTextsText = 255;
constexpr UINT kNoSelectionText = 256;
constexpr UINT kNoAccountText = 259;
constexpr UINT kTitleText = 277;
constexpr UINT kTourOffText = 278;
constexpr UINT kTourPeriodText = 279;
constexpr UINT kMonitorText = 280;
constexpr UINT kUserLineText = 281;
constexpr UINT kDriveText = 282;
constexpr UINT kNoProviderText = 293;
constexpr UINT kPrimaryMonitorText = 483;
constexpr UINT kNameTakenText = 580;
constexpr UINT kAccountsFullText = 581;

constexpr UINT kMaxPort = 65535;
// OnFolderNameChange cuts to this, which leaves room in its 160-byte buffer.
constexpr int kFolderEditChars = 127;

// Text limits of the edits (typing only; what the program sets is judged when it is stored).
struct TEditLimit
{
    UINT id;
    int chars;
};
constexpr TEditLimit kEditLimits[] = {
    {IDC_SYS_USER_NAME, MAX_ACCOUNT_TEXT},
    {IDC_SYS_PASSWORD, MAX_ACCOUNT_TEXT},
    {IDC_SYS_FOLDER, 156},
    {IDC_SYS_H264_DOMAIN, 16},
    {IDC_SYS_DDNS_DOMAIN, 31},
    {IDC_SYS_DDNS_USER, 15},
    {IDC_SYS_DDNS_PASSWORD, 15},
};

// The station-domain group, hidden: the station has no such service.
constexpr UINT kHiddenFirst = 1201;
constexpr UINT kHiddenLast = 1207;

// Builds one click entry per drive box. The drive index is a template argument of OnDriveBox, so
// the entries come from a pack expansion; a run-time loop could not name the handlers. Index 0 is
// drive C, index 2 drive E.
template <size_t... I>
std::array<TDIALOG_MSGMAP_ENTRY, sizeof...(I)> DriveEntries(std::index_sequence<I...>)
{
    return {OnCommandEntry(IDC_SYS_DRIVE_FIRST + static_cast<UINT>(I),
                           &CSystemSetupDlg::OnDriveBox<static_cast<int>(I)>)...};
}

// Must stay above kEntries, which copies it: objects of one source file are initialized in the
// order they are defined.
const auto kDriveEntries = DriveEntries(std::make_index_sequence<SYSTEM_DRIVE_COUNT>());

const std::vector<TDIALOG_MSGMAP_ENTRY> kEntries = [] {
    std::vector<TDIALOG_MSGMAP_ENTRY> entries = {
        OnCommandEntry(IDC_SYS_APPLY, &CSystemSetupDlg::OnApply),
        OnCommandEntry(IDC_SYS_ADD_USER, &CSystemSetupDlg::OnAddUser),
        OnCommandEntry(IDC_SYS_MODIFY_USER, &CSystemSetupDlg::OnModifyUser),
        OnCommandEntry(IDC_SYS_DELETE_USER, &CSystemSetupDlg::OnDeleteUser),
        OnNotifyEntry(LBN_SELCHANGE, IDC_SYS_USER_LIST, &CSystemSetupDlg::OnUserSelect),
        OnNotifyEntry(CBN_SELCHANGE, IDC_SYS_DDNS_PROVIDER, &CSystemSetupDlg::OnDdnsProviderSelect),
        OnNotifyEntry(EN_KILLFOCUS, IDC_SYS_WEB_PORT, &CSystemSetupDlg::OnWebPortKillFocus),
        OnNotifyEntry(EN_KILLFOCUS, IDC_SYS_RTSP_PORT, &CSystemSetupDlg::OnRtspPortKillFocus),
        OnNotifyEntry(EN_KILLFOCUS, IDC_SYS_H264_PORT, &CSystemSetupDlg::OnH264PortKillFocus),
        OnCommandEntry(IDC_SYS_RTSP_LOGIN, &CSystemSetupDlg::OnRtspLoginBox),
        OnCommandEntry(IDC_SYS_WEB_LOGIN, &CSystemSetupDlg::OnWebLoginBox),
        OnCommandEntry(IDC_SYS_H264_LOGIN, &CSystemSetupDlg::OnH264LoginBox),
        OnCommandEntry(IDC_SYS_LOGIN_START, &CSystemSetupDlg::OnStartLoginBox),
        OnCommandEntry(IDC_SYS_LOGIN_TRAY, &CSystemSetupDlg::OnTrayLoginBox),
        OnNotifyEntry(EN_CHANGE, IDC_SYS_FOLDER, &CSystemSetupDlg::OnFolderNameChange),
        OnCommandEntry(IDC_SYS_SHOW_FPS, &CSystemSetupDlg::OnShowFpsBox),
    };
    entries.insert(entries.end(), kDriveEntries.begin(), kDriveEntries.end());
    return entries;
}();

// Default colours by kind of control; OnCtlColorItem can put a rule for a single control before
// them.
const TCTLCOLOR_RULE kColors[] = {
    {CTLCOLOR_EDIT, RGB(0, 255, 255), RGB(60, 154, 240), TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_LISTBOX, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_STATIC, RGB(255, 255, 255), CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
};
const TCTLCOLOR_RULE kQualityColor = {0, RGB(0, 255, 255), RGB(102, 128, 171), TRUE, CTLBRUSH_SOLID};

std::string UserLine(const char* name)
{
    return FormatLangString(kUserLineText, name);
}

// Compares names exactly, case included, and skips free slots. The names must end in a NUL within
// their field, which RefreshUserList sees to when the dialog opens.
int FindAccount(const TSYSTEM_CONFIG& config, const std::string& name)
{
    for (int slot = 0; slot < MAX_ACCOUNTS; ++slot) {
        if (config.username[slot][0] != '\0' && name == config.username[slot])
            return slot;
    }
    return -1;
}

// Null when the control is missing or is no combo box, so callers test it before use.
QComboBox* Combo(const CDialog* dialog, UINT id)
{
    return qobject_cast<QComboBox*>(dialog->GetDlgItem(static_cast<int>(id)));
}

// A combo line chosen by the dialog, or the record's value when no line is chosen.
BYTE ChosenOr(int index, BYTE kept)
{
    // Without the test, -1 for no selection would be stored as 255.
    return index >= 0 ? static_cast<BYTE>(index) : kept;
}

} // namespace

// Keeps a pointer into kEntries, so it has to be defined after that vector, and the vector must
// not change later.
const TDIALOG_MSGMAP CSystemSetupDlg::messageMap = {&CDialog::messageMap, kEntries.data(), kEntries.size()};

// The box numbers have a gap at 1096: channel 15 is 1095 and channel 16 is 1097.
UINT ViewRightBoxId(int channel)
{
    return channel < 16 ? 1080u + static_cast<UINT>(channel) : 1097u + static_cast<UINT>(channel - 16);
}

// A slot is in use when its name is not empty; usernum is not consulted. Callers pass the working
// copy, so an account added but not yet applied counts.
int HasAnyAccount(const TSYSTEM_CONFIG& config)
{
    for (int slot = 0; slot < MAX_ACCOUNTS; ++slot) {
        if (config.username[slot][0] != '\0')
            return 1;
    }
    return 0;
}

CSystemSetupDlg::CSystemSetupDlg(QWidget* parent) : CSystemSetupDlg(DriveMapInfo(), parent) {}

// Takes the source of drive facts from outside; the other constructor supplies DriveMapInfo().
CSystemSetupDlg::CSystemSetupDlg(IDriveInfo& drives, QWidget* parent)
    : CDialog(SYSTEM_SETUP_TEMPLATE, parent), m_drives(drives)
{
}

CSystemSetupDlg::~CSystemSetupDlg() = default;

const TDIALOG_MSGMAP* CSystemSetupDlg::GetMessageMap() const
{
    return &messageMap;
}

// Has to run before the dialog opens: OnInitDialog sets the window title from m_strTitle once.
void CSystemSetupDlg::FormatInfoText(const std::string& folder)
{
    m_strTitle = FormatLangString(kTitleText, folder.c_str());
}

// UpdateData(TRUE) reads the controls into the members, UpdateData(FALSE) shows the members. A
// handler that ends with FALSE must start with TRUE, or it would overwrite what the user has typed
// in the other fields with old member values.
void CSystemSetupDlg::DoDataExchange(CDataExchange* pDX)
{
    m_pUserList = SubclassDlgItem<CAutoExtentListBox>(IDC_SYS_USER_LIST);
    DDX_Text(pDX, IDC_SYS_USER_NAME, m_strUserName);
    DDX_Text(pDX, IDC_SYS_PASSWORD, m_strPassword);
    for (int channel = 0; channel < MAX_CHANNELS; ++channel)
        DDX_Check(pDX, static_cast<int>(ViewRightBoxId(channel)), m_bViewRight[channel]);
    DDX_Check(pDX, IDC_SYS_PTZ_RIGHT, m_bPtzRight);
    DDX_Text(pDX, IDC_SYS_FOLDER, m_strFolder);
    DDX_Check(pDX, IDC_SYS_OVERLAY, m_bOverlay);
    DDX_Check(pDX, IDC_SYS_YUY2, m_bYuy2);
    for (int drive = 0; drive < SYSTEM_DRIVE_COUNT; ++drive)
        DDX_Check(pDX, static_cast<int>(IDC_SYS_DRIVE_FIRST) + drive, m_bDrive[drive]);
    DDX_CBIndex(pDX, IDC_SYS_SNAP_QUALITY, m_nSnapQuality);
    DDX_Text(pDX, IDC_SYS_H264_DOMAIN, m_strH264Domain);
    DDX_Text(pDX, IDC_SYS_WEB_PORT, m_nWebPort);
    DDX_CBIndex(pDX, IDC_SYS_START_LAYOUT, m_nStartLayout);
    DDX_CBIndex(pDX, IDC_SYS_START_SHOW, m_nStartShowMode);
    DDX_Text(pDX, IDC_SYS_RTSP_PORT, m_nRtspPort);
    DDX_Text(pDX, IDC_SYS_H264_PORT, m_nH264Port);
    DDX_Check(pDX, IDC_SYS_LOGIN_START, m_bLoginAtStart);
    DDX_Check(pDX, IDC_SYS_LOGIN_TRAY, m_bLoginFromTray);
    DDX_Check(pDX, IDC_SYS_RTSP_LOGIN, m_bRtspLogin);
    DDX_Check(pDX, IDC_SYS_WEB_LOGIN, m_bWebLogin);
    DDX_Check(pDX, IDC_SYS_H264_LOGIN, m_bH264Login);
    DDX_Check(pDX, IDC_SYS_SHOW_FPS, m_bShowFps);
    DDX_CBIndex(pDX, IDC_SYS_PIP_CORNER, m_nPipCorner);
    DDX_CBIndex(pDX, IDC_SYS_DDNS_PROVIDER, m_nDdnsProvider);
    DDX_CBIndex(pDX, IDC_SYS_START_MONITOR, m_nMonitor);
    DDX_CBIndex(pDX, IDC_SYS_GUI_SIZE, m_nGuiSize);
    DDX_CBIndex(pDX, IDC_SYS_PAGE_TOUR, m_nPageTour);
    DDX_Text(pDX, IDC_SYS_DDNS_DOMAIN, m_strDdnsDomain);
    DDX_Text(pDX, IDC_SYS_DDNS_USER, m_strDdnsUser);
    DDX_Text(pDX, IDC_SYS_DDNS_PASSWORD, m_strDdnsPassword);
    DDX_Check(pDX, IDC_SYS_DAILY_RESTART, m_bDailyRestart);
}

// Fills the lists and members first and shows them with one UpdateData(FALSE) near the end,
// because a combo index can be selected only once its line exists.
BOOL CSystemSetupDlg::OnInitDialog()
{
    m_pUserList = SubclassDlgItem<CAutoExtentListBox>(IDC_SYS_USER_LIST);
    // The template's placeholder gives way to the pie control. Without a placeholder m_pDiskPie is
    // not set here, and ShowDrive tests for null.
    if (QWidget* place = GetDlgItem(IDC_SYS_DISK_PIE)) {
        m_pDiskPie = new CDiskPieCtrl(this, m_drives);
        ReplaceDlgItem(place, m_pDiskPie);
    }
    LoadDialogBackground(this, &m_bmpBackground);
    SetCtlColors(kColors, sizeof kColors / sizeof kColors[0], m_bmpBackground, SYSTEM_SETUP_SOLID);
    for (const TEditLimit& limit : kEditLimits) {
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(static_cast<int>(limit.id)))) {
            // Counts characters, not UTF-8 bytes, so a text within this limit can still be too
            // long for its field. CheckAccountTexts and StoreFields therefore test byte lengths
            // again.
            const QString pattern = QStringLiteral("^.{0,%1}$").arg(limit.chars);
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
        }
    }

    // Drives: a box for every drive that can hold recordings, as the drives last answered; a
    // drive that answers later gets its box then.
    ShowDriveBoxes();
    // Owned by the dialog, so the timer and its callback end with it.
    auto* answers = new QTimer(this);
    constexpr int kAnswerWatchMs = 250;
    answers->setInterval(kAnswerWatchMs);
    connect(answers, &QTimer::timeout, this, [this] {
        if (m_drives.AnswerCount() != m_nDriveAnswersSeen)
            ShowDriveBoxes();
    });
    answers->start();
    ShowDrive('C');

    // Boxes beyond the station's channels are hidden but still exchanged, so the rights stored for
    // those channels survive.
    for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
        if (QWidget* box = GetDlgItem(static_cast<int>(ViewRightBoxId(channel))))
            box->setVisible(channel < g_ChannelCount);
    }

    // From here on the edits go to this copy; the live record changes in OnApply.
    m_Config = g_SystemConfig;
    // Also puts the closing NUL on the names and passwords of the copy, which later code reads as
    // C strings.
    RefreshUserList();
    LoadDrives();
    // The field is read as a C string on the next line, so it needs its NUL first.
    TerminateTextField(m_Config.sRecSnapPath);
    m_strFolder = m_Config.sRecSnapPath;
    m_nSnapQuality = m_Config.nSnapQulity;
    m_bOverlay = m_Config.bOverlay != 0;
    m_bYuy2 = m_Config.bFccyuy2 != 0;
    m_nStartLayout = m_Config.nStartMultiShow;
    m_nStartShowMode = m_Config.nStartShowMode;
    // One byte holds both login choices, one bit each; StoreFields puts them together again.
    m_bLoginAtStart = (m_Config.nStartNeedLogin & LOGIN_AT_START) != 0;
    m_bLoginFromTray = (m_Config.nStartNeedLogin & LOGIN_FROM_TRAY) != 0;
    m_nH264Port = nH264ServerPort;
    m_bRtspLogin = m_Config.bRtspServerLogin != 0;
    m_bWebLogin = m_Config.bWebServerLogin != 0;
    m_bH264Login = m_Config.bH264ServerLogin != 0;
    m_bShowFps = m_Config.bShowFps != 0;
    m_nPipCorner = m_Config.nPipPostion;
    TerminateTextField(m_Config.dyndnsDomain);
    TerminateTextField(m_Config.dyndnsUser);
    TerminateTextField(m_Config.dyndnsPass);
    m_strDdnsDomain = m_Config.dyndnsDomain;
    m_strDdnsUser = m_Config.dyndnsUser;
    m_strDdnsPassword = m_Config.dyndnsPass;
    m_bDailyRestart = m_Config.bDailyRestart != 0;

    if (QComboBox* providers = Combo(this, IDC_SYS_DDNS_PROVIDER)) {
        providers->clear();
        providers->addItem(QString::fromStdString(LoadLangString(kNoProviderText)));
        for (int i = 1; i < kDdnsProviderCount; ++i)
            providers->addItem(QString::fromUtf8(g_DdnsProviders[i].webHost));
    }
    m_nDdnsProvider = m_Config.nDdnsProvider;

    if (QComboBox* tour = Combo(this, IDC_SYS_PAGE_TOUR)) {
        tour->clear();
        tour->addItem(QString::fromStdString(LoadLangString(kTourOffText)));
        for (int i = 1; i < PAGE_TOUR_CHOICES; ++i)
            tour->addItem(QString::fromStdString(FormatLangString(kTourPeriodText, static_cast<int>(g_PageTourPeriods[i]))));
    }
    m_nPageTour = 0;
    for (int i = 0; i < PAGE_TOUR_CHOICES; ++i) {
        if (g_PageTourPeriods[i] == m_Config.nAutoNextPage)
            m_nPageTour = i;
    }

    // The ports are globals outside TSYSTEM_CONFIG, so they do not travel with m_Config.
    m_nWebPort = nWebServerPort;
    m_nRtspPort = nRtspServerPort;
    for (UINT id = kHiddenFirst; id <= kHiddenLast; ++id) {
        if (QWidget* control = GetDlgItem(static_cast<int>(id)))
            control->hide();
    }

    // Must come before UpdateData: it fills two combos and sets the indexes to select in them.
    FillResolutions();
    UpdateData(FALSE);
    SetWindowText(m_strTitle);
    return TRUE;
}

void CSystemSetupDlg::FillResolutions()
{
    // Refreshes the monitor list that the next call reads.
    EnumMonitorList();
    RECT rects[MAX_MONITORS];
    const int count = GetMonitorList(rects);
    if (QComboBox* monitors = Combo(this, IDC_SYS_START_MONITOR)) {
        monitors->clear();
        // Line i stores monitor i + 1 and names that monitor.
        for (int i = 0; i < count; ++i) {
            char text[160];
            std::snprintf(text, sizeof text, "%s%d : (%d,%d)->(%d,%d)", LoadLangString(kMonitorText).c_str(), i + 1,
                          static_cast<int>(rects[i].left), static_cast<int>(rects[i].top),
                          static_cast<int>(rects[i].right), static_cast<int>(rects[i].bottom));
            std::string line = text;
            if (i == 0)
                line = LoadLangString(kPrimaryMonitorText) + " - " + line;
            monitors->addItem(QString::fromStdString(line));
        }
        // With no monitor reported there is still one line to select.
        if (count == 0)
            monitors->addItem(QString::fromStdString(LoadLangString(kPrimaryMonitorText)));
    }
    const int lines = count > 0 ? count : 1;
    const int wanted = m_Config.nStartMonitor < lines ? m_Config.nStartMonitor : lines;
    m_nMonitor = wanted > 0 ? wanted - 1 : 0;

    if (QComboBox* sizes = Combo(this, IDC_SYS_GUI_SIZE)) {
        sizes->clear();
        // Lines follow the order of g_GuiSizes, since the line number is the stored value.
        for (const TGUI_SIZE& size : g_GuiSizes)
            sizes->addItem(QStringLiteral("%1*%2").arg(size.wWidth).arg(size.wHeight));
    }
    // 18 and above select nothing.
    m_nGuiSize = m_Config.nStartGuiSize < GUI_SIZE_COUNT ? m_Config.nStartGuiSize : -1;
}

void CSystemSetupDlg::LoadDrives()
{
    for (int drive = 0; drive < SYSTEM_DRIVE_COUNT; ++drive)
        m_bDrive[drive] = m_Config.RecDriver[drive] != 0;
}

// Writes into m_Config, so it has to run before OnApply copies that record back.
void CSystemSetupDlg::StoreDrives()
{
    for (int drive = 0; drive < SYSTEM_DRIVE_COUNT; ++drive)
        m_Config.RecDriver[drive] = m_bDrive[drive] != 0 ? 1 : 0;
}

void CSystemSetupDlg::ShowDriveBoxes()
{
    // Read before the drives are asked: an answer that arrives during the loop then changes the
    // count, and the next timer tick runs this again.
    m_nDriveAnswersSeen = m_drives.AnswerCount();
    m_nLogicalDrives = 0;
    for (int drive = 0; drive < SYSTEM_DRIVE_COUNT; ++drive) {
        const char letter = static_cast<char>('C' + drive);
        const UINT type = m_drives.GetDriveType(std::string(1, letter) + ":");
        // Bit 0 stands for drive A, so drive index 0, which is C, sets bit 2 (value 4).
        if (type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR)
            m_nLogicalDrives |= 1u << (drive + 2);
        // Other types, such as optical drives, get no box unless the record already has them
        // ticked.
        const bool usable = type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_REMOTE;
        // A drive recording is asked of keeps its box whatever it answers now: the notices of a
        // drive that hangs or is missing send the user here to untick it.
        const bool recording = g_SystemConfig.RecDriver[drive] != 0;
        if (QWidget* box = GetDlgItem(static_cast<int>(IDC_SYS_DRIVE_FIRST) + drive))
            box->setVisible(usable || recording);
    }
}

// Shows one drive in the pie and the caption. The letter is passed as an int because the string is
// formatted with a number argument.
void CSystemSetupDlg::ShowDrive(char letter)
{
    if (m_pDiskPie != nullptr)
        m_pDiskPie->SetDrive(std::string(1, letter) + ":");
    SetDlgItemText(IDC_SYS_DRIVE_CAPTION, FormatLangString(kDriveText, static_cast<int>(letter)));
}

void CSystemSetupDlg::RefreshUserList()
{
    if (m_pUserList == nullptr)
        return;
    m_pUserList->ResetContent();
    for (int slot = 0; slot < MAX_ACCOUNTS; ++slot) {
        // Done for free slots too, so that the comparisons and copies elsewhere stop inside the
        // field.
        m_Config.username[slot][ACCOUNT_FIELD_SIZE - 1] = '\0';
        m_Config.password[slot][ACCOUNT_FIELD_SIZE - 1] = '\0';
        if (m_Config.username[slot][0] == '\0')
            continue;
        // Only the name is shown; the line keeps its slot, whatever the name holds.
        const int line = m_pUserList->AddString(UserLine(m_Config.username[slot]));
        if (line >= 0)
            m_pUserList->item(line)->setData(Qt::UserRole, slot);
    }
}

// The account slot behind the selected line, or -1 with no list or no selection. Callers must use
// this, not the line number, to index m_Config.
int CSystemSetupDlg::SelectedSlot() const
{
    if (m_pUserList == nullptr)
        return -1;
    const int line = m_pUserList->GetCurSel();
    if (line < 0 || m_pUserList->item(line) == nullptr)
        return -1;
    return m_pUserList->item(line)->data(Qt::UserRole).toInt();
}

// Sizes are in bytes. An empty password is accepted, an empty name is not, because an empty name
// marks a free slot.
int CSystemSetupDlg::CheckAccountTexts()
{
    // The stored form holds 16 bytes of each.
    if (m_strUserName.empty() || m_strUserName.size() > MAX_ACCOUNT_TEXT ||
        m_strPassword.size() > MAX_ACCOUNT_TEXT) {
        ShowMessageBox(kErrorCaption, kAccountTextsText);
        return 0;
    }
    return 1;
}

// Expects members fresh from UpdateData(TRUE) and passed by CheckAccountTexts. It overwrites the
// slot's name, password and rights, so nothing of a former user is left in a reused slot.
void CSystemSetupDlg::StoreUserSlot(int slot)
{
    CopyTextField(m_Config.username[slot], m_strUserName);
    CopyTextField(m_Config.password[slot], m_strPassword);
    for (int channel = 0; channel < MAX_CHANNELS; ++channel)
        m_Config.viewchannel[slot][channel] = m_bViewRight[channel] != 0 ? 1 : 0;
    m_Config.viewptz[slot] = m_bPtzRight != 0 ? 1 : 0;
}

// Puts the account into the lowest free slot of the working copy. With slots 0 and 2 in use, the
// new one becomes slot 1.
void CSystemSetupDlg::OnAddUser()
{
    if (!UpdateData(TRUE) || !CheckAccountTexts())
        return;
    // Checked before the search for a free slot, so a taken name is reported as such even when the
    // slots are full.
    if (FindAccount(m_Config, m_strUserName) >= 0) {
        ShowMessageBox(kErrorCaption, kNameTakenText);
        return;
    }
    for (int slot = 0; slot < MAX_ACCOUNTS; ++slot) {
        if (m_Config.username[slot][0] != '\0')
            continue;
        StoreUserSlot(slot);
        // The list keeps slot order: a reused slot's line goes to its place.
        RefreshUserList();
        return;
    }
    ShowMessageBox(kErrorCaption, kAccountsFullText);
}

void CSystemSetupDlg::OnModifyUser()
{
    if (!UpdateData(TRUE) || !CheckAccountTexts())
        return;
    const int slot = SelectedSlot();
    if (slot < 0) {
        ShowMessageBox(kErrorCaption, kNoSelectionText);
        return;
    }
    // Two accounts of one name would let the second password in with the first one's rights.
    const int owner = FindAccount(m_Config, m_strUserName);
    // A match on the selected slot itself is fine: that is how a password or right changes while
    // the name stays.
    if (owner >= 0 && owner != slot) {
        ShowMessageBox(kErrorCaption, kNameTakenText);
        return;
    }
    StoreUserSlot(slot);
    RefreshUserList();
}

void CSystemSetupDlg::OnDeleteUser()
{
    const int slot = SelectedSlot();
    if (slot < 0) {
        ShowMessageBox(kErrorCaption, kNoSelectionText);
        return;
    }
    // An empty name frees the slot. The later accounts are not moved up, so their slot numbers
    // stay valid. If this was the last account and a login box is still ticked, OnApply refuses.
    std::memset(m_Config.username[slot], 0, ACCOUNT_FIELD_SIZE);
    std::memset(m_Config.password[slot], 0, ACCOUNT_FIELD_SIZE);
    std::memset(m_Config.viewchannel[slot], 0, MAX_CHANNELS);
    RefreshUserList();
}

void CSystemSetupDlg::OnUserSelect()
{
    // Saves pending edits of the other settings into the members before the account's values
    // replace the account fields.
    if (!UpdateData(TRUE))
        return;
    const int slot = SelectedSlot();
    if (slot < 0)
        return;
    m_strUserName = m_Config.username[slot];
    m_strPassword = m_Config.password[slot];
    for (int channel = 0; channel < MAX_CHANNELS; ++channel)
        m_bViewRight[channel] = m_Config.viewchannel[slot][channel] != 0;
    m_bPtzRight = m_Config.viewptz[slot] != 0;
    UpdateData(FALSE);
}

// Takes back a login tick when there is no account to log in with. `value` must be the member that
// DoDataExchange ties to `id`, because UpdateData(TRUE) has to refresh it before the test.
void CSystemSetupDlg::RequireAccountFor(UINT id, int& value)
{
    if (!UpdateData(TRUE))
        return;
    if (value == 0 || HasAnyAccount(m_Config))
        return;
    // Member and box are reset by hand, so the two agree without a full UpdateData(FALSE).
    value = 0;
    if (auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(static_cast<int>(id))))
        box->setChecked(false);
    ShowMessageBox(kErrorCaption, kNoAccountText);
}

void CSystemSetupDlg::OnRtspLoginBox()
{
    RequireAccountFor(IDC_SYS_RTSP_LOGIN, m_bRtspLogin);
}

void CSystemSetupDlg::OnWebLoginBox()
{
    RequireAccountFor(IDC_SYS_WEB_LOGIN, m_bWebLogin);
}

void CSystemSetupDlg::OnH264LoginBox()
{
    RequireAccountFor(IDC_SYS_H264_LOGIN, m_bH264Login);
}

void CSystemSetupDlg::OnStartLoginBox()
{
    RequireAccountFor(IDC_SYS_LOGIN_START, m_bLoginAtStart);
}

void CSystemSetupDlg::OnTrayLoginBox()
{
    RequireAccountFor(IDC_SYS_LOGIN_TRAY, m_bLoginFromTray);
}

void CSystemSetupDlg::OnDdnsProviderSelect()
{
    if (!UpdateData(TRUE))
        return;
    // Choosing a provider replaces whatever stood in the domain field with that provider's
    // pattern.
    m_strDdnsDomain = DdnsWildcardPattern(m_nDdnsProvider);
    UpdateData(FALSE);
}

// Works on the edit directly; the member follows at the next UpdateData(TRUE). Only 0 is replaced
// here: a web port of 79 stays in the field until OnApply refuses it.
void CSystemSetupDlg::ResetPortOnKillFocus(UINT id, UINT fallback)
{
    UINT port = 0;
    ReadUnsignedText(GetDlgItemText(static_cast<int>(id)), &port);
    if (port == 0)
        SetDlgItemText(static_cast<int>(id), std::to_string(fallback));
}

void CSystemSetupDlg::OnWebPortKillFocus()
{
    ResetPortOnKillFocus(IDC_SYS_WEB_PORT, 80);
}

void CSystemSetupDlg::OnRtspPortKillFocus()
{
    ResetPortOnKillFocus(IDC_SYS_RTSP_PORT, 554);
}

void CSystemSetupDlg::OnH264PortKillFocus()
{
    // Lies above 5000, the lowest port OnApply accepts here; the fallbacks of the other two ports
    // equal their lowest.
    ResetPortOnKillFocus(IDC_SYS_H264_PORT, 17518);
}

// Cleans the folder name while it is typed: cut to length, then passed through
// SanitizeRecordFolderName.
void CSystemSetupDlg::OnFolderNameChange()
{
    std::string text = GetDlgItemText(IDC_SYS_FOLDER);
    char name[160] = {};
    CopyTextField(name, text.substr(0, Utf8CutLength(text, kFolderEditChars)));
    SanitizeRecordFolderName(name);
    m_strFolder = name;
    // Writes back only on a difference. Setting the text can raise EN_CHANGE again, and the second
    // pass must find it clean for this to end, so cleaning a clean name must not alter it.
    if (text != m_strFolder)
        SetDlgItemText(IDC_SYS_FOLDER, m_strFolder);
}

void CSystemSetupDlg::OnShowFpsBox()
{
    UpdateData(TRUE);
}

// Closes with IDCANCEL and stores nothing; settings are stored through OnApply.
void CSystemSetupDlg::OnOK()
{
    EndDialog(static_cast<int>(IDCANCEL));
}

void CSystemSetupDlg::OnApply()
{
    if (!UpdateData(TRUE))
        return;
    // Every port is judged before any is stored, so a refusal leaves all three as they were.
    const struct
    {
        UINT port;
        UINT lowest;
        UINT text;
    } ports[] = {
        {m_nWebPort, 80, kWebPortText},
        {m_nRtspPort, 554, kRtspPortText},
        {m_nH264Port, 5000, kH264PortText},
    };
    for (const auto& p : ports) {
        // For the web port 79 is refused, 80 and 65535 pass, 65536 is refused. The upper bound
        // also protects the WORD casts below, where 65536 would become 0.
        if (p.port < p.lowest || p.port > kMaxPort) {
            ShowMessageBox(kErrorCaption, p.text);
            return;
        }
    }
    // A login with no account to log in with would lock everyone out.
    const bool anyLogin = m_bLoginAtStart || m_bLoginFromTray || m_bRtspLogin || m_bWebLogin || m_bH264Login;
    // Looked at again here, since accounts may have been deleted after a login box was ticked.
    if (anyLogin && !HasAnyAccount(m_Config)) {
        ShowMessageBox(kErrorCaption, kNoAccountText);
        return;
    }
    nWebServerPort = static_cast<WORD>(m_nWebPort);
    nRtspServerPort = static_cast<WORD>(m_nRtspPort);
    nH264ServerPort = static_cast<WORD>(m_nH264Port);
    // Both stores must precede the copy below, which carries over just what m_Config holds by
    // then.
    StoreDrives();
    StoreFields();
    {
        // The inner braces release the lock before the dialog closes. Code that takes the same
        // lock sees the old record or the new one, not a mixture.
        CScopedLock lock(g_SystemConfigLock);
        g_SystemConfig = m_Config;
    }
    // The base version is named on purpose: this class's own OnOK would end the dialog with
    // IDCANCEL.
    CDialog::OnOK();
}

// Moves the members into m_Config. Check states become 0 or 1, and combos without a selection keep
// the old value or take a fixed default, line by line as below.
void CSystemSetupDlg::StoreFields()
{
    CopyTextField(m_Config.sRecSnapPath, m_strFolder);
    m_Config.nSnapQulity = ChosenOr(m_nSnapQuality, m_Config.nSnapQulity);
    m_Config.bOverlay = m_bOverlay != 0 ? 1 : 0;
    m_Config.bFccyuy2 = m_bYuy2 != 0 ? 1 : 0;
    m_Config.nStartMultiShow = ChosenOr(m_nStartLayout, m_Config.nStartMultiShow);
    m_Config.nStartShowMode = ChosenOr(m_nStartShowMode, m_Config.nStartShowMode);
    m_Config.nStartNeedLogin = static_cast<BYTE>((m_bLoginAtStart ? LOGIN_AT_START : 0) |
                                                 (m_bLoginFromTray ? LOGIN_FROM_TRAY : 0));
    m_Config.bRtspServerLogin = m_bRtspLogin != 0 ? 1 : 0;
    m_Config.bWebServerLogin = m_bWebLogin != 0 ? 1 : 0;
    m_Config.bH264ServerLogin = m_bH264Login != 0 ? 1 : 0;
    m_Config.nStartMonitor = static_cast<BYTE>(m_nMonitor >= 0 ? m_nMonitor + 1 : 1);
    // No selection, as FillResolutions leaves it for an unknown size, is stored as size 0.
    m_Config.nStartGuiSize = static_cast<BYTE>(m_nGuiSize > 0 ? m_nGuiSize : 0);
    // Stores the period, not the line; an index outside the table turns the tour off.
    m_Config.nAutoNextPage = m_nPageTour >= 0 && m_nPageTour < PAGE_TOUR_CHOICES ? g_PageTourPeriods[m_nPageTour] : 0;
    m_Config.bShowFps = m_bShowFps != 0 ? 1 : 0;
    m_Config.nPipPostion = ChosenOr(m_nPipCorner, m_Config.nPipPostion);
    m_Config.nDdnsProvider = ChosenOr(m_nDdnsProvider, m_Config.nDdnsProvider);
    // A text too long for its field keeps the old value, since a cut domain or password would be a
    // wrong one. The strict comparison leaves a byte for the NUL.
    if (m_strDdnsDomain.size() < sizeof m_Config.dyndnsDomain)
        CopyTextField(m_Config.dyndnsDomain, m_strDdnsDomain);
    if (m_strDdnsUser.size() < 16)
        CopyTextField(m_Config.dyndnsUser, m_strDdnsUser);
    if (m_strDdnsPassword.size() < sizeof m_Config.dyndnsPass)
        CopyTextField(m_Config.dyndnsPass, m_strDdnsPassword);
    m_Config.bDailyRestart = m_bDailyRestart != 0 ? 1 : 0;
}

// The snapshot quality control gets its own colours, tested by id before the rules by kind. A
// pointer is returned, so the rule must outlive the call, as kQualityColor does.
const TCTLCOLOR_RULE* CSystemSetupDlg::OnCtlColorItem(const QWidget* control, UINT kind) const
{
    if (GetDlgCtrlID(control) == static_cast<int>(IDC_SYS_SNAP_QUALITY))
        return &kQualityColor;
    return CDialog::OnCtlColorItem(control, kind);
}
