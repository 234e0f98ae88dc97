/*
 * Runs the main window's command 1073 through its real modal dialog and checks what reaches the
 * settings file, the motion settings in memory, the event log and the message boxes. The fixture
 * prepares the globals and a CMainDlg, and each test passes RunCommand a callback that acts as the
 * user and has to end the dialog. Results are checked after the dialog has closed, against
 * g_TmpFilePath and the logged texts.
 */
#include "mainwnd/MotionSettingsCommand.h"

#include "EventLogTexts.h"
#include "core/AppState.h"
#include "core/MainApp.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsTestSupport.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlg.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "settings/MotionSetupDlg.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

class MotionSettingsCommand : public SettingsFolder
{
protected:
    void SetUp() override
    {
        SettingsFolder::SetUp();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        g_Running.store(1);
        previous = std::filesystem::current_path();
        // The working directory belongs to the whole process, so TearDown puts the previous one
        // back before the base class tears down.
        std::filesystem::current_path(folder);
        g_ChannelCount = 2;
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            g_ChannelConfig[i] = TCHANNEL_CONFIG{};
            g_ChannelConfig[i].status = 1;
            g_MotionConfig[i] = TMOTION_CONFIG{};
            // The baseline the first test compares with: 500 typed into the dialog must not
            // replace this 30.
            g_MotionConfig[i].rectime = 30;
        }
        main = std::make_unique<CMainDlg>();
        main->OpenEventLog();
        theApp.SetMainWnd(main.get());
        // The hook is static and a replacement would outlive its test, so the original is kept
        // here and restored in TearDown.
        runAlarmSetup = CMotionSetupDlg::s_RunAlarmSetup;
    }
    void TearDown() override
    {
        CMotionSetupDlg::s_RunAlarmSetup = runAlarmSetup;
        // The application is given a raw pointer, so it is cleared before the window it points to
        // is destroyed.
        theApp.SetMainWnd(nullptr);
        main.reset();
        g_ChannelCount = 0;
        UnloadLanguagePack();
        std::filesystem::current_path(previous);
        SettingsFolder::TearDown();
    }

    // Presses the motion settings button; `drive` works the dialog and ends it.
    void RunCommand(std::function<void(CMotionSetupDlg&)> drive)
    {
        bool driven = false;
        // Queued before the dispatch because that call blocks in the dialog's own event loop; the
        // timer fires inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CMotionSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            driven = true;
            drive(*dialog);
        });
        main->Dispatch(WM_COMMAND, 1073, 0);
        // A failed assertion in the timer callback only leaves the callback, and with no dialog it
        // may not run at all; the flag makes both cases fail here.
        EXPECT_TRUE(driven);
    }
    static bool HasFile() { return std::filesystem::exists(g_TmpFilePath); }

    std::unique_ptr<CMainDlg> main;
    std::filesystem::path previous;
    std::function<int()> runAlarmSetup;
    CMessageBoxRecorder boxes;
};

TEST_F(MotionSettingsCommand, OnlyTheStoreButtonWritesTheFileAndLogs)
{
    const std::string changed = LoadLangString(425);
    // Three ways out without storing: OK, Cancel and the Escape key. OK counts as leaving too, not
    // as a save.
    const std::function<void(CMotionSetupDlg&)> leaves[] = {
        [](CMotionSetupDlg& d) { d.OnCommand(IDOK); },
        [](CMotionSetupDlg& d) { d.OnCommand(IDCANCEL); },
        [](CMotionSetupDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
    };
    for (const auto& leave : leaves) {
        RunCommand([&](CMotionSetupDlg& d) {
            d.SetDlgItemText(IDC_MOT_RECORD_TIME, "500");
            leave(d);
        });
        EXPECT_FALSE(HasFile());
        EXPECT_EQ(g_MotionConfig[0].rectime, 30);
    }
    EXPECT_EQ(std::count(EventLogTexts().begin(), EventLogTexts().end(), changed), 0);

    RunCommand([](CMotionSetupDlg& d) { d.OnCommand(IDC_MOT_SAVE); });
    ASSERT_TRUE(HasFile());
    const auto first = ReadBytes(g_TmpFilePath);
    RunCommand([](CMotionSetupDlg& d) { d.OnCommand(IDC_MOT_SAVE); });
    EXPECT_EQ(ReadBytes(g_TmpFilePath), first) << "a store without change writes the same bytes";
    const auto texts = EventLogTexts();
    // Two presses give two entries: the second store is logged although it changed no byte.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), changed), 2);
}

TEST_F(MotionSettingsCommand, AlarmSettingsStoredInsideAreSavedAlsoOnCancel)
{
    // Takes the place of the nested alarm dialog: it changes one setting and reports IDOK, as if
    // the user had accepted.
    CMotionSetupDlg::s_RunAlarmSetup = [] {
        CopyTextField(g_EmailFtpConfig.smtp_server, "mail.example.test");
        return static_cast<int>(IDOK);
    };
    RunCommand([](CMotionSetupDlg& d) {
        d.OnCommand(IDC_MOT_ALARM_SETTINGS);
        QCoreApplication::processEvents(); // the posted save runs while the dialog is open
        d.OnCommand(IDCANCEL);
    });
    ASSERT_TRUE(HasFile());
    const auto bytes = ReadBytes(g_TmpFilePath);
    ASSERT_EQ(bytes.size(), SETTINGS_FILE_SIZE);
    // The text is read from one byte past the block's offset up to its terminating zero; the size
    // assertion above keeps the start inside the buffer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + EMAILFTP_CONFIG_OFFSET + 1), "mail.example.test");
    const auto texts = EventLogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), LoadLangString(425)), 0);
}

TEST_F(MotionSettingsCommand, AFailedWriteShowsAMessageInsteadOfTheLogEntry)
{
    std::filesystem::create_directory(g_TmpFilePath); // the file's place is taken
    RunCommand([](CMotionSetupDlg& d) { d.OnCommand(IDC_MOT_SAVE); });
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.text, LoadLangString(SETTINGS_NOT_SAVED_TEXT));
    const auto texts = EventLogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), LoadLangString(425)), 0);
    // The same text is shown in the box and logged once, while the entry for a successful store
    // stays absent.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), LoadLangString(SETTINGS_NOT_SAVED_TEXT)), 1);
}

} // namespace
