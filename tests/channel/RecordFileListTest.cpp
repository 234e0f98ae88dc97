/*
 * Exercises the housekeeping of recordings: which file names count as recordings, how the list
 * orders them by time, and which files are deleted to make room or because of their age. The
 * fixture maps drives C: and D: onto a scratch folder, freezes the clock and installs an event log
 * of its own. A typical test makes files, lists them by hand or through ScanRecordFiles, calls
 * FreeSpace or DeleteOlderThan, and then compares the disk with the nodes left in the list. The
 * drive map, configuration, clock, running flag and log are globals, so set-up and tear-down order
 * matters.
 */
#include "channel/RecordFileList.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A 32-bit DWORD, so 4096 * kMiB would wrap to 0; sizes from 4 GiB up must be widened before
// multiplying, as kHuge does below.
constexpr DWORD kMiB = 1024 * 1024;
constexpr time_t kNow = 1'780'000'000;

// Time stands still here, so a file's age is exactly what AddFile was given, however slowly the
// test runs. Sleep returns at once.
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
        // The variable has to be set before ReloadDriveMap, which picks up the new mapping.
        setenv("HALCYONWATCH_DRIVES", drives.c_str(), 1);
        ReloadDriveMap();
        // Copied before the first change below, because TearDown writes this copy back.
        savedConfig = g_SystemConfig;
        snprintf(g_SystemConfig.sRecSnapPath, sizeof(g_SystemConfig.sRecSnapPath), "Rec");
        std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), 0);
        // Drives are numbered from C:, so index 0 is C: and index 1 is D:.
        g_SystemConfig.RecDriver[1] = 1;
        SetClock(&clock);
        // ScanRecordFiles lists nothing while this flag is 0.
        g_Running = 1;
        fs::create_directories(root / "log");
        log = std::make_unique<CEventLog>((root / "log").string(), &clock);
        log->OpenEventLog();
        SetEventLog(log.get());
    }
    void TearDown() override
    {
        // The global pointer is cleared before the log it points to is destroyed. The clock is
        // uninstalled for the same reason, as it is a member of the fixture and dies with it.
        SetEventLog(nullptr);
        log.reset();
        SetClock(nullptr);
        g_SystemConfig = savedConfig;
        // Unset before the reload, so that the drive map no longer points into the folder removed
        // next.
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        fs::remove_all(root);
    }

    // A sparse file of the given size in drive letter's channel folder; its full path.
    fs::path MakeFile(char drive, int channel, const std::string& name, uint64_t size)
    {
        // Channel 2 on 'D' becomes d/Rec/CH02 under the scratch root. The number is padded to at
        // least two digits.
        char folder[16];
        snprintf(folder, sizeof(folder), "CH%02d", channel);
        const fs::path dir = root / std::string(1, char(std::tolower(drive))) / "Rec" / folder;
        fs::create_directories(dir);
        const fs::path path = dir / name;
        std::ofstream(path).close();
        // Growing an empty file leaves a hole on file systems that support it, so even a file of
        // over 4 GiB takes hardly any disk space.
        fs::resize_file(path, size);
        return path;
    }

    // Adds a node for a file made with MakeFile, created `age` seconds before now, size unknown.
    void AddFile(CRecordFileList& list, char drive, int channel, const std::string& name, time_t age)
    {
        // The node's time comes from the age alone; the time the file on disk was really made
        // plays no part in it.
        const FILETIME t = FileTimeFromUnix(kNow - age);
        char relative[96];
        snprintf(relative, sizeof(relative), "CH%02d\\%s", channel, name.c_str());
        // The path is relative to the recording folder and uses a backslash. 'D' - 'C' gives drive
        // 1. With a size of 0, the list has to find the real size when it deletes the file.
        list.Add(static_cast<signed char>(drive - 'C'), relative, t.dwLowDateTime, t.dwHighDateTime, 0);
    }

    // The event log's texts, oldest first.
    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        std::FILE* file = std::fopen((root / "log" / CEventLog::FileName(1)).c_str(), "rb");
        if (file == nullptr)
            return texts;
        TEVENTLOG_RECORD record{};
        // Each record is a header followed by its text, so both reads must succeed in turn; the
        // first failure, normally the end of the file, ends the loop. A missing log file gives an
        // empty result.
        while (ReadEventLogHeader(file, &record) && ReadEventLogText(file, &record))
            texts.push_back(record.text);
        std::fclose(file);
        return texts;
    }

    fs::path root;
    TSYSTEM_CONFIG savedConfig;
    // Declared before the log, which keeps a pointer to it, so that it is destroyed after the log.
    NowClock clock;
    std::unique_ptr<CEventLog> log;
};

TEST(RecordFileNames, OnlyRecordingNamesCount)
{
    // The optional number after the time runs from 1 to 999: 2 and 999 pass, 0 and 1000 do not.
    // The whole name must match, so a path in front or a further ending such as .part rules it
    // out, and the extension is case-sensitive.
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
        // Only the extensions the station's containers write.
        {"2024_05_17__13_45_09.mov", true},
        {"2024_05_17__13_45_09.flv", true},
        {"2024_05_17__13_45_09.swf", true},
        {"2024_05_17__13_45_09.jpg", false},
        {"2024_05_17__13_45_09.mkv", false},
        {"2024_05_17__13_45_09.ts", false},
        {"2024_05_17__13_45_09.docx", false},
        {"2024_05_17__13_45_09.AVI", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRecordingFileName(c.name), c.recording) << c.name;
}

TEST_F(RecordFiles, EqualTimesKeepTheirOrderOfAdding)
{
    CRecordFileList list;
    // The two numbers are the low and high halves of a FILETIME, and the high half decides first.
    // The order is therefore (4,7), then the two (5,7) as they were added, then (0,8); sorting by
    // the low half alone would put CH04 in front.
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

    // Oldest first, c1 and c2 go without adding to the total; d1 brings it to 100 MiB and d2 to
    // 200 MiB, which passes the 180 MiB wanted, so d3 stays. The result is the number of the drive
    // that gained the space.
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
    // The ages are in seconds: 30 and 25 hours are past a one-day limit, 23 hours is not.
    AddFile(list, 'D', 1, "2024_01_01__00_00_01.avi", 30 * 3600);
    AddFile(list, 'C', 1, "2024_01_01__00_00_03.avi", 25 * 3600);
    AddFile(list, 'D', 1, "2024_01_01__00_00_02.avi", 23 * 3600);

    // A limit of zero or less turns deletion by age off: the result is 0 and the list keeps its
    // three nodes.
    EXPECT_EQ(list.DeleteOlderThan(0), 0);
    EXPECT_EQ(list.DeleteOlderThan(-3), 0);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.DeleteOlderThan(1), 1);
    EXPECT_FALSE(fs::exists(old1));
    EXPECT_FALSE(fs::exists(old2));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(list.Count(), 1u);
    // The result says that a limit was in force, not that a file was deleted. 0x7FFFFFFF days is
    // about 1.9e14 seconds, far beyond 32 bits, so the age has to be worked out in a wider type.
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
    // The two are CH01 on C: and CH32 on D:. The scan covers C: although recording is not enabled
    // there, and CH32 is a valid channel folder while CH33 is not.
    EXPECT_EQ(ScanRecordFiles(list), 2u);
    ASSERT_EQ(list.Count(), 2u);

    // A node that names something else (added by hand) is dropped without deleting the file.
    list.Add(1, "CH02\\holiday.jpg", 0, 0, 3000);
    // Asks for one byte less than 4 GiB, which these small files can't supply, so the call works
    // through the whole list. The 2000 bytes on D: are the gain that makes the result 1.
    EXPECT_EQ(list.FreeSpace(0xFFFFFFFF), 1);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(rec1));
}

TEST_F(RecordFiles, FilesChannelsStillWriteSurviveHousekeepingUntilClosed)
{
    const fs::path open = MakeFile('D', 1, "2024_01_01__00_00_01.mp4", 100 * kMiB);
    // The scan lists channel by channel; files made in the same instant keep that order.
    const fs::path closed1 = MakeFile('D', 2, "2024_01_01__00_00_02.mp4", 50 * kMiB);
    const fs::path closed2 = MakeFile('D', 3, "2024_01_01__00_00_03.mp4", 50 * kMiB);
    CRecordFileList list;
    // Three days old, so the age limit of one day used below would take this file if it were not
    // open.
    const FILETIME opened = FileTimeFromUnix(kNow - 3 * 86400);
    list.AddOpen(1, "CH01\\2024_01_01__00_00_01.mp4", opened.dwLowDateTime, opened.dwHighDateTime);
    // The scan lists the open file a second time (it was opened before the scan reached CH01).
    ASSERT_EQ(ScanRecordFiles(list), 3u);

    bool ranShort = false;
    // Only the two closed files can go: 50 + 50 = 100 MiB, short of the 180 MiB wanted, which
    // ranShort reports. The open file is passed over although its node stays in the list.
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED, &ranShort), 1);
    EXPECT_TRUE(fs::exists(open));
    EXPECT_FALSE(fs::exists(closed1));
    EXPECT_FALSE(fs::exists(closed2));
    EXPECT_TRUE(ranShort) << "100 MiB freed, then only the open file was left";
    // Two nodes name the open file, one from AddOpen and one from the scan, yet its 100 MiB are
    // counted once.
    EXPECT_EQ(list.OpenFileBytes(1), 100 * kMiB) << "what it frees once closed";
    EXPECT_EQ(list.OpenFileBytes(0), 0u);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.DeleteOlderThan(1), 1);
    EXPECT_TRUE(fs::exists(open)) << "old enough, but still written";
    // The full comparison also shows that passing over the open file leaves no entry in the log.
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "Recording D:\\Rec\\CH02\\2024_01_01__00_00_02.mp4 was deleted to make room on the "
                              "recording drive.",
                              "Recording D:\\Rec\\CH03\\2024_01_01__00_00_03.mp4 was deleted to make room on the "
                              "recording drive."}));

    // Named by the same drive and relative path as in AddOpen. From here on the file is treated
    // like any other, and the age limit that spared it a moment ago deletes it.
    list.MarkClosed(1, "CH01\\2024_01_01__00_00_01.mp4");
    EXPECT_EQ(list.DeleteOlderThan(1), 1);
    EXPECT_FALSE(fs::exists(open));
    // Deletion by age has its own wording, so the log tells it apart from deletion to make room.
    EXPECT_EQ(LogTexts().back(), "Recording D:\\Rec\\CH01\\2024_01_01__00_00_01.mp4 was deleted: it is older than "
                                 "the days recordings are kept.");
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED, &ranShort), 0);
    EXPECT_EQ(list.OpenFileBytes(1), 0u);
    EXPECT_TRUE(ranShort);
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(RecordFiles, HousekeepingNeverFollowsLinksNorTouchesForeignFiles)
{
    // The user's photo folder linked in as a channel folder.
    const fs::path photos = root / "photos";
    fs::create_directories(photos);
    const fs::path photo = photos / "2024_01_01__00_00_01.jpg";
    const fs::path video = photos / "2024_01_01__00_00_02.mp4";
    for (const fs::path& p : {photo, video}) {
        std::ofstream(p).close();
        fs::resize_file(p, 10 * kMiB);
    }
    fs::create_directories(root / "d" / "Rec");
    // The link is named like a channel folder and leads to a video with a valid recording name, so
    // only a check for links can keep that video off the list.
    fs::create_directory_symlink(photos, root / "d" / "Rec" / "CH02");
    // In a real channel folder: a link named like a recording to a big foreign file, a foreign
    // picture named like a recording, and one real recording.
    const fs::path rec = MakeFile('D', 1, "2024_01_01__00_00_05.avi", 10 * kMiB);
    const fs::path big = root / "backup.img";
    std::ofstream(big).close();
    fs::resize_file(big, 300 * kMiB);
    const fs::path link = rec.parent_path() / "2024_01_01__00_00_03.avi";
    fs::create_symlink(big, link);
    const fs::path jpg = MakeFile('D', 1, "2024_01_01__00_00_04.jpg", 10 * kMiB);

    CRecordFileList list;
    // The one file is rec. The linked CH02 is not entered, the linked .avi is not listed, and the
    // .jpg has no recording extension.
    EXPECT_EQ(ScanRecordFiles(list), 1u);
    // Nodes naming them all the same (a list from before the link was made) delete nothing.
    AddFile(list, 'D', 2, "2024_01_01__00_00_02.mp4", 500);
    AddFile(list, 'D', 1, "2024_01_01__00_00_03.avi", 400);
    AddFile(list, 'D', 1, "2024_01_01__00_00_04.jpg", 300);
    // These nodes skip the scan's checks, so the deletion has to make its own. Only rec's 10 MiB
    // on D: are gained.
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 1);
    // An empty list also shows that the link's target was not counted: its 300 MiB would have met
    // the 180 MiB wanted and ended the run with the younger .jpg node still listed.
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(fs::exists(rec));
    for (const fs::path& p : {photo, video, big, jpg})
        EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(RecordFiles, SizesAbove4GiBCountWhole)
{
    // 4 GiB + 100 MiB: its low 32 bits are only 100 MiB, less than the 180 MiB wanted.
    constexpr uint64_t kHuge = (uint64_t(4096) + 100) * kMiB;
    // The size can reach the total in two ways, stored in the node by the scan or looked up when
    // the file is deleted, and both must carry 64 bits.
    for (const bool scanned : {true, false}) {
        SCOPED_TRACE(scanned ? "size from the scan" : "size found at deletion");
        const fs::path huge = MakeFile('D', 1, "2024_01_01__00_00_01.mp4", kHuge);
        const fs::path next = MakeFile('D', 2, "2024_01_01__00_00_02.mp4", 10); // listed after it
        CRecordFileList list;
        if (scanned) {
            ASSERT_EQ(ScanRecordFiles(list), 2u);
        } else {
            AddFile(list, 'D', 1, "2024_01_01__00_00_01.mp4", 200);
            AddFile(list, 'D', 2, "2024_01_01__00_00_02.mp4", 100);
        }
        EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 1);
        EXPECT_FALSE(fs::exists(huge));
        // Cut to 32 bits, the huge file would count as 100 MiB and the run would go on to delete
        // this one as well.
        EXPECT_TRUE(fs::exists(next));
        fs::remove(next);
    }
}

TEST_F(RecordFiles, ARenamedRecordingFolderMakesDeletionsFailAndDropsTheNodes)
{
    const fs::path file = MakeFile('D', 1, "2024_01_01__00_00_01.avi", 10);
    CRecordFileList list;
    ASSERT_EQ(ScanRecordFiles(list), 1u);
    // Nodes hold paths below the recording folder, whose name is taken from the configuration at
    // deletion. The node now leads to Other\CH01, where there is no such file, so nothing is
    // gained and the result is 0.
    snprintf(g_SystemConfig.sRecSnapPath, sizeof(g_SystemConfig.sRecSnapPath), "Other");
    EXPECT_EQ(list.FreeSpace(FREE_SPACE_WANTED), 0);
    // A node goes even when its file can't be deleted, so the same failure does not come back on
    // the next call.
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(RecordFiles, AClearedRunningFlagStopsTheScan)
{
    MakeFile('D', 1, "2024_01_01__00_00_01.avi", 10);
    g_Running = 0;
    CRecordFileList list;
    EXPECT_EQ(ScanRecordFiles(list), 0u);
    // TearDown does not restore this global, so the test sets it back itself.
    g_Running = 1;
}

} // namespace
