// The login dialog: admits only a user name and password of one of the station's accounts.
// Mode 0 (or below) is the start login, placed on the start monitor; above 0 the login before
// leaving, centred on its owner.
#pragma once

#include "platform/ui/Dialog.h"

#include <string>

constexpr UINT LOGIN_TEMPLATE = 310;
constexpr UINT IDC_LOGIN_USER = 1078;
constexpr UINT IDC_LOGIN_PASSWORD = 1079;
constexpr UINT IDC_LOGIN_BUTTON = 1238;
constexpr int LOGIN_WIDTH = 326;
constexpr int LOGIN_HEIGHT = 188;

class CLoginDlg : public CDialog
{
public:
    explicit CLoginDlg(QWidget* parent = nullptr);
    CLoginDlg(int mode, QWidget* parent);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    void OnLogin();

    int m_nMode;
    std::string m_strUser;
    std::string m_strPassword;

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    void PlaceOnStartMonitor();
};

// Where the start login goes: centred in monitor m's rectangle (m above the count counts as the
// count), or centred on the screen for m = 0.
QPoint StartLoginPosition(int startMonitor, const RECT* monitors, int count, const QRect& screen);

// Runs the start login (no parent); TRUE for a valid login.
BOOL RunStartLogin();
