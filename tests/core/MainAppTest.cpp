/*
 * Tests drive CMainApp through start-up and exit and compare the order of steps, the message boxes
 * and the exit code with fixed lists. A subclass overrides the steps so that they only record
 * their names and fail or request an end on demand; the later tests call real steps against
 * scratch folders. The SSL locking callback is checked separately with two threads. The end flag,
 * the environment, the settings paths and the probe hooks belong to the whole process, so a test
 * that changes one must set it up before the app runs and not let it leak into the next test.
 */
#include "core/MainApp.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsRecords.h"
#include "core/SslLocks.h"
#include "core/SystemProbes.h"
#include "platform/Ini.h"
#include "platform/SingleInstance.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

static constexpr UINT kRestoreMessage = UM_TRAY_NOTIFY;

namespace {

namespace fs = std::filesystem;

using Steps = std::vector<std::string>;

// Every start-up and exit step records its name; the steps named in `failing` fail.
class CScriptedApp : public CMainApp
{
public:
    Steps steps;
    std::set<std::string> failing;
    std::string endIn; // the step in whose dialog or box a termination signal comes
    // These two answer questions that start-up asks. With both left false,
    // DeleteVirtualStoreCopies, RunDisplayModeProbe and RunStartLogin are not run.
    bool firstStart = false;
    bool loginRequired = false;

private:
    // The name is recorded before the result is decided, so a failing step is still the last entry
    // in the list. Raising the end flag does not change the result: a step named only in `endIn`
    // returns TRUE, and start-up has to notice the flag by itself.
    BOOL Step(const char* name)
    {
        steps.push_back(name);
        if (endIn == name)
            g_EndRequested.store(1);
        return failing.count(name) ? FALSE : TRUE;
    }

// The recorded string is the method's own name, so `failing`, `endIn` and the expected lists must
// spell it exactly. The void variant drops the result: naming such a step in `failing` has no
// effect.
#define HW_STEP(name)                                                                                                  \
    BOOL name() override { return Step(#name); }
#define HW_VOID_STEP(name)                                                                                             \
    void name() override { Step(#name); }

    HW_STEP(CreateInstanceMutex)
    HW_VOID_STEP(RestoreOtherInstance)
    HW_VOID_STEP(InitGuiLayouts)
    HW_STEP(InitializeCom)
    HW_STEP(ReadSystemVersion)
    HW_STEP(StartSockets)
    HW_STEP(StartHeartbeat)
    HW_STEP(IsDpnhpastAvailable)
    HW_STEP(IsScreenLargeEnough)
    HW_VOID_STEP(SetUpDialogs)
    HW_STEP(InitSettingsPaths)
    HW_STEP(LoadSettings)
    HW_VOID_STEP(DeleteVirtualStoreCopies)
    HW_STEP(RunDisplayModeProbe)
    HW_VOID_STEP(ApplyOverlayRule)
    HW_STEP(RunStartLogin)
    HW_VOID_STEP(InitSslLibrary)
    HW_STEP(AllocateSslLocks)
    HW_VOID_STEP(RunMainWindow)
    HW_VOID_STEP(CleanUpSsl)
    HW_VOID_STEP(FreeSslLocks)
    HW_VOID_STEP(StopHeartbeat)
    HW_VOID_STEP(StopSockets)
    HW_VOID_STEP(UninitializeCom)
    HW_VOID_STEP(CloseInstanceMutex)
    HW_VOID_STEP(FreeLanguageLibrary)
#undef HW_STEP
#undef HW_VOID_STEP

    // A failing language pack is a real one that is missing, so the real box shows.
    BOOL LoadLanguageLibrary() override
    {
        // The step is recorded first, then the base class method runs with a path that does not
        // exist, so the failure and its box come from the real code.
        if (!Step("LoadLanguageLibrary")) {
            SetLanguagePackPath("/nonexistent/lang.rcc");
            return CMainApp::LoadLanguageLibrary();
        }
        return TRUE;
    }
    // The argument is part of the recorded name, so comparing the lists also checks the value
    // passed.
    void EnableSplash(BOOL enable) override { steps.push_back(enable ? "EnableSplash(1)" : "EnableSplash(0)"); }
    // This and IsLoginRequiredAtStart bypass Step, since FALSE here is an answer and not a
    // failure; `failing` and `endIn` do not reach them.
    BOOL IsFirstStart() override
    {
        steps.push_back("IsFirstStart");
        return firstStart ? TRUE : FALSE;
    }
    BOOL IsLoginRequiredAtStart() override
    {
        steps.push_back("IsLoginRequiredAtStart");
        return loginRequired ? TRUE : FALSE;
    }
};

// The longest successful start, with a first start and a required login. RestoreOtherInstance is
// absent because it is not called when the instance mutex was created.
const Steps kStartup = {"CreateInstanceMutex", "InitGuiLayouts", "LoadLanguageLibrary", "InitializeCom",
                        "ReadSystemVersion", "EnableSplash(1)", "StartSockets", "StartHeartbeat",
                        "IsDpnhpastAvailable", "IsScreenLargeEnough", "SetUpDialogs", "InitSettingsPaths",
                        "LoadSettings", "IsFirstStart", "DeleteVirtualStoreCopies", "RunDisplayModeProbe",
                        "ApplyOverlayRule", "IsLoginRequiredAtStart", "RunStartLogin", "InitSslLibrary",
                        "AllocateSslLocks", "RunMainWindow"};
// Not a strict mirror of start-up: the SSL clean-up comes before its locks are freed, and the
// language library goes last, after the mutex.
const Steps kExit = {"CleanUpSsl", "FreeSslLocks", "StopHeartbeat", "StopSockets", "UninitializeCom",
                     "CloseInstanceMutex", "FreeLanguageLibrary"};

// The steps up to and including `last`.
Steps StartupTo(const std::string& last)
{
    // StartupTo("InitializeCom") gives the first four names. A name that is not in kStartup gives
    // the whole list, so a misspelling shows up as a mismatch in the caller.
    Steps out;
    for (const std::string& step : kStartup) {
        out.push_back(step);
        if (step == last)
            break;
    }
    return out;
}

// The list is taken by value, so the caller's copy stays whole; the order of the remaining steps
// is kept.
Steps Without(Steps steps, const std::set<std::string>& left)
{
    std::erase_if(steps, [&](const std::string& s) { return left.count(s) != 0; });
    return steps;
}

// The defaults mean that no box appeared, which is what an empty {} stands for in the table of
// failures.
struct BoxSeen
{
    bool any = false;
    bool fixed = false;
    UINT caption = 0;
    UINT text = 0;
};

// EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a value.
// If there are several boxes the test fails but goes on with the first one.
BoxSeen OnlyBox(const CMessageBoxRecorder& boxes)
{
    BoxSeen seen;
    const auto entries = boxes.Entries();
    EXPECT_LE(entries.size(), 1u);
    if (!entries.empty()) {
        seen.any = true;
        seen.fixed = entries[0].request.fixed;
        seen.caption = entries[0].request.captionId;
        seen.text = entries[0].request.textId;
    }
    return seen;
}

TEST(MainApp, StartUpRunsEveryStepInOrderAndExitUndoesAllOfIt)
{
    CMessageBoxRecorder boxes;
    CScriptedApp app;
    app.firstStart = true;
    app.loginRequired = true;
    EXPECT_EQ(app.Run(), 0);
    Steps expected = kStartup;
    expected.insert(expected.end(), kExit.begin(), kExit.end());
    EXPECT_EQ(app.steps, expected);
    EXPECT_EQ(boxes.Count(), 0u);

    // A later start skips the display test and, without a required login, the login.
    CScriptedApp later;
    later.Run();
    // Only the dependent steps disappear. IsFirstStart and IsLoginRequiredAtStart stay in the
    // list, because the questions are still asked.
    EXPECT_EQ(later.steps, Without(expected, {"DeleteVirtualStoreCopies", "RunDisplayModeProbe", "RunStartLogin"}));
}

TEST(MainApp, EachFailureShowsItsMessageAndUndoesOnlyWhatWasDone)
{
    struct Case
    {
        const char* failing;
        BoxSeen box;
        Steps exit; // what ExitInstance undoes
    };
    // No step between StartHeartbeat and InitSslLibrary needs undoing, so the failures in that
    // stretch share this list.
    const Steps afterHeartbeat = {"StopHeartbeat", "StopSockets", "UninitializeCom", "CloseInstanceMutex",
                                  "FreeLanguageLibrary"};
    // Box values are in the order any, fixed, caption, text. A failed step is not undone itself:
    // when InitializeCom fails, exit closes the mutex and frees the language library but does not
    // call UninitializeCom. When AllocateSslLocks fails, CleanUpSsl is still due because
    // InitSslLibrary ran, while FreeSslLocks is not.
    const Case cases[] = {
        {"LoadLanguageLibrary", {true, true, 0, 0}, {"CloseInstanceMutex"}},
        {"InitializeCom", {true, false, 179, 185}, {"CloseInstanceMutex", "FreeLanguageLibrary"}},
        {"ReadSystemVersion", {}, {"UninitializeCom", "CloseInstanceMutex", "FreeLanguageLibrary"}},
        {"IsDpnhpastAvailable", {true, false, 179, 180}, afterHeartbeat},
        {"IsScreenLargeEnough", {true, false, 179, 486}, afterHeartbeat},
        {"InitSettingsPaths", {}, afterHeartbeat},
        {"LoadSettings", {}, afterHeartbeat},
        {"RunDisplayModeProbe", {}, afterHeartbeat},
        {"RunStartLogin", {}, afterHeartbeat},
        {"AllocateSslLocks", {true, false, 179, 184},
         {"CleanUpSsl", "StopHeartbeat", "StopSockets", "UninitializeCom", "CloseInstanceMutex",
          "FreeLanguageLibrary"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        CMessageBoxRecorder boxes;
        CScriptedApp app;
        // Both answers must be yes, or RunDisplayModeProbe and RunStartLogin would never be
        // reached and their cases could not fail.
        app.firstStart = true;
        app.loginRequired = true;
        app.failing = {c.failing};
        // InitInstance and ExitInstance are called separately instead of through Run, so that the
        // list can be cleared between them and each half compared alone.
        EXPECT_EQ(app.InitInstance(), FALSE);
        EXPECT_EQ(app.steps, StartupTo(c.failing));
        const BoxSeen box = OnlyBox(boxes);
        EXPECT_EQ(box.any, c.box.any);
        EXPECT_EQ(box.fixed, c.box.fixed);
        EXPECT_EQ(box.caption, c.box.caption);
        EXPECT_EQ(box.text, c.box.text);

        app.steps.clear();
        EXPECT_EQ(app.ExitInstance(), 0);
        EXPECT_EQ(app.steps, c.exit);
        // A second exit finds nothing left to undo.
        app.steps.clear();
        app.ExitInstance();
        EXPECT_TRUE(app.steps.empty());
    }
}

// A termination signal read in the loop of a step's dialog or box (a settings notice, the display
// test, the start login) ends that dialog as cancelled: start-up takes no further step, however the
// step came out, and the program ends with code 0.
TEST(MainApp, AnEndAskedForInsideAStepStopsStartUpThereWithCodeZero)
{
    // None of these steps is in `failing`, so each returns TRUE and only the end flag can stop the
    // start. For LoadSettings the expected list is the first thirteen start-up steps followed by
    // the five undo steps.
    for (const char* step : {"LoadSettings", "RunDisplayModeProbe", "RunStartLogin"}) {
        SCOPED_TRACE(step);
        CMessageBoxRecorder boxes;
        CScriptedApp app;
        app.firstStart = true;
        app.loginRequired = true;
        app.endIn = step;
        EXPECT_EQ(app.Run(), 0);
        Steps expected = StartupTo(step);
        for (const char* undone : {"StopHeartbeat", "StopSockets", "UninitializeCom", "CloseInstanceMutex",
                                   "FreeLanguageLibrary"})
            expected.push_back(undone);
        EXPECT_EQ(app.steps, expected);
        // The flag is global; left at 1 it would carry over into the next round and into later
        // tests.
        g_EndRequested.store(0);
    }
}

TEST(MainApp, WithoutSocketsOrHeartbeatTheStationStillStarts)
{
    CMessageBoxRecorder boxes;
    CScriptedApp app;
    // Two steps fail here, yet no more than one box may appear and start-up must still get to the
    // main window.
    app.failing = {"StartSockets", "StartHeartbeat"};
    app.Run();
    const BoxSeen box = OnlyBox(boxes);
    EXPECT_EQ(box.caption, 179u);
    EXPECT_EQ(box.text, 182u);
    EXPECT_NE(std::find(app.steps.begin(), app.steps.end(), "RunMainWindow"), app.steps.end());
    // Neither is undone, since neither started.
    EXPECT_EQ(std::count(app.steps.begin(), app.steps.end(), "StopSockets"), 0);
    EXPECT_EQ(std::count(app.steps.begin(), app.steps.end(), "StopHeartbeat"), 0);
}

TEST(MainApp, TheCommandLineTurnsTheSplashOffForEmbeddingOrAutomation)
{
    // The switch needs a leading slash or dash and the whole word, in upper or lower case, at any
    // position. So "/AUTOMATION" as second argument counts, while "/Embed" and a bare "Embedding"
    // do not.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "EnableSplash(1)"},
        {{"/Embedding"}, "EnableSplash(0)"},
        {{"-automation"}, "EnableSplash(0)"},
        {{"x", "/AUTOMATION"}, "EnableSplash(0)"},
        {{"/Embed"}, "EnableSplash(1)"},
        {{"Embedding"}, "EnableSplash(1)"},
    };
    for (const auto& [arguments, expected] : cases) {
        CScriptedApp app;
        app.SetCommandLine(arguments);
        // IsDpnhpastAvailable comes after EnableSplash in the order, so the splash step is already
        // recorded when the start breaks off.
        app.failing = {"StartHeartbeat", "IsDpnhpastAvailable"}; // stop early
        CMessageBoxRecorder boxes;
        app.Run();
        EXPECT_NE(std::find(app.steps.begin(), app.steps.end(), expected), app.steps.end()) << expected;
    }
}

// A private runtime folder, so that the test's instance lock is its own.
class MainAppSecondInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and
        // afterwards `pattern` holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "hwapp.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The value is copied before setenv, which may invalidate the pointer from getenv.
        // `hadOld` keeps a variable that was unset apart from one that was empty.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld)
            setenv("XDG_RUNTIME_DIR", oldValue.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(folder);
    }
    std::string folder;
    bool hadOld = false;
    std::string oldValue;
};

TEST_F(MainAppSecondInstance, ASecondInstanceRestoresTheFirstAndEnds)
{
    CSingleInstance first;
    ASSERT_TRUE(first.Acquire());
    // Atomics let the handler run on whichever thread the channel uses. `requests` is raised last,
    // so a count of 1 means that the three values are already stored.
    std::atomic<int> requests{0};
    std::atomic<UINT> message{0};
    std::atomic<WPARAM> wParam{0};
    std::atomic<LPARAM> lParam{0};
    ASSERT_TRUE(first.OpenWindowChannel(kRestoreMessage, [&](UINT msg, WPARAM w, LPARAM l) {
        message = msg;
        wParam = w;
        lParam = l;
        ++requests;
    }));

    CMessageBoxRecorder boxes;
    CMainApp second;
    second.SetLanguagePackPath("/nonexistent/lang.rcc"); // it must never get that far
    EXPECT_EQ(second.InitInstance(), FALSE);
    EXPECT_EQ(second.ExitInstance(), 0);
    // There is no wait before this check: the request must have been handled by the time the
    // second instance has ended.
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(message.load(), UM_TRAY_NOTIFY);
    EXPECT_EQ(wParam.load(), 128u);
    EXPECT_EQ(lParam.load(), 515);
    EXPECT_EQ(boxes.Count(), 0u);
    // The second instance took no lock: the first still holds it.
    CSingleInstance third;
    EXPECT_FALSE(third.Acquire());
}

// The real steps that read and write the settings, in a scratch folder.
class MainAppSettings : public ::testing::Test
{
protected:
    // The using declarations make these steps public, so a test can call one without running the
    // whole start-up.
    class CExposedApp : public CMainApp
    {
    public:
        using CMainApp::ApplyOverlayRule;
        using CMainApp::IsFirstStart;
    };

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "hwappini.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_EQ(InitSettingsPathsIn(folder.c_str()), 1);
    }
    void TearDown() override
    {
        SetSystemProbeHooks({});
        // Pending writes must be finished before the folder is removed, or they would be aimed at
        // files in a folder that no longer exists.
        FlushPendingIniWrites(nullptr, 10000);
        fs::remove_all(folder);
    }
    std::string folder;
    CExposedApp app;
};

TEST_F(MainAppSettings, SettingsThatCannotBeReadOrSavedStopTheStartAndChangeNothing)
{
    class CLoadingApp : public CMainApp
    {
    public:
        using CMainApp::LoadSettings;
    };
    ASSERT_TRUE(IniWriteString("setting", "nChConfigNum", "4", g_IniFilePath));
    // The value has to be on disk before the loop renames the file.
    ASSERT_TRUE(FlushPendingIniWrites(g_IniFilePath, 10000));
    const std::string ini = g_IniFilePath;
    const std::string tmp = g_TmpFilePath;
    // Neither file can be read as a file (a folder in its place stands for EACCES or EIO, which
    // root never meets).
    for (const std::string& unreadable : {tmp, ini}) {
        SCOPED_TRACE(unreadable);
        const bool existed = fs::exists(unreadable);
        // The real file is moved aside to free its name for the folder and moved back at the end
        // of the round, so the next round and the final read find it again.
        if (existed)
            fs::rename(unreadable, unreadable + ".saved");
        ASSERT_TRUE(fs::create_directory(unreadable));
        // Equal listings before and after show that LoadSettings neither added nor removed an
        // entry; that the saved value survived is checked after the loop.
        const auto before = std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator());
        CMessageBoxRecorder boxes;
        CLoadingApp app;
        EXPECT_FALSE(app.LoadSettings());
        ASSERT_EQ(boxes.Count(), 1u);
        const std::string text = boxes.Entries()[0].request.text;
        EXPECT_NE(text.find(unreadable), std::string::npos) << text;
        EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()), before);
        EXPECT_TRUE(fs::is_directory(unreadable));
        // fs::remove takes only an empty folder and throws otherwise, so this also catches
        // anything left inside.
        fs::remove(unreadable);
        if (existed)
            fs::rename(unreadable + ".saved", unreadable);
    }
    // This read must come before the settings paths are moved to /proc below.
    EXPECT_EQ(IniReadInt("setting", "nChConfigNum", 0, g_IniFilePath), 4u);

    // A working folder nothing can be written to, not even by root.
    ASSERT_EQ(InitSettingsPathsIn("/proc"), 1);
    CMessageBoxRecorder boxes;
    CLoadingApp app;
    EXPECT_FALSE(app.LoadSettings());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Entries()[0].request.text.find("working folder /proc cannot be written"), std::string::npos)
        << boxes.Entries()[0].request.text;
}

TEST_F(MainAppSecondInstance, AnInstanceLockThatCannotBeToldStopsWithABoxAndAnErrorCode)
{
    // The runtime folder is opened to others, and HOME is pointed at a regular file, beneath which
    // no folder can be created. The lock then has no usable place, and Run must return 1, unlike
    // the second instance, which ends with 0.
    chmod(folder.c_str(), 0755);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", (folder + "/home").c_str(), 1);
    std::ofstream(folder + "/home") << "not a folder";

    CMessageBoxRecorder boxes;
    CMainApp app;
    app.SetLanguagePackPath("/nonexistent/lang.rcc"); // it must never get that far
    EXPECT_EQ(app.Run(), 1);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Entries()[0].request.text.find("open to other users"), std::string::npos)
        << boxes.Entries()[0].request.text;
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(MainAppSettings, TheFirstStartIsTheOneWithoutAConfirmedDisplayMode)
{
    EXPECT_TRUE(app.IsFirstStart());
    // A stored channel setting alone does not end the first-start state; only the SetDisplayMode
    // call does.
    ASSERT_TRUE(IniWriteString("setting", "nChConfigNum", "4", g_IniFilePath));
    EXPECT_TRUE(app.IsFirstStart());
    SetDisplayMode(0, 1);
    EXPECT_FALSE(app.IsFirstStart());
}

TEST_F(MainAppSettings, OnAnAmdProcessorTheOverlayIsOffForThisRunOnly)
{
    for (const char* vendor : {"AuthenticAMD", "GenuineIntel"}) {
        SCOPED_TRACE(vendor);
        // Each round saves the overlay as on and reloads the settings, so the off state left by
        // the AMD round does not reach the Intel one.
        SetDisplayMode(1, 1);
        LoadIniSettings();
        TSystemProbeHooks hooks;
        hooks.processorVendor = [vendor] { return std::string(vendor); };
        SetSystemProbeHooks(hooks);
        app.ApplyOverlayRule();
        EXPECT_EQ(IsOverlayEnabled(), std::string(vendor) == "AuthenticAMD" ? 0 : 1);
        // The default of -1 differs from the expected 1, so a missing key cannot pass as a saved
        // one.
        EXPECT_EQ(IniReadInt("setting", "bOverlay", -1, g_IniFilePath), 1u);
    }
}

TEST(SslLocksConcurrency, TheCallbackEntersAndLeavesItsCriticalSection)
{
    // The first argument is 1 to enter and 0 to leave, the second is the index of the lock.
    OpenSslLockingCallback(1, 0, __FILE__, __LINE__); // no array: nothing happens
    ASSERT_TRUE(CreateSslLocks(2));
    // Two locks give the indexes 0 and 1, so 5 is out of range.
    OpenSslLockingCallback(1, 5, __FILE__, __LINE__); // outside the array: nothing happens

    // Two threads count under lock 1 of the array, reading and writing back with a yield between:
    // without the exclusion updates get lost (and ThreadSanitizer sees the race).
    int counter = 0;
    auto count = [&counter] {
        for (int i = 0; i < 20000; ++i) {
            OpenSslLockingCallback(1, 1, __FILE__, __LINE__);
            const int seen = counter;
            // The yield sits between the read and the write to widen the gap: without the lock
            // both threads could read 7 and both write 8, losing one count. With it, two times
            // 20000 gives exactly 40000.
            if (i % 16 == 0)
                std::this_thread::yield();
            counter = seen + 1;
            OpenSslLockingCallback(0, 1, __FILE__, __LINE__);
        }
    };
    std::thread first(count);
    std::thread second(count);
    // Both joins must come before the plain int is read and before the locks are destroyed.
    first.join();
    second.join();
    EXPECT_EQ(counter, 40000);

    DestroySslLocks();
    EXPECT_EQ(g_SslLocks.load(), nullptr);
    // With the array gone the callback must return without touching a lock, just as before
    // CreateSslLocks.
    OpenSslLockingCallback(1, 1, __FILE__, __LINE__);
}

} // namespace
