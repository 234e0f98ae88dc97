// The recording drive choice over drives of given kinds and sizes: the current drive kept while it
// has room, the most free space otherwise, network drives first, the 200 MiB thresholds, a drive
// that cannot be measured, and full disks with and without automatic deletion.
#include "mainwnd/MainDlg.h"

#include "StationFixture.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Ini.h"

#include <QApplication>

#include <map>

namespace {

constexpr DWORD kNoAnswer = 0xFFFFFFFFu;

// Drives by letter: type and free MiB (kNoAnswer: the query fails).
class CFakeDrives : public IRecordDrives
{
public:
    std::map<char, std::pair<UINT, DWORD>> drives;

    DWORD GetLogicalDrives() override
    {
        DWORD mask = 0;
        for (const auto& [letter, drive] : drives)
            mask |= 1u << (letter - 'A');
        return mask;
    }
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
        {"full disks, automatic deletion, nothing listed to delete", {{'C', {F, 100}}, {'D', {F, 150}}}, 0, 1,
         "C:\\Rec", 2, false},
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
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(dlg.GetRecordFolder(), c.folder);
        EXPECT_EQ(nCurRecDriver, c.chosen);
        char saved[8] = "";
        GetPrivateProfileString("setting", "nCurRecDriver", "", saved, sizeof saved, g_IniFilePath);
        EXPECT_EQ(std::string(saved), std::to_string(c.chosen));
        EXPECT_EQ(BoxTexts(), c.warned ? std::vector<std::string>{"202"} : std::vector<std::string>{});
    }
}

TEST_F(MainDlgRecordDrive, TheCheckMovesOffAFullOrDisabledDriveAndLeavesAnEmptyFolder)
{
    CFakeDrives drives;
    drives.drives = {{'C', {DRIVE_FIXED, 51200}}, {'D', {DRIVE_FIXED, 500}}};
    g_SystemConfig.RecDriver[0] = 1;
    g_SystemConfig.RecDriver[1] = 1;
    nCurRecDriver = 3;
    CMainDlg dlg;
    dlg.SetRecordDrives(&drives);
    dlg.ChooseRecordDrive();
    ASSERT_EQ(dlg.GetRecordFolder(), "D:\\Rec");

    // Exactly 200 MiB: the check leaves it.
    drives.drives['D'].second = 200;
    dlg.CheckRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "D:\\Rec");
    // Below: chosen anew.
    drives.drives['D'].second = 150;
    dlg.CheckRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "C:\\Rec");
    EXPECT_EQ(nCurRecDriver, 2);
    // Disabled while it has room: moved.
    drives.drives['D'].second = 900;
    g_SystemConfig.RecDriver[0] = 0;
    dlg.CheckRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "D:\\Rec");

    // No room anywhere and no automatic deletion: the folder empties, and later checks do nothing.
    drives.drives['D'].second = 10;
    dlg.CheckRecordDrive();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.GetRecordFolder(), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"202"});
    drives.drives['D'].second = 900;
    dlg.CheckRecordDrive();
    EXPECT_EQ(dlg.GetRecordFolder(), "");
}

} // namespace
