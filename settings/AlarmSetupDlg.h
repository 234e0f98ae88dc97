// The e-mail and FTP alarm settings: the SMTP account and the alarm mail, the FTP account, the
// upload interval and the upload name. It edits a working copy of the live record; only the save
// button (1128) copies it back. Enter and the close box leave without storing.
//
// The test mail and the test upload try what is on screen. They run on a worker thread, because
// the GUI thread also paints the live pictures: the dialog shows it is busy, ignores a second
// start, and hears of the outcome through a posted message, which is dropped once it has closed.
#pragma once

#include "core/SettingsRecords.h"
#include "platform/ui/Dialog.h"

#include <QImage>

#include <memory>
#include <string>

constexpr UINT ALARM_SETUP_TEMPLATE = 264;

constexpr UINT IDC_ALARM_MAIL_SERVER = 1078;
constexpr UINT IDC_ALARM_MAIL_LOGIN = 1079;
constexpr UINT IDC_ALARM_MAIL_ENABLE = 1080;
constexpr UINT IDC_ALARM_FTP_LOGIN = 1081;
constexpr UINT IDC_ALARM_FTP_PROXY = 1082;
constexpr UINT IDC_ALARM_FTP_PASSIVE = 1083;
constexpr UINT IDC_ALARM_FTP_ENABLE = 1084;
constexpr UINT IDC_ALARM_MAIL_TLS = 1085;
constexpr UINT IDC_ALARM_SAVE = 1128;
constexpr UINT IDC_ALARM_TEST_MAIL = 1129;
constexpr UINT IDC_ALARM_MAIL_USER = 1130;
constexpr UINT IDC_ALARM_MAIL_PASSWORD = 1131;
constexpr UINT IDC_ALARM_FTP_USER = 1132;
constexpr UINT IDC_ALARM_FTP_PASSWORD = 1133;
constexpr UINT IDC_ALARM_MAIL_PORT = 1180;
constexpr UINT IDC_ALARM_MAIL_PORT_SPIN = 1181;
constexpr UINT IDC_ALARM_MAIL_FROM = 1182;
constexpr UINT IDC_ALARM_MAIL_TO = 1183;
constexpr UINT IDC_ALARM_MAIL_SUBJECT = 1184;
constexpr UINT IDC_ALARM_FTP_PORT = 1185;
constexpr UINT IDC_ALARM_MAIL_BODY = 1186;
constexpr UINT IDC_ALARM_FTP_PORT_SPIN = 1187;
constexpr UINT IDC_ALARM_PICTURES = 1188;
constexpr UINT IDC_ALARM_FTP_SERVER = 1189;
constexpr UINT IDC_ALARM_FTP_FOLDER = 1190;
constexpr UINT IDC_ALARM_PROXY_SERVER = 1191;
constexpr UINT IDC_ALARM_TEST_UPLOAD = 1192;
constexpr UINT IDC_ALARM_UPLOAD_GAP = 1193;
constexpr UINT IDC_ALARM_UPLOAD_GAP_SPIN = 1194;
constexpr UINT IDC_ALARM_UPLOAD_NAME = 1200;

// The dialog's own message: a test mail or upload has ended (wParam 0 mail, 1 upload).
constexpr UINT UM_ALARM_TEST_DONE = WM_USER + 0x500;

// The picture both tests send, from the folder the station runs in.
inline constexpr const char* kAlarmTestPicture = "Halcyonwatch.jpg";

// The upload interval is kept in one byte: the dialog stops there, so what it shows is stored.
constexpr UINT kMaxUploadGap = 255;

class CAlarmSetupDlg : public CDialog
{
public:
    explicit CAlarmSetupDlg(QWidget* parent = nullptr);
    ~CAlarmSetupDlg() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter: the dialog ends with IDCANCEL and stores nothing.
    void OnOK() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    void LoadFields();
    void StoreFields();
    void OnSave();
    void OnMailEnable();
    void OnFtpEnable();
    void OnSslToggle();
    void OnTestMail();
    void OnTestFtp();
    LRESULT OnSmtpPortSpin(WPARAM id, LPARAM delta);
    LRESULT OnFtpPortSpin(WPARAM id, LPARAM delta);
    LRESULT OnUploadGapSpin(WPARAM id, LPARAM delta);
    void OnSmtpPortKillFocus();
    void OnFtpPortKillFocus();
    void OnUploadGapKillFocus();
    template <UINT id> void OnLimitedTextChange() { LimitText(id); }
    LRESULT OnTestDone(WPARAM which, LPARAM);

    // True while a test mail or upload runs.
    bool IsTesting() const { return m_bTesting; }

    QImage m_bmpBackground;
    int m_bMailEnable = 0;
    int m_bFtpEnable = 0;
    std::string m_strSmtpServer;
    int m_bSmtpLogin = 0;
    std::string m_strSmtpUser;
    std::string m_strSmtpPassword;
    std::string m_strFrom;
    std::string m_strTo;
    std::string m_strSubject;
    std::string m_strBody;
    int m_nPictures = -1;
    std::string m_strFtpServer;
    UINT m_nSmtpPort = 25;
    UINT m_nFtpPort = 21;
    int m_bFtpLogin = 0;
    std::string m_strFtpUser;
    std::string m_strFtpPassword;
    std::string m_strFtpFolder;
    int m_bFtpProxy = 0;
    std::string m_strProxyServer;
    int m_bPassive = 0;
    UINT m_nUploadGap = 1;
    std::string m_strUploadName;
    int m_bSmtpTls = 0;

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    struct TTestOutcome;

    void LimitText(UINT id);
    void BeginTest();
    void EnableTestButtons();

    bool m_bTesting = false;
    std::shared_ptr<TTestOutcome> m_pOutcome;
};

// The working copy the dialog edits; loaded at each opening.
extern TEMAILFTP_CONFIG g_EmailFtpWork;
