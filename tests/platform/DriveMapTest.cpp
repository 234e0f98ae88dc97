#include "platform/DriveMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

} // namespace
