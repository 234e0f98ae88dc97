// Handlers of the main window. Those whose work is not built yet are in the message map and do
// nothing.
#include "mainwnd/MainDlg.h"

#include "core/Messages.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"
#include "settings/LogViewerDlg.h"
#include "settings/SettingsBackupDlg.h"
#include "view/controls/SkinButton.h"

namespace {

constexpr UINT kSettingsImportedText = 420;
constexpr UINT kNoticeCaption = 114;
constexpr UINT kRestartNotice = 201;
constexpr UINT ID_SETTINGS_BACKUP = 1261;
constexpr UINT ID_LOG_VIEWER = 1177;

} // namespace

LRESULT CMainDlg::OnSysCommand(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnPaint(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnQueryDragIcon(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnMove(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnSize(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnShowWindow(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnNcLButtonDown(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnMouseWheel(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnPowerBroadcast(WPARAM, LPARAM) { return 0; }

LRESULT CMainDlg::OnToggleVideoOnly(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnDiskFullWarning(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnUpdateControls(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnSaveSettings(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnCloseRemoteAccess(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnRtspServerFailed(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnChannelStatus(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnRemotePtz(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnScanThreadDone(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnPresetTourRound(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnShowEditionInfo(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnMiniView(WPARAM, LPARAM) { return 0; }
void CMainDlg::OnSliderReleased(CSkinSlider*, BYTE) {}

void CMainDlg::OnChannelSettings() {}
void CMainDlg::OnMotionSettings() {}
void CMainDlg::OnSystemSettings() {}
void CMainDlg::OnLayoutButton(int) {}
void CMainDlg::OnLayoutGroup0() {}
void CMainDlg::OnLayoutGroup1() {}
void CMainDlg::OnChannelButton(int) {}
void CMainDlg::OnTakeSnapshot() {}
void CMainDlg::OnMuteAudio() {}
void CMainDlg::OnOpenRecordFolder() {}
void CMainDlg::OnAbout() {}
void CMainDlg::OnHelp() {}
void CMainDlg::OnCaptureProperties() {}
void CMainDlg::OnMinimize() {}
void CMainDlg::OnVideoOnlyButton() {}
void CMainDlg::OnHideToTray() {}
void CMainDlg::OnShowRemoteAccess() {}
void CMainDlg::OnMiniViewButton() {}
void CMainDlg::OnPtzHome() {}
void CMainDlg::OnAuxOn() {}
void CMainDlg::OnAuxOff() {}
void CMainDlg::OnShowPtzPanel() {}
void CMainDlg::OnShowTourPanel() {}
void CMainDlg::OnShowImagePanel() {}
void CMainDlg::OnTrayRestore() {}
void CMainDlg::OnTrayExit() {}

LRESULT CMainDlg::OnSettingsImported(WPARAM, LPARAM)
{
    WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kSettingsImportedText));
    ShowMessageBox(kNoticeCaption, kRestartNotice);
    OnOK();
    return 0;
}

void CMainDlg::OnSettingsBackup()
{
    CSettingsBackupDlg dialog(this);
    dialog.DoModal();
    if (CSkinButton* button = Button(ID_SETTINGS_BACKUP))
        button->CancelHover();
}

void CMainDlg::OnLogViewer()
{
    CLogViewerDlg dialog(nullptr);
    dialog.DoModal();
    if (CSkinButton* button = Button(ID_LOG_VIEWER))
        button->CancelHover();
}
