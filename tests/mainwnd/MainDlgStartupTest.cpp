// Start-up and shutdown of the main window in-process: the failure of every step that can end
// start-up, a normal start and its log, a taken RTSP port, and the shutdown's order, texts and
// guard.
#include "mainwnd/MainDlg.h"

#include "StationFixture.h"
#include "support/FakeCamera.h"
#include "channel/Channel.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "mainwnd/AlarmThreadEntries.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/SplashWnd.h"
#include "mainwnd/StartupHooks.h"
#include "platform/Ini.h"
#include "sources/capture/CaptureBackend.h"
#include "sources/capture/CaptureDevices.h"
#include "sources/capture/FakeCaptureBackend.h"
#include "view/VideoGridDlg.h"

#include <QApplication>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Worker handles are compared with null, and the render and RTSP ids with zero as well, so a stop
// that closes a thread but keeps its id still counts as running. The scan thread's handle is not
// looked at.
bool AllWorkersGone()
{
    return g_RenderThread == nullptr && g_RenderThreadId.load() == 0 && g_IntervalThread == nullptr &&
           g_RtspThread == nullptr && g_RtspThreadId.load() == 0 && g_MailThread == nullptr &&
           g_FtpThread == nullptr && g_DdnsThread == nullptr && g_RunProgramThread == nullptr;
}

// Walks every slot instead of the first g_ChannelCount ones, so a channel left in a slot after the
// count went back to 0 is found too.
bool NoChannelLeft()
{
    for (const auto& channel : g_Channels)
        if (channel.load() != nullptr)
            return false;
    return g_ChannelCount == 0;
}

// A main window whose creation seams fail on demand and whose wait texts are recorded.
class CSeamDlg : public CMainDlg
{
public:
    // An unset optional compares unequal to every enumerator, so a window with default fields
    // behaves as a plain CMainDlg. A case sets just the one seam it wants to fail.
    std::optional<EMainThread> failThread;
    std::optional<ESidePanel> failPanel;
    bool failGridCreate = false;
    bool failGridInit = false;
    // -1 matches no channel index, which keeps both channel seams off by default.
    int failChannel = -1;
    int shutDownAtChannel = -1; // a termination signal handled in a box's loop while it is made
    bool failTimer = false;
    // Replaces the login at Exit when set; while it is empty, RunExitLogin goes to the base class.
    std::function<BOOL()> exitLogin;
    std::vector<std::string> waitTexts;
    // The view requests that reached the window: UM_TOGGLE_VIDEO_ONLY or WM_SYSCOMMAND's command.
    std::vector<std::pair<UINT, WPARAM>> viewRequests;

    // A case left at a failed assertion still stops what its start-up started before the window's
    // children, the grid among them, are deleted under the running threads.
    ~CSeamDlg() override
    {
        // ShutDown is called here and not left to the base destructor because virtual calls still
        // reach this class now, while waitTexts and the other members are alive. A window that has
        // begun its shutdown, or never started a worker or channel, is left alone.
        if (!IsShuttingDown() && (!AllWorkersGone() || !NoChannelLeft()))
            ShutDown();
    }

protected:
    HANDLE CreateWorkerThread(EMainThread which, LPTHREAD_START_ROUTINE proc, void* param, DWORD* id) override
    {
        // Zeroing the id together with the null result leaves no earlier thread id behind, which
        // AllWorkersGone would take for a running worker.
        if (failThread == which) {
            *id = 0;
            return nullptr;
        }
        return CMainDlg::CreateWorkerThread(which, proc, param, id);
    }
    QWidget* CreateSidePanel(ESidePanel which) override
    {
        return failPanel == which ? nullptr : CMainDlg::CreateSidePanel(which);
    }
    BOOL CreateVideoGrid(CVideoGridDlg* grid) override
    {
        // Fails without calling the base, so no grid window is created, yet the case table expects
        // GetVideoGrid() to be non-null: the grid object exists before this step.
        return failGridCreate ? FALSE : CMainDlg::CreateVideoGrid(grid);
    }
    BOOL InitVideoGrid(CVideoGridDlg* grid, int panes) override
    {
        return failGridInit ? FALSE : CMainDlg::InitVideoGrid(grid, panes);
    }
    CChannel* CreateChannel(int index) override
    {
        // Runs the whole shutdown nested inside OnInitDialog, then reports no channel. The caller
        // has to notice on return that the shutdown has begun and take no further start step.
        if (index == shutDownAtChannel) {
            ShutDown(); // in the loop of this channel's failure box
            return nullptr;
        }
        return index == failChannel ? nullptr : CMainDlg::CreateChannel(index);
    }
    // Zero is how a timer that could not be set is reported, as with SetTimer.
    UINT StartMediaTimer() override { return failTimer ? 0 : CMainDlg::StartMediaTimer(); }
    BOOL RunExitLogin() override { return exitLogin ? exitLogin() : CMainDlg::RunExitLogin(); }
    void SetWaitText(const std::string& text) override
    {
        // Recorded before the base call, so the order of waitTexts is the order in which the
        // shutdown asked for them.
        waitTexts.push_back(text);
        CMainDlg::SetWaitText(text);
    }
    LRESULT OnToggleVideoOnly(WPARAM wParam, LPARAM lParam) override
    {
        // Recorded on arrival and then passed on, so the request still has its real effect. Being
        // empty right after OnInitDialog shows that start-up queued the request and did not call
        // the handler itself.
        viewRequests.emplace_back(UM_TOGGLE_VIDEO_ONLY, wParam);
        return CMainDlg::OnToggleVideoOnly(wParam, lParam);
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_SYSCOMMAND)
            viewRequests.emplace_back(WM_SYSCOMMAND, wParam);
        return CMainDlg::WindowProc(msg, wParam, lParam);
    }
};

// Expected texts are looked up by string id, so the tests pin which message appears and not its
// wording.
std::string Text(UINT id)
{
    return LoadLangString(id);
}

// Chosen when the text takes values, such as Text(412, 1). A call with the id alone goes to the
// plain function above, which overload resolution prefers to an empty pack.
template <class... Args> std::string Text(UINT id, Args... args)
{
    return FormatLangString(id, args...);
}

class MainDlgStartup : public StationFixture
{
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        // The alarm workers start from these entries. With an entry left null its worker is
        // skipped without a box, and the tests that expect the mail, FTP, DNS and program threads
        // would fail.
        InstallAlarmThreadEntries();
    }
    void TearDown() override
    {
        // Cleared before the base tear-down, so the next test does not inherit a changed table.
        SetAlarmThreadEntries({});
        StationFixture::TearDown();
    }
};

// Each case takes a fresh window through one failing step, checks how far start-up got, then exits
// and checks that whatever had been started was stopped.
TEST_F(MainDlgStartup, EachFailingStepShowsItsBoxEndsStartUpAndExitStillStopsWhatRuns)
{
    struct Case
    {
        const char* name;
        // Sets the one seam of the window that this case makes fail.
        std::function<void(CSeamDlg&)> fail;
        // String id of the expected box; BoxTexts() gives it back as its decimal number, so 186 is
        // compared with "186".
        UINT box;
        bool result;       // what OnInitDialog returns
        bool gridExists;   // the grid window was made before the end
        size_t logEntries; // start-up entries written before the shutdown's
    };
    // logEntries tells how far start-up came, measured against the four entries of a normal start:
    // 398, 399, 267 and 401. A failed panel leaves just the first, a failed scan thread two, a
    // failed render or alarm worker three, and a failed timer all four. The second channel is the
    // exception among the rows: its box does not end start-up, so the result is true and all four
    // entries are there.
    const Case cases[] = {
        {"image panel", [](CSeamDlg& d) { d.failPanel = ESidePanel::ImageAdjust; }, 186, false, false, 1},
        {"preset panel", [](CSeamDlg& d) { d.failPanel = ESidePanel::PtzPreset; }, 187, false, false, 1},
        {"tour panel", [](CSeamDlg& d) { d.failPanel = ESidePanel::PtzTour; }, 188, false, false, 1},
        {"grid window", [](CSeamDlg& d) { d.failGridCreate = true; }, 189, false, true, 1},
        {"grid surfaces", [](CSeamDlg& d) { d.failGridInit = true; }, 190, false, true, 1},
        {"scan thread", [](CSeamDlg& d) { d.failThread = EMainThread::Scan; }, 191, false, true, 2},
        {"second channel", [](CSeamDlg& d) { d.failChannel = 1; }, 193, true, true, 4},
        {"render thread", [](CSeamDlg& d) { d.failThread = EMainThread::Render; }, 194, false, true, 3},
        {"alarm program thread", [](CSeamDlg& d) { d.failThread = EMainThread::RunProgram; }, 195, false, true, 3},
        {"e-mail thread", [](CSeamDlg& d) { d.failThread = EMainThread::Mail; }, 196, false, true, 3},
        {"FTP thread", [](CSeamDlg& d) { d.failThread = EMainThread::Ftp; }, 197, false, true, 3},
        {"dynamic DNS thread", [](CSeamDlg& d) { d.failThread = EMainThread::Ddns; }, 198, false, true, 3},
        {"RTSP thread", [](CSeamDlg& d) { d.failThread = EMainThread::Rtsp; }, 199, false, true, 3},
        {"media timer", [](CSeamDlg& d) { d.failTimer = true; }, 200, false, true, 4},
    };
    // Two channels, so that the failure of index 1 happens with channel 0 already made.
    nChConfigNum = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the recorded boxes start empty, so the counts below belong to this case
        // alone.
        std::filesystem::remove("Halcyonwatch.001");
        boxes.Clear();
        {
            CSeamDlg dlg;
            c.fail(dlg);
            EXPECT_EQ(dlg.OnInitDialog(), c.result ? TRUE : FALSE);
            EXPECT_EQ(dlg.IsStarted(), c.result);
            QCoreApplication::sendPostedEvents(); // a box that lets start-up go on is queued
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::to_string(c.box)});
            EXPECT_EQ(dlg.GetVideoGrid() != nullptr, c.gridExists);
            const std::vector<std::string> log = LogTexts();
            EXPECT_EQ(log.size(), c.logEntries);
            // The test for an empty log makes a missing first entry a plain mismatch instead of an
            // access past the end.
            EXPECT_EQ(log.empty() ? "" : log[0], Text(398, std::string("Halcyonwatch ver1.3")));
            // The window runs on without what was not started.
            EXPECT_EQ(g_Running.load(), 1);
            // Lets the half-started window handle its queued events once, as it would in use,
            // before Exit is asked for.
            QCoreApplication::processEvents();
            dlg.OnOK();
            EXPECT_EQ(dlg.result(), static_cast<int>(IDOK));
            EXPECT_TRUE(AllWorkersGone());
            EXPECT_TRUE(NoChannelLeft());
            EXPECT_EQ(g_VideoGrid.load(), nullptr);
            // The shutdown's entry follows; a started channel's status report may come first.
            const std::vector<std::string> ended = LogTexts();
            // 402 is the first text of the shutdown, so its position separates the start-up
            // entries from those of the end.
            const auto shutdown = std::find(ended.begin(), ended.end(), Text(402));
            ASSERT_NE(shutdown, ended.end());
            const std::ptrdiff_t before = shutdown - ended.begin();
            EXPECT_GE(before, static_cast<std::ptrdiff_t>(c.logEntries));
            // The smaller of the two offsets keeps the start of the loop from lying behind its
            // end. With the shutdown at 2 and four entries expected, the check above has failed
            // already; starting at 4 would step past the shutdown entry and off the end of the
            // log.
            for (auto it = ended.begin() + std::min(before, static_cast<std::ptrdiff_t>(c.logEntries)); it != shutdown;
                 ++it)
                EXPECT_EQ(it->rfind("Channel ", 0), 0u) << *it;
        }
        // Start-up puts the program's name before the title. Without this reset the next window
        // would begin with the title already extended.
        g_TitleText.Set("ver1.3");
    }
}

// A termination signal is read in whatever event loop runs, a box's inside start-up included: once
// the shutdown has begun no start step runs, and nothing is left running for the window's end.
TEST_F(MainDlgStartup, AShutdownDuringStartUpEndsItThereAndNothingStartsAfter)
{
    nChConfigNum = 2;
    // At 0 the shutdown comes before any channel exists; at 1 it has to stop channel 0, which was
    // made a moment earlier.
    for (int at : {0, 1}) {
        SCOPED_TRACE(at);
        std::filesystem::remove("Halcyonwatch.001");
        boxes.Clear();
        {
            CSeamDlg dlg;
            dlg.shutDownAtChannel = at;
            EXPECT_EQ(dlg.OnInitDialog(), FALSE);
            EXPECT_FALSE(dlg.IsStarted());
            QCoreApplication::processEvents();
            // Checked before OnOK, so it is the nested shutdown that has to have stopped the
            // workers, not the Exit below.
            EXPECT_TRUE(AllWorkersGone());
            const std::vector<std::string> log = LogTexts();
            const auto shutdown = std::find(log.begin(), log.end(), Text(402));
            ASSERT_NE(shutdown, log.end());
            // Entries before the shutdown may be ordinary start-up entries; behind it, neither
            // server's start entry may appear.
            for (auto it = shutdown + 1; it != log.end(); ++it) {
                EXPECT_NE(*it, Text(267, static_cast<int>(nH264ServerPort))) << "the station server started after";
                EXPECT_EQ(it->find(Text(401, static_cast<int>(nRtspServerPort))), std::string::npos) << *it;
            }
            dlg.OnOK(); // the window's end finds nothing more to stop
        }
        // Repeated once the window is destroyed, since its destructor must not have brought
        // anything back.
        EXPECT_TRUE(AllWorkersGone());
        EXPECT_TRUE(NoChannelLeft());
        g_TitleText.Set("ver1.3");
    }
}

TEST_F(MainDlgStartup, ANormalStartLogsItsStepsThenExitStopsEverythingInOrder)
{
    nChConfigNum = 2;
    // One colour with the top bit set and one without, because the settings file holds the value
    // as a signed decimal number, read back at the end of this test.
    g_RecordConfig[0].videocolor = 0x80808080u;
    g_RecordConfig[1].videocolor = 0x00102030u;
    CSeamDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), TRUE);
    EXPECT_TRUE(dlg.IsStarted());
    // The streamed text is evaluated only when the check fails, and then there is a first box to
    // show.
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];
    EXPECT_NE(g_RenderThreadId.load(), 0u);
    EXPECT_NE(g_IntervalThreadId.load(), 0u);
    EXPECT_NE(g_RtspThreadId.load(), 0u);
    for (HANDLE thread : {g_RunProgramThread, g_MailThread, g_FtpThread, g_DdnsThread})
        EXPECT_NE(thread, nullptr);
    ASSERT_NE(g_Channels[0].load(), nullptr);
    ASSERT_NE(g_Channels[1].load(), nullptr);
    // The cast gives the address of the grid's interface part, which is what the global holds; it
    // need not equal the address of the dialog object itself.
    EXPECT_EQ(g_VideoGrid.load(), static_cast<IVideoGrid*>(dlg.GetVideoGrid()));
    // The drive worker's choice comes back through the window's queue.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.GetRecordFolder() == "C:\\Rec"; }, 10000)) << dlg.GetRecordFolder();
    // The recording folder "C:\\Rec" is expected on disk as "Rec" below the working folder.
    EXPECT_TRUE(std::filesystem::is_directory("Rec"));
    // The order matters: the list is compared as a whole, so an additional, absent or swapped
    // entry fails. The two server entries take the port as their argument, here 0.
    const std::vector<std::string> started = {
        Text(398, std::string("Halcyonwatch ver1.3")), Text(399, std::string("Yuy2")), Text(267, 0), Text(401, 0)};
    EXPECT_EQ(LogTexts(), started);

    // The tick runs and the render thread serves it.
    EXPECT_TRUE(QTest::qWaitFor([] { return g_SecondCount.load() >= 1; }, 10000));

    dlg.OnOK();
    EXPECT_EQ(dlg.result(), static_cast<int>(IDOK));
    EXPECT_EQ(g_Running.load(), 0);
    // The exact sequence of the shutdown's wait texts. 412 takes a channel number counted from 1,
    // so the two configured channels give 412 with 1 and 412 with 2.
    const std::vector<std::string> texts = {Text(402), Text(403), Text(404), Text(405), Text(406), Text(407),
                                            Text(408), Text(409), Text(410), Text(411), Text(412, 1), Text(412, 2),
                                            Text(413)};
    EXPECT_EQ(dlg.waitTexts, texts);
    std::vector<std::string> log = LogTexts();
    // Guards the iterator arithmetic below, which starts started.size() entries into the log.
    ASSERT_GE(log.size(), started.size() + 1);
    // The channels' status reports (an unconfigured channel's among them) may come before the
    // shutdown's first entry; nothing else does.
    const auto shutdown = std::find(log.begin() + static_cast<std::ptrdiff_t>(started.size()), log.end(), Text(402));
    ASSERT_NE(shutdown, log.end());
    for (auto it = log.begin() + static_cast<std::ptrdiff_t>(started.size()); it != shutdown; ++it)
        EXPECT_EQ(it->rfind("Channel ", 0), 0u) << *it;
    EXPECT_TRUE(AllWorkersGone());
    EXPECT_TRUE(NoChannelLeft());
    EXPECT_EQ(g_VideoGrid.load(), nullptr);
    EXPECT_EQ(dlg.GetVideoGrid(), nullptr);
    EXPECT_EQ(dlg.GetSidePanel(ESidePanel::PtzTour), nullptr);

    char value[32];
    GetPrivateProfileString("Channel01", "videocolor", "", value, sizeof value, g_IniFilePath);
    // 0x80808080 is 2155905152 unsigned; less 4294967296 it becomes -2139062144 as a signed 32-bit
    // number.
    EXPECT_STREQ(value, "-2139062144");
    GetPrivateProfileString("Channel02", "videocolor", "", value, sizeof value, g_IniFilePath);
    // 0x00102030 has its top bit clear and keeps its value: 16 * 65536 + 32 * 256 + 48 = 1056816.
    EXPECT_STREQ(value, "1056816");

    // Once ended, Exit does nothing more.
    const size_t entries = LogTexts().size();
    dlg.OnOK();
    dlg.ShutDown();
    EXPECT_EQ(LogTexts().size(), entries);
}

TEST_F(MainDlgStartup, AnAlarmThreadTheStationDoesNotHaveStaysAbsentWithoutABox)
{
    // Starts from the installed table and clears one entry, so the other alarm workers still
    // start. A null entry is a different case from a failed thread creation, which shows box 198.
    TALARM_THREAD_ENTRIES alarms = GetAlarmThreadEntries();
    alarms.ddns = nullptr;
    SetAlarmThreadEntries(alarms);
    CSeamDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), TRUE);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(g_DdnsThread, nullptr);
    EXPECT_EQ(g_DdnsThreadId.load(), 0u);
    EXPECT_NE(g_FtpThread, nullptr);
    dlg.OnOK();
    // 407 is in the wait texts of a normal shutdown and must be left out when its worker was never
    // started.
    EXPECT_EQ(std::count(dlg.waitTexts.begin(), dlg.waitTexts.end(), Text(407)), 0) << "no wait for it";
    EXPECT_TRUE(AllWorkersGone());
}

TEST_F(MainDlgStartup, ATakenRtspPortIsLoggedAfterItsStartEntryAndShown)
{
    // Binding to port 0 lets the system pick a free port, and getsockname reads it back. The
    // listening socket then keeps that port busy while the RTSP server tries to open it.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    nRtspServerPort = static_cast<WORD>(port);

    CMainApp app;
    CSeamDlg dlg;
    app.SetMainWnd(&dlg);
    ASSERT_EQ(dlg.OnInitDialog(), TRUE);
    const std::string failed = Text(269, port);
    // The failure arises on the RTSP thread, so its box appears after OnInitDialog has returned
    // and needs the event loop to run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Entries().empty(); }, 10000));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.text, failed);
    const std::vector<std::string> log = LogTexts();
    // The four entries of a normal start and the failure, which has to come directly after the
    // RTSP start entry.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], Text(401, port));
    EXPECT_EQ(log[4], failed);
    // The thread has ended by itself; Exit joins it at once.
    EXPECT_EQ(WaitForSingleObject(g_RtspThread, 5000), WAIT_OBJECT_0);
    dlg.OnOK();
    // dlg is declared after app and destroyed first, so the pointer is taken back before it would
    // refer to a dead window.
    app.SetMainWnd(nullptr);
    EXPECT_TRUE(AllWorkersGone());
    // Closed last, so the port stays taken for the whole life of the window.
    close(taken);
}

TEST_F(MainDlgStartup, TheExitLoginGuardsTheShutdownAndASecondExitDoesNothing)
{
    g_SystemConfig.nStartNeedLogin = LOGIN_AT_START;
    CSeamDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), TRUE);
    // Kept to show that after a refused login the same render thread is still running, not a
    // restarted one.
    const DWORD render = g_RenderThreadId.load();

    // Refused: nothing changes; an Exit asked for while the login is open does nothing.
    int logins = 0;
    // Calls OnOK from within the login that OnOK opened. If the nested call were let through it
    // would open the login again and recurse; logins staying at 1 proves that it returns.
    dlg.exitLogin = [&] {
        ++logins;
        dlg.OnOK();
        return FALSE;
    };
    dlg.OnOK();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(g_Running.load(), 1);
    EXPECT_EQ(g_RenderThreadId.load(), render);
    EXPECT_TRUE(dlg.waitTexts.empty());

    // A timer's shutdown during the login: it runs once, and the login's OK then does nothing.
    dlg.exitLogin = [&] {
        ++logins;
        dlg.OnTimer(TIMER_SCHEDULE);
        dlg.ShutDown();
        dlg.OnOK();
        return TRUE;
    };
    dlg.OnOK();
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(g_Running.load(), 0);
    EXPECT_TRUE(AllWorkersGone());
    // ShutDown, the nested OnOK and the accepted login each ask for the end, yet the first
    // shutdown text appears once.
    EXPECT_EQ(std::count(dlg.waitTexts.begin(), dlg.waitTexts.end(), Text(402)), 1);
    // After the end OnOK does not even ask for the login again.
    dlg.OnOK();
    EXPECT_EQ(logins, 2);
}

TEST_F(MainDlgStartup, StartModesAreAskedForAfterStartUpAndAnUnknownOneStartsNormally)
{
    struct Case
    {
        BYTE mode;
        std::vector<std::pair<UINT, WPARAM>> requests;
        bool splash;
        BYTE modeAfter;
    };
    constexpr WPARAM SC_MINIMIZE = 0xF020, SC_CLOSE = 0xF060;
    // Mode 4 is out of range: it requests nothing, shows the splash and is written back to the
    // settings as 0. The known modes keep their value.
    const Case cases[] = {
        {0, {}, true, 0},
        {1, {{UM_TOGGLE_VIDEO_ONLY, 0}}, true, 1},
        {2, {{WM_SYSCOMMAND, SC_MINIMIZE}}, true, 2},
        {3, {{WM_SYSCOMMAND, SC_CLOSE}}, false, 3}, // the tray: hidden at once, no splash
        {4, {}, true, 0},
    };
    // Switched on for this test and off again at its end.
    CSplashWnd::Enable(TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        g_SystemConfig.nStartShowMode = c.mode;
        CSeamDlg dlg;
        // Shown before start-up, because a widget that was never shown also counts as hidden and
        // the isHidden check would then prove nothing.
        dlg.show();
        ASSERT_EQ(dlg.OnInitDialog(), TRUE);
        EXPECT_TRUE(dlg.viewRequests.empty()) << "handled before start-up ended";
        EXPECT_EQ(CSplashWnd::Current() != nullptr, c.splash);
        EXPECT_EQ(dlg.isHidden(), c.mode == 3);
        EXPECT_EQ(g_SystemConfig.nStartShowMode, c.modeAfter);
        // Delivers the queued requests, which are then compared in order and with their
        // parameters.
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.viewRequests, c.requests);
        // Takes the splash away so that Current() in the next case tells about that window's own
        // start.
        CSplashWnd::Hide();
        dlg.OnOK();
        g_TitleText.Set("ver1.3");
    }
    CSplashWnd::Enable(FALSE);
}

TEST_F(MainDlgStartup, StartLayoutGivesTheGridsFirstLayoutAndTheButtonGroup)
{
    struct Case
    {
        BYTE startMultiShow;
        int layout;
        int group;
    };
    // The start value is not the layout number itself: 2 gives the 1+2 layout, the one row here in
    // button group 1. 200 is out of range and gives the same 2x2 layout as 3.
    const Case cases[] = {
        {0, int(GRID_LAYOUT_SINGLE), 0}, {2, int(GRID_LAYOUT_1_PLUS_2), 1}, {3, int(GRID_LAYOUT_2X2), 0},
        {14, int(GRID_LAYOUT_6X6), 0},    {200, int(GRID_LAYOUT_2X2), 0},
    };
    nChConfigNum = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.startMultiShow));
        g_SystemConfig.nStartMultiShow = c.startMultiShow;
        CSeamDlg dlg;
        ASSERT_EQ(dlg.OnInitDialog(), TRUE);
        ASSERT_NE(dlg.GetVideoGrid(), nullptr);
        EXPECT_EQ(dlg.GetVideoGrid()->GetLayout(), c.layout);
        EXPECT_EQ(dlg.GetLayoutGroup(), c.group);
        dlg.OnOK();
        g_TitleText.Set("ver1.3");
    }
}

// The first device that is not a video device, 255 without one; no channel configured still
// starts the station server.
TEST_F(MainDlgStartup, FirstAudioDeviceIsTheFirstAfterTheVideoDevicesOrNone)
{
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(1, 320, 240)};
    CFakeCaptureBackend::TDevice microphone;
    microphone.kind = CAPTURE_KIND_AUDIO;
    microphone.audioCaps = {{22050, 1, 16}};
    struct Case
    {
        const char* name;
        std::vector<CFakeCaptureBackend::TDevice> devices;
        // A zero-based device index: behind cameras 0 and 1 the microphone is 2.
        BYTE first;
    };
    const Case cases[] = {
        {"two cameras and a microphone", {camera, camera, microphone}, 2},
        {"two cameras", {camera, camera}, 255},
        {"none", {}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<CFakeCaptureBackend>();
        backend->devices = c.devices;
        SetCaptureBackend(backend);
        CSeamDlg dlg;
        ASSERT_EQ(dlg.OnInitDialog(), TRUE);
        EXPECT_EQ(g_FirstAudioDevice.load(), c.first);
        EXPECT_EQ(g_ChannelCount, 0);
        dlg.OnOK();
        // Taken away after OnOK, when the window's workers that might still use the fake devices
        // have stopped.
        SetCaptureBackend(nullptr);
        g_TitleText.Set("ver1.3");
    }
    // The log is not removed between the cases, so the three starts leave three station server
    // entries.
    const std::vector<std::string> log = LogTexts();
    EXPECT_EQ(std::count(log.begin(), log.end(), Text(267, 0)), 3) << "the station server starts without channels";
}

class MainDlgStartupConcurrency : public MainDlgStartup
{
protected:
    // Linux lists one directory per thread of the process here, the calling thread included.
    static int ThreadCount()
    {
        int n = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    }
    // Names for the failure message, so that a leftover thread can be recognised. A thread that
    // ends during the listing gives an empty name.
    static std::string ThreadNames()
    {
        std::string names;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            names += name + " ";
        }
        return names;
    }
};

// Start-up, a camera channel that connects and shows pictures, and Exit: the main window's,
// channel's, receivers' and servers' threads meet without a race, and none is left afterwards.
TEST_F(MainDlgStartupConcurrency, StartConnectAndExitLeaveNoThreadBehind)
{
    std::filesystem::create_directory("pictures");
    // Makes ten numbered JPEG files, p01.jpg to p10.jpg, as the camera's pictures.
    ASSERT_EQ(std::system("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=10 -frames:v 10 -q:v 5 "
                          "pictures/p%02d.jpg"),
              0);
    // The 300 seconds of stream outlast the wait of up to 90 seconds for pictures below.
    std::vector<std::string> args = {"--fps", "10", "--stream-seconds", "300"};
    // Pads to two digits to match ffmpeg's %02d: 7 gives p07.jpg and 10 gives p10.jpg.
    for (int i = 1; i <= 10; ++i)
        args.insert(args.end(), {"--jpeg", folder + "/pictures/p" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg"});
    FakeCamera camera(args);

    TCHANNEL_CONFIG& config = g_ChannelConfig[0];
    config.status = 1;
    config.mode = CHANNEL_MODE_NETWORK;
    config.ipcamera = 1;
    config.ipcammodel = 3;
    config.netport = camera.port;
    std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
    std::snprintf(config.accessname, sizeof config.accessname, "videostream.cgi");

    // A start and Exit without channels first: what libraries start once per process (a D-Bus
    // connection's thread, a sanitizer's helper) is there before the count.
    {
        CSeamDlg warmUp;
        ASSERT_EQ(warmUp.OnInitDialog(), TRUE);
        warmUp.OnOK();
        g_TitleText.Set("ver1.3");
    }
    // Set after the warm-up, which therefore ran without the camera channel.
    nChConfigNum = 1;
    const int before = ThreadCount();
    CMainApp app;
    CSeamDlg dlg;
    app.SetMainWnd(&dlg);
    ASSERT_EQ(dlg.OnInitDialog(), TRUE);
    // The slot is loaded once into a local, so the null test and the call use the same channel.
    const auto pictures = [] {
        CChannel* channel = g_Channels[0].load();
        return channel != nullptr && channel->GetFrameRate() > 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(pictures, 90000)) << "no pictures from the camera";
    dlg.OnOK();
    app.SetMainWnd(nullptr);
    EXPECT_TRUE(AllWorkersGone());
    EXPECT_TRUE(NoChannelLeft());
    // Polled instead of read once, which gives threads that are just ending up to ten seconds to
    // disappear from the list. A count below the earlier one is accepted as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ThreadCount() <= before; }, 10000))
        << ThreadCount() << " threads, " << before << " before the start: " << ThreadNames();
}

} // namespace
