#include "platform/DriveMap.h"
#include "platform/DriveProbe.h"
#include "support/PreloadedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DriveMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hw-drives-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        c = root + "/c";
        d = root + "/d";
        fs::create_directories(c + "/CH01");
        fs::create_directories(d);
        // Lower case letters, a trailing slash, a letter outside C-Z, a folder that does not exist.
        const std::string drives = "C=" + c + ";d=" + d + "/;A=/;Q=" + root + "/gone;junk";
        setenv("HALCYONWATCH_DRIVES", drives.c_str(), 1);
        ReloadDriveMap();
    }
    void TearDown() override
    {
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        fs::remove_all(root);
    }

    std::string root, c, d;
};

TEST_F(DriveMapTest, OverrideBindsTheLettersItNames)
{
    EXPECT_EQ(GetDriveFolder('C'), c);
    EXPECT_EQ(GetDriveFolder('d'), d);
    EXPECT_EQ(GetDriveFolder('A'), "");
    EXPECT_EQ(GetDriveFolder('E'), "");
    // Present drives: only mapped letters whose folder exists.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
}

TEST_F(DriveMapTest, DriveTypesComeFromTheMountTable)
{
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("d:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR); // mapped, folder missing
    EXPECT_EQ(GetDriveType("E:\\"), DRIVE_NO_ROOT_DIR); // not mapped
    EXPECT_EQ(GetDriveType("\\share"), DRIVE_UNKNOWN);
    EXPECT_EQ(GetDriveType(nullptr), DRIVE_UNKNOWN);

    struct Case
    {
        const char* type;
        const char* point;
        UINT expected;
    };
    const Case cases[] = {
        {"nfs", "/srv/rec", DRIVE_REMOTE},        {"nfs4", "/srv/rec", DRIVE_REMOTE},
        {"cifs", "/mnt/nas", DRIVE_REMOTE},       {"smb3", "/mnt/nas", DRIVE_REMOTE},
        {"fuse.sshfs", "/home/u/x", DRIVE_REMOTE}, {"vfat", "/media/usb", DRIVE_REMOVABLE},
        {"ext4", "/run/media/u/disk", DRIVE_REMOVABLE}, {"ext4", "/mediafiles", DRIVE_FIXED},
        {"ext4", "/", DRIVE_FIXED},               {"xfs", "/data", DRIVE_FIXED},
    };
    for (const Case& k : cases)
        EXPECT_EQ(DriveTypeFromMount(k.type, k.point), k.expected) << k.type << " " << k.point;
}

TEST_F(DriveMapTest, FreeSpaceIsWhatTheFileSystemReports)
{
    ULARGE_INTEGER free{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceEx("C:\\CH01", &free, &total, &totalFree));
    struct statvfs vfs;
    ASSERT_EQ(statvfs(c.c_str(), &vfs), 0);
    EXPECT_EQ(total.QuadPart, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
    // Other programs write to the same disk meanwhile: allow some slack.
    const uint64_t expectedFree = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const uint64_t slack = 256ull << 20;
    EXPECT_LT(free.QuadPart > expectedFree ? free.QuadPart - expectedFree : expectedFree - free.QuadPart, slack);
    EXPECT_LE(free.QuadPart, totalFree.QuadPart);
    EXPECT_LE(totalFree.QuadPart, total.QuadPart);

    EXPECT_TRUE(GetDiskFreeSpaceEx("D:\\", &free, nullptr, nullptr));
    EXPECT_TRUE(GetDiskFreeSpaceEx(c.c_str(), &free, nullptr, nullptr)); // a Linux path as such
    EXPECT_FALSE(GetDiskFreeSpaceEx("Q:\\", &free, nullptr, nullptr));
    EXPECT_FALSE(GetDiskFreeSpaceEx("E:\\", &free, nullptr, nullptr));
    EXPECT_FALSE(GetDiskFreeSpaceEx("C:\\..\\..", &free, nullptr, nullptr));
}

TEST_F(DriveMapTest, DrivePathsBecomeLinuxPathsInsideTheirDrive)
{
    struct Case
    {
        const char* in;
        bool ok;
        std::string out;
    };
    const Case cases[] = {
        {"C:\\CH01\\file.avi", true, c + "/CH01/file.avi"},
        {"c:/CH01/file.avi", true, c + "/CH01/file.avi"},
        {"C:", true, c},
        {"C:\\", true, c},
        {"D:\\rec\\.\\\\x\\", true, d + "/rec/x"},
        {"C:\\a\\..\\b", true, c + "/b"},
        {"C:\\a\\b\\..\\..", true, c},
        {"Q:\\x", true, root + "/gone/x"}, // mapped: translated even while missing
        {"C:\\..", false, ""},
        {"C:\\a\\..\\..\\etc\\passwd", false, ""},
        {"C:..\\x", false, ""},
        {"E:\\x", false, ""},
        {"CH01\\x", false, ""},
        {"", false, ""},
    };
    for (const Case& k : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(DrivePathToLocal(k.in, &out), k.ok) << k.in;
        EXPECT_EQ(out, k.ok ? k.out : "unchanged") << k.in;
    }
}

TEST_F(DriveMapTest, WithoutOverrideDriveCIsTheCurrentFolder)
{
    const fs::path before = fs::current_path();
    unsetenv("HALCYONWATCH_DRIVES");
    fs::current_path(c);
    ReloadDriveMap();
    EXPECT_EQ(GetDriveFolder('C'), fs::current_path().string());
    EXPECT_NE(GetLogicalDrives() & (1u << 2), 0u);
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    // Every other drive is another disk than C:'s.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const std::string folder = GetDriveFolder(letter);
        if (!folder.empty()) {
            EXPECT_NE(fs::status(folder).type(), fs::file_type::not_found) << folder;
        }
    }
    fs::current_path(before);
}

// A drive that hangs on any kind of call costs only itself: whoever wants a letter's folder, or
// asks another drive, is answered at once while a call on it hangs; asked itself, it is told as
// not answering within the wait, and at once while that call is still in hand; once it answers,
// it is told as it is.
TEST_F(DriveMapTest, AHungDriveCostsOnlyItself)
{
    // The kinds of call a drive is asked with: its folder's stat, the resolution of its path for
    // the mount table, its sizes.
    for (const char* calls : {"stat", "realpath", "statvfs"}) {
        EXPECT_EQ(RunTestPreloaded("DriveMapTest.DISABLED_OneDriveHangs", HW_SLOW_DRIVE_SHIM,
                                   {"HW_SLOW_DRIVE_FOLDER=" + d, std::string("HW_SLOW_DRIVE_CALLS=") + calls,
                                    "HW_SLOW_DRIVE_MS=600000", "HW_SLOW_DRIVE_WHILE=" + root + "/hung",
                                    "HW_TEST_DRIVES_ROOT=" + root},
                                   120),
                  0)
            << calls;
    }
}

TEST_F(DriveMapTest, DISABLED_OneDriveHangs)
{
    // The parent's drives, which the shim hangs.
    const std::string parent = std::getenv("HW_TEST_DRIVES_ROOT");
    const std::string drives = "C=" + parent + "/c;D=" + parent + "/d;Q=" + parent + "/gone";
    setenv("HALCYONWATCH_DRIVES", drives.c_str(), 1);
    ReloadDriveMap();
    const std::string hung = parent + "/hung";
    std::ofstream(hung).close();
    using Clock = std::chrono::steady_clock;
    // Another thread lists the drives and is held on D:.
    auto lister = std::async(std::launch::async, [] { return GetLogicalDrives(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(GetDriveFolder('C'), parent + "/c");
    std::string local;
    EXPECT_TRUE(DrivePathToLocal("D:\\Rec\\CH01", &local));
    EXPECT_EQ(AskDrive('C', 5000).state, EDriveState::Ready);
    EXPECT_EQ(AskDrive('Q', 5000).state, EDriveState::Missing);
    EXPECT_EQ(AskDrive('E', 5000).state, EDriveState::Unmapped);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "held up by the hung drive";

    const TDRIVE_ANSWER first = AskDrive('D', 300);
    EXPECT_EQ(first.state, EDriveState::NotAnswering);
    const Clock::time_point again = Clock::now();
    const TDRIVE_ANSWER second = AskDrive('D', 60000);
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(5)) << "a call in hand is not waited for again";
    EXPECT_EQ(second.state, EDriveState::NotAnswering);
    EXPECT_GE(second.silentMs, 300u);
    EXPECT_EQ(LastDriveAnswer('D').state, EDriveState::NotAnswering);

    fs::remove(hung);
    EXPECT_EQ(lister.get(), (1u << 2) | (1u << 3));
    const Clock::time_point answered = Clock::now();
    while (DriveAnswerCount('D') == 0 && Clock::now() - answered < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const TDRIVE_ANSWER back = AskDrive('D', 20000);
    EXPECT_EQ(back.state, EDriveState::Ready);
    EXPECT_EQ(back.type, DRIVE_FIXED);
    EXPECT_TRUE(back.measured);
    EXPECT_GT(back.totalBytes, 0u);
}

} // namespace
