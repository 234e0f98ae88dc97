// The skinned main window of the built station, used as a person would on a private X server:
// six cameras, each showing its own colour and number, paged through a 2x2 grid with PgDn and
// PgUp; a few skin buttons each give their trace line and what the window shows; the settings
// dialogs open and Esc closes them; Exit ends the program.
//
// HW_PROGRAM_SHOTS=<folder> keeps the run's screenshots there (pages, dialogs) for a look.
#include "StationProgramSupport.h"

#include "mainwnd/GuiLayout.h"
#include "mainwnd/SkinButtonTable.h"
#include "support/FakeCamera.h"

#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kGuiSize = 1;
// From Exit to the process's end. Under AddressSanitizer that end holds LeakSanitizer's scan of
// the whole heap and the symbolizing of what it finds, which the station does not control.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kProcessEndSeconds = 60;
#else
constexpr double kProcessEndSeconds = 10;
#endif
constexpr int kChannels = 6;
// Channel n's picture is this colour with its number in the top-right corner, where no sample
// point of the grid falls.
constexpr std::array<QRgb, kChannels> kChannelColours = {0xff0000, 0x008000, 0x0000ff, 0xffa500, 0x800080, 0x008080};
constexpr std::array<const char*, kChannels> kChannelColourNames = {"#ff0000", "#008000", "#0000ff",
                                                                   "#ffa500", "#800080", "#008080"};

// The place on the window of the layout buttons of both groups, and of the side panels.
TLAYOUT_RECT LayoutButtonsRect()
{
    int left = 1 << 20, top = 1 << 20, right = 0, bottom = 0;
    for (UINT id : {1074u, 1080u, 1075u, 1076u, 1078u, 1079u, 1109u, 1110u}) {
        const TLAYOUT_RECT r = ButtonRect(kGuiSize, id);
        left = std::min(left, int(r.x));
        top = std::min(top, int(r.y));
        right = std::max(right, int(r.x + r.cx));
        bottom = std::max(bottom, int(r.y + r.cy));
    }
    return {left, top, right - left, bottom - top};
}

class SkinProgram : public ::testing::Test, protected ProgramScreen
{
protected:
    void SetUp() override
    {
        InitGuiLayouts();
        heartbeatPort = UseOwnHeartbeatPort();
        ASSERT_TRUE(MakeScratch("hwskin", &scratch));
        const char* keep = std::getenv("HW_PROGRAM_SHOTS");
        shots = keep != nullptr && *keep != '\0' ? fs::path(keep) : scratch.folder;
        fs::create_directories(shots);
        display = StartXServer(scratch.folder, &xserver);
        ASSERT_FALSE(display.empty()) << "Xvfb";
    }
    void TearDown() override
    {
        if (run)
            run->Stop(SIGKILL);
        cameras.clear();
        if (xserver)
            xserver->Stop(SIGTERM);
        if (!scratch.folder.empty() && !HasFailure())
            fs::remove_all(scratch.folder);
    }

    // Six key-4 cameras on loopback, each with its own picture; the display mode confirmed.
    void WriteSettings()
    {
        std::ofstream ini(scratch.station / "Halcyonwatch.ini");
        ini << "[setting]\nnChConfigNum=" << kChannels << "\nnStartGuiSize=" << kGuiSize
            << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort() << "\nnRtspServerPort=" << FreePort()
            << "\nnH264ServerPort=" << FreePort() << "\n";
        for (int k = 0; k < kChannels; ++k) {
            const std::string picture = (scratch.folder / ("ch" + std::to_string(k + 1) + ".jpg")).string();
            Output("convert -size 320x240 xc:'" + std::string(kChannelColourNames[k]) +
                   "' -font DejaVu-Sans-Bold -pointsize 100 -fill white -gravity NorthEast -annotate +16+4 " +
                   std::to_string(k + 1) + " -quality 90 " + Quoted(picture) + " 2>&1");
            cameras.push_back(std::make_unique<FakeCamera>(
                std::vector<std::string>{"--jpeg", picture, "--fps", "5", "--stream-seconds", "600"}));
            ini << "[Channel0" << k + 1 << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=4\nnetipaddr=127.0.0.1\n"
                << "netport=" << cameras.back()->port << "\nusername=admin\npasswd=\naccessname=videostream.cgi\n";
        }
        std::ofstream(scratch.station / "Halcyonwatch.tmp", std::ios::binary) << '\x01';
    }

    void Start()
    {
        run = std::make_unique<Child>("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" +
                                      display + " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) +
                                      " QT_LOGGING_RULES=station.command.debug=true HALCYONWATCH_DRIVES=" +
                                      Quoted("C=" + scratch.station.string()) + " exec env --default-signal=INT " +
                                      Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    }

    bool WaitForMainWindow() { return ProgramScreen::WaitForMainWindow(*run, &window, &windowX, &windowY); }

    QImage Part(const QImage& screen, const TLAYOUT_RECT& r) const
    {
        return screen.copy(windowX + r.x, windowY + r.y, r.cx, r.cy);
    }

    void Save(const QImage& image, const std::string& name) const
    {
        image.save(QString::fromStdString((shots / (name + ".png")).string()));
    }

    // What the four panes of a 2x2 grid show, read at a point left of each pane's middle: the
    // channel's number, '-' for black, '?' for anything else. A 1x1 grid reads as four of one.
    std::string Panes(const QImage& screen) const
    {
        std::string panes;
        for (int pane = 0; pane < 4; ++pane) {
            const QRgb mean = PaneColour(screen, kGuiSize, windowX, windowY, pane);
            const int r = qRed(mean), g = qGreen(mean), b = qBlue(mean);
            char seen = std::max({r, g, b}) < 40 ? '-' : '?';
            for (int k = 0; k < kChannels; ++k) {
                const QRgb want = kChannelColours[k];
                if (std::abs(r - qRed(want)) < 50 && std::abs(g - qGreen(want)) < 50 && std::abs(b - qBlue(want)) < 50)
                    seen = char('1' + k);
            }
            panes += seen;
        }
        return panes;
    }

    // Polls until the panes read `want`; the last screen is saved as `shot`.
    bool WaitForPanes(const std::string& want, const std::string& shot, std::string* seen)
    {
        QImage screen;
        const bool ok = WaitUntil([&] { return (*seen = Panes(screen = Shot())) == want; }, 60);
        Save(screen, shot);
        return ok;
    }

    int TraceCount(const std::string& line) const
    {
        std::ifstream in(scratch.station / "station.log");
        int n = 0;
        for (std::string text; std::getline(in, text);)
            n += text.find(line) != std::string::npos ? 1 : 0;
        return n;
    }

    void Click(int x, int y) const
    {
        X("xdotool mousemove --sync " + std::to_string(windowX + x) + " " + std::to_string(windowY + y) + " click 1");
    }

    // Over the window's left edge, away from every button: no hover look or tip covers the skin.
    // (Without --sync: a move to where the pointer already is would wait for a motion that never
    // comes.)
    void MouseAway() const
    {
        X("xdotool mousemove " + std::to_string(windowX + 5) + " " + std::to_string(windowY + 300));
    }

    // Clicks the skin button and waits for its trace line.
    bool ClickButton(UINT id, const std::string& handler)
    {
        const std::string line = "command " + std::to_string(id) + " " + handler;
        const int before = TraceCount(line);
        const TLAYOUT_RECT r = ButtonRect(kGuiSize, id);
        Click(r.x + r.cx / 2, r.y + r.cy / 2);
        MouseAway();
        return WaitUntil([&] { return TraceCount(line) > before; }, 30);
    }

    void Key(const std::string& key) const
    {
        MouseAway();
        X("xdotool key " + key);
    }

    int heartbeatPort = 0;
    Scratch scratch;
    fs::path shots;
    std::string window;
    int windowX = 0, windowY = 0;
    std::unique_ptr<Child> xserver, run;
    std::vector<std::unique_ptr<FakeCamera>> cameras;
};

TEST_F(SkinProgram, PagesButtonsAndDialogsThenExit)
{
    WriteSettings();
    Start();
    ASSERT_TRUE(WaitForMainWindow()) << "no main window";
    const auto started = Clock::now();

    // The first start shows one channel; the 2x2 button splits the grid; PgDn shows the second
    // page (channels 5 and 6, two empty panes); PgUp brings the first back.
    std::string panes;
    EXPECT_TRUE(WaitForPanes("1111", "start", &panes)) << panes;
    EXPECT_TRUE(ClickButton(1075, "OnLayoutButton"));
    EXPECT_TRUE(WaitForPanes("1234", "page1", &panes)) << panes;
    Key("Next");
    EXPECT_TRUE(WaitForPanes("56--", "page2", &panes)) << panes;
    Key("Prior");
    EXPECT_TRUE(WaitForPanes("1234", "page1-again", &panes)) << panes;

    // Group B swaps the layout buttons' faces and A brings them back; a panel switch shows its
    // panel in the side panel's place and the image switch its own again.
    struct Swap
    {
        UINT id;
        const char* handler;
        UINT backId;
        const char* backHandler;
        TLAYOUT_RECT where;
    };
    const Swap swaps[] = {
        {1126, "OnLayoutGroup1", 1125, "OnLayoutGroup0", LayoutButtonsRect()},
        {1265, "OnShowPtzPanel", 1267, "OnShowImagePanel", g_GuiLayouts[kGuiSize].rcSidePanel},
        {1266, "OnShowTourPanel", 1267, "OnShowImagePanel", g_GuiLayouts[kGuiSize].rcSidePanel},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.handler);
        const QImage before = Part(Shot(), swap.where);
        EXPECT_TRUE(ClickButton(swap.id, swap.handler));
        QImage shown;
        EXPECT_TRUE(WaitUntil([&] { return DifferingPixels(shown = Part(Shot(), swap.where), before) > 200; }, 30));
        Save(shown, std::string("after-") + swap.handler);
        EXPECT_TRUE(ClickButton(swap.backId, swap.backHandler));
        EXPECT_TRUE(WaitUntil([&] { return DifferingPixels(Part(Shot(), swap.where), before) < 20; }, 30));
    }

    // The settings buttons open their dialogs; Esc closes them and the grid goes on.
    struct Dialog
    {
        UINT id;
        const char* handler;
        const char* title;
    };
    const Dialog dialogs[] = {
        {1001, "OnChannelSettings", "Channel sources$"},
        {1000, "OnRecordSettings", "Recording format$"},
        {1073, "OnMotionSettings", "Motion detection and alarm$"},
        {1082, "OnSystemSettings", "System settings - recording folder C:"},
        {1261, "OnSettingsBackup", "Settings backup$"},
        {1175, "OnAbout", "About Halcyonwatch$"},
    };
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.handler);
        EXPECT_TRUE(ClickButton(dialog.id, dialog.handler));
        std::string shown;
        EXPECT_TRUE(WaitUntil([&] { return !(shown = FindWindow(std::string("^") + dialog.title)).empty(); }, 30)) << "not shown";
        if (shown.empty())
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // its first paint, for the picture
        Save(Shot(), "dialog-" + std::to_string(dialog.id));
        // The dialog has the keyboard once it is shown; Esc again if a press came too early.
        EXPECT_TRUE(WaitUntil(
            [&] {
                X("timeout 10 xdotool windowfocus --sync " + shown + " 2>/dev/null; xdotool key Escape");
                return WaitUntil([&] { return FindWindow(std::string("^") + dialog.title).empty(); }, 3);
            },
            30))
            << "Esc did not close it";
    }
    EXPECT_TRUE(WaitForPanes("1234", "after-dialogs", &panes)) << panes;

    // Exit last. The station's shutdown ends when its windows are gone and its exit has given
    // the heartbeat port back; the process ends after that.
    const TLAYOUT_RECT exit = ButtonRect(kGuiSize, 1);
    Click(exit.x + exit.cx / 2, exit.y + exit.cy / 2);
    const auto clicked = Clock::now();
    double windowsGone = -1;
    const bool shutDown = WaitUntil(
        [&] {
            if (windowsGone < 0 && X("xdotool search --onlyvisible --class halcyonwatch 2>/dev/null").empty())
                windowsGone = SecondsSince(clicked);
            return windowsGone >= 0 && PortIsFree(heartbeatPort);
        },
        30);
    const double tookShutdown = SecondsSince(clicked);
    EXPECT_TRUE(shutDown) << "the station's windows or its heartbeat port are still there";
    EXPECT_LE(tookShutdown, 10.0);
    EXPECT_EQ(run->Wait(kProcessEndSeconds), 0);
    const double took = SecondsSince(clicked);
    EXPECT_LE(took, kProcessEndSeconds);
    EXPECT_EQ(TraceCount("command 1 OnOK"), 1);
    std::cout << "walk-through " << SecondsSince(started) - took << " s; after Exit the windows were gone in "
              << windowsGone << " s, the shutdown done in " << tookShutdown << " s, the program ended in " << took
              << " s\n";
}

} // namespace
