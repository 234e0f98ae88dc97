/*
 * Tests the dialog that exports settings to a text file and imports them again. Press() runs it
 * modally and clicks one button, while the base fixture supplies the answers of the file chooser
 * and records the message boxes. The results are then read from disk, from the settings globals
 * and from a probe that takes the place of the main window. An import reports to that window by a
 * posted message, so the event queue has to be drained before the probe is examined.
 */
#include "settings/SettingsBackupDlg.h"

#include "SettingsDialogSupport.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/TmpSettings.h"
#include "core/TextField.h"
#include "platform/Ini.h"
#include "settings/SettingsBackupFile.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Keeps every message it receives, in order of arrival, and answers 0 without passing it on.
class MainWindowProbe : public CWnd
{
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        seen.push_back({msg, wParam, lParam});
        return 0;
    }
    struct Seen
    {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Seen> seen;
};

class SettingsBackupDlgTest : public SettingsDialogs
{
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        theApp.SetMainWnd(&mainWindow);
    }
    void TearDown() override
    {
        // The application holds a plain pointer to a member of this fixture, so it is cleared
        // before the fixture goes away.
        theApp.SetMainWnd(nullptr);
        SettingsDialogs::TearDown();
    }

    // Runs the dialog and presses the button; returns what DoModal gave.
    int Press(UINT button)
    {
        CSettingsBackupDlg dialog;
        // The action is registered first because DoModal() blocks until the dialog ends. The value
        // -7 marks a dialog that the button left open; if the button ended it, its own result is
        // kept.
        WhenRunning(&dialog, [&] {
            dialog.OnCommand(button);
            if (!dialog.IsEnded())
                dialog.EndDialog(-7);
        });
        return dialog.DoModal();
    }

    std::string Path(const char* name) const { return folder + "/" + name; }

    MainWindowProbe mainWindow;
};

void DrainPosts()
{
    // Handling one event can post another, so a single pass might not be enough. The fixed count
    // keeps the loop from running forever.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// The answer has no extension and the file appears as backup.cfg, so the default extension is
// added. The expected text is built from the same globals after the export.
TEST_F(SettingsBackupDlgTest, ExportWritesTheFileOwnerOnlyAndTheDialogStays)
{
    nChConfigNum = 1;
    CopyTextField(g_SystemConfig.password[0], "secret");
    files.Answer(Path("backup"));
    EXPECT_EQ(Press(IDC_SETTINGS_EXPORT), -7) << "export leaves the dialog open";
    const std::string written = ReadText(Path("backup.cfg"));
    EXPECT_EQ(written, ExportSettingsText());
    struct stat st{};
    ASSERT_EQ(::stat(Path("backup.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto requests = files.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].open);
    EXPECT_EQ(requests[0].defaultExt, "cfg");
    EXPECT_EQ(requests[0].fileName, "Halcyonwatch");
    EXPECT_EQ(requests[0].flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    EXPECT_EQ(requests[0].filter, "Settings files (*.cfg);;All files (*.*)");
    EXPECT_EQ(boxes.Count(), 0u);
}

// A failed write shows text 234 and a failed read 235, in the order of the three presses. No
// folder or binary settings file may be left behind.
TEST_F(SettingsBackupDlgTest, FilesThatCannotBeWrittenOrReadShowTheirBox)
{
    files.Answer(Path("no-such-folder/backup.cfg"));
    Press(IDC_SETTINGS_EXPORT);
    files.Answer(Path("missing.cfg"));
    EXPECT_EQ(Press(IDC_SETTINGS_IMPORT), -7);
    // Ten megabytes of line starts: refused by the size cap before anything is read.
    WriteBytes(Path("huge.cfg"), std::string(10 * 1024 * 1024, '#').data(), 10 * 1024 * 1024);
    files.Answer(Path("huge.cfg"));
    EXPECT_EQ(Press(IDC_SETTINGS_IMPORT), -7);
    const auto entries = boxes.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].request.captionId, 179u);
    EXPECT_EQ(entries[0].request.textId, 234u);
    EXPECT_EQ(entries[1].request.textId, 235u);
    EXPECT_EQ(entries[2].request.textId, 235u);
    EXPECT_FALSE(std::filesystem::exists(Path("no-such-folder")));
    EXPECT_FALSE(std::filesystem::exists(g_TmpFilePath));
}

// An empty file is no error: unlike a missing one it raises no box, yet it stores nothing and
// leaves the dialog open.
TEST_F(SettingsBackupDlgTest, CancelAndAnEmptyFileChangeNothing)
{
    files.Cancel();
    EXPECT_EQ(Press(IDC_SETTINGS_EXPORT), -7);
    files.Cancel();
    EXPECT_EQ(Press(IDC_SETTINGS_IMPORT), -7);
    WriteBytes(Path("empty.cfg"), "", 0);
    files.Answer(Path("empty.cfg"));
    EXPECT_EQ(Press(IDC_SETTINGS_IMPORT), -7);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(g_TmpFilePath));
    EXPECT_FALSE(std::filesystem::exists(g_IniFilePath));
    // Without this, a posted message could still be waiting and the empty list would prove
    // nothing.
    DrainPosts();
    EXPECT_TRUE(mainWindow.seen.empty());
}

TEST_F(SettingsBackupDlgTest, ImportStoresTheIniKeysAndTheBinaryFilePostsOnceAndCloses)
{
    const std::string rec = "TRECORD_CONFIG_01*****";
    // Five # signs start an entry, five * signs divide the record name from the key, and five ?
    // signs come before each list number.
    const std::string text = "#####nChConfigNum=1\r\r\n#####nWebServerPort=8081\r\r\n"
                             "#####TSYSTEM_CONFIG*****nStartMonitor=2\r\r\n#####TSYSTEM_CONFIG*****nStartGuiSize=5\r\r\n"
                             "#####" + rec + "enc_method=     H264\r\r\n#####" + rec + "chname=Gate\r\r\n#####" + rec +
                             "nAutoPTZList=?????3?????7?????0?????5\r\r\n#####" + rec + "nAutoPTZGap=12\r\r\n" +
                             "#####TEMAILFTP_CONFIG*****ftp_gap=5\r\r\n";
    WriteBytes(Path("in.cfg"), text.data(), text.size());
    files.Answer(Path("in.cfg"));
    EXPECT_EQ(Press(IDC_SETTINGS_IMPORT), static_cast<int>(IDOK));

    auto ini = [&](const char* section, const char* key) {
        char value[64] = {};
        GetPrivateProfileString(section, key, "?", value, sizeof value, g_IniFilePath);
        return std::string(value);
    };
    EXPECT_EQ(ini("setting", "nChConfigNum"), "1");
    EXPECT_EQ(ini("setting", "nWebServerPort"), "8081");
    // The file does not name this key, yet the import writes it along with the others.
    EXPECT_EQ(ini("setting", "nRtspServerPort"), "554");
    EXPECT_EQ(ini("setting", "nStartMonitor"), "2");
    EXPECT_EQ(ini("setting", "nStartGuiSize"), "5");
    EXPECT_EQ(ini("Channel01", "enc_method"), "1");
    EXPECT_EQ(ini("Channel01", "chname"), "Gate");
    // The list stops at the first zero, so 3, 7, 0, 5 is stored as 3,7 and the 5 is dropped.
    EXPECT_EQ(ini("Channel01", "nAutoPTZList"), "3,7");
    EXPECT_EQ(ini("Channel01", "nAutoPTZGap"), "12");
    EXPECT_EQ(ini("Channel01", "bAutoDelRec"), "0");
    // The file sets nChConfigNum to 1, so no second section is written and the lookup falls back
    // to its default, a question mark.
    EXPECT_EQ(ini("Channel02", "enc_method"), "?") << "only configured channels";

    std::vector<BYTE> image(SETTINGS_FILE_SIZE);
    // Builds the image again from the globals, so equality shows that the file on disk matches the
    // settings in memory after the import.
    WriteSettingsImage(image.data());
    EXPECT_EQ(ReadBytes(g_TmpFilePath), image);
    EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 5);
    struct stat st{};
    ASSERT_EQ(::stat(g_TmpFilePath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    DrainPosts();
    ASSERT_EQ(mainWindow.seen.size(), 1u);
    EXPECT_EQ(mainWindow.seen[0].msg, UM_SETTINGS_IMPORTED);
    EXPECT_EQ(mainWindow.seen[0].wParam, 0u);
    EXPECT_EQ(mainWindow.seen[0].lParam, 0);
    EXPECT_EQ(boxes.Count(), 0u);
}
