// The buttons that choose what the main window shows: the grid layouts and pages, the two layout
// groups, the three side-panel switches and the four window buttons.
// The window buttons only post; the views change when the posted message arrives.
#include "mainwnd/MainDlg.h"

#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/SkinButtonTable.h"
#include "platform/Threads.h"
#include "platform/ui/SurfaceHost.h"
#include "view/controls/SkinButton.h"

#include <QWidget>

void CMainDlg::OnLayoutButton(int code)
{
    const DWORD renderThread = g_RenderThreadId.load();
    if (renderThread != 0)
        PostThreadMessage(renderThread, UM_SET_LAYOUT, static_cast<WPARAM>(code), 0);
}

void CMainDlg::OnLayoutGroup0()
{
    m_nLayoutGroup = 0;
    for (int k = 0; k < 2; ++k) {
        if (CSkinButton* button = Button(k == 0 ? ID_LAYOUT_GROUP0 : ID_LAYOUT_GROUP1)) {
            const UINT look = kGroupLook[0][k];
            button->ChangeBitmaps(look, look, look, 0);
            button->update();
        }
    }
    ShowControlGroups(SW_SHOW);
}

void CMainDlg::OnLayoutGroup1()
{
    m_nLayoutGroup = 1;
    for (int k = 1; k >= 0; --k) {
        if (CSkinButton* button = Button(k == 0 ? ID_LAYOUT_GROUP0 : ID_LAYOUT_GROUP1)) {
            const UINT look = kGroupLook[1][k];
            button->ChangeBitmaps(look, look, look, 0);
            button->update();
        }
    }
    ShowControlGroups(SW_SHOW);
}

void CMainDlg::ShowSidePanel(BYTE which)
{
    const int shown = which - 1;
    // The chosen panel first, so the place is never empty.
    if (QWidget* panel = m_pSidePanels[shown])
        panel->show();
    for (int k = 0; k < 3; ++k) {
        if (k != shown && m_pSidePanels[k] != nullptr)
            m_pSidePanels[k]->hide();
    }
    for (int k = 0; k < 3; ++k) {
        if (CSkinButton* button = Button(kPanelSwitchIds[k])) {
            const UINT look = kPanelSwitchLooks[shown][k];
            button->ChangeBitmaps(look, look, look, 0);
            button->update();
        }
    }
    m_nSidePanel = which;
}

void CMainDlg::OnShowImagePanel()
{
    ShowSidePanel(1);
}

void CMainDlg::OnShowPtzPanel()
{
    ShowSidePanel(2);
}

void CMainDlg::OnShowTourPanel()
{
    ShowSidePanel(3);
}

void CMainDlg::OnMinimize()
{
    PostMessage(GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void CMainDlg::OnVideoOnlyButton()
{
    PostMessage(GetSafeHwnd(), UM_TOGGLE_VIDEO_ONLY, 0, 0);
}

void CMainDlg::OnHideToTray()
{
    PostMessage(GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void CMainDlg::OnMiniViewButton()
{
    PostMessage(GetSafeHwnd(), UM_MINI_VIEW, 1, 1);
}
