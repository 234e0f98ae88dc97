// The About box: which product and version runs, and two links, the maker's home page and a new
// e-mail to its support. Modal, made on the stack of the command that shows it.
#pragma once

#include "platform/ui/Dialog.h"

constexpr UINT ABOUT_TEMPLATE = 100;
constexpr UINT IDC_ABOUT_TITLE = 1197;
constexpr UINT IDC_ABOUT_HOME_PAGE = 1128;
constexpr UINT IDC_ABOUT_SUPPORT_MAIL = 1129;
// Never shown in this edition, whatever the template says.
constexpr UINT IDC_ABOUT_HIDDEN_TEXT = 1229;
constexpr UINT IDC_ABOUT_HIDDEN_BUTTON = 1130;

class CAboutDlg : public CDialog
{
public:
    CAboutDlg();

    BOOL OnInitDialog() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    // The box stays open after either link; a link that cannot be opened fails silently.
    void OnHomePage();
    void OnSupportMail();

protected:
    static const TDIALOG_MSGMAP messageMap;
};
