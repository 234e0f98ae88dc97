/*
 * Checks how an alarm starts the program set for its channel, using real scripts in a scratch
 * folder and a test event log. A test puts paths into g_MotionConfig and posts channel indexes;
 * the worker thread handles them later, so the tests poll for log lines or for the ".out" files
 * the scripts write. The held-drive case spans two processes: one test sets up the folder and
 * marker, then runs a disabled test in a preloaded child. The concurrency test calls
 * RunAlarmProgram from its own thread while settings are rewritten under g_MotionConfigLock.
 * Settings and channel count are globals, so the fixture resets them around each test.
 */
#include "notify/RunProgramThread.h"

#include "AlarmTestSupport.h"
#include "core/TextField.h"
#include "core/WorkerThreadIds.h"
#include "support/PreloadedChild.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace alarmtest;

namespace {

// Zombie children of this process.
int Zombies()
{
    int count = 0;
    const std::string self = std::to_string(getpid());
    // Entries that are not processes, or processes that end during the walk, give no stat line and
    // are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        // The name in parentheses may itself hold spaces or ")", so the fields are counted from
        // the last one: in "12 (a) b) Z 7", the state starts two characters after it and the
        // parent id four.
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        count += state == "Z" && ppid == self ? 1 : 0;
    }
    return count;
}

class RunProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hw-run-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        // Indexes 0 to 2 are valid; index 3 is the first one past the end.
        g_ChannelCount = 3;
        for (auto& config : g_MotionConfig)
            config.sRunProgPath[0] = '\0';
    }
    void TearDown() override
    {
        // The worker stops first, so it is not running while the settings it reads are cleared and
        // the folder is removed.
        program.Stop();
        g_ChannelCount = 0;
        for (auto& config : g_MotionConfig)
            config.sRunProgPath[0] = '\0';
        std::filesystem::remove_all(folder);
    }

    // A script that writes its argument count and $0 to "<its path>.out".
    std::string Script(const std::string& name, const std::string& interpreter = "/bin/sh")
    {
        const std::string path = folder + "/" + name;
        // The temporary stream closes at the end of this statement; a script still open for
        // writing could not be executed. The quotes around $0 keep paths with spaces or semicolons
        // whole.
        std::ofstream(path) << "#!" << interpreter << "\n{ echo \"$#\"; echo \"$0\"; } > \"$0.out\"\n";
        chmod(path.c_str(), 0700);
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::vector<std::string> WaitLog(size_t lines)
    {
        // The wait counts entries without naming a type, while the result holds just the alarm
        // entries. A time-out does not end the test, so the caller's comparison still shows what
        // did arrive.
        EXPECT_TRUE(WaitFor([&] { return LogTexts(log).size() >= lines; }));
        return LogTexts(log, EVENTLOG_ALARM);
    }

    std::string folder;
    CTestEventLog log;
    // Declared last, so it is destroyed before the log and the folder name.
    CWorker program{RunProgramThreadProc, g_RunProgramThreadId};
};

TEST_F(RunProgram, ThePathRunsAloneWithoutAShellInTheOrderOfTheAlarms)
{
    const std::string first = Script("alarm one.sh");
    const std::string second = Script("two;touch pwned.sh");
    CopyTextField(g_MotionConfig[0].sRunProgPath, first);
    CopyTextField(g_MotionConfig[1].sRunProgPath, second);
    PostRunProgram(0);
    PostRunProgram(1);
    EXPECT_EQ(WaitLog(2), (std::vector<std::string>{"1 Alarm program of channel index 0 opened: " + first,
                                                    "2 Alarm program of channel index 1 opened: " + second}));
    ASSERT_TRUE(WaitFor([&] { return !Read(first + ".out").empty() && !Read(second + ".out").empty(); }));
    EXPECT_EQ(Read(first + ".out"), "0\n" + first + "\n") << "no arguments; the path as the program's name";
    EXPECT_EQ(Read(second + ".out"), "0\n" + second + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned.sh"));
    // A script's output appears before its process has ended and been reaped, so this has to wait
    // too.
    EXPECT_TRUE(WaitFor([] { return Zombies() == 0; })) << "every child reaped";
}

TEST_F(RunProgram, WhatCannotBeOpenedIsLoggedAsNotOpened)
{
    const std::string missing = folder + "/missing.sh";
    // The file exists and is executable, but its interpreter does not exist, so the failure comes
    // from the exec itself.
    const std::string noInterpreter = Script("broken.sh", "/nonexistent/interpreter");
    CopyTextField(g_MotionConfig[0].sRunProgPath, missing);
    CopyTextField(g_MotionConfig[2].sRunProgPath, noInterpreter);
    // A runnable script, so the channel count is what must keep it from starting.
    CopyTextField(g_MotionConfig[3].sRunProgPath, Script("beyond.sh"));
    // Posted ahead of the two that log: handled in order, a line from either would come first and
    // break the exact comparison.
    PostRunProgram(1); // empty path: nothing
    PostRunProgram(3); // at or above the channel count: nothing
    PostRunProgram(0);
    PostRunProgram(2);
    EXPECT_EQ(WaitLog(2), (std::vector<std::string>{"1 Alarm program of channel index 0 not opened: " + missing,
                                                    "3 Alarm program of channel index 2 not opened: " + noInterpreter}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/beyond.sh.out"));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A program whose drive does not answer: every look at the "hung" folder waits while a marker
// file exists (the slow-drive shim, preloaded into a child running DISABLED_StartsHeldByADrive).
TEST_F(RunProgram, AStartHeldByADriveHoldsNeitherLaterAlarmsNorTheThreadsEnd)
{
    std::filesystem::create_directories(folder + "/hung");
    const std::string marker = folder + "/marker";
    std::ofstream(marker).close();
    EXPECT_EQ(RunTestPreloaded("RunProgram.DISABLED_StartsHeldByADrive", HW_SLOW_DRIVE_SHIM,
                               {"HW_SLOW_DRIVE_FOLDER=" + folder + "/hung/", "HW_SLOW_DRIVE_CALLS=stat,lstat,statx",
                                "HW_SLOW_DRIVE_MS=600000", "HW_SLOW_DRIVE_WHILE=" + marker, "HW_TEST_FOLDER=" + folder},
                               300),
              0);
}

// The DISABLED_ prefix keeps it out of normal runs; it needs the shim and the environment its
// parent test supplies.
TEST_F(RunProgram, DISABLED_StartsHeldByADrive)
{
    const char* shared = std::getenv("HW_TEST_FOLDER");
    ASSERT_NE(shared, nullptr);
    // TearDown removes just the folder named at that time, so the one SetUp made goes before the
    // name is replaced.
    std::filesystem::remove_all(folder);
    folder = shared;
    const std::string held = folder + "/hung/held.sh";
    // Opening, writing and chmod are not among the calls the shim holds, so the script can be made
    // while the marker exists.
    std::ofstream(held) << "#!/bin/sh\necho \"$0\" > \"$0.out\"\n";
    chmod(held.c_str(), 0700);
    const std::string other = Script("other.sh");
    CopyTextField(g_MotionConfig[0].sRunProgPath, held);
    CopyTextField(g_MotionConfig[1].sRunProgPath, other);

    PostRunProgram(0);
    PostRunProgram(1);
    ASSERT_TRUE(WaitFor([&] { return !Read(other + ".out").empty(); }, 60000))
        << "a later alarm's program starts while an earlier start is held";
    // Held starts fill up; the alarms past them are not started, told once.
    for (int i = 0; i < 6; ++i)
        PostRunProgram(0);
    // With one start already held, three of the six posts reach the limit of four; the other three
    // and this one are refused, though its own drive answers.
    PostRunProgram(1);
    EXPECT_TRUE(WaitFor([&] { return LogTexts(log, EVENTLOG_ALARM).size() >= 3; }, 60000));
    // Must come before the marker is removed, or the starts would no longer be held while the
    // thread ends.
    EXPECT_TRUE(program.Stop(15000)) << "the thread ends while starts are held";
    EXPECT_EQ(LogTexts(log, EVENTLOG_ALARM),
              (std::vector<std::string>{
                  "1 Alarm program of channel index 0 has not started within 5 s (its drive does not answer); later "
                  "alarms start theirs without waiting for it: " + held,
                  "2 Alarm program of channel index 1 opened: " + other,
                  "1 Alarm program of channel index 0 not started: 4 earlier starts have not returned; later ones are "
                  "not started or logged until one returns: " + held}))
        << "one line for the held starts, one for the refused";

    // Once the drive answers, the held starts go on.
    std::filesystem::remove(folder + "/marker");
    // Three lines so far plus one for each of the four held starts make seven; they arrive
    // although the worker has already ended.
    EXPECT_TRUE(WaitFor([&] { return LogTexts(log, EVENTLOG_ALARM).size() >= 7; }));
    EXPECT_TRUE(WaitFor([&] { return Read(held + ".out") == held + "\n"; }));
}

class RunProgramConcurrency : public RunProgram
{
};

// The motion settings are stored over and over, as their dialog does, while alarms start the
// program: each start takes one version's whole path.
TEST_F(RunProgramConcurrency, EveryStartTakesOneWholePath)
{
    // Neither exists, so nothing is started; the log names the path each start read.
    const std::string paths[2] = {folder + "/alpha-program-which-is-not-there.sh",
                                  folder + "/bravo/another-missing-program.sh"};
    TMOTION_CONFIG versions[2] = {g_MotionConfig[0], g_MotionConfig[0]};
    for (int v = 0; v < 2; ++v)
        CopyTextField(versions[v].sRunProgPath, paths[v]);
    // Set before the thread starts: SetUp left the path empty, and a start that read it would log
    // nothing and spoil the count of 400.
    g_MotionConfig[0] = versions[0];
    std::atomic<bool> done{false};
    std::thread alarms([&] {
        for (int i = 0; i < 400; ++i)
            RunAlarmProgram(0);
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i) {
        {
            // The block releases the lock before the yield, giving the alarm thread a chance to
            // read between stores.
            CScopedLock lock(g_MotionConfigLock);
            g_MotionConfig[0] = versions[i % 2];
        }
        std::this_thread::yield();
    }
    alarms.join();
    const std::vector<std::string> texts = LogTexts(log, EVENTLOG_ALARM);
    EXPECT_EQ(texts.size(), 400u);
    int mixed = 0;
    // A path mixed from both versions ends with neither; the leading ": " also ties the match to
    // the path's first character.
    for (const std::string& text : texts)
        mixed += text.ends_with(": " + paths[0]) || text.ends_with(": " + paths[1]) ? 0 : 1;
    EXPECT_EQ(mixed, 0);
}

} // namespace
