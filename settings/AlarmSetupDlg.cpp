/*
 * Moves the alarm mail and FTP settings between the live record, a working copy, the dialog's
 * members and its controls, and runs the two tests. On opening, the live record is copied to
 * g_EmailFtpWork and LoadFields carries it through the members to the controls; OnSave takes the
 * same path back. Handlers read the controls with UpdateData(TRUE), adjust members and show them
 * with UpdateData(FALSE), so a change made without the first call would overwrite typed text.
 * Tests use the members, not the working copy, and pass results from a detached thread through a
 * shared, locked outcome.
 */
#include "settings/AlarmSetupDlg.h"

#include "core/TextField.h"
#include "notify/FtpClient.h"
#include "notify/SendMail.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/MessageBox.h"
#include "settings/DialogBackground.h"
#include "settings/DialogColours.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kBadUploadName = 227;
constexpr UINT kMailSent = 228;
constexpr UINT kCaptionTest = 229;
constexpr UINT kCaptionMailFailed = 230;
constexpr UINT kUploaded = 231;
constexpr UINT kUploadFailed = 232;
constexpr UINT kDefaultUploadName = 381;
constexpr UINT kUploadDoneTitle = 382;

// Applies to both the mail user and the upload name in DoDataExchange.
constexpr int kMaxNameChars = 30;
constexpr UINT kSmtpPort = 25;
constexpr UINT kSmtpTlsPort = 465;
constexpr UINT kFtpPort = 21;
constexpr UINT kMaxPort = 65535;
constexpr UINT kMaxSpinGap = 7200;

constexpr WPARAM kTestMail = 0;
constexpr WPARAM kTestUpload = 1;

// Each limit leaves room for the closing NUL of the record's field.
struct TTextLimit
{
    UINT id;
    // The member doubles as the last accepted text, which LimitText puts back when an edit is too
    // long.
    std::string CAlarmSetupDlg::*member;
    int limit;
};
// A control listed here is limited only if kEntries also routes its EN_CHANGE to
// OnLimitedTextChange, so a new row needs a matching entry there.
const TTextLimit kTextLimits[] = {
    {IDC_ALARM_MAIL_SERVER, &CAlarmSetupDlg::m_strSmtpServer, 60},
    {IDC_ALARM_MAIL_USER, &CAlarmSetupDlg::m_strSmtpUser, 30},
    {IDC_ALARM_MAIL_PASSWORD, &CAlarmSetupDlg::m_strSmtpPassword, 30},
    {IDC_ALARM_MAIL_FROM, &CAlarmSetupDlg::m_strFrom, 60},
    {IDC_ALARM_MAIL_TO, &CAlarmSetupDlg::m_strTo, 60},
    {IDC_ALARM_MAIL_SUBJECT, &CAlarmSetupDlg::m_strSubject, 126},
    {IDC_ALARM_MAIL_BODY, &CAlarmSetupDlg::m_strBody, 510},
    {IDC_ALARM_FTP_SERVER, &CAlarmSetupDlg::m_strFtpServer, 79},
    {IDC_ALARM_FTP_USER, &CAlarmSetupDlg::m_strFtpUser, 60},
    {IDC_ALARM_FTP_PASSWORD, &CAlarmSetupDlg::m_strFtpPassword, 60},
    {IDC_ALARM_FTP_FOLDER, &CAlarmSetupDlg::m_strFtpFolder, 126},
    {IDC_ALARM_PROXY_SERVER, &CAlarmSetupDlg::m_strProxyServer, 79},
};

// The enabling check boxes, 1080 here and 1084 for FTP, are left out of these lists; otherwise
// switching a group off would also disable the box that switches it on again.
constexpr UINT kMailControls[] = {1078, 1079, 1130, 1131, 1182, 1183, 1184, 1186, 1188, 1180, 1181, 1129};
constexpr UINT kFtpControls[] = {1189, 1185, 1081, 1132, 1133, 1190, 1082, 1191, 1083, 1187, 1192};

const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_ALARM_SAVE, &CAlarmSetupDlg::OnSave),
    OnCommandEntry(IDC_ALARM_MAIL_ENABLE, &CAlarmSetupDlg::OnMailEnable),
    OnCommandEntry(IDC_ALARM_FTP_ENABLE, &CAlarmSetupDlg::OnFtpEnable),
    OnCommandEntry(IDC_ALARM_TEST_MAIL, &CAlarmSetupDlg::OnTestMail),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_ALARM_MAIL_PORT_SPIN, &CAlarmSetupDlg::OnSmtpPortSpin),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_ALARM_FTP_PORT_SPIN, &CAlarmSetupDlg::OnFtpPortSpin),
    OnCommandEntry(IDC_ALARM_TEST_UPLOAD, &CAlarmSetupDlg::OnTestFtp),
    OnNotifyEntry(EN_CHANGE, 1130, &CAlarmSetupDlg::OnLimitedTextChange<1130>),
    OnNotifyEntry(EN_CHANGE, 1078, &CAlarmSetupDlg::OnLimitedTextChange<1078>),
    OnNotifyEntry(EN_CHANGE, 1131, &CAlarmSetupDlg::OnLimitedTextChange<1131>),
    OnNotifyEntry(EN_CHANGE, 1182, &CAlarmSetupDlg::OnLimitedTextChange<1182>),
    OnNotifyEntry(EN_CHANGE, 1183, &CAlarmSetupDlg::OnLimitedTextChange<1183>),
    OnNotifyEntry(EN_CHANGE, 1184, &CAlarmSetupDlg::OnLimitedTextChange<1184>),
    OnNotifyEntry(EN_CHANGE, 1186, &CAlarmSetupDlg::OnLimitedTextChange<1186>),
    OnNotifyEntry(EN_CHANGE, 1189, &CAlarmSetupDlg::OnLimitedTextChange<1189>),
    OnNotifyEntry(EN_CHANGE, 1132, &CAlarmSetupDlg::OnLimitedTextChange<1132>),
    OnNotifyEntry(EN_CHANGE, 1133, &CAlarmSetupDlg::OnLimitedTextChange<1133>),
    OnNotifyEntry(EN_CHANGE, 1190, &CAlarmSetupDlg::OnLimitedTextChange<1190>),
    OnNotifyEntry(EN_CHANGE, 1191, &CAlarmSetupDlg::OnLimitedTextChange<1191>),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_ALARM_UPLOAD_GAP_SPIN, &CAlarmSetupDlg::OnUploadGapSpin),
    OnNotifyEntry(EN_KILLFOCUS, IDC_ALARM_FTP_PORT, &CAlarmSetupDlg::OnFtpPortKillFocus),
    OnNotifyEntry(EN_KILLFOCUS, IDC_ALARM_MAIL_PORT, &CAlarmSetupDlg::OnSmtpPortKillFocus),
    OnNotifyEntry(EN_KILLFOCUS, IDC_ALARM_UPLOAD_GAP, &CAlarmSetupDlg::OnUploadGapKillFocus),
    OnCommandEntry(IDC_ALARM_MAIL_TLS, &CAlarmSetupDlg::OnSslToggle),
    OnMessageEntry(UM_ALARM_TEST_DONE, &CAlarmSetupDlg::OnTestDone),
};

// Both limits are inclusive, and low must not exceed high.
UINT Clamp(UINT value, UINT low, UINT high)
{
    return value < low ? low : (value > high ? high : value);
}

// Moves by one whatever the size of delta; a negative delta raises the value. The result may pass
// a limit by one, so the callers put it through Clamp.
UINT Step(UINT value, LPARAM delta)
{
    return delta < 0 ? value + 1 : value - 1;
}

// Handles single-line and multi-line edits. A null pointer or another kind of control yields an
// empty string, since both casts then give null.
QString ControlText(const QWidget* control)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(control))
        return plain->toPlainText();
    return {};
}

// The worker's own copy of the FTP fields, so that it does not read dialog members while the user
// goes on editing.
struct TFtpTest
{
    std::string server;
    WORD port = 21;
    std::string user;
    std::string password;
    std::string folder;
    int passive = 0;
    std::string proxy;
};

} // namespace

// Filled by the worker, read by the dialog when the worker's message arrives.
struct CAlarmSetupDlg::TTestOutcome
{
    // Guards the fields below, which are written on the worker thread and read on the GUI thread.
    // The object is held by a shared_ptr on both sides, so it outlives whichever lets go first.
    std::mutex lock;
    // OnTestDone treats 1 as success and any other value as failure.
    int result = 0;
    int connected = 0;
    std::string status;
};

TEMAILFTP_CONFIG g_EmailFtpWork;

// Links to the base class's map, and takes the entry count from the array, so a new handler needs
// only a row in kEntries.
const TDIALOG_MSGMAP CAlarmSetupDlg::messageMap = {&CDialog::messageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

CAlarmSetupDlg::CAlarmSetupDlg(QWidget* parent) : CDialog(ALARM_SETUP_TEMPLATE, parent) {}

CAlarmSetupDlg::~CAlarmSetupDlg() = default;

const TDIALOG_MSGMAP* CAlarmSetupDlg::GetMessageMap() const
{
    return &messageMap;
}

// One list serves both directions: UpdateData(TRUE) fills the members from the controls and
// UpdateData(FALSE) does the reverse. Each DDV_MaxChars belongs to the DDX line just before it and
// should stay there, so a failed check refers to the right control.
void CAlarmSetupDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Check(pDX, IDC_ALARM_MAIL_ENABLE, m_bMailEnable);
    DDX_Check(pDX, IDC_ALARM_FTP_ENABLE, m_bFtpEnable);
    DDX_Text(pDX, IDC_ALARM_MAIL_SERVER, m_strSmtpServer);
    DDX_Check(pDX, IDC_ALARM_MAIL_LOGIN, m_bSmtpLogin);
    DDX_Text(pDX, IDC_ALARM_MAIL_USER, m_strSmtpUser);
    DDV_MaxChars(pDX, m_strSmtpUser, kMaxNameChars);
    DDX_Text(pDX, IDC_ALARM_MAIL_PASSWORD, m_strSmtpPassword);
    DDX_Text(pDX, IDC_ALARM_MAIL_FROM, m_strFrom);
    DDX_Text(pDX, IDC_ALARM_MAIL_TO, m_strTo);
    DDX_Text(pDX, IDC_ALARM_MAIL_SUBJECT, m_strSubject);
    DDX_Text(pDX, IDC_ALARM_MAIL_BODY, m_strBody);
    DDX_CBIndex(pDX, IDC_ALARM_PICTURES, m_nPictures);
    DDX_Text(pDX, IDC_ALARM_FTP_SERVER, m_strFtpServer);
    DDX_Text(pDX, IDC_ALARM_MAIL_PORT, m_nSmtpPort);
    DDX_Text(pDX, IDC_ALARM_FTP_PORT, m_nFtpPort);
    DDX_Check(pDX, IDC_ALARM_FTP_LOGIN, m_bFtpLogin);
    DDX_Text(pDX, IDC_ALARM_FTP_USER, m_strFtpUser);
    DDX_Text(pDX, IDC_ALARM_FTP_PASSWORD, m_strFtpPassword);
    DDX_Text(pDX, IDC_ALARM_FTP_FOLDER, m_strFtpFolder);
    DDX_Check(pDX, IDC_ALARM_FTP_PROXY, m_bFtpProxy);
    DDX_Text(pDX, IDC_ALARM_PROXY_SERVER, m_strProxyServer);
    DDX_Check(pDX, IDC_ALARM_FTP_PASSIVE, m_bPassive);
    DDX_Text(pDX, IDC_ALARM_UPLOAD_GAP, m_nUploadGap);
    DDX_CBString(pDX, IDC_ALARM_UPLOAD_NAME, m_strUploadName);
    DDV_MaxChars(pDX, m_strUploadName, kMaxNameChars);
    DDX_Check(pDX, IDC_ALARM_MAIL_TLS, m_bSmtpTls);
}

BOOL CAlarmSetupDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    LoadDialogBackground(this, &m_bmpBackground);
    // The colours are set up with the background image, so it has to be loaded first.
    SetCtlColors(kDialogColorRules, kDialogColorRuleCount, m_bmpBackground, kDialogControlColour);
    // Lets the user type a name of their own as well as pick one from the list.
    if (auto* name = qobject_cast<QComboBox*>(GetDlgItem(IDC_ALARM_UPLOAD_NAME)))
        name->setEditable(true);
    // Must come before LoadFields, which reads only the working copy. It also discards edits left
    // over from an earlier opening.
    std::memcpy(&g_EmailFtpWork, &g_EmailFtpConfig, sizeof g_EmailFtpWork);
    LoadFields();
    return TRUE;
}

void CAlarmSetupDlg::OnOK()
{
    EndDialog(static_cast<int>(IDCANCEL));
}

void CAlarmSetupDlg::LoadFields()
{
    UpdateData(TRUE);
    const TEMAILFTP_CONFIG& w = g_EmailFtpWork;
    m_bMailEnable = w.email_enable;
    m_bFtpEnable = w.ftp_enable;
    m_strSmtpServer = std::string(FieldText(w.smtp_server));
    m_bSmtpLogin = w.smtp_login;
    m_strSmtpUser = std::string(FieldText(w.smtp_user));
    m_strSmtpPassword = std::string(FieldText(w.smtp_passwd));
    m_strFrom = std::string(FieldText(w.email_from));
    m_strTo = std::string(FieldText(w.email_to));
    m_strSubject = std::string(FieldText(w.email_subject));
    m_strBody = std::string(FieldText(w.email_body));
    m_nPictures = w.email_picnum;
    m_strFtpServer = std::string(FieldText(w.ftp_server));
    m_nSmtpPort = w.smtp_port;
    m_nFtpPort = w.ftp_port;
    m_bFtpLogin = w.ftp_login;
    m_strFtpUser = std::string(FieldText(w.ftp_user));
    m_strFtpPassword = std::string(FieldText(w.ftp_passwd));
    m_strFtpFolder = std::string(FieldText(w.ftp_dir));
    m_bFtpProxy = w.ftp_proxy;
    m_strProxyServer = std::string(FieldText(w.ftp_proxysrv));
    m_bPassive = w.ftp_proxymode;
    // A stored interval of 0 is shown as 1, the lowest value the spin control and StoreFields
    // allow.
    m_nUploadGap = w.ftp_gap != 0 ? w.ftp_gap : 1;
    // An empty stored name stands for the default, shown as text in the current language.
    // StoreFields turns that text back into an empty name.
    m_strUploadName = w.ftp_name[0] != '\0' ? FieldText(w.ftp_name) : LoadLangString(kDefaultUploadName);
    m_bSmtpTls = w.smtp_ssl;
    UpdateData(FALSE);
    // These two begin by reading the controls, so they must run after UpdateData(FALSE); earlier,
    // they would replace the loaded members with old control contents.
    OnMailEnable();
    OnFtpEnable();
}

// Writes the members into the working copy only; OnSave publishes them. Numbers are narrowed to
// the record's BYTE and WORD fields, which is why the interval is clamped first: 300 becomes 255,
// where a bare cast would give 44.
void CAlarmSetupDlg::StoreFields()
{
    TEMAILFTP_CONFIG& w = g_EmailFtpWork;
    w.email_enable = static_cast<BYTE>(m_bMailEnable);
    w.ftp_enable = static_cast<BYTE>(m_bFtpEnable);
    CopyTextField(w.smtp_server, m_strSmtpServer);
    w.smtp_login = static_cast<BYTE>(m_bSmtpLogin);
    CopyTextField(w.smtp_user, m_strSmtpUser);
    CopyTextField(w.smtp_passwd, m_strSmtpPassword);
    CopyTextField(w.email_from, m_strFrom);
    CopyTextField(w.email_to, m_strTo);
    CopyTextField(w.email_subject, m_strSubject);
    CopyTextField(w.email_body, m_strBody);
    w.email_picnum = static_cast<BYTE>(m_nPictures);
    CopyTextField(w.ftp_server, m_strFtpServer);
    w.smtp_port = static_cast<WORD>(m_nSmtpPort);
    w.ftp_port = static_cast<WORD>(m_nFtpPort);
    w.ftp_login = static_cast<BYTE>(m_bFtpLogin);
    CopyTextField(w.ftp_user, m_strFtpUser);
    CopyTextField(w.ftp_passwd, m_strFtpPassword);
    CopyTextField(w.ftp_dir, m_strFtpFolder);
    // A typed interval reaches here without its focus loss when Save is pressed at once.
    w.ftp_gap = static_cast<BYTE>(Clamp(m_nUploadGap, 1, kMaxUploadGap));
    w.ftp_proxy = static_cast<BYTE>(m_bFtpProxy);
    CopyTextField(w.ftp_proxysrv, m_strProxyServer);
    w.ftp_proxymode = static_cast<BYTE>(m_bPassive);
    // The default text is stored as an empty name, so the record does not depend on the language
    // in use when it was saved.
    if (m_strUploadName == LoadLangString(kDefaultUploadName))
        w.ftp_name[0] = '\0';
    else
        CopyTextField(w.ftp_name, m_strUploadName);
    w.smtp_ssl = static_cast<BYTE>(m_bSmtpTls);
}

// Checks come before any store, so a refused save leaves both records unchanged and the dialog
// open.
void CAlarmSetupDlg::OnSave()
{
    if (!UpdateData(TRUE))
        return;
    // The default text is a label rather than a file name, so it skips the extension check.
    if (m_strUploadName != LoadLangString(kDefaultUploadName)) {
        const size_t n = m_strUploadName.size();
        // Takes the last four characters, so "a.jpg" gives ".jpg". Shorter names are compared
        // whole, because n - 4 would wrap around. Mixed case such as ".Jpg" is refused.
        const std::string tail = n >= 4 ? m_strUploadName.substr(n - 4) : m_strUploadName;
        if (tail != ".jpg" && tail != ".JPG") {
            ShowMessageBox(kCaptionError, kBadUploadName);
            return;
        }
    }
    StoreFields();
    {
        // Code that takes the same lock sees either the old record or the new one, not a
        // half-copied mixture.
        CScopedLock lock(g_EmailFtpConfigLock);
        std::memcpy(&g_EmailFtpConfig, &g_EmailFtpWork, sizeof g_EmailFtpConfig);
    }
    // Calls the base class directly, because this class's own OnOK ends the dialog with IDCANCEL.
    CDialog::OnOK();
}

// Runs on a click and also from LoadFields, to set the first state of the controls.
void CAlarmSetupDlg::OnMailEnable()
{
    UpdateData(TRUE);
    for (UINT id : kMailControls)
        EnableDlgItem(static_cast<int>(id), m_bMailEnable ? TRUE : FALSE);
    // The loop has just set the test button from the check box alone, so this must follow to keep
    // it disabled while a test runs.
    EnableTestButtons();
}

void CAlarmSetupDlg::OnFtpEnable()
{
    UpdateData(TRUE);
    for (UINT id : kFtpControls)
        EnableDlgItem(static_cast<int>(id), m_bFtpEnable ? TRUE : FALSE);
    EnableTestButtons();
}

// One flag blocks both buttons, so a mail test and an upload test cannot run together.
void CAlarmSetupDlg::EnableTestButtons()
{
    EnableDlgItem(IDC_ALARM_TEST_MAIL, m_bMailEnable && !m_bTesting ? TRUE : FALSE);
    EnableDlgItem(IDC_ALARM_TEST_UPLOAD, m_bFtpEnable && !m_bTesting ? TRUE : FALSE);
}

// Sets the usual port for the chosen mode, 465 with TLS and 25 without. A port typed by hand is
// replaced.
void CAlarmSetupDlg::OnSslToggle()
{
    UpdateData(TRUE);
    m_nSmtpPort = m_bSmtpTls ? kSmtpTlsPort : kSmtpPort;
    UpdateData(FALSE);
}

// Reads the control first, so the step starts from what the user has typed. At the ends the value
// stays put: 25 down gives 24, clamped to 25, and 65535 up gives 65536, clamped to 65535.
LRESULT CAlarmSetupDlg::OnSmtpPortSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    m_nSmtpPort = Clamp(Step(m_nSmtpPort, delta), kSmtpPort, kMaxPort);
    UpdateData(FALSE);
    return 0;
}

LRESULT CAlarmSetupDlg::OnFtpPortSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    m_nFtpPort = Clamp(Step(m_nFtpPort, delta), kFtpPort, kMaxPort);
    UpdateData(FALSE);
    return 0;
}

// Stops at 1 and at the one-byte limit: 255 up gives 256, clamped to 255.
LRESULT CAlarmSetupDlg::OnUploadGapSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    m_nUploadGap = Clamp(Step(m_nUploadGap, delta), 1, kMaxUploadGap);
    UpdateData(FALSE);
    return 0;
}

// The minimum is applied when focus leaves rather than on each key, so that "4" can stand while
// "465" is being typed. A final 4 becomes 25.
void CAlarmSetupDlg::OnSmtpPortKillFocus()
{
    UpdateData(TRUE);
    if (m_nSmtpPort < kSmtpPort)
        m_nSmtpPort = kSmtpPort;
    UpdateData(FALSE);
}

void CAlarmSetupDlg::OnFtpPortKillFocus()
{
    UpdateData(TRUE);
    if (m_nFtpPort < kFtpPort)
        m_nFtpPort = kFtpPort;
    UpdateData(FALSE);
}

void CAlarmSetupDlg::OnUploadGapKillFocus()
{
    UpdateData(TRUE);
    // The smaller of 7200 and 255 wins, so a typed 300 becomes 255 and 0 becomes 1.
    m_nUploadGap = Clamp(m_nUploadGap, 1, std::min(kMaxSpinGap, kMaxUploadGap));
    UpdateData(FALSE);
}

// Only the changed field is judged: reading every control here would raise the number fields'
// prompt on each key while one of them is empty.
void CAlarmSetupDlg::LimitText(UINT id)
{
    for (const TTextLimit& entry : kTextLimits) {
        if (entry.id != id)
            continue;
        QWidget* control = GetDlgItem(static_cast<int>(id));
        const QString text = ControlText(control);
        // An edit that is too long is undone as a whole, not cut to fit: with a limit of 60,
        // pasting text that makes 61 restores what was there before the paste.
        if (text.size() > entry.limit) {
            // The last change is undone.
            const QString kept = QString::fromStdString(this->*entry.member);
            if (auto* edit = qobject_cast<QLineEdit*>(control))
                edit->setText(kept);
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
                plain->setPlainText(kept);
        } else {
            // Keeps the member in step with the control, ready as the text to fall back to at the
            // next change.
            this->*entry.member = text.toStdString();
        }
        return;
    }
}

// Call this on the GUI thread before starting a worker: the worker's lambda captures the outcome
// created here. Each test gets a fresh one, so no earlier result can show through.
void CAlarmSetupDlg::BeginTest()
{
    m_bTesting = true;
    m_pOutcome = std::make_shared<TTestOutcome>();
    setCursor(Qt::WaitCursor);
    EnableTestButtons();
}

void CAlarmSetupDlg::OnTestMail()
{
    if (m_bTesting)
        return;
    UpdateData(TRUE);
    TMAIL_REQUEST request;
    request.server = m_strSmtpServer;
    request.port = m_nSmtpPort;
    request.secure = m_bSmtpTls ? 1 : 0;
    // Without the login option the request keeps its default user and password, even if those
    // fields hold text.
    if (m_bSmtpLogin) {
        request.user = m_strSmtpUser;
        request.password = m_strSmtpPassword;
    }
    request.sender = m_strFrom;
    request.recipient = m_strTo;
    request.subject = m_strSubject;
    request.body = m_strBody;
    request.attachmentCount = 1;
    request.attachments[0] = kAlarmTestPicture;
    BeginTest();
    // The lambda captures copies and the window handle, not the dialog itself, because the
    // detached thread may outlive it. It is mutable so that the request can be moved into
    // SendMail.
    std::thread([outcome = m_pOutcome, request = std::move(request), hwnd = GetSafeHwnd()]() mutable {
        const int result = SendMail(std::move(request));
        {
            // The lock is taken after the slow send has ended, so the GUI thread never waits on
            // the network for it.
            std::lock_guard<std::mutex> hold(outcome->lock);
            outcome->result = result;
            outcome->status = GetSendMailStatus();
        }
        // Posted after the outcome is filled in, so the handler finds a complete result.
        PostMessage(hwnd, UM_ALARM_TEST_DONE, kTestMail, 0);
    }).detach();
}

void CAlarmSetupDlg::OnTestFtp()
{
    if (m_bTesting)
        return;
    UpdateData(TRUE);
    TFtpTest test;
    test.server = m_strFtpServer;
    test.port = static_cast<WORD>(m_nFtpPort);
    test.user = m_strFtpUser;
    test.password = m_strFtpPassword;
    test.folder = m_strFtpFolder;
    test.passive = m_bPassive;
    test.proxy = m_strProxyServer;
    BeginTest();
    std::thread([outcome = m_pOutcome, test = std::move(test), hwnd = GetSafeHwnd()] {
        TFTP_SESSION* session = FtpConnect(test.server.c_str(), test.port, test.user.c_str(), test.password.c_str(),
                                           test.folder.c_str(), test.passive, test.proxy.c_str());
        int uploaded = 0;
        int connected = 0;
        std::string status;
        // A null session leaves uploaded and connected at 0 and the status empty, so OnTestDone
        // reports a plain failure.
        if (session != nullptr) {
            connected = session->connected;
            if (connected)
                uploaded = FtpUploadFile(session, kAlarmTestPicture, kAlarmTestPicture);
            else
                status = std::string(FieldText(session->status));
            // Runs for each session obtained, connected or not. The status text has to be copied
            // before this, since it lies inside the session.
            FtpClose(session);
        }
        {
            std::lock_guard<std::mutex> hold(outcome->lock);
            outcome->result = uploaded;
            outcome->connected = session != nullptr && connected;
            outcome->status = status;
        }
        PostMessage(hwnd, UM_ALARM_TEST_DONE, kTestUpload, 0);
    }).detach();
}

// Ends a test on the GUI thread, where controls may be touched. Mail failures show the status in
// the box; upload failures show a fixed message, with the connection status in the window title.
LRESULT CAlarmSetupDlg::OnTestDone(WPARAM which, LPARAM)
{
    // Ignores a message that arrives when no test is running.
    if (!m_bTesting || m_pOutcome == nullptr)
        return 0;
    int result = 0;
    int connected = 0;
    std::string status;
    {
        // The values are copied out and the lock is released before m_pOutcome is reset, because
        // that reset may destroy the mutex.
        std::lock_guard<std::mutex> hold(m_pOutcome->lock);
        result = m_pOutcome->result;
        connected = m_pOutcome->connected;
        status = m_pOutcome->status;
    }
    m_pOutcome.reset();
    // The busy state is cleared before a message box opens, so the wait cursor does not remain
    // while the box is up.
    m_bTesting = false;
    unsetCursor();
    EnableTestButtons();
    if (which == kTestMail) {
        if (result == 1)
            ShowMessageBox(kCaptionTest, kMailSent);
        else
            ShowMessageBoxCaptionText(LoadLangString(kCaptionMailFailed), status);
        return 0;
    }
    // The title changes on success or when the connection failed with a status. If the connection
    // worked but the upload did not, it is left as it was.
    if (result == 1)
        SetWindowText(LoadLangString(kUploadDoneTitle));
    else if (!connected && !status.empty())
        SetWindowText(status);
    if (result == 1)
        ShowMessageBox(kCaptionTest, kUploaded);
    else
        ShowMessageBox(kCaptionError, kUploadFailed);
    return 0;
}
