// Handlers of the main window. Those whose work is not built yet are in the message map and do
// nothing.
#include "mainwnd/MainDlg.h"

#include "core/GuiSizes.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "core/RecordFolderName.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "core/UserAccounts.h"
#include "mainwnd/ChannelSourceBinding.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/SystemSettingsCommand.h"
#include "platform/Threads.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"
#include "settings/CameraSetupDlg.h"
#include "settings/LogViewerDlg.h"
#include "settings/SettingsBackupDlg.h"
#include "settings/SystemSetupDlg.h"
#include "servers/rtsp/RtspServer.h"
#include "mainwnd/SidePanels.h"
#include "view/ImageAdjustDlg.h"
#include "view/controls/SkinButton.h"

namespace {

// Runs the modal setup dialogs opened from the main window and carries an accepted change into the
// running program. The settings handlers share one path: the dialog runs, the result is saved and
// logged, and then either a notice is shown and OnOK ends the handler early, or the change is
// applied live. Both the failed and the successful save leave a log line, and only the failed one
// shows an error box. The button's hover look is cancelled last, on Cancel as well as on OK.
constexpr UINT kSettingsImportedText = 420;
constexpr UINT kNoticeCaption = 114;
constexpr UINT kRestartNotice = 201;
constexpr UINT ID_SETTINGS_BACKUP = 1261;
constexpr UINT ID_LOG_VIEWER = 1177;
constexpr UINT ID_SYSTEM_SETTINGS = 1082;
constexpr UINT kErrorCaption = 179;
constexpr UINT kSystemSettingsText = 426;
constexpr UINT kSettingsNotWrittenText = 582;
// The main window cuts the folder name before cleaning it.
constexpr size_t kLiveFolderChars = 32;
constexpr UINT ID_CHANNEL_SETTINGS = 1001;
constexpr UINT kChannelSourcesStored = 423;
constexpr UINT kChannelCountChanged = 204;
constexpr UINT kSettingsNotWritten = 660;

} // namespace

LRESULT CMainDlg::OnQueryDragIcon(WPARAM, LPARAM) { return 0; }

// Does nothing unless the image-adjust side panel is there; the panel itself works out which
// picture value the slider stands for.
void CMainDlg::OnSliderReleased(CSkinSlider* slider, BYTE value)
{
    if (CImageAdjustDlg* image = AsImageAdjustPanel(GetSidePanel(ESidePanel::ImageAdjust)))
        image->ApplyValue(slider, value);
}


LRESULT CMainDlg::OnSettingsImported(WPARAM, LPARAM)
{
    WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kSettingsImportedText));
    // Modal, so the shutdown below starts only after the user has closed the notice.
    ShowMessageBox(kNoticeCaption, kRestartNotice);
    // The imported settings are on disk already: no exit login.
    ShutDown();
    return 0;
}

void CMainDlg::OnSettingsBackup()
{
    CSettingsBackupDlg dialog(this);
    dialog.DoModal();
    if (CSkinButton* button = Button(ID_SETTINGS_BACKUP))
        button->CancelHover();
}

// Collects the values this run is using, to be compared with freshly saved ones. The initialiser
// is positional: its order must follow the members of TRUNNING_SETTINGS.
TRUNNING_SETTINGS CMainDlg::RunningSettings() const
{
    return {m_bUseOverlay,     m_bUseYuy2,        m_nWebServerPort, m_nH264ServerPort,
            m_nRtspServerPort, g_RtspLogin.load(), g_StartMonitor,  g_GuiSizeIndex};
}

void CMainDlg::SyncRtspUsers(const TSYSTEM_CONFIG& before, const TSYSTEM_CONFIG& after)
{
    // The leading :: below is needed: inside the class the member of the same name hides the free
    // function.
    CRtspUserDb users;
    ::SyncRtspUsers(before, after, users);
}

void CMainDlg::OnSystemSettings()
{
    CSystemSetupDlg dialog;
    dialog.FormatInfoText(GetRecordFolder());
    // A full copy from before the dialog, because g_SystemConfig holds the new values afterwards
    // and both the restart test and the RTSP sync need old and new side by side.
    const TSYSTEM_CONFIG previous = g_SystemConfig;
    if (dialog.DoModal() == static_cast<int>(IDOK)) {
        {
            // Held only while the folder name is edited, and released before the save, the drive
            // choice and any message box.
            CScopedLock lock(g_SystemConfigLock);
            CutTextField(g_SystemConfig.sRecSnapPath, sizeof g_SystemConfig.sRecSnapPath, kLiveFolderChars);
            SanitizeRecordFolderName(g_SystemConfig.sRecSnapPath);
        }
        const BOOL saved = SaveSystemSettings();
        // Runs whether or not the save worked. It only asks the drive worker; the folder changes
        // later, when OnRecordDriveDone applies the outcome.
        ChooseRecordDrive();
        if (saved) {
            WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kSystemSettingsText));
            // Yields the text id of the notice to show, or 0 when the change can be applied
            // without a restart.
            const UINT notice = FindRestartNotice(RunningSettings(), previous,
                                                  {g_SystemConfig, nWebServerPort, nH264ServerPort, nRtspServerPort});
            if (notice != 0) {
                ShowMessageBox(kNoticeCaption, notice);
                // Leaves through the Exit command, so the account sync and the relayout below are
                // skipped.
                OnOK();
                return;
            }
        } else {
            // Nothing on disk changed: a restart would come back with the old settings, so the
            // change holds for this run only and a later save still finds it.
            WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kSettingsNotWrittenText));
            ShowMessageBox(kErrorCaption, kSettingsNotWrittenText);
        }
        SyncRtspUsers(previous, g_SystemConfig);
        // An id of 0 means no render thread is there to lay the grid out again.
        if (g_RenderThreadId.load() != 0)
            PostThreadMessage(g_RenderThreadId.load(), UM_RELAYOUT, 0, 0);
    }
    if (CSkinButton* button = Button(ID_SYSTEM_SETTINGS))
        button->CancelHover();
}

void CMainDlg::OnLogViewer()
{
    CLogViewerDlg dialog(nullptr);
    dialog.DoModal();
    if (CSkinButton* button = Button(ID_LOG_VIEWER))
        button->CancelHover();
}

void CMainDlg::OnChannelSettings()
{
    CCameraSetupDlg dialog(nullptr);
    if (dialog.DoModal() == static_cast<int>(IDOK)) {
        if (!SaveIniSettings()) {
            // The sources are live but would not survive a restart: say so, and end nothing.
            WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kSettingsNotWritten));
            ShowMessageBox(kErrorCaption, kSettingsNotWritten);
        } else {
            WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kChannelSourcesStored));
            // nChConfigNum is the newly configured count and g_ChannelCount the one this run works
            // with; a difference is not applied live.
            if (nChConfigNum != g_ChannelCount) {
                ShowMessageBox(kNoticeCaption, kChannelCountChanged);
                OnOK();
                return;
            }
        }
        // Tested again because a failed save also arrives here, possibly with a changed count;
        // then no source is rebound.
        if (nChConfigNum == g_ChannelCount) {
            // Stands in when no binder has been set in m_pSourceBinder; it lives on the stack,
            // only until the binding call returns.
            CMainWindowSourceBinder own(*this);
            BindChannelSources(m_pSourceBinder != nullptr ? *m_pSourceBinder : own, g_ChannelCount);
        }
    }
    if (CSkinButton* button = Button(ID_CHANNEL_SETTINGS))
        button->CancelHover();
}
