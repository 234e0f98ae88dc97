#include "channel/RecordFileList.h"

#include "core/AppState.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr DWORD kMiB = 1024 * 1024;
constexpr time_t kNow = 1'780'000'000;

class NowClock : public IClock
{
public:
    DWORD TickCount() override { return 1000; }
    time_t Now() override { return kNow; }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{}; }
    void Sleep(DWORD) override {}
};

// Drives C: and D: in a scratch folder, recording folder "Rec"; D: only is enabled for recording.
class RecordFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hw-recfiles-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        fs::create_directories(root / "c");
        fs::create_directories(root / "d");
        const std::string drives = "C=" + (root / "c").string() + ";D=" + (root / "d").string();
        setenv("HALCYONWATCH_DRIVES", drives.c_str(), 1);
        ReloadDriveMap();
        savedConfig = g_SystemConfig;
        snprintf(g_SystemConfig.sRecSnapPath, sizeof(g_SystemConfig.sRecSnapPath), "Rec");
        std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), 0);
        g_SystemConfig.RecDriver[1] = 1;
        SetClock(&clock);
        g_Running = 1;
    }
    void TearDown() override
    {
        SetClock(nullptr);
        g_SystemConfig = savedConfig;
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        fs::remove_all(root);
    }

    // A sparse file of the given size in drive letter's channel folder; its full path.
    fs::path MakeFile(char drive, int channel, const std::string& name, uint64_t size)
    {
        char folder[16];
        snprintf(folder, sizeof(folder), "CH%02d", channel);
        const fs::path dir = root / std::string(1, char(std::tolower(drive))) / "Rec" / folder;
        fs::create_directories(dir);
        const fs::path path = dir / name;
        std::ofstream(path).close();
        fs::resize_file(path, size);
        return path;
    }

    // Adds a node for a file made with MakeFile, created `age` seconds before now, size unknown.
    void AddFile(CRecordFileList& list, char drive, int channel, const std::string& name, time_t age)
    {
        const FILETIME t = FileTimeFromUnix(kNow - age);
        char relative[96];
        snprintf(relative, sizeof(relative), "CH%02d\\%s", channel, name.c_str());
        list.Add(static_cast<signed char>(drive - 'C'), relative, t.dwLowDateTime, t.dwHighDateTime, 0);
    }

    fs::path root;
    TSYSTEM_CONFIG savedConfig;
    NowClock clock;
};

TEST(RecordFileNames, OnlyRecordingNamesCount)
{
    const struct { const char* name; bool recording; } cases[] = {
        {"2024_05_17__13_45_09.avi", true},
        {"2024_05_17__13_45_09.mp4", true},
        {"2024_05_17__13_45_09_2.asf", true},
        {"2024_05_17__13_45_09_999.wmv", true},
        {"2024_05_17__13_45_09_0.avi", false},
        {"2024_05_17__13_45_09_1000.avi", false},
        {"2024_05_17_13_45_09.avi", false},
        {"2024_05_17__13_45_09", false},
        {"notes.txt", false},
        {"2024_05_17__13_45_09.avi.part", false},
        {"../2024_05_17__13_45_09.avi", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRecordingFileName(c.name), c.recording) << c.name;
}

TEST_F(RecordFiles, EqualTimesKeepTheirOrderOfAdding)
{
    CRecordFileList list;
    list.Add(1, "CH01\\2024_05_17__13_45_09.avi", 5, 7, 0);
    list.Add(1, "CH02\\2024_05_17__13_45_09.avi", 5, 7, 0);
    list.Add(1, "CH03\\2024_05_17__13_45_08.avi", 4, 7, 0);
    list.Add(1, "CH04\\2024_05_17__13_45_10.avi", 0, 8, 0);
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_NE(list.FullPathAt(0).find("CH03"), std::string::npos);
    EXPECT_NE(list.FullPathAt(1).find("CH01"), std::string::npos);
    EXPECT_NE(list.FullPathAt(2).find("CH02"), std::string::npos);
    EXPECT_NE(list.FullPathAt(3).find("CH04"), std::string::npos);
}

TEST_F(RecordFiles, FreeSpaceCountsOnlyEnabledDrivesButDeletesOldestFirst)
{
    CRecordFileList list;
    // The two oldest lie on C:, which is not enabled: deleted, not counted.
    const fs::path c1 = MakeFile('C', 1, "2024_01_01__00_00_01.avi", 100 * kMiB);
    const fs::path c2 = MakeFile('C', 1, "2024_01_01__00_00_02.avi", 100 * kMiB);
    const fs::path d1 = MakeFile('D', 2, "2024_01_01__00_00_03.avi", 100 * kMiB);
    const fs::path d2 = MakeFile('D', 2, "2024_01_01__00_00_04_1.avi", 100 * kMiB); // whole path, over 30 chars
    const fs::path d3 = MakeFile('D', 3, "2024_01_01__00_00_05.avi", 100 * kMiB);
    AddFile(list, 'C', 1, "2024_01_01__00_00_01.avi", 500);
    AddFile(list, 'C', 1, "2024_01_01__00_00_02.avi", 400);
    AddFile(list, 'D', 2, "2024_01_01__00_00_03.avi", 300);
    AddFile(list, 'D', 2, "2024_01_01__00_00_04_1.avi", 200);
    AddFile(list, 'D', 3, "2024_01_01__00_00_05.avi", 100);

    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 1); // D:
    EXPECT_FALSE(fs::exists(c1));
    EXPECT_FALSE(fs::exists(c2));
    EXPECT_FALSE(fs::exists(d1));
    EXPECT_FALSE(fs::exists(d2));
    EXPECT_TRUE(fs::exists(d3));
    EXPECT_EQ(list.Count(), 1u);

    // Running empty: the drive that gained the most so far.
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 1);
    EXPECT_FALSE(fs::exists(d3));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 0); // nothing counted: drive 0
}

TEST_F(RecordFiles, DeleteOlderThanStopsAtTheFirstFileNotOldEnough)
{
    CRecordFileList list;
    const fs::path old1 = MakeFile('D', 1, "2024_01_01__00_00_01.avi", 10);
    const fs::path young = MakeFile('D', 1, "2024_01_01__00_00_02.avi", 10);
    const fs::path old2 = MakeFile('C', 1, "2024_01_01__00_00_03.avi", 10); // drive not enabled: deleted by age
    AddFile(list, 'D', 1, "2024_01_01__00_00_01.avi", 30 * 3600);
    AddFile(list, 'C', 1, "2024_01_01__00_00_03.avi", 25 * 3600);
    AddFile(list, 'D', 1, "2024_01_01__00_00_02.avi", 23 * 3600);

    EXPECT_EQ(list.DeleteOlderThan(0), 0);
    EXPECT_EQ(list.DeleteOlderThan(-3), 0);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.DeleteOlderThan(1), 1);
    EXPECT_FALSE(fs::exists(old1));
    EXPECT_FALSE(fs::exists(old2));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.DeleteOlderThan(0x7FFFFFFF), 1); // no overflow: nothing is that old
    EXPECT_EQ(list.Count(), 1u);
}

TEST_F(RecordFiles, TheScanListsRecordingsOnlyAndForeignFilesSurvive)
{
    const fs::path rec1 = MakeFile('C', 1, "2024_01_01__00_00_01.avi", 1000);
    MakeFile('D', 32, "2024_01_01__00_00_02_3.mp4", 2000);
    const fs::path foreign = MakeFile('D', 2, "holiday.jpg", 3000);
    fs::create_directories(root / "d" / "Rec" / "CH02" / "2024_01_01__00_00_09.avi"); // a folder
    MakeFile('D', 33, "2024_01_01__00_00_03.avi", 10); // CH33 is no channel folder

    CRecordFileList list;
    EXPECT_EQ(ScanRecordFiles(list), 2u);
    ASSERT_EQ(list.Count(), 2u);

    // A node that names something else (added by hand) is dropped without deleting the file.
    list.Add(1, "CH02\\holiday.jpg", 0, 0, 3000);
    EXPECT_EQ(list.FreeSpace(0xFFFFFFFF), 1);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(rec1));
}

TEST_F(RecordFiles, ARenamedRecordingFolderMakesDeletionsFailAndDropsTheNodes)
{
    const fs::path file = MakeFile('D', 1, "2024_01_01__00_00_01.avi", 10);
    CRecordFileList list;
    ASSERT_EQ(ScanRecordFiles(list), 1u);
    snprintf(g_SystemConfig.sRecSnapPath, sizeof(g_SystemConfig.sRecSnapPath), "Other");
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 0);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(RecordFiles, AClearedRunningFlagStopsTheScan)
{
    MakeFile('D', 1, "2024_01_01__00_00_01.avi", 10);
    g_Running = 0;
    CRecordFileList list;
    EXPECT_EQ(ScanRecordFiles(list), 0u);
    g_Running = 1;
}

} // namespace
