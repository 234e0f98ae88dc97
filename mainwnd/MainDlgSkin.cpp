// The skin of the main window: the control layout of the GUI size in use and the window region
// cut from the skin bitmaps. Until the skin is drawn the window is a plain rectangle and its
// buttons keep the places the dialog template gives them.
#include "mainwnd/MainDlg.h"

void CMainDlg::LayoutControls() {}
void CMainDlg::BuildSkinRegion() {}
void CMainDlg::ApplySkinRegion(BOOL) {}
