#include "mainwnd/StartupHooks.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/SystemProbes.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/AlarmThreadEntries.h"
#include "mainwnd/MainDlg.h"
#include "mainwnd/SplashWnd.h"
#include "notify/DynDns.h"
#include "notify/FtpUploadThread.h"
#include "notify/MailAlarmThread.h"
#include "notify/RunProgramThread.h"
#include "notify/StationAlarmSenders.h"
#include "platform/ui/ModalWindows.h"
#include "settings/LoginDlg.h"
#include "view/DisplayTestDlg.h"

namespace {

void RunMainWindow(CMainApp& app)
{
    CMainDlg dialog;
    app.SetMainWnd(&dialog);
    dialog.DoModal();
    app.SetMainWnd(nullptr);
}

} // namespace

void EndStationOnSignal(int)
{
    CMainApp* app = AfxGetApp();
    if (auto* dialog = app ? dynamic_cast<CMainDlg*>(app->GetMainWnd()) : nullptr) {
        dialog->ShutDown();
        // A box or dialog left open would keep its own loop, and the program, running until
        // someone answered it.
        DismissModalWindows(dialog);
        return;
    }
    // Start-up has not made the main window yet: the dialog or box it waits in ends as cancelled,
    // and it takes no further step.
    g_EndRequested.store(1);
    DismissModalWindows(nullptr);
}

void InstallAlarmThreadEntries()
{
    TALARM_THREAD_ENTRIES alarms;
    alarms.runProgram = &RunProgramThreadProc;
    alarms.mail = &MailAlarmThreadProc;
    alarms.ftp = &FtpUploadThreadProc;
    alarms.ddns = &DdnsUpdateThreadProc;
    alarms.senders = &GetStationAlarmSenders();
    alarms.notifyFtpUploader = &NotifyFtpUploader;
    alarms.prepare = &LoadDdnsServers;
    SetAlarmThreadEntries(alarms);
}

void InstallMainWindowStartup(CMainApp& app)
{
    TStartupHooks hooks;
    hooks.initGuiLayouts = &InitGuiLayouts;
    hooks.spreadGuiLayoutButtons = &SpreadGuiLayoutButtons;
    hooks.runMainWindow = &RunMainWindow;
    hooks.enableSplash = &CSplashWnd::Enable;
    hooks.filterInput = &CSplashWnd::FilterInput;
    hooks.startLogin = &RunStartLogin;
    app.SetStartupHooks(std::move(hooks));

    InstallAlarmThreadEntries();

    TSystemProbeHooks probes;
    probes.confirmDisplayMode = &ConfirmDisplayMode;
    probes.setDisplayMode = [](BYTE overlay, BYTE yuy2) { SetDisplayMode(overlay, yuy2); };
    SetSystemProbeHooks(std::move(probes));
}
