// The motion and alarm settings button (1073): the motion dialog, then the binary settings file
// and one event-log entry; and UM_SAVE_SETTINGS, which writes the same file for the dialogs that
// store settings while they stay open.
#include "core/EventLog.h"
#include "core/TmpSettings.h"
#include "mainwnd/MainDlg.h"
#include "mainwnd/MotionSettingsCommand.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"
#include "settings/MotionSetupDlg.h"
#include "view/controls/SkinButton.h"

#include <string>

namespace {

constexpr UINT ID_MOTION_SETTINGS = 1073;
constexpr UINT kMotionSettingsChanged = 425;
constexpr UINT kCaptionError = 179;

} // namespace

bool CMainDlg::SaveSettingsFile()
{
    if (SaveTmpSettings() != 0)
        return true;
    // Held in memory only: say so rather than log a change that the next start would lose.
    const std::string text = LoadLangString(SETTINGS_NOT_SAVED_TEXT);
    WriteEventLog(EVENTLOG_SYSTEM, 0, text);
    ShowMessageBoxText(kCaptionError, text);
    return false;
}

void CMainDlg::OnMotionSettings()
{
    {
        CMotionSetupDlg dialog(nullptr);
        if (dialog.DoModal() == static_cast<int>(IDOK) && SaveSettingsFile())
            WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kMotionSettingsChanged));
    }
    if (CSkinButton* button = Button(ID_MOTION_SETTINGS))
        button->CancelHover();
}

LRESULT CMainDlg::OnSaveSettings(WPARAM, LPARAM)
{
    SaveSettingsFile();
    return 0;
}
