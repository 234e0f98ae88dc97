// The recording drive choice over drives of given kinds and sizes: the current drive kept while it
// has room, the most free space otherwise, network drives first, the 200 MiB thresholds, a drive
// that cannot be measured, and full disks with and without automatic deletion.
#include "mainwnd/MainDlg.h"

#include "GatedDrive.h"
#include "support/ManualClock.h"
#include "StationFixture.h"
#include "mainwnd/MainWindowGlobals.h"
#include "channel/RecordFileList.h"
#include "platform/DriveMap.h"
#include "platform/Ini.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace {

constexpr DWORD kNoAnswer = 0xFFFFFFFFu;

// Drives by letter: type and free MiB (kNoAnswer: the query fails).
class CFakeDrives : public IRecordDrives
{
public:
    std::map<char, std::pair<UINT, DWORD>> drives;

    UINT GetDriveType(int index) override
    {
        const auto it = drives.find(static_cast<char>('C' + index));
        return it == drives.end() ? DRIVE_NO_ROOT_DIR : it->second.first;
    }
    bool GetFreeMiB(const std::string& path, DWORD* mib) override
    {
        const auto it = drives.find(path.empty() ? '?' : path[0]);
        if (it == drives.end() || it->second.second == kNoAnswer)
            return false;
        *mib = it->second.second;
        return true;
    }
    void MakeFolder(const std::string&) override {}
    TRECORD_DRIVE_ANSWER AskDrive(int index) override
    {
        if (silent.count(static_cast<char>('C' + index)) == 0)
            return IRecordDrives::AskDrive(index);
        TRECORD_DRIVE_ANSWER answer;
        answer.answering = false;
        answer.silentMs = 3000;
        return answer;
    }

    std::set<char> silent; // drives that do not answer
};

using MainDlgRecordDrive = StationFixture;

TEST_F(MainDlgRecordDrive, TheChoiceKeepsARoomyCurrentDriveElseTakesTheRoomiest)
{
    struct Case
    {
        const char* name;
        std::map<char, std::pair<UINT, DWORD>> drives;
        BYTE current;  // nCurRecDriver before
        BYTE autoDelete;
        std::string folder;
        BYTE chosen;   // nCurRecDriver after
        bool warned;
    };
    const UINT F = DRIVE_FIXED;
    const Case cases[] = {
        {"current D: with room stays", {{'C', {F, 51200}}, {'D', {F, 500}}}, 3, 0, "D:\\Rec", 3, false},
        {"current D: below 200 MiB", {{'C', {F, 51200}}, {'D', {F, 150}}}, 3, 0, "C:\\Rec", 2, false},
        {"equal drives: the lower letter", {{'C', {F, 300}}, {'D', {F, 300}}}, 0, 0, "C:\\Rec", 2, false},
        {"a network drive comes first", {{'C', {F, 81920}}, {'E', {DRIVE_REMOTE, 0}}}, 0, 0, "E:\\Rec", 4, false},
        {"exactly 200 MiB is never newly chosen", {{'C', {F, 200}}}, 0, 0, "", 0, true},
        {"a drive that cannot be measured counts 0", {{'C', {F, kNoAnswer}}, {'D', {F, 300}}}, 2, 0, "D:\\Rec", 3, false},
        {"a CD drive does not count", {{'C', {F, 100}}, {'D', {DRIVE_CDROM, 9000}}}, 0, 0, "", 0, true},
        // Nothing can be deleted: recording stops, as with automatic deletion off.
        {"full disks, automatic deletion, nothing listed to delete", {{'C', {F, 100}}, {'D', {F, 150}}}, 0, 1,
         "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        CFakeDrives drives;
        drives.drives = c.drives;
        for (BYTE& enabled : g_SystemConfig.RecDriver)
            enabled = 1;
        nCurRecDriver = c.current;
        g_RecordConfig[0].bAutoDelRec = c.autoDelete;
        CMainDlg dlg;
        dlg.SetRecordDrives(&drives);
        dlg.ChooseRecordDrive();
        dlg.SettleRecordDrive();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(dlg.GetRecordFolder(), c.folder);
        EXPECT_EQ(nCurRecDriver, c.chosen);
        char saved[8] = "";
        GetPrivateProfileString("setting", "nCurRecDriver", "", saved, sizeof saved, g_IniFilePath);
        EXPECT_EQ(std::string(saved), std::to_string(c.chosen));
        const std::string warning = c.autoDelete != 0 ? "642" : "202";
        EXPECT_EQ(BoxTexts(), c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{});
    }
}

TEST_F(MainDlgRecordDrive, TheCheckMovesOffAFullOrDisabledDriveStopsWithoutRoomAndGoesOnOnceRoomReturns)
{
    CFakeDrives drives;
    drives.drives = {{'C', {DRIVE_FIXED, 51200}}, {'D', {DRIVE_FIXED, 500}}};
    g_SystemConfig.RecDriver[0] = 1;
    g_SystemConfig.RecDriver[1] = 1;
    nCurRecDriver = 3;
    CMainDlg dlg;
    dlg.OpenEventLog();
    dlg.SetRecordDrives(&drives);
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    ASSERT_EQ(dlg.GetRecordFolder(), "D:\\Rec");

    // Exactly 200 MiB: the check leaves it.
    drives.drives['D'].second = 200;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "D:\\Rec");
    // Below: chosen anew.
    drives.drives['D'].second = 150;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
    EXPECT_EQ(nCurRecDriver, 2);
    // Disabled while it has room: moved.
    drives.drives['D'].second = 900;
    g_SystemConfig.RecDriver[0] = 0;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "D:\\Rec");

    // No room anywhere and no automatic deletion: the folder empties, with one line and one box.
    drives.drives['D'].second = 10;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(nCurRecDriver, 0);
    const std::vector<std::string> stopped = {LoadLangString(202)};
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"202"});
    EXPECT_EQ(LogTexts(), stopped);
    // Checks that still find no room (200 MiB is not enough) say nothing more.
    for (const DWORD mib : {10u, 200u}) {
        drives.drives['D'].second = mib;
        dlg.CheckRecordDrive();
        dlg.SettleRecordDrive();
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"202"});
    EXPECT_EQ(LogTexts(), stopped);
    // Room again: the next check goes on recording there, and says so once.
    drives.drives['D'].second = 201;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "D:\\Rec");
    EXPECT_EQ(nCurRecDriver, 3);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{LoadLangString(202), FormatLangString(647, std::string("D:\\Rec"))}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"202"});
}

// A full drive that holds only the station's own recordings, all of them still being written: the
// round deletes nothing and recording goes on while the forced file change closes them; the next
// round deletes them. Files being written that would not give the room stop recording.
TEST_F(MainDlgRecordDrive, ARoundThatFindsOnlyFilesBeingWrittenWaitsForThemAndDeletesThemOnceClosed)
{
    namespace fs = std::filesystem;
    const char* names[] = {"CH01\\2024_01_01__00_00_01.avi", "CH02\\2024_01_01__00_00_02.mp4",
                           "CH01\\2024_01_01__00_00_03.avi"};
    const auto make = [&](const char* name, DWORD time) {
        std::string relative = name;
        relative[4] = '/';
        const fs::path path = fs::path(folder) / "Rec" / relative;
        fs::create_directories(path.parent_path());
        std::fclose(std::fopen(path.c_str(), "w"));
        fs::resize_file(path, uintmax_t(100) << 20); // sparse: the size is counted, not stored
        g_RecordFiles.AddOpen(0, name, time, 0);
        return path;
    };
    g_RecordConfig[0].bAutoDelRec = 1;
    CFakeDrives drives;
    drives.drives = {{'C', {DRIVE_FIXED, 500}}};
    CMainDlg dlg;
    dlg.OpenEventLog();
    dlg.SetRecordDrives(&drives);
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    ASSERT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
    const fs::path first = make(names[0], 1);
    const fs::path second = make(names[1], 2);

    drives.drives['C'].second = 120;
    for (int round = 0; round < 2; ++round) {
        dlg.CheckRecordDrive();
        dlg.SettleRecordDrive();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec") << "recording goes on";
        EXPECT_TRUE(BoxTexts().empty());
        EXPECT_TRUE(LogTexts().empty());
        EXPECT_TRUE(fs::exists(first) && fs::exists(second));
    }

    // The file change closed both and opened a new one: the next round takes the closed ones.
    g_RecordFiles.MarkClosed(0, names[0]);
    g_RecordFiles.MarkClosed(0, names[1]);
    const fs::path third = make(names[2], 3);
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(third));
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{FormatLangString(640, std::string("C:\\Rec\\") + names[0]),
                                                    FormatLangString(640, std::string("C:\\Rec\\") + names[1])}));
    EXPECT_TRUE(BoxTexts().empty());

    // The rest of the drive holds what is not the station's: the file being written is all it can
    // ever delete, and 100 MiB of it would still not give 200. Recording stops, which closes it:
    // the station's own recording is left, so the stop is no "nothing left to delete".
    drives.drives['C'].second = 99;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"202"});
    EXPECT_EQ(LogTexts().back(), LoadLangString(202));
    EXPECT_TRUE(fs::exists(third));

    // While stopped, each check makes room from the station's closed recordings: the one the
    // stop closed goes at the next check, though the drive still has no room; nothing more is said.
    g_RecordFiles.MarkClosed(0, names[2]);
    const size_t lines = LogTexts().size();
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(fs::exists(third));
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(LogTexts().size(), lines + 1) << "its deletion alone";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"202"});
    // What it freed gives the room: the next check goes on recording, said once.
    drives.drives['C'].second = 201;
    dlg.CheckRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
    EXPECT_EQ(LogTexts().back(), FormatLangString(647, std::string("C:\\Rec")));
}

TEST_F(MainDlgRecordDrive, WithNoDriveEnabledTheNoticeSaysSoAndNothingIsDeleted)
{
    // A recording on C:, known to the list; C: has plenty of room but is not enabled.
    const std::filesystem::path recording = std::filesystem::path(folder) / "Rec" / "CH01" / "2024_01_01__00_00_01.avi";
    std::filesystem::create_directories(recording.parent_path());
    std::FILE* file = std::fopen(recording.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    g_RecordFiles.Add(0, "CH01\\2024_01_01__00_00_01.avi", 0, 0, 1);
    std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), 0);
    CFakeDrives drives;
    drives.drives = {{'C', {DRIVE_FIXED, 80000}}};
    for (const BYTE autoDelete : {0, 1}) {
        SCOPED_TRACE(int(autoDelete));
        boxes.Clear();
        g_RecordConfig[0].bAutoDelRec = autoDelete;
        CMainDlg dlg;
        dlg.SetRecordDrives(&drives);
        dlg.ChooseRecordDrive();
        dlg.SettleRecordDrive();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(dlg.GetRecordFolder(), "");
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"643"});
        EXPECT_TRUE(std::filesystem::exists(recording));
    }
    EXPECT_NE(LoadLangString(643).find("System settings"), std::string::npos) << "names where to enable one";
    g_SystemConfig.RecDriver[0] = 1;
    g_RecordFiles.DeleteOlderThan(1);
}

TEST_F(MainDlgRecordDrive, ADriveChoiceThatCannotBeSavedIsReportedOnceNamingTheFile)
{
    CFakeDrives drives;
    drives.drives = {{'C', {DRIVE_FIXED, 51200}}};
    const std::string iniPath = g_IniFilePath;
    // The settings file's folder is gone: every write of it fails.
    ASSERT_EQ(InitSettingsPathsIn((folder + "/gone").c_str()), 1);
    CMainDlg dlg;
    dlg.SetRecordDrives(&drives);
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    // Start-up chooses the drive: its box waits for the window's event loop, never for the operator.
    EXPECT_TRUE(boxes.Entries().empty()) << "shown inside the save";
    nCurRecDriver = 0;
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(boxes.Entries().size(), 1u);
    EXPECT_NE(boxes.Entries()[0].request.text.find(folder + "/gone/Halcyonwatch.ini"), std::string::npos)
        << boxes.Entries()[0].request.text;
    EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec") << "recording goes on";

    // Writable again: the save works, and a later failure is shown anew.
    std::filesystem::create_directory(folder + "/gone");
    nCurRecDriver = 0;
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    std::filesystem::remove_all(folder + "/gone");
    nCurRecDriver = 0;
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(boxes.Entries().size(), 2u);
    ASSERT_EQ(InitSettingsPathsIn(folder.c_str()), 1);
    EXPECT_EQ(iniPath, g_IniFilePath);
}

// The drive hangs in a check: the window's checks go on asking without waiting, the hang is told
// once (a line and a box) when a job has run through two checks, and again only after the drive
// has answered in between.
TEST_F(MainDlgRecordDrive, AHungDriveIsToldOnceAndTheWindowNeverWaitsForIt)
{
    CManualClock clock;
    CGatedDrive drive;
    CMainDlg dlg;
    dlg.OpenEventLog();
    dlg.SetRecordDrives(&drive, &drive);
    dlg.ChooseRecordDrive();
    dlg.SettleRecordDrive();
    ASSERT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
    const std::string told = FormatLangString(650, std::string("C:\\Rec"), 16);
    for (int hang = 0; hang < 2; ++hang) {
        SCOPED_TRACE(hang);
        drive.Shut();
        dlg.CheckRecordDrive();
        ASSERT_TRUE(drive.WaitForAHungQuery());
        for (int check = 0; check < 4; ++check) {
            clock.Advance(8000);
            dlg.CheckRecordDrive();
            QCoreApplication::sendPostedEvents();
        }
        const std::vector<std::string> logged = LogTexts();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), told), hang + 1) << "told at the second check of the hang";
        EXPECT_EQ(boxes.Entries().size(), size_t(hang + 1));
        EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec") << "the folder stays while the drive is not known full";
        drive.Open();
        dlg.SettleRecordDrive();
    }
}

// A drive that does not answer is told once by its own letter, whichever drive records, and told
// again only after it has answered; a hang of the choice before any folder is known names the
// drive it waits on.
TEST_F(MainDlgRecordDrive, ADriveThatDoesNotAnswerIsToldOnceByItsLetter)
{
    CFakeDrives drives;
    drives.drives = {{'C', {DRIVE_FIXED, 51200}}, {'D', {DRIVE_FIXED, 90000}}};
    drives.silent = {'D'};
    g_SystemConfig.RecDriver[0] = 1;
    g_SystemConfig.RecDriver[1] = 1;
    CMainDlg dlg;
    dlg.OpenEventLog();
    dlg.SetRecordDrives(&drives);
    const std::string told = FormatLangString(650, std::string("D:\\Rec"), 3);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            dlg.ChooseRecordDrive();
            dlg.SettleRecordDrive();
            EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
        }
        const std::vector<std::string> logged = LogTexts();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), told), round + 1);
        drives.silent.clear(); // D: answers: a later silence is told again
        dlg.ChooseRecordDrive();
        dlg.SettleRecordDrive();
        drives.silent = {'D'};
    }
}

TEST_F(MainDlgRecordDrive, AChoiceHungBeforeAnyFolderNamesTheDrive)
{
    CManualClock clock;
    CGatedDrive drive;
    CMainDlg dlg;
    dlg.OpenEventLog();
    dlg.SetRecordDrives(&drive, &drive);
    drive.Shut();
    dlg.ChooseRecordDrive();
    ASSERT_TRUE(drive.WaitForAHungQuery());
    for (int check = 0; check < 3; ++check) {
        clock.Advance(8000);
        dlg.CheckRecordDrive();
        QCoreApplication::sendPostedEvents();
    }
    const std::vector<std::string> logged = LogTexts();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], FormatLangString(650, std::string("C:\\Rec"), 16));
    drive.Open();
    dlg.SettleRecordDrive();
}

// An enabled drive whose folder does not exist is told as such by its letter, once, and never as
// a drive without room; a drive beside it with room takes the recording without a word, and once
// recording went on the missing folder is told again when it is all that is left.
TEST_F(MainDlgRecordDrive, AnEnabledDriveWhoseFolderDoesNotExistIsToldAsSuchOnce)
{
    CFakeDrives drives;
    std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), BYTE(0));
    g_SystemConfig.RecDriver[0] = 1;
    g_RecordConfig[0].bAutoDelRec = 1;
    nCurRecDriver = 2;
    CMainDlg dlg;
    dlg.OpenEventLog();
    dlg.SetRecordDrives(&drives);
    const auto chooseAndCheck = [&] {
        dlg.ChooseRecordDrive();
        dlg.SettleRecordDrive();
        for (int check = 0; check < 3; ++check) {
            dlg.CheckRecordDrive();
            dlg.SettleRecordDrive();
        }
        QCoreApplication::sendPostedEvents();
    };
    const std::string missing = FormatLangString(659, std::string("C:"), GetDriveFolder('C'));

    chooseAndCheck(); // C: alone, missing
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{missing});
    EXPECT_EQ(LogTexts(), std::vector<std::string>{missing});

    drives.drives = {{'D', {DRIVE_FIXED, 90000}}};
    g_SystemConfig.RecDriver[1] = 1;
    chooseAndCheck(); // D: with room beside it
    EXPECT_EQ(dlg.GetRecordFolder(), "D:\\Rec");
    EXPECT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(LogTexts().size(), 1u);

    drives.drives.clear();
    chooseAndCheck(); // C: and D: missing: the first enabled is named
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, missing));
    EXPECT_EQ(LogTexts(), std::vector<std::string>(2, missing));
}

} // namespace
