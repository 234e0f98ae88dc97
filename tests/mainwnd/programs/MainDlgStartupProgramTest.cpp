// Start-up and Exit of the built station on a private X server, with real peers on loopback: an
// ffmpeg MJPEG camera fills the grid and comes back after the camera restarts; Exit ends the
// program while a connect is pending or a peer says nothing; a recording drive that is missing
// or too small warns, stops recording and leaves the pictures on screen.
#include "StationProgramSupport.h"

#include "platform/ui/LanguagePack.h"

#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <poll.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The grid of the 1024x768 window, less a margin for the pane frame.
constexpr int kGridX = 19 + 4, kGridY = 16 + 4, kGridWidth = 792 - 8, kGridHeight = 648 - 8;
// Exit, the third corner button, 16 pixels wide until the skin sizes it.
constexpr int kExitX = 952 + 8, kExitY = 689 + 8;
// A picture has thousands of colours and changes everywhere its counter and stamp move; the
// pane's status text on black has at most a few hundred and changes a little.
constexpr size_t kPictureColours = 1000;
constexpr int kMovedPixels = 10000;

// One station run: its folder and INI, drive C:, the X server it shows on.
class StartupProgram : public ::testing::Test, protected ProgramScreen
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        UseOwnHeartbeatPort();
        Scratch scratch;
        ASSERT_TRUE(MakeScratch("hwstartup", &scratch));
        folder = scratch.folder;
        station = scratch.station;
        runtime = scratch.runtime;
        display = StartXServer(folder, &xserver);
        ASSERT_FALSE(display.empty()) << "Xvfb";
    }
    void TearDown() override
    {
        if (run)
            run->Stop(SIGKILL);
        if (camera)
            camera->Stop(SIGKILL);
        if (xserver)
            xserver->Stop(SIGTERM);
        UnloadLanguagePack();
        if (!folder.empty() && !HasFailure())
            fs::remove_all(folder);
    }

    // The INI: servers on free loopback ports, the display mode confirmed, drive C: current, and
    // one network camera channel per port (model 3, MJPEG at "videostream.cgi").
    void WriteSettings(const std::vector<int>& cameraPorts)
    {
        std::ofstream ini(station / "Halcyonwatch.ini");
        ini << "[setting]\nnChConfigNum=" << cameraPorts.size() << "\nbOverlay=1\nbFccyuy2=1\nnCurRecDriver=2\n"
            << "nWebServerPort=" << FreePort() << "\nnRtspServerPort=" << FreePort()
            << "\nnH264ServerPort=" << FreePort() << "\n";
        for (size_t i = 0; i < cameraPorts.size(); ++i)
            ini << "[Channel0" << i + 1 << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\n"
                << "netport=" << cameraPorts[i] << "\naccessname=videostream.cgi\n";
        // Drive C: records, nothing else of the settings file is set.
        std::ofstream(station / "Halcyonwatch.tmp", std::ios::binary) << '\x01';
    }

    // Starts the station with drive C: at `driveC`; `wrapper` runs before it (a command that
    // ends by executing its arguments).
    void Start(const fs::path& driveC, const std::string& wrapper = std::string())
    {
        run = std::make_unique<Child>("cd " + Quoted(station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
                                      " XDG_RUNTIME_DIR=" + Quoted(runtime.string()) + " HALCYONWATCH_DRIVES=" +
                                      Quoted("C=" + driveC.string()) + " exec " + wrapper + " " +
                                      Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    }

    bool WaitForMainWindow() { return ProgramScreen::WaitForMainWindow(*run, &window, &windowX, &windowY); }

    // The grid as the screen shows it.
    QImage Grid() const
    {
        return Shot().copy(windowX + kGridX, windowY + kGridY, kGridWidth, kGridHeight);
    }

    static size_t Colours(const QImage& image)
    {
        std::unordered_set<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            colours.insert(row, row + image.width());
        }
        return colours.size();
    }

    // Two shots of the grid 2 s apart show a picture, and it moved; the last shot is kept.
    bool PictureMoves()
    {
        const QImage first = Grid();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const QImage second = Grid();
        second.save(QString::fromStdString((folder / "grid.png").string()));
        return Colours(first) >= kPictureColours && Colours(second) >= kPictureColours &&
               DifferingPixels(first, second) >= kMovedPixels;
    }

    // Waits up to `seconds` for a moving picture, polling.
    bool WaitForMovingPicture(double seconds)
    {
        const auto start = Clock::now();
        do {
            if (PictureMoves())
                return true;
        } while (SecondsSince(start) < seconds);
        return false;
    }

    void ClickExit() const
    {
        X("xdotool mousemove --sync " + std::to_string(windowX + kExitX) + " " + std::to_string(windowY + kExitY) +
          " click 1");
    }

    // Clicks Exit: the exit code (Child::kStillRunning when the station has not ended within a
    // minute) and the seconds it took.
    int Exit(double* took)
    {
        ClickExit();
        const auto start = Clock::now();
        const int code = run->Wait(60);
        *took = SecondsSince(start);
        return code;
    }

    std::string StationLog() const
    {
        std::ifstream in(station / "station.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string IniValue(const std::string& section, const std::string& key) const
    {
        std::ifstream in(station / "Halcyonwatch.ini");
        std::string line, current;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > 2 && line.front() == '[')
                current = line.substr(1, line.find(']') - 1);
            else if (current == section && line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        }
        return "?";
    }

    // A connect record (373) for the channel, counted from 1 in the record's channel byte.
    bool LogsConnecting(int channel) const
    {
        for (const TEVENTLOG_RECORD& record : LogRecords(station))
            if (IsText(record.text, 373) && record.channel == channel)
                return true;
        return false;
    }

    fs::path folder, station, runtime;
    std::string window;
    int windowX = 0, windowY = 0;
    std::unique_ptr<Child> xserver, camera, run;
};

// A loopback listener that takes every connection and never says a word.
class SilentPeer
{
public:
    SilentPeer()
    {
        m_fd = ListenOnLoopback(8, &port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    const int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (peer >= 0) {
                        m_held.push_back(peer);
                        ++accepted;
                    }
                }
            }
        });
    }
    ~SilentPeer()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_held)
            close(fd);
        close(m_fd);
    }
    uint16_t port = 0;
    std::atomic<int> accepted{0};

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;
    std::thread m_thread;
};

// A loopback listener with a backlog of 0 whose one queue place the test took: a connect to it
// stays pending.
class FullListener
{
public:
    FullListener()
    {
        m_fd = ListenOnLoopback(0, &port);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(m_queued, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~FullListener()
    {
        close(m_queued);
        close(m_fd);
    }
    // A connect to the port waits for its answer (a socket in SYN-SENT towards it).
    bool HasPendingConnect() const
    {
        char remote[32];
        std::snprintf(remote, sizeof remote, "0100007F:%04X 02", port);
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line))
            if (line.find(remote) != std::string::npos)
                return true;
        return false;
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
    int m_queued = -1;
};

TEST_F(StartupProgram, CameraFillsTheGridComesBackAfterItsRestartAndExitEndsTheProgram)
{
    const int cameraPort = FreePort();
    WriteSettings({cameraPort});
    camera = Camera(cameraPort);
    Start(station);
    ASSERT_TRUE(WaitForMainWindow()) << StationLog();

    const auto shown = Clock::now();
    EXPECT_TRUE(WaitForMovingPicture(90)) << "no moving picture " << SecondsSince(shown) << " s after the window";
    std::cout << "moving picture " << SecondsSince(shown) << " s after the window showed\n";
    EXPECT_TRUE(WaitUntil([&] { return LogsConnecting(1); }, 60));

    // Camera gone: the pane stops showing it. Back: it moves again.
    camera->Stop(SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !PictureMoves(); }, 60)) << "the picture still moves without the camera";
    camera = Camera(cameraPort);
    const auto restarted = Clock::now();
    EXPECT_TRUE(WaitForMovingPicture(90)) << "no picture " << SecondsSince(restarted) << " s after the restart";
    std::cout << "picture back " << SecondsSince(restarted) << " s after the camera restarted\n";

    double took = 0;
    EXPECT_EQ(Exit(&took), 0) << StationLog();
    std::cout << "Exit ended the program in " << took << " s\n";
}

TEST_F(StartupProgram, ExitEndsTheProgramWhileAConnectIsPendingAndAPeerSaysNothing)
{
    FullListener full;
    SilentPeer silent;
    WriteSettings({full.port, silent.port});
    Start(station);
    ASSERT_TRUE(WaitForMainWindow()) << StationLog();
    EXPECT_TRUE(WaitUntil([&] { return full.HasPendingConnect(); }, 60)) << "no connect to the full listener";
    EXPECT_TRUE(WaitUntil([&] { return silent.accepted.load() >= 1; }, 60)) << "no connect to the silent peer";
    EXPECT_TRUE(WaitUntil([&] { return LogsConnecting(1) && LogsConnecting(2); }, 60)) << "no connect logged";

    double took = 0;
    EXPECT_EQ(Exit(&took), 0) << StationLog();
    std::cout << "Exit ended the program in " << took << " s\n";
}

// Drive C: missing, then on a 150 MiB memory file system (a mount namespace of the test's own,
// where the system allows one): the notice (caption 114, text 202) is shown and closed, no drive
// is current, the camera's pictures go on, and Exit ends the program.
TEST_F(StartupProgram, NoRecordingDriveWithRoomWarnsAndThePicturesGoOn)
{
    const fs::path small = folder / "small";
    fs::create_directory(small);
    const std::string tmpfs = "unshare -rm sh -c 'mount -t tmpfs -o size=150m tmpfs \"$0\" && exec \"$@\"' " +
                              Quoted(small.string());
    const bool canMount = Output("unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && echo mounted' " +
                                 Quoted(small.string()) + " 2>/dev/null") == "mounted\n";
    struct Case
    {
        const char* name;
        fs::path driveC;
        std::string wrapper;
    };
    std::vector<Case> cases = {{"C: missing", folder / "gone", ""}};
    if (canMount)
        cases.push_back({"C: 150 MiB", small, tmpfs});

    const std::string notice = LoadLangString(114);
    const std::string full = LoadLangString(202);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(station / "Halcyonwatch.001");
        const int cameraPort = FreePort();
        WriteSettings({cameraPort});
        camera = Camera(cameraPort);
        Start(c.driveC, c.wrapper);
        ASSERT_TRUE(WaitForMainWindow()) << StationLog();

        std::string box;
        EXPECT_TRUE(WaitUntil([&] { return !(box = FindWindow("^" + notice + "$")).empty(); }, 60)) << "no notice";
        EXPECT_TRUE(WaitForMovingPicture(90)) << "no pictures while the notice is up";
        if (!box.empty()) {
            X("xdotool windowfocus --sync " + box + " key Return");
            EXPECT_TRUE(WaitUntil([&] { return FindWindow("^" + notice + "$").empty(); }, 60)) << "the notice stays";
        }
        EXPECT_EQ(IniValue("setting", "nCurRecDriver"), "0");
        EXPECT_TRUE(WaitForMovingPicture(90)) << "no pictures after the notice";

        double took = 0;
        EXPECT_EQ(Exit(&took), 0) << StationLog();
        std::cout << c.name << ": Exit ended the program in " << took << " s\n";
        run.reset();
        camera.reset();
    }
    if (!canMount)
        GTEST_SKIP() << "C: on a 150 MiB memory file system not run: this system allows no mount namespace "
                        "(unshare -rm) to an unprivileged test";
}

// A fresh install: no settings file, so no drive is enabled for recording, on a drive with plenty
// of room. The notice says that no drive is enabled and where to enable one, not that disks are full.
TEST_F(StartupProgram, AFreshInstallSaysNoDriveIsEnabledNotThatTheDiskIsFull)
{
    WriteSettings({});
    fs::remove(station / "Halcyonwatch.tmp");
    Start(station);
    ASSERT_TRUE(WaitForMainWindow()) << StationLog();

    const std::string notice = LoadLangString(114);
    std::string box;
    EXPECT_TRUE(WaitUntil([&] { return !(box = FindWindow("^" + notice + "$")).empty(); }, 60)) << "no notice";
    if (!box.empty())
        X("xdotool windowfocus --sync " + box + " key Return");
    bool noDrive = false, full = false;
    for (const TEVENTLOG_RECORD& record : LogRecords(station)) {
        noDrive = noDrive || IsText(record.text, 643);
        full = full || IsText(record.text, 202);
    }
    EXPECT_TRUE(noDrive) << "the event log names the missing drive choice";
    EXPECT_FALSE(full);
    EXPECT_EQ(IniValue("setting", "nCurRecDriver"), "0");

    double took = 0;
    EXPECT_EQ(Exit(&took), 0) << StationLog();
}

// The working folder on a 1 MiB memory file system of the station's own mount namespace, filled
// up after the INI and settings files were copied in: no settings file can be saved. Empty where
// the system allows no mount namespace to an unprivileged test.
std::string FullWorkingFolder(const fs::path& work)
{
    fs::create_directory(work);
    const std::string quoted = Quoted(work.string());
    if (Output("unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && echo mounted' " + quoted +
               " 2>/dev/null") != "mounted\n")
        return std::string();
    return "unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && cp Halcyonwatch.ini Halcyonwatch.tmp \"$0\" &&"
           " { dd if=/dev/zero of=\"$0\"/filler bs=4k 2>/dev/null; cd \"$0\" && exec \"$@\"; }' " +
           quoted;
}

// A full working folder: the failed saves are told in a notice, and meanwhile, before anybody
// clicks, the window is up, the web server answers and the camera is recorded on drive C:. A
// termination signal while the notice is up ends the station with code 0.
TEST_F(StartupProgram, AFullWorkingFolderIsToldWhileTheWindowServesAndRecords)
{
    const int cameraPort = FreePort();
    WriteSettings({cameraPort});
    WriteStationSettings(station, false, 0); // channel 1 records all day onto C:\Rec
    const std::string wrapper = FullWorkingFolder(folder / "work");
    if (wrapper.empty())
        GTEST_SKIP() << "this system allows no mount namespace (unshare -rm) to an unprivileged test";
    camera = Camera(cameraPort);
    Start(station, wrapper);
    ASSERT_TRUE(WaitForMainWindow()) << "no window while the notice waits for a click\n" << StationLog();

    const std::string error = LoadLangString(179);
    EXPECT_TRUE(WaitUntil([&] { return !FindWindow("^" + error + "$").empty(); }, 30)) << "no notice";
    const std::string web = Output("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --retry 20 --retry-delay 1 "
                                   "--retry-connrefused http://127.0.0.1:" +
                                   IniValue("setting", "nWebServerPort") + "/");
    EXPECT_TRUE(web == "200" || web == "401") << web;
    const fs::path rec = station / "Rec";
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (!fs::exists(rec))
                return false;
            for (const auto& entry : fs::recursive_directory_iterator(rec))
                if (entry.is_regular_file() && entry.file_size() > 0)
                    return true;
            return false;
        },
        60))
        << "nothing recorded";
    EXPECT_FALSE(FindWindow("^" + error + "$").empty()) << "the notice went away unread";
    EXPECT_NE(StationLog().find("Halcyonwatch.tmp"), std::string::npos) << StationLog();
    EXPECT_EQ(run->Stop(SIGTERM), 0) << StationLog();
}

// A termination signal at any moment of start-up ends it with code 0 and nothing starts after it:
// one held from the station's first instant (it reaches the station at the first event loop,
// inside the main window's start-up), one sent while the libraries' initialisers run (before the
// program's own code: a loaded machine stretches that to seconds), one while the first start's
// display test waits for the user, one while the start login does.
TEST_F(StartupProgram, ATerminationSignalDuringStartUpEndsItWithCodeZeroAndNothingStartsAfter)
{
    // Blocks the signal, sends it to itself and executes the station with it pending.
    const std::string heldFromTheStart =
        "python3 -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM}); "
        "os.kill(os.getpid(), signal.SIGTERM); os.execvp(sys.argv[1], sys.argv[1:])'";
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::string wrapper;
        std::string waitFor; // the window the signal comes in; empty: it is already pending
    };
    const Case cases[] = {
        {"held from the first instant", [] {}, heldFromTheStart, ""},
        {"sent while the libraries load", [] {},
         "env LD_PRELOAD=" + Quoted(HW_EARLY_SIGNAL_SHIM) + " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS", ""},
        {"display test",
         [&] {
             std::ofstream(station / "Halcyonwatch.ini")
                 << "[setting]\nnWebServerPort=" << FreePort() << "\nnRtspServerPort=" << FreePort()
                 << "\nnH264ServerPort=" << FreePort() << "\n";
         },
         "", "^" + LoadLangString(317) + "$"},
        {"start login",
         [&] {
             WriteStationSettings(station, true, -1);
             std::fstream tmp(station / "Halcyonwatch.tmp", std::ios::in | std::ios::out | std::ios::binary);
             tmp.seekp(1866);
             tmp.put(1); // nStartNeedLogin: a login at start-up
         },
         "", "^" + LoadLangString(362) + "$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(station / "Halcyonwatch.001");
        WriteSettings({FreePort()});
        c.prepare();
        Start(station, c.wrapper);
        int code = Child::kStillRunning;
        if (c.waitFor.empty()) {
            code = run->Wait(60);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !FindWindow(c.waitFor).empty() || !run->Running(); }, 60))
                << "no " << c.waitFor;
            code = run->Stop(SIGTERM);
        }
        EXPECT_EQ(code, 0) << StationLog();
        // Nothing of the station was started: the main window's start-up never got as far as
        // its event log.
        EXPECT_TRUE(LogTexts(station).empty());
        run.reset();
    }
}

} // namespace
