// The station's start-up with the main window's hooks, in this process: the real language pack,
// settings files in a scratch working folder, the offscreen screens.
#include "mainwnd/StartupHooks.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "platform/ui/ScreenSource.h"
#include "core/SettingsPaths.h"
#include "core/SettingsRecords.h"
#include "core/SystemProbes.h"
#include "core/TmpSettings.h"
#include "mainwnd/MainDlg.h"
#include "platform/DriveMap.h"
#include "platform/SingleInstance.h"
#include "platform/ui/MessageBox.h"
#include "settings/LoginDlg.h"
#include "view/DisplayTestDlg.h"
#include "view/controls/SkinButton.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "servers/rtsp/RtspServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reports one monitor of a chosen size at the origin, so that the screen size check can be tested
// on both sides of its limit.
class FixedScreen : public IScreenSource
{
public:
    FixedScreen(int width, int height) : m_width(width), m_height(height) {}
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = m_width;
        height = m_height;
    }
    int GetMonitorRects(RECT* rects) override
    {
        rects[0] = RECT{0, 0, m_width, m_height};
        return 1;
    }

private:
    int m_width, m_height;
};

// Every test gets its own CMainApp and scratch folder. Run() blocks until the station ends, so
// whatever a test has to do meanwhile, such as confirming, logging in or clicking Exit, is done by
// polling timers that fire inside Run's event loops.
class StationStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "hwstart.XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so it needs a writable string, and
        // pattern holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const std::string runtime = folder + "/run";
        // A private runtime folder, open to its owner only as XDG_RUNTIME_DIR requires, keeps the
        // test apart from the user's session.
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Saved before the change of folder, because TearDown has to return there.
        previous = fs::current_path();
        fs::current_path(folder);
        ReloadDriveMap(); // C: is this folder
        // A finished run leaves this at 0, so it is set before the first run and again by the
        // tests that call Run more than once.
        g_Running.store(1);
        g_TitleText.Set("ver1.3");
        // The station's servers take free ports, RTSP on loopback only.
        std::FILE* ini = std::fopen("Halcyonwatch.ini", "w");
        ASSERT_NE(ini, nullptr);
        std::fputs("[setting]\nnWebServerPort=0\nnRtspServerPort=0\nnH264ServerPort=0\n", ini);
        std::fclose(ini);
        // Drive C: (this folder) records.
        std::FILE* tmp = std::fopen("Halcyonwatch.tmp", "wb");
        ASSERT_NE(tmp, nullptr);
        std::fputc(1, tmp);
        std::fclose(tmp);
        SetRtspServerAddress("127.0.0.1");

        InstallMainWindowStartup(app);
        app.SetLanguagePackPath(HW_LANG_PACK);
        app.SetHeartbeatPort(0);

        // Every start here is a first start: the display test's first mode is confirmed.
        confirmDisplay = std::make_unique<QTimer>();
        QObject::connect(confirmDisplay.get(), &QTimer::timeout, [this] {
            // With no modal window, or with another dialog in front, the cast gives null and the
            // tick does nothing.
            if (auto* test = dynamic_cast<CDisplayTestDlg*>(QApplication::activeModalWidget())) {
                ++displayTests;
                test->OnCommand(IDOK);
            }
        });
        confirmDisplay->start(10);
    }
    void TearDown() override
    {
        // The process leaves the folder before it is deleted, since later tests start from the
        // current path.
        fs::current_path(previous);
        fs::remove_all(folder);
        SetSystemProbeHooks({});
        SetScreenSource(nullptr);
    }

    // Clicks Exit as soon as the main window shows, noting that it showed and whether the
    // instance lock was held meanwhile.
    std::unique_ptr<QTimer> ExitOnceShown(bool* shown, bool* lockHeld)
    {
        auto poll = std::make_unique<QTimer>();
        // The lambda keeps the raw pointer because ownership goes to the caller. The caller must
        // hold the returned timer until Run() ends: destroying it earlier stops the polling, and
        // Exit would not be clicked.
        QObject::connect(poll.get(), &QTimer::timeout, [this, poll = poll.get(), shown, lockHeld] {
            auto* window = dynamic_cast<CMainDlg*>(app.GetMainWnd());
            if (window == nullptr || !window->isVisible())
                return;
            // Stopped before the click, because Exit can open a login with its own event loop. A
            // timer still ticking in there would click Exit again.
            poll->stop();
            *shown = true;
            // A second instance object in the same process stands in for another copy of the
            // program: its failure to acquire shows that the running station holds the lock.
            CSingleInstance other;
            *lockHeld = !other.Acquire();
            window->Button(1)->click();
        });
        poll->start(10);
        return poll;
    }

    static std::string Setting(const char* key)
    {
        char value[32];
        // The default is empty, so a key that was not written cannot pass for the expected "1".
        IniReadString("setting", key, "", value, sizeof value, "Halcyonwatch.ini");
        return value;
    }

    std::string folder;
    fs::path previous;
    CMainApp app;
    std::unique_ptr<QTimer> confirmDisplay;
    int displayTests = 0;
};

TEST_F(StationStartup, TheMainWindowRunsUntilExitAndTheConfirmedModeIsKept)
{
    CMessageBoxRecorder boxes;
    bool shown = false;
    bool lockHeld = false;
    const auto exit = ExitOnceShown(&shown, &lockHeld);
    EXPECT_EQ(app.Run(), 0);

    EXPECT_TRUE(shown);
    EXPECT_TRUE(lockHeld);
    // The count is tested before the entry is read for the message, since with no box there is no
    // first entry.
    EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Entries()[0].request.textId : 0);
    EXPECT_EQ(g_Running.load(), 0);
    EXPECT_EQ(app.GetMainWnd(), nullptr);
    // The first start showed the display test, its first mode was confirmed and the INI file keeps it.
    EXPECT_EQ(displayTests, 1);
    EXPECT_EQ(Setting("bOverlay"), "1");
    EXPECT_EQ(Setting("bFccyuy2"), "1");
    EXPECT_TRUE(fs::exists("Halcyonwatch.001"));
    // Exit gave up the instance lock.
    CSingleInstance next;
    EXPECT_TRUE(next.Acquire());
}

TEST_F(StationStartup, ARequiredLoginAdmitsOnlyAnAccountToTheMainWindow)
{
    // The paths must be set before SaveTmpSettings writes the login requirement and the account
    // into the scratch folder.
    ASSERT_EQ(InitSettingsPathsIn(folder.c_str()), 1);
    g_SystemConfig.nStartNeedLogin = LOGIN_AT_START;
    std::strcpy(g_SystemConfig.username[0], "admin");
    std::strcpy(g_SystemConfig.password[0], "secret");
    g_SystemConfig.RecDriver[0] = 1;
    ASSERT_EQ(SaveTmpSettings(), 1);
    // Clears the settings in memory, so the run can know the login requirement and the account
    // only from what was saved.
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);

    // Answers every login (at start, and before the exit) with the password given (none: Cancel).
    auto answerLogin = [](const char* password, int* asked) {
        auto poll = std::make_unique<QTimer>();
        QObject::connect(poll.get(), &QTimer::timeout, [password, asked] {
            auto* login = dynamic_cast<CLoginDlg*>(QApplication::activeModalWidget());
            if (login == nullptr)
                return;
            // Answered again on every tick while it stays: a first key press may only take the
            // splash away.
            if (!login->property("asked").toBool()) {
                login->setProperty("asked", true);
                ++*asked;
            }
            if (password == nullptr) {
                login->OnCommand(IDCANCEL);
                return;
            }
            qobject_cast<QLineEdit*>(login->GetDlgItem(IDC_LOGIN_USER))->setText("admin");
            qobject_cast<QLineEdit*>(login->GetDlgItem(IDC_LOGIN_PASSWORD))->setText(password);
            // Sent as a real key press, so it passes the application's input filter and the splash
            // can take it. Calling OnCommand would bypass that.
            QTest::keyClick(login, Qt::Key_Return);
        });
        poll->start(10);
        return poll;
    };
    // Cancelling gives one login and no main window. The right password gives two logins, at the
    // start and before the exit, with the window shown in between.
    for (const char* password : {static_cast<const char*>(nullptr), "secret"}) {
        SCOPED_TRACE(password ? password : "cancel");
        CMessageBoxRecorder boxes;
        int asked = 0;
        bool shown = false;
        bool lockHeld = false;
        const auto login = answerLogin(password, &asked);
        const auto exit = ExitOnceShown(&shown, &lockHeld);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(asked, password != nullptr ? 2 : 1) << "the start login, and the exit login after it";
        EXPECT_EQ(shown, password != nullptr);
        EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Entries()[0].request.textId : 0);
        // Acquiring proves the run gave up the lock in both cases. The object ends with the loop
        // body, before the next Run() needs the lock itself.
        CSingleInstance next;
        EXPECT_TRUE(next.Acquire());
        g_Running.store(1);
    }
}

TEST_F(StationStartup, AScreenBelow1024By600EndsStartUpWithItsMessage)
{
    // One pixel below the limit and exactly on it: 599 must end with the message, 600 must reach
    // the main window.
    for (const int height : {599, 600}) {
        SCOPED_TRACE(height);
        FixedScreen screen(1024, height);
        SetScreenSource(&screen);
        CMessageBoxRecorder boxes;
        bool shown = false;
        bool lockHeld = false;
        const auto exit = ExitOnceShown(&shown, &lockHeld);
        app.Run();
        // The source points to a local of this loop body, so it is withdrawn before that object
        // goes away.
        SetScreenSource(nullptr);
        EXPECT_EQ(shown, height == 600);
        if (height == 599) {
            ASSERT_EQ(boxes.Count(), 1u);
            EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
            EXPECT_EQ(boxes.Entries()[0].request.textId, 486u);
        } else {
            EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Entries()[0].request.textId : 0);
        }
        g_Running.store(1);
    }
}

// Counts the presses that reach it.
class CPressCounter : public QWidget
{
public:
    int keys = 0;
    int clicks = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

TEST_F(StationStartup, WhileTheMainWindowRunsEveryPressGoesToTheSplashFirst)
{
    int offered = 0;
    CPressCounter target;
    TStartupHooks hooks;
    // A splash that takes every key press and lets mouse presses pass.
    hooks.filterInput = [&](QObject*, QEvent* event) {
        ++offered;
        return event->type() == QEvent::KeyPress ? TRUE : FALSE;
    };
    hooks.runMainWindow = [&](CMainApp&) {
        target.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
        QTest::keyClick(&target, Qt::Key_A);
        QTest::mouseClick(&target, Qt::LeftButton);
    };
    // Replaces the hooks installed in SetUp, so the real main window is not opened and Run() ends
    // when the lambda above returns.
    app.SetStartupHooks(hooks);
    CMessageBoxRecorder boxes;
    EXPECT_EQ(app.Run(), 0);
    // The key click and the mouse click each send a press and a release, but only the two presses
    // are offered to the filter. The key press is swallowed, so keys stays 0, and the mouse press
    // goes through, so clicks becomes 1.
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(target.keys, 0);
    EXPECT_EQ(target.clicks, 1);

    // Outside the main window's run nothing is filtered.
    QTest::keyClick(&target, Qt::Key_B);
    EXPECT_EQ(target.keys, 1);
}

} // namespace
