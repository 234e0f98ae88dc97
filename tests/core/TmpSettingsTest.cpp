/*
 * Checks how the settings records are loaded from and saved to the temporary settings file, on a
 * fake clock and in a test folder. Tests build a byte image with DefaultImage or FullImage, write
 * it to Path(), load it, and compare the records or the file byte for byte. Both builders
 * overwrite the global records, so loaded values must be read before a builder is called again.
 * The start tick at offset 1868 is the one field a load of a clean full file changes.
 */
#include "core/TmpSettings.h"

#include "core/SettingsRecords.h"
#include "SettingsTestSupport.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<unsigned char>;

DWORD Read32(const Bytes& b, size_t offset)
{
    // Little-endian; each byte is widened to DWORD first, so the shift by 24 cannot reach a sign
    // bit. The offset must leave four bytes in the vector.
    return DWORD{b[offset]} | DWORD{b[offset + 1]} << 8 | DWORD{b[offset + 2]} << 16 |
           DWORD{b[offset + 3]} << 24;
}

void Write32(Bytes& b, size_t offset, DWORD v)
{
    // Low byte first: 5000000 is 0x004C4B40 and is stored as 40 4B 4C 00.
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The image of the records as they are after a load of no file.
Bytes DefaultImage()
{
    // This clears the live records, not copies; some tests call the function for that effect
    // alone.
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::memset(g_MotionConfig, 0, sizeof g_MotionConfig);
    std::memset(&g_EmailFtpConfig, 0, sizeof g_EmailFtpConfig);
    g_EmailFtpConfig.smtp_port = 25;
    g_EmailFtpConfig.ftp_port = 21;
    g_EmailFtpConfig.ftp_gap = 1;
    Bytes image(SETTINGS_FILE_SIZE);
    WriteSettingsImage(image.data());
    return image;
}

// A full file whose every field holds something, with a clean folder name.
Bytes FullImage(DWORD startTick)
{
    Bytes image(SETTINGS_FILE_SIZE);
    // 7 is odd, so 256 neighbouring bytes all differ and a field read from a shifted offset shows
    // up.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7 + 3);
    ReadSettingsImage(image.data());
    // The pattern bytes would be cleaned at load, and the file would then no longer come back
    // unchanged.
    std::strcpy(g_SystemConfig.sRecSnapPath, "Records");
    g_SystemConfig.prog_starttick = startTick;
    WriteSettingsImage(image.data());
    return image;
}

class TmpSettings : public SettingsFolder
{
protected:
    // Read anew on each call, because InitSettingsPathsIn can move the path during a test.
    std::string Path() const { return g_TmpFilePath; }
};

} // namespace

TEST_F(TmpSettings, MissingFileLeavesTheDefaultsAndCreatesNothing)
{
    // A marker that would survive if the load did not reset the records.
    g_SystemConfig.bOverlay = 9;
    EXPECT_EQ(LoadTmpSettings(), 0);
    EXPECT_EQ(clock.slept, 1200u);
    EXPECT_FALSE(std::filesystem::exists(Path()));
    // Taken before DefaultImage runs, which overwrites the records.
    Bytes loaded(SETTINGS_FILE_SIZE);
    WriteSettingsImage(loaded.data());
    EXPECT_EQ(loaded, DefaultImage()); // sRecSnapPath stays empty, no start tick
}

TEST_F(TmpSettings, ShortFileFillsWhatItHoldsAndTheRestKeepsTheDefaults)
{
    // Bytes 0 to 23 fill RecDriver and the folder name starts at 24. The ports lie beyond byte 100
    // and so keep their defaults.
    Bytes file(100, 0);
    for (int i = 0; i < 24; ++i)
        file[i] = static_cast<unsigned char>(i + 1);
    std::memcpy(&file[24], "Rec", 3);
    WriteBytes(Path(), file.data(), file.size());

    EXPECT_EQ(LoadTmpSettings(), 1);
    EXPECT_EQ(g_SystemConfig.RecDriver[23], 24);
    EXPECT_STREQ(g_SystemConfig.sRecSnapPath, "Rec");
    EXPECT_EQ(g_EmailFtpConfig.smtp_port, 25);
    EXPECT_EQ(g_EmailFtpConfig.ftp_port, 21);
    EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 1);

    // The start tick was stored, so the file now holds the whole image.
    Bytes saved = ReadBytes(Path());
    ASSERT_EQ(saved.size(), SETTINGS_FILE_SIZE);
    Bytes expected = DefaultImage();
    std::copy(file.begin(), file.end(), expected.begin());
    // The default tick of 0 lies far more than 2500 ms back, so the clock's value is stored
    // without a wait.
    Write32(expected, 1868, 5000000);
    EXPECT_EQ(saved, expected);
}

TEST_F(TmpSettings, FullFileIsWrittenBackUnchangedButForTheStartTick)
{
    Bytes file = FullImage(123);
    Bytes withTail = file;
    withTail.insert(withTail.end(), 10, 0xEE); // bytes beyond the records are ignored
    WriteBytes(Path(), withTail.data(), withTail.size());

    EXPECT_EQ(LoadTmpSettings(), 1);
    Bytes saved = ReadBytes(Path());
    Write32(file, 1868, 5000000);
    EXPECT_EQ(saved, file);
}

TEST_F(TmpSettings, StartTickIsStoredOnlyOnceTwoAndAHalfSecondsHavePassed)
{
    // 1000 ms plus 151 waits of 10 ms gives 2510, the first step above 2500; 150 waits would give
    // exactly 2500, which is not enough.
    struct Case
    {
        DWORD before;       // stored tick, relative to the clock at load
        int sleeps;         // 10 ms waits
        bool stored;
    } cases[] = {
        {1000, 151, true},  // waits until 2510 ms have passed
        {2500, 1, true},    // 2500 is not more than 2500
        {2501, 0, true},
        {100, 168, false},  // the tries run out at 1780 ms
        {DWORD(-5000), 0, true}, // stored tick ahead of the clock: the PC restarted
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.before);
        clock = FakeClock{};
        const DWORD start = clock.tick;
        // Unsigned arithmetic wraps: subtracting DWORD(-5000) gives start + 5000, a tick in the
        // future.
        const Bytes file = FullImage(start - c.before);
        // The file starts with mode 0644, so 0600 after the load shows that the store set the
        // mode.
        WriteBytes(Path(), file.data(), file.size());
        ::chmod(Path().c_str(), 0644);

        EXPECT_EQ(LoadTmpSettings(), 1);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        const Bytes saved = ReadBytes(Path());
        if (c.stored)
        {
            EXPECT_EQ(g_SystemConfig.prog_starttick, start + 10 * c.sleeps);
            EXPECT_EQ(Read32(saved, 1868), start + 10 * c.sleeps);
            struct stat st;
            ASSERT_EQ(::stat(Path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        else
        {
            // When the tries run out, the load still succeeds but neither record nor file is
            // touched.
            EXPECT_EQ(g_SystemConfig.prog_starttick, start - c.before);
            EXPECT_EQ(saved, file);
        }
    }
}

TEST_F(TmpSettings, RecordFolderNameIsCleanedAtLoad)
{
    // Separators and dots become underscores, an empty name gets the default, and the 40-character
    // name is cut to 24.
    struct Case
    {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"My:Recordings/2024", "My_Recordings_2024"},
        {"", "BraMo_Rec"},
        {"..", "__"},
        {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "abcdefghijklmnopqrstuvwx"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Bytes file(SETTINGS_FILE_SIZE, 0);
        // Copied without its NUL; the zeroed file around it ends the text.
        std::memcpy(&file[24], c.stored, std::strlen(c.stored));
        WriteBytes(Path(), file.data(), file.size());
        EXPECT_EQ(LoadTmpSettings(), 1);
        EXPECT_STREQ(g_SystemConfig.sRecSnapPath, c.loaded);
    }
}

TEST_F(TmpSettings, SaveReplacesTheFileOwnerOnlyOrLeavesIt)
{
    WriteBytes(Path(), "old", 3);
    ::chmod(Path().c_str(), 0644);
    // Called to reset the records that the save writes out.
    DefaultImage();
    EXPECT_EQ(SaveTmpSettings(), 1);
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadBytes(Path()), DefaultImage());

    ASSERT_EQ(InitSettingsPathsIn((folder + "/missing").c_str()), 1);
    EXPECT_EQ(SaveTmpSettings(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    // The one entry is the file saved above; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1); // no temp left
}

TEST_F(TmpSettings, AStartTickThatCannotBeSavedIsReportedOnceNamingTheFile)
{
    CMessageBoxRecorder boxes;
    // A tick 5000 ms old is due at once, so the load goes straight to the save that has to fail.
    const Bytes file = FullImage(clock.tick - 5000);
    WriteBytes(Path(), file.data(), file.size());
    {
        // Files may not grow past 64 bytes: the save fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG; the signal's default
        // action would end the process.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Just the soft limit is lowered, so it can be raised again without privileges.
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_EQ(LoadTmpSettings(), 1);
        EXPECT_EQ(LoadTmpSettings(), 1); // the next start of the run: no second box
        // The limit is restored before the signal, or a larger write in between could end the test
        // run.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    EXPECT_EQ(ReadBytes(Path()), file) << "the file stays intact";
    ASSERT_EQ(boxes.Entries().size(), 1u);
    EXPECT_NE(boxes.Entries()[0].request.text.find(Path()), std::string::npos) << boxes.Entries()[0].request.text;

    // A save that works says nothing.
    EXPECT_EQ(LoadTmpSettings(), 1);
    EXPECT_EQ(boxes.Entries().size(), 1u);
}

TEST_F(TmpSettings, SettingsPathsMustFitTheirBuffers)
{
    // "/Halcyonwatch.ini" is 17 characters; with its NUL a path may hold 319.
    EXPECT_EQ(InitSettingsPathsIn(std::string(302, 'a').c_str()), 1);
    EXPECT_EQ(std::strlen(g_IniFilePath), 319u);
    // 303 + 17 is 320 characters, which leaves no room for the NUL.
    EXPECT_EQ(InitSettingsPathsIn(std::string(303, 'b').c_str()), 0);
    EXPECT_EQ(g_IniFilePath[0], 'a'); // unchanged by the failure

    ASSERT_EQ(InitSettingsPaths(), 1);
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(std::string(g_IniFilePath), cwd + "/Halcyonwatch.ini");
    EXPECT_EQ(std::string(g_TmpFilePath), cwd + "/Halcyonwatch.tmp");
}
