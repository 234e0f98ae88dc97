/*
 * Fills the box as it opens, with a caption from the language strings and the program's title
 * text. Its two link buttons arrive through a message map chained to CDialog's, and each handler
 * only passes a fixed address on to OpenUrl.
 */
#include "mainwnd/AboutDlg.h"

#include "core/AppState.h"
#include "mainwnd/MakerLinks.h"
#include "platform/LangStrings.h"
#include "platform/ui/OpenUrl.h"

namespace {

constexpr UINT kAboutCaption = 464;

using D = CAboutDlg;
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_ABOUT_HOME_PAGE, &D::OnHomePage),
    OnCommandEntry(IDC_ABOUT_SUPPORT_MAIL, &D::OnSupportMail),
};

} // namespace

// The entry count is computed from the array, so a command added to kEntries needs no second edit
// here.
const TDIALOG_MSGMAP CAboutDlg::messageMap = {&CDialog::messageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

CAboutDlg::CAboutDlg() : CDialog(ABOUT_TEMPLATE, nullptr) {}

const TDIALOG_MSGMAP* CAboutDlg::GetMessageMap() const
{
    return &messageMap;
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(LoadLangString(kAboutCaption));
    SetDlgItemText(IDC_ABOUT_TITLE, g_TitleText.Get());
    ShowDlgItem(IDC_ABOUT_HIDDEN_TEXT, FALSE);
    ShowDlgItem(IDC_ABOUT_HIDDEN_BUTTON, FALSE);
    return TRUE;
}

void CAboutDlg::OnHomePage()
{
    OpenUrl(QUrl(kMakerHomePageUrl));
}

void CAboutDlg::OnSupportMail()
{
    OpenUrl(QUrl(kMakerSupportMailUrl));
}
