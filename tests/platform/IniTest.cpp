#include "platform/Ini.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Mixed case, quotes, blanks, comments, duplicates; CRLF as the station writes it.
const char kFixture[] =
    "; station settings\r\n"
    "[Setting]\r\n"
    "ChannelNum=4\r\n"
    "  Name  =  \"Front door\"  \r\n"
    "single='x'\r\n"
    "half=\"abc\r\n"
    "blank=   \r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "big=4286611584\r\n"
    "neg=-8355712\r\n"
    "plus=+12abc\r\n"
    "lead=  42  \r\n"
    "huge=99999999999\r\n"
    "text=abc\r\n"
    "\r\n"
    "[Channel01]\r\n"
    "chname=Gate\r\n";

class IniFile : public ScratchFolder
{
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        path = dir + "/Halcyonwatch.ini";
        Write(kFixture);
    }

    void TearDown() override
    {
        FlushPendingIniWrites(nullptr, 10000);
        ScratchFolder::TearDown();
    }

    void Write(const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    // The file as another program finds it once the process's writes are on disk.
    static std::string OnDisk(const std::string& file)
    {
        EXPECT_TRUE(FlushPendingIniWrites(file.c_str(), 10000)) << file;
        return ReadText(file);
    }
    std::string Read() const { return OnDisk(path); }
    std::string Get(const char* section, const char* key, const char* def, DWORD size,
                    DWORD* count)
    {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        *count = GetPrivateProfileString(section, key, def, buffer, size, path.c_str());
        return buffer;
    }

    std::string path;
};

TEST_F(IniFile, ReadsWithProfileSemantics)
{
    struct Case
    {
        const char* section;
        const char* key;
        const char* def;
        DWORD size;
        const char* expected;
    };
    const Case cases[] = {
        {"Setting", "ChannelNum", "d", 64, "4"},
        {"SETTING", "channelnum", "d", 64, "4"},         // names ignore case
        {"setting", "name", "d", 64, "Front door"},       // blanks and quotes stripped
        {"setting", "single", "d", 64, "x"},              // single quotes too
        {"setting", "half", "d", 64, "\"abc"},            // an unpaired quote stays
        {"setting", "blank", "d", 64, ""},                // present but empty: not the default
        {"setting", "dup", "d", 64, "first"},             // the first of duplicate keys
        {"setting", "missing", "fallback", 64, "fallback"},
        {"nosection", "ChannelNum", "fallback", 64, "fallback"},
        {"setting", "missing", nullptr, 64, ""},          // null default reads as ""
        {"setting", "missing", "def  ", 64, "def"},       // the default loses trailing blanks
        {"setting", "name", "d", 6, "Front"},             // size - 1 characters
        {"setting", "name", "d", 1, ""},
        {"setting", "missing", "abcdef", 4, "abc"},       // a default is cut the same way
        {"Channel01", "CHNAME", "d", 64, "Gate"},
    };
    for (const Case& c : cases) {
        DWORD count = 0;
        EXPECT_EQ(Get(c.section, c.key, c.def, c.size, &count), c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(count, std::strlen(c.expected)) << c.section << "/" << c.key;
    }

    DWORD count = 99;
    EXPECT_EQ(GetPrivateProfileString("setting", "name", "d", nullptr, 10, path.c_str()), 0u);
    const std::string missing = dir + "/none.ini";
    char buffer[16];
    count = GetPrivateProfileString("setting", "ChannelNum", "dflt", buffer, sizeof buffer, missing.c_str());
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(count, 4u);
}

TEST_F(IniFile, IntegersWrapToThirtyTwoBitsInsteadOfClamping)
{
    struct Case
    {
        const char* key;
        int def;
        UINT expected;
    };
    const Case cases[] = {
        {"big", 7, 0xFF808080u},  // written as an unsigned 32-bit decimal
        {"neg", 7, 0xFF808080u},
        {"huge", 7, 1215752191u}, // 99999999999 mod 2^32
        {"plus", 7, 12u},         // digits up to the first other character
        {"lead", 7, 42u},
        {"text", 7, 0u},          // no digits at all
        {"blank", 7, 7u},         // empty value: the default
        {"missing", -1, 0xFFFFFFFFu},
        {"ChannelNum", 0, 4u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("SETTING", c.key, c.def, path.c_str()), c.expected) << c.key;
    EXPECT_EQ(GetPrivateProfileInt("setting", "x", 25, (dir + "/none.ini").c_str()), 25u);
}

TEST_F(IniFile, WriteReplacesTheKeyInPlaceAndKeepsEveryOtherByte)
{
    ASSERT_TRUE(WritePrivateProfileString("SETTING", "channelnum", "8", path.c_str()));
    std::string expected = kFixture;
    expected.replace(expected.find("ChannelNum=4"), 12, "ChannelNum=8");
    EXPECT_EQ(Read(), expected);

    // Only the first of duplicate keys is the key.
    ASSERT_TRUE(WritePrivateProfileString("setting", "dup", "one", path.c_str()));
    EXPECT_NE(Read().find("dup=one\r\ndup=second\r\n"), std::string::npos);
    DWORD count;
    EXPECT_EQ(Get("setting", "dup", "", 64, &count), "one");
    EXPECT_EQ(FilesInDir(), 1u); // no temporary file left behind
}

TEST_F(IniFile, WriteAddsKeysAtTheEndOfTheirSectionAndNewSectionsAtTheEnd)
{
    ASSERT_TRUE(WritePrivateProfileString("Setting", "bMuteAudOut", "1", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("channel01", "netport", "80", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("Channel02", "chname", "Yard", path.c_str()));
    std::string expected = kFixture;
    expected.replace(expected.find("text=abc\r\n"), 10, "text=abc\r\nbMuteAudOut=1\r\n");
    expected += "netport=80\r\n[Channel02]\r\nchname=Yard\r\n";
    EXPECT_EQ(Read(), expected);
}

TEST_F(IniFile, WriteCreatesAnOwnerOnlyFileAndFollowsTheFileLineEndings)
{
    const std::string fresh = dir + "/new.ini";
    ASSERT_TRUE(WritePrivateProfileString("setting", "a", "1", fresh.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("setting", "b", "2", fresh.c_str()));
    EXPECT_EQ(OnDisk(fresh), "[setting]\r\na=1\r\nb=2\r\n");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file written with LF only, without a final line end, and readable by all.
    Write("[setting]\nx=1");
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(WritePrivateProfileString("setting", "y", "2", path.c_str()));
    EXPECT_EQ(Read(), "[setting]\nx=1\ny=2\n");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file whose last line ends in a bare carriage return (cut short, or written by a program that
// ends lines with CR): that line is read as if it ended with CR LF, so a value written into its
// section reads back.
TEST_F(IniFile, AFinalLineEndingInACarriageReturnKeepsItsSection)
{
    const struct
    {
        const char* content;
        const char* written;
    } cases[] = {
        {"[setting]\r\nx=1\r\n[fuzz\r", "[setting]\r\nx=1\r\n[fuzz\r\ny=2\r\n"},
        {"[fuzz]\r\nx=1\r", "[fuzz]\r\nx=1\r\ny=2\r\n"},
        {"[fuzz\r", "[fuzz\r\ny=2\r\n"},
        // A file of LF line ends: the CR stays, so that no line reads back as another.
        {"[fuzz]\nx=1\r", "[fuzz]\nx=1\r\ny=2\n"},
        {"x\n[fuzz\r\r", "x\n[fuzz\r\r\n[fuzz]\ny=2\n"},
    };
    for (const auto& c : cases) {
        Write(c.content);
        ASSERT_TRUE(WritePrivateProfileString("fuzz", "y", "2", path.c_str()));
        EXPECT_EQ(Read(), c.written) << c.content;
        EXPECT_EQ(GetPrivateProfileInt("fuzz", "y", 0, path.c_str()), 2u) << c.content;
    }
}

TEST_F(IniFile, LineBreaksAndBrokenNamesAreRefusedWithTheFileUnchanged)
{
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"setting", "chname", "a\r\nb"},
        {"setting", "chname", "a\nb"},
        {"setting", "chname", "a\rb"},
        {"setting", "ch\nname", "a"},
        {"set\nting", "chname", "a"},
        {"setting", "a=b", "a"},
        {"set]ting", "chname", "a"},
        {"setting", "  ", "a"},
        {"setting", nullptr, "a"},
        {"setting", "chname", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path.c_str()))
            << (c.key ? c.key : "(null)");
    EXPECT_EQ(Read(), kFixture);
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(IniFile, BatchedWritesLeaveTheBytesOfUnbatchedWrites)
{
    struct Op
    {
        const char* section;
        const char* key;
        const char* value;
    };
    const Op writes[] = {
        {"SETTING", "channelnum", "8"},
        {"setting", "dup", "one"},
        {"Setting", "bMuteAudOut", "1"},
        {"channel01", "netport", "80"},
        {"Channel02", "chname", "Yard"},
        {"setting", "a=b", "refused"},
        {"channel02", "CHNAME", "Gate 2"},
        {" Setting ", " spaced ", "  x  "},
    };
    const std::string starts[] = {kFixture, "[setting]\nx=1", "", "absent"};
    const std::string plain = dir + "/plain.ini";
    for (const std::string& start : starts) {
        SCOPED_TRACE(start);
        fs::remove(plain);
        fs::remove(path);
        if (start != "absent") {
            std::ofstream(plain, std::ios::binary) << start;
            Write(start);
            chmod(path.c_str(), 0644);
        }
        const std::string before = Read();
        {
            CIniWriteBatch batch(path.c_str());
            for (const Op& w : writes) {
                CIniWriteBatch nested(path.c_str());
                EXPECT_EQ(WritePrivateProfileString(w.section, w.key, w.value, path.c_str()),
                          WritePrivateProfileString(w.section, w.key, w.value, plain.c_str()))
                    << w.key;
                EXPECT_TRUE(nested.End());
            }
            EXPECT_EQ(Read(), before); // nothing written yet
            DWORD count;
            EXPECT_EQ(Get("channel02", "chname", "", 64, &count), "Gate 2"); // reads see the copy
            EXPECT_TRUE(batch.End());
        }
        EXPECT_EQ(Read(), OnDisk(plain));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(FilesInDir(), 2u);
}

TEST_F(IniFile, BatchReplacesTheFileOnlyAfterWritesAndReportsAFailedReplacement)
{
    chmod(path.c_str(), 0644);
    const std::string absent = dir + "/absent.ini";
    {
        CIniWriteBatch batch(path.c_str());
        CIniWriteBatch other(absent.c_str());
        EXPECT_FALSE(WritePrivateProfileString("setting", "a=b", "1", path.c_str()));
        DWORD count;
        EXPECT_EQ(Get("setting", "name", "", 64, &count), "Front door");
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u); // not rewritten
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_EQ(FilesInDir(), 1u);
}

// What the writer thread tells of a path's replacements, in order.
class FailureLog
{
public:
    FailureLog()
    {
        SetIniWriteFailureHandler([this](const std::string& file, bool failed) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_told.emplace_back(file, failed);
        });
    }
    ~FailureLog() { SetIniWriteFailureHandler(nullptr); }
    std::vector<std::pair<std::string, bool>> Told()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_told;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, bool>> m_told;
};

// The replacements (renames into place) a folder sees while it lives.
class RenameCounter
{
public:
    explicit RenameCounter(const std::string& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_watch(inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO))
    {
    }
    ~RenameCounter() { close(m_fd); }
    bool Valid() const { return m_fd >= 0 && m_watch >= 0; }
    int Take()
    {
        int renames = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                renames += (event->mask & IN_MOVED_TO) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return renames;
    }

private:
    int m_fd;
    int m_watch;
};

// A file the disk refuses: a change holds in the process at once and is written once the disk
// takes it. A folder that is not there is known at once (the save says so: nothing more is told
// until it is written); bytes refused by the disk are found by the writer and told once however
// many saves follow.
TEST_F(IniFile, AChangeHoldsAtOnceAndWaitsForTheDiskToTakeIt)
{
    // Lets no file grow past a few bytes while it lives, as a full disk would.
    struct SizeLimit
    {
        rlimit saved{};
        explicit SizeLimit(bool on)
        {
            getrlimit(RLIMIT_FSIZE, &saved);
            if (!on)
                return;
            signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = saved;
            tiny.rlim_cur = 8;
            setrlimit(RLIMIT_FSIZE, &tiny);
        }
        ~SizeLimit() { Lift(); }
        void Lift() { setrlimit(RLIMIT_FSIZE, &saved); }
    };
    struct Case
    {
        const char* name;
        bool batched;
        bool folderMissing; // else the disk refuses the bytes
    };
    const Case cases[] = {
        {"lone writes, folder missing", false, true},
        {"batches, folder missing", true, true},
        {"lone writes, bytes refused", false, false},
        {"batches, bytes refused", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir + "/" + std::to_string(n++);
        const std::string file = folder + "/x.ini";
        if (!c.folderMissing) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        }
        FailureLog log;
        SizeLimit limit(!c.folderMissing);
        auto write = [&](const char* key, const char* value) {
            if (!c.batched)
                return WritePrivateProfileString("setting", key, value, file.c_str());
            CIniWriteBatch batch(file.c_str());
            EXPECT_TRUE(WritePrivateProfileString("setting", key, value, file.c_str()));
            return batch.End();
        };
        // Only a missing folder is known at once.
        EXPECT_EQ(write("a", "1") != FALSE, !c.folderMissing);
        EXPECT_EQ(GetPrivateProfileInt("setting", "a", 0, file.c_str()), 1u);
        EXPECT_FALSE(FlushPendingIniWrites(file.c_str(), 10000));
        EXPECT_EQ(write("b", "2") != FALSE, !c.folderMissing); // tried anew, held all the same
        for (int i = 0; i < 5; ++i)
            write("c", std::to_string(i).c_str());
        EXPECT_FALSE(FlushPendingIniWrites(file.c_str(), 10000));
        EXPECT_EQ(GetPrivateProfileInt("setting", "a", 0, file.c_str()), 1u);
        EXPECT_EQ(GetPrivateProfileInt("setting", "b", 0, file.c_str()), 2u);
        EXPECT_EQ(GetPrivateProfileInt("setting", "c", 0, file.c_str()), 4u);
        std::vector<std::pair<std::string, bool>> told;
        if (!c.folderMissing)
            told.emplace_back(file, true);
        EXPECT_EQ(log.Told(), told);

        if (c.folderMissing) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        }
        limit.Lift();
        EXPECT_TRUE(FlushPendingIniWrites(file.c_str(), 10000));
        EXPECT_EQ(ReadText(file), "[setting]\r\na=1\r\nb=2\r\nc=4\r\n");
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        told.emplace_back(file, false);
        EXPECT_EQ(log.Told(), told);
        EXPECT_TRUE(write("d", "5")); // the run has ended: nothing known against the path
        EXPECT_TRUE(FlushPendingIniWrites(file.c_str(), 10000));
    }
}

// Quick versions of one file: the newest is the one on disk, never an older one last; those that
// queue behind one write become one replacement.
TEST_F(IniFile, QuickVersionsLeaveTheNewestOnDisk)
{
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i <= 10; ++i) {
            CIniWriteBatch batch(path.c_str());
            WritePrivateProfileString("Setting", "ChannelNum", std::to_string(round * 100 + i).c_str(),
                                      path.c_str());
            EXPECT_TRUE(batch.End());
        }
        ASSERT_TRUE(FlushPendingIniWrites(path.c_str(), 10000));
        std::string expected = kFixture;
        expected.replace(expected.find("ChannelNum=4"), 12, "ChannelNum=" + std::to_string(round * 100 + 10));
        ASSERT_EQ(ReadText(path), expected) << round;
    }

    // Held behind a folder that cannot take them, ten versions are written once.
    const std::string folder = dir + "/held";
    const std::string file = folder + "/x.ini";
    FailureLog log;
    for (int i = 0; i < 10; ++i)
        WritePrivateProfileString("setting", "v", std::to_string(i).c_str(), file.c_str());
    EXPECT_FALSE(FlushPendingIniWrites(file.c_str(), 10000));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    RenameCounter renames(folder);
    ASSERT_TRUE(renames.Valid());
    EXPECT_TRUE(FlushPendingIniWrites(nullptr, 10000));
    EXPECT_EQ(ReadText(file), "[setting]\r\nv=9\r\n");
    EXPECT_EQ(renames.Take(), 1);
}

// A process that returns from main with writes still queued leaves them on disk.
TEST_F(IniFile, AnEndingProcessLeavesItsLastWriteOnDisk)
{
    const std::string file = dir + "/exit.ini";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(HW_INI_EXIT_PEER, HW_INI_EXIT_PEER, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadText(file), "[setting]\r\nv=99\r\n");
}

// Writers of one process never lose each other's keys.
namespace {

// Lets the file be still for a while: a version just changed is read again each time.
void SettleFile()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Counts the opens of one file while it lives (closes are watched too: inotify merges an event
// into an identical one still queued).
class OpenCounter
{
public:
    explicit OpenCounter(const std::string& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_watch(inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE))
    {
    }
    ~OpenCounter() { close(m_fd); }
    bool Valid() const { return m_fd >= 0 && m_watch >= 0; }
    int Take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_watch;
};

} // namespace

TEST_F(IniFile, AnUnchangedFileIsReadOnceAndAChangedOneAgain)
{
    SettleFile();
    OpenCounter opens(path);
    ASSERT_TRUE(opens.Valid());
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(GetPrivateProfileInt("setting", "channelnum", 0, path.c_str()), 4u);
        EXPECT_EQ(GetPrivateProfileInt("Channel01", "missing", 7, path.c_str()), 7u);
    }
    EXPECT_EQ(opens.Take(), 1);

    // Our own write is read back once it has settled, then kept.
    ASSERT_TRUE(WritePrivateProfileString("Setting", "ChannelNum", "5", path.c_str()));
    ASSERT_TRUE(FlushPendingIniWrites(path.c_str(), 10000));
    SettleFile();
    OpenCounter newOpens(path);
    ASSERT_TRUE(newOpens.Valid());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(GetPrivateProfileInt("setting", "channelnum", 0, path.c_str()), 5u);
    EXPECT_EQ(newOpens.Take(), 1);
    const std::string written = Read();

    // Another program edits the file in place, same size: seen, even twice in a row at once.
    for (const char* value : {"ChannelNum=6", "ChannelNum=7"}) {
        std::string edited = written;
        edited.replace(edited.find("ChannelNum=5"), 12, value);
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f << edited;
        }
        EXPECT_EQ(GetPrivateProfileInt("setting", "channelnum", 0, path.c_str()), value[11] - '0');
    }

    // ... or replaces it (a new file under the name).
    const std::string other = dir + "/other.ini";
    std::ofstream(other, std::ios::binary) << "[setting]\r\nChannelNum=9\r\n";
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("setting", "channelnum", 0, path.c_str()), 9u);

    // ... or removes it: the defaults again.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("setting", "channelnum", 3, path.c_str()), 3u);
}

TEST_F(IniFile, AnUnreadableFileIsToldFromAMissingOne)
{
    EXPECT_EQ(GetProfileFileError(path.c_str()), 0);
    EXPECT_EQ(GetProfileFileError((dir + "/none.ini").c_str()), 0);
    EXPECT_EQ(GetProfileFileError((dir + "/none/x.ini").c_str()), 0);
    const std::string folder = dir + "/folder.ini";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(GetProfileFileError(folder.c_str()), EISDIR);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        EXPECT_EQ(GetProfileFileError(path.c_str()), EACCES);
        // Its keys cannot be changed: a write would replace what it cannot read.
        EXPECT_FALSE(WritePrivateProfileString("Setting", "ChannelNum", "5", path.c_str()));
        chmod(path.c_str(), 0600);
        EXPECT_EQ(Read(), kFixture);
    }
}

// A snapshot is one reading of the file: another thread's save during it shows in none of its
// reads, whether that save is still queued or already on disk.
TEST_F(IniFile, ASnapshotIsOneReadingWhileAnotherThreadSaves)
{
    CIniReadSnapshot snapshot(path.c_str());
    EXPECT_EQ(GetPrivateProfileInt("Setting", "ChannelNum", 0, path.c_str()), 4u);
    std::thread([&] {
        CIniWriteBatch batch(path.c_str());
        WritePrivateProfileString("Setting", "ChannelNum", "8", path.c_str());
        WritePrivateProfileString("Channel01", "chname", "Yard", path.c_str());
    }).join();
    const UINT count = GetPrivateProfileInt("Setting", "ChannelNum", 0, path.c_str());
    ASSERT_TRUE(FlushPendingIniWrites(path.c_str(), 10000));
    char name[16];
    GetPrivateProfileString("Channel01", "chname", "", name, sizeof name, path.c_str());
    EXPECT_EQ(std::make_pair(count, std::string(name)), std::make_pair(4u, std::string("Gate")));
}

TEST(IniConcurrency, ParallelWritersKeepEveryKey)
{
    char templ[] = "/tmp/hw-ini-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string path = std::string(templ) + "/c.ini";
    constexpr int kKeys = 40;
    auto writer = [&](const char* section) {
        for (int i = 0; i < kKeys; ++i)
            WritePrivateProfileString(section, ("k" + std::to_string(i)).c_str(),
                                      std::to_string(i).c_str(), path.c_str());
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    ASSERT_TRUE(FlushPendingIniWrites(path.c_str(), 10000));
    for (const char* section : {"A", "B"})
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(GetPrivateProfileInt(section, ("k" + std::to_string(i)).c_str(), -1, path.c_str()),
                      static_cast<UINT>(i));
    fs::remove_all(templ);
}

} // namespace

// Batches of one file on several threads, plain writers and readers beside them: every key lands.
TEST(IniConcurrency, BatchesAndPlainWritersKeepEveryKey)
{
    char templ[] = "/tmp/hw-ini-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string path = std::string(templ) + "/c.ini";
    constexpr int kKeys = 40;
    auto writer = [&](const char* section, bool batched) {
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<CIniWriteBatch> batch;
            if (batched)
                batch = std::make_unique<CIniWriteBatch>(path.c_str());
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = "k" + std::to_string(i);
                WritePrivateProfileString(section, key.c_str(), std::to_string(i).c_str(), path.c_str());
                EXPECT_EQ(GetPrivateProfileInt(section, key.c_str(), -1, path.c_str()),
                          static_cast<UINT>(i));
            }
        }
    };
    std::thread a(writer, "A", true), b(writer, "B", false), c(writer, "C", true);
    a.join();
    b.join();
    c.join();
    ASSERT_TRUE(FlushPendingIniWrites(path.c_str(), 10000));
    std::ifstream in(path, std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(in), {});
    for (const char* section : {"A", "B", "C"})
        for (int i = 0; i < kKeys; ++i) {
            const std::string line = "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
            EXPECT_NE(content.find(line), std::string::npos) << section << line;
        }
    EXPECT_EQ(std::distance(fs::directory_iterator(templ), fs::directory_iterator()), 1);
    fs::remove_all(templ);
}
