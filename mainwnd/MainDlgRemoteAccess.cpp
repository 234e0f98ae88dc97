// The remote-access panel of the main window: one at most, opened at the layout's place by its
// button and deleted when it is closed.
#include "mainwnd/MainDlg.h"

#include "core/GuiSizes.h"
#include "mainwnd/GuiLayout.h"
#include "platform/ui/MessageBox.h"
#include "view/RemoteAccessDlg.h"
#include "view/controls/SkinButton.h"

namespace {

constexpr UINT ID_REMOTE_ACCESS = 1219;
constexpr UINT kErrorCaption = 179;
constexpr UINT kPanelNotCreated = 203;

} // namespace

void CMainDlg::OnShowRemoteAccess()
{
    if (m_pRemoteAccessDlg == nullptr) {
        auto* panel = new CRemoteAccessDlg(this);
        if (!panel->Create(this)) {
            // A panel without a window could never be shown: it goes at once, and the next press
            // tries again.
            delete panel;
            ShowMessageBox(kErrorCaption, kPanelNotCreated);
            return;
        }
        m_pRemoteAccessDlg = panel;
    }
    // A pop-up of its own: placed in screen coordinates; it does not follow later moves of the
    // main window.
    const TGUI_LAYOUT& layout = CurrentLayout();
    const QPoint at = mapToGlobal(QPoint(0, 0)) + QPoint(layout.ptRemoteAccess.x, layout.ptRemoteAccess.y);
    m_pRemoteAccessDlg->setGeometry(at.x(), at.y(), REMOTE_ACCESS_WIDTH, REMOTE_ACCESS_HEIGHT);
    m_pRemoteAccessDlg->show();
    m_pRemoteAccessDlg->raise();
    m_pRemoteAccessDlg->activateWindow();
    if (CSkinButton* button = Button(ID_REMOTE_ACCESS))
        button->CancelHover();
}

LRESULT CMainDlg::OnCloseRemoteAccess(WPARAM, LPARAM)
{
    if (m_pRemoteAccessDlg == nullptr)
        return 0;
    m_pRemoteAccessDlg->hide();
    DestroyRemoteAccessPanel();
    return 0;
}

void CMainDlg::DestroyRemoteAccessPanel()
{
    // Deleting the panel destroys its window; a public-address answer posted to it afterwards
    // finds no window and is dropped.
    delete m_pRemoteAccessDlg;
    m_pRemoteAccessDlg = nullptr;
}
