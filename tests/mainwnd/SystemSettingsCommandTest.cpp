/*
 * Runs the main window's command 1082 with its real settings dialog and checks what a save, a
 * cancel and a failed write leave behind. The evidence comes from several places: calls recorded
 * by the window's overrides, message boxes, the event log, messages posted to the render thread,
 * and the settings files. Dispatch does not return while the dialog is open, so each test hands
 * over its dialog steps beforehand and checks the results afterwards. One test calls
 * FindRestartNotice directly, without a dialog.
 */
#include "mainwnd/SystemSettingsCommand.h"

#include "EventLogTexts.h"
#include "settings/SettingsDialogSupport.h"

#include "core/EventLog.h"
#include "core/GuiSizes.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "core/TmpSettings.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlg.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "settings/SystemSetupDlg.h"
#include "view/controls/AutoExtentListBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

// The main window with its neighbours recorded: the drive choice, the RTSP user mirror and the
// shutdown, which the test lets the user refuse (the program goes on).
class CRecordingMainDlg : public CMainDlg
{
public:
    void ChooseRecordDrive() override { calls.push_back("drive"); }
    void SyncRtspUsers(const TSYSTEM_CONFIG& before, const TSYSTEM_CONFIG& after) override
    {
        // sizeof takes in the whole array of accounts, so a change in any slot counts, even in
        // bytes after a name's terminator.
        const bool changed = std::memcmp(before.username, after.username, sizeof before.username) != 0 ||
                             std::memcmp(before.password, after.password, sizeof before.password) != 0;
        calls.push_back(changed ? "users changed" : "users same");
    }
    void OnOK() override { calls.push_back("shutdown"); }
    std::vector<std::string> calls;
};

class SystemSettingsCommand : public SettingsDialogs
{
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        InitGuiLayouts();
        previous = std::filesystem::current_path();
        // Relative paths resolve inside the test's folder from here on; the old directory is kept
        // for TearDown.
        std::filesystem::current_path(folder);
        // What the program runs with: the main window's start-up copies are at their defaults.
        g_SystemConfig.bOverlay = 1;
        g_SystemConfig.bFccyuy2 = 1;
        g_SystemConfig.nStartMonitor = 1;
        std::strcpy(g_SystemConfig.sRecSnapPath, "Rec");
        // Equal to nStartMonitor above, so a save without edits finds no monitor change.
        g_StartMonitor = 1;
        g_GuiSizeIndex = 0;
        g_RtspLogin.store(0);
        g_ChannelCount = 2;
        Posted(); // what earlier tests left in this thread's queue
    }
    void TearDown() override
    {
        // Run left this thread's id here; it is cleared so that later tests do not inherit it.
        g_RenderThreadId.store(0);
        std::filesystem::current_path(previous);
        SettingsDialogs::TearDown();
    }

    // Runs command 1082; `steps` works the dialog while it runs.
    void Run(CRecordingMainDlg& main, std::function<void(CSystemSetupDlg&)> steps)
    {
        // Queued before Dispatch so that it fires inside the dialog's own event loop. It holds
        // `steps` by reference, which works because Dispatch returns only after the dialog has
        // ended.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CSystemSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            steps(*dialog);
            // Steps that save have ended the dialog already. For others, or after a failed ASSERT
            // that left `steps` early, this ends it; otherwise Dispatch would never return.
            if (!dialog->IsEnded())
                dialog->EndDialog(IDCANCEL);
        });
        // This thread stands in for the render thread.
        g_RenderThreadId.store(GetCurrentThreadId());
        main.Dispatch(WM_COMMAND, 1082, 0);
    }
    static void Save(CSystemSetupDlg& d) { d.OnCommand(IDC_SYS_APPLY); }

    // Empties the queue as it reads, so each call reports only what arrived since the previous
    // one.
    std::vector<UINT> Posted()
    {
        std::vector<UINT> posted;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            posted.push_back(msg.message);
        return posted;
    }
    std::vector<UINT> Notices() const
    {
        std::vector<UINT> texts;
        for (const auto& entry : boxes.Entries())
            texts.push_back(entry.request.textId);
        return texts;
    }
    std::string Ini() const { return ReadText(g_IniFilePath); }

    std::filesystem::path previous;
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(SystemSettingsCommand, RestartChecksInTheirOrderAgainstTheRunningValues)
{
    const TRUNNING_SETTINGS running = {1, 1, 80, 17518, 554, 0, 1, 0};
    // The stored configuration as it was before the save. The folder is compared with this one, as
    // `running` holds numbers only.
    TSYSTEM_CONFIG before{};
    before.bOverlay = 1;
    before.bFccyuy2 = 1;
    before.nStartMonitor = 1;
    std::strcpy(before.sRecSnapPath, "a_b");
    // Rows with two changes pin down the order of the checks: display and web port together give
    // 205, not 206, and folder and monitor give 209, not 484. "A_b" against "a_b" shows that
    // letter case counts in the folder. A notice of 0 means no restart is needed.
    const struct
    {
        const char* what;
        std::function<void(TSYSTEM_CONFIG&, WORD ports[3])> change;
        UINT notice;
    } cases[] = {
        {"nothing", [](TSYSTEM_CONFIG&, WORD*) {}, 0},
        {"display and web port", [](TSYSTEM_CONFIG& c, WORD* p) { c.bFccyuy2 = 0; p[0] = 8080; }, 205},
        {"web port", [](TSYSTEM_CONFIG&, WORD* p) { p[0] = 8080; }, 206},
        {"station port", [](TSYSTEM_CONFIG&, WORD* p) { p[1] = 6000; }, 207},
        {"rtsp port", [](TSYSTEM_CONFIG&, WORD* p) { p[2] = 8554; }, 208},
        {"rtsp login", [](TSYSTEM_CONFIG& c, WORD*) { c.bRtspServerLogin = 1; }, 208},
        {"folder and monitor", [](TSYSTEM_CONFIG& c, WORD*) { std::strcpy(c.sRecSnapPath, "A_b"); c.nStartMonitor = 2; }, 209},
        {"monitor", [](TSYSTEM_CONFIG& c, WORD*) { c.nStartMonitor = 2; }, 484},
        {"window size", [](TSYSTEM_CONFIG& c, WORD*) { c.nStartGuiSize = 3; }, 485},
        {"web login, drives, accounts", [](TSYSTEM_CONFIG& c, WORD*) { c.bWebServerLogin = 1; c.RecDriver[3] = 1; std::strcpy(c.username[0], "x"); }, 0},
    };
    for (const auto& c : cases) {
        // Fresh copies for each row, so changes do not add up from one row to the next.
        TSYSTEM_CONFIG now = before;
        WORD ports[3] = {80, 17518, 554};
        c.change(now, ports);
        EXPECT_EQ(FindRestartNotice(running, before, {now, ports[0], ports[1], ports[2]}), c.notice) << c.what;
    }
}

TEST_F(SystemSettingsCommand, CancelWritesNothing)
{
    CRecordingMainDlg main;
    main.OpenEventLog();
    // Neither way out saves, IDOK included; only IDC_SYS_APPLY does.
    const std::function<void(CSystemSetupDlg&)> exits[] = {
        [](CSystemSetupDlg& d) { d.OnCommand(IDOK); },
        [](CSystemSetupDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
    };
    for (const auto& exit : exits) {
        Run(main, [&](CSystemSetupDlg& d) {
            // An edit is pending, so there is something for the exit to discard.
            d.SetDlgItemText(IDC_SYS_WEB_PORT, "8080");
            exit(d);
        });
    }
    EXPECT_FALSE(std::filesystem::exists(g_TmpFilePath));
    EXPECT_FALSE(std::filesystem::exists(g_IniFilePath));
    EXPECT_TRUE(main.calls.empty());
    EXPECT_TRUE(EventLogTexts().empty());
    EXPECT_TRUE(boxes.Entries().empty());
    EXPECT_TRUE(Posted().empty());
}

TEST_F(SystemSettingsCommand, SavingWithoutChangeRewritesTheFilesAndRelaysOutTheGrid)
{
    CRecordingMainDlg main;
    main.OpenEventLog();
    Run(main, Save);
    EXPECT_EQ(main.calls, (Calls{"drive", "users same"}));
    EXPECT_EQ(EventLogTexts(), std::vector<std::string>{LoadLangString(426)});
    EXPECT_EQ(Posted(), std::vector<UINT>{UM_RELAYOUT});
    EXPECT_TRUE(boxes.Entries().empty());
    // Compared as a whole, so key order and CR LF line ends are part of what is checked.
    EXPECT_EQ(Ini(),
              "[setting]\r\nbOverlay=1\r\nbFccyuy2=1\r\nnWebServerPort=80\r\nnRtspServerPort=554\r\n"
              "nH264ServerPort=17518\r\nnStartMonitor=1\r\nnStartGuiSize=0\r\n");
    ASSERT_EQ(LoadTmpSettings(), 1);
    EXPECT_STREQ(g_SystemConfig.sRecSnapPath, "Rec");
}

TEST_F(SystemSettingsCommand, AStartUpSettingAsksForTheShutdownAndIsComparedWithTheStartUpValue)
{
    CRecordingMainDlg main;
    main.OpenEventLog();
    // The web port changes: the notice, then the shutdown, which the user refuses.
    Run(main, [](CSystemSetupDlg& d) {
        d.SetDlgItemText(IDC_SYS_WEB_PORT, "8080");
        Save(d);
    });
    // The shutdown request takes the place of the user mirror; the drive choice comes first either
    // way.
    EXPECT_EQ(main.calls, (Calls{"drive", "shutdown"}));
    EXPECT_EQ(Notices(), std::vector<UINT>{206});
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 114u);
    EXPECT_TRUE(Posted().empty()) << "no relayout after a shutdown request";
    // The new port is in the file even though the shutdown was refused.
    EXPECT_NE(Ini().find("nWebServerPort=8080"), std::string::npos);

    // A later run that changes something else still finds the port.
    main.calls.clear();
    boxes.Clear();
    // The port field is left alone and still holds 8080 from the first save. The program started
    // with 80, so notice 206 comes again; a comparison with the last saved value would find
    // nothing.
    Run(main, [](CSystemSetupDlg& d) {
        qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_SYS_SHOW_FPS))->click();
        Save(d);
    });
    EXPECT_EQ(Notices(), std::vector<UINT>{206});

    // Back to the start-up value: no shutdown.
    main.calls.clear();
    boxes.Clear();
    Run(main, [](CSystemSetupDlg& d) {
        // 80 differs from the saved 8080 but equals the start-up value, so no notice is due.
        d.SetDlgItemText(IDC_SYS_WEB_PORT, "80");
        Save(d);
    });
    EXPECT_EQ(main.calls, (Calls{"drive", "users same"}));
    EXPECT_TRUE(boxes.Entries().empty());
    // The queue was last emptied before the second run, so a single message here also shows that
    // the second run posted none.
    EXPECT_EQ(Posted(), std::vector<UINT>{UM_RELAYOUT});
    // The log is not cleared between runs: one entry for each of the three saves.
    EXPECT_EQ(EventLogTexts().size(), 3u);
}

TEST_F(SystemSettingsCommand, ARenamedUserIsMirroredWithoutAShutdown)
{
    std::strcpy(g_SystemConfig.username[0], "anna");
    CRecordingMainDlg main;
    Run(main, [](CSystemSetupDlg& d) {
        CAutoExtentListBox* list = d.UserList();
        d.show();
        d.activateWindow();
        // The click below goes through real widget events, so the dialog has to be visible and
        // active first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // Selects the first account, the one the Modify button then renames.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        d.SetDlgItemText(IDC_SYS_USER_NAME, "berta");
        d.OnCommand(IDC_SYS_MODIFY_USER);
        Save(d);
    });
    EXPECT_EQ(main.calls, (Calls{"drive", "users changed"}));
    EXPECT_STREQ(g_SystemConfig.username[0], "berta");
}

TEST_F(SystemSettingsCommand, AFailedWriteIsShownAndAsksForNoRestart)
{
    // A folder where the settings file should be: it cannot be replaced.
    std::filesystem::create_directory(g_TmpFilePath);
    CRecordingMainDlg main;
    main.OpenEventLog();
    Run(main, [](CSystemSetupDlg& d) {
        d.SetDlgItemText(IDC_SYS_WEB_PORT, "8080");
        Save(d);
    });
    // Only the write failure is reported: the port went from 80 to 8080, yet notice 206 does not
    // follow.
    EXPECT_EQ(Notices(), std::vector<UINT>{582});
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(EventLogTexts(), std::vector<std::string>{LoadLangString(582)});
    EXPECT_EQ(main.calls, (Calls{"drive", "users same"})) << "no shutdown";
    EXPECT_EQ(Posted(), std::vector<UINT>{UM_RELAYOUT});
    EXPECT_EQ(nWebServerPort, 8080) << "the change holds for this run";

    // Once the file can be written, the change is still found.
    std::filesystem::remove(g_TmpFilePath);
    main.calls.clear();
    boxes.Clear();
    // Saves with no edit at all. The port is still 8080 in memory against 80 at start-up, so the
    // restart notice held back by the failed write appears now.
    Run(main, Save);
    EXPECT_EQ(Notices(), std::vector<UINT>{206});
    EXPECT_EQ(main.calls, (Calls{"drive", "shutdown"}));
}
