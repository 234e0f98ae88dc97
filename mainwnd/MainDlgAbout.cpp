// The About box and the edition notice of the main window.
#include "mainwnd/MainDlg.h"

#include "mainwnd/AboutDlg.h"
#include "mainwnd/MakerLinks.h"
#include "platform/ui/MessageBox.h"
#include "view/controls/SkinButton.h"

namespace {

constexpr UINT ID_ABOUT = 1175;

} // namespace

void CMainDlg::RunAboutBox()
{
    // A pack without the box's template shows nothing.
    CAboutDlg about;
    about.DoModal();
}

void CMainDlg::OnAbout()
{
    RunAboutBox();
    if (CSkinButton* button = Button(ID_ABOUT))
        button->CancelHover();
}

LRESULT CMainDlg::OnShowEditionInfo(WPARAM, LPARAM)
{
    // Ownerless: the main window stays usable while it is open.
    ShowMessageBoxCaptionText(kEditionCaption, kEditionText);
    return IDOK;
}
