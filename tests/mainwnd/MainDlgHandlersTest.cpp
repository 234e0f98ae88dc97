/*
 * Sends commands and posted messages to a main window and checks what they lead to: a dialog, a
 * message box, the end of the program or event log entries. Dialogs are inspected and closed from
 * a timer while they run, and message boxes are recorded. The log is written to the current
 * folder, so the fixture changes into a private one before a test opens it.
 */
#include "mainwnd/MainDlg.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/Messages.h"
#include "mainwnd/GuiLayout.h"
#include "platform/LangStrings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace {

class MainDlgHandlers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        // The program counts as running at the start, so a test can see whether a command shut it
        // down.
        g_Running.store(1);
        // The event log goes to the working folder: a private one, as tests run side by side.
        std::string pattern = (std::filesystem::temp_directory_path() / "hwhandlers.XXXXXX").string();
        // mkdtemp replaces the X characters in `pattern` itself, so the folder name is taken from
        // it afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        UnloadLanguagePack();
        // The old folder becomes current again before the private one is removed.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    std::filesystem::path previous;
    CMessageBoxRecorder boxes;
};

// Stays at template 0 when no dialog opened, so the comparison with the expected template then
// fails.
struct OpenedDialog
{
    UINT templateId = 0;
    bool hasParent = false;
};

// Runs command `id` on the main window and notes the modal dialog it opens, which is closed.
OpenedDialog RunCommand(CMainDlg& main, UINT id)
{
    OpenedDialog opened;
    // Queued before the command because Dispatch blocks while the dialog is open; the timer fires
    // in the dialog's loop and closes it.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = dynamic_cast<CDialog*>(QApplication::activeModalWidget())) {
            opened.templateId = dialog->TemplateId();
            opened.hasParent = dialog->parentWidget() != nullptr;
            dialog->EndDialog(IDOK);
        }
    });
    main.Dispatch(WM_COMMAND, id, 0);
    return opened;
}

} // namespace

TEST_F(MainDlgHandlers, BackupAndLogViewerCommandsOpenTheirDialogs)
{
    CMainDlg main;
    const OpenedDialog backup = RunCommand(main, 1261);
    EXPECT_EQ(backup.templateId, 342u);
    EXPECT_TRUE(backup.hasParent) << "owned by the main window";
    const OpenedDialog viewer = RunCommand(main, 1177);
    EXPECT_EQ(viewer.templateId, 263u);
    EXPECT_FALSE(viewer.hasParent);
    EXPECT_EQ(g_Running.load(), 1);
}

TEST_F(MainDlgHandlers, ImportedSettingsAreLoggedAnnouncedAndEndTheProgram)
{
    CMainDlg main;
    main.OpenEventLog();
    ASSERT_TRUE(PostMessage(main.GetSafeHwnd(), UM_SETTINGS_IMPORTED, 0, 0));
    // The handler runs inside this call, so its box, the shutdown and the log can be checked right
    // after it.
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 114u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 201u);
    EXPECT_EQ(g_Running.load(), 0) << "the shutdown ran";
    EXPECT_EQ(main.result(), static_cast<int>(IDOK));

    std::FILE* log = std::fopen("Halcyonwatch.001", "rb");
    ASSERT_NE(log, nullptr);
    TEVENTLOG_RECORD record{};
    ASSERT_TRUE(ReadEventLogHeader(log, &record));
    ASSERT_TRUE(ReadEventLogText(log, &record));
    EXPECT_EQ(record.type, EVENTLOG_SYSTEM);
    EXPECT_EQ(record.channel, 0);
    EXPECT_EQ(record.text, LoadLangString(420));
    // The stored length counts the terminating zero as well.
    EXPECT_EQ(record.length, record.text.size() + 1);
    // The shutdown follows without an exit login: its first entry, then the web server's stop.
    ASSERT_TRUE(ReadEventLogHeader(log, &record));
    ASSERT_TRUE(ReadEventLogText(log, &record));
    EXPECT_EQ(record.text, LoadLangString(402));
    ASSERT_TRUE(ReadEventLogHeader(log, &record));
    ASSERT_TRUE(ReadEventLogText(log, &record));
    // Text 447 is a format string, so only its part before the first '%' is compared, as the start
    // of the logged text.
    EXPECT_EQ(record.text.rfind(LoadLangString(447).substr(0, LoadLangString(447).find('%')), 0), 0u) << record.text;
    // A failed header read marks the end of the log: nothing follows the third entry.
    EXPECT_FALSE(ReadEventLogHeader(log, &record)) << "three records";
    std::fclose(log);
}
