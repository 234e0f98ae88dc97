// The built station whose desktop opener cannot be started: the search along PATH for it meets a
// folder whose every look is held (the slow-drive shim preloaded into the station), as a frozen
// mount holds the start of any child that inherits a file open on it. The search runs in the
// spawned child, which the station never waits for. Help and "open recording folder" are clicked;
// the window answers its pings throughout and SIGTERM ends the station soon.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include "mainwnd/GuiLayout.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kGuiSize = 1;
constexpr UINT kHelpButton = 1176;
constexpr UINT kOpenRecordFolderButton = 1138;

class HeldDesktopOpenerProgram : public StationProgramFixture<::testing::Test>
{
protected:
    HeldDesktopOpenerProgram() : StationProgramFixture("hwheldopener") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        StationProgramFixture::SetUp();
        hungBin = scratch.folder / "hungbin";
        hung = scratch.folder / "hung";
        fs::create_directories(hungBin);
        fs::create_directories(scratch.station / "Rec");
    }
    void TearDown() override
    {
        fs::remove(hung);
        StationProgramFixture::TearDown();
        UnloadLanguagePack();
    }

    fs::path hungBin, hung;
};

TEST_F(HeldDesktopOpenerProgram, TheWindowAnswersAndSigtermEndsTheStation)
{
    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nnStartGuiSize=" << kGuiSize << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort="
        << FreePort() << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort() << "\n";
    WriteStationSettings(scratch.station, false, 0);
    std::ofstream(hung).close();
    const char* path = std::getenv("PATH");
    StartStation("PATH=" + Quoted(hungBin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")) +
                 " LD_PRELOAD=" + Quoted(HW_SLOW_DRIVE_SHIM) + " HW_SLOW_DRIVE_FOLDER=" +
                 Quoted(hungBin.string() + "/") + " HW_SLOW_DRIVE_CALLS=stat,lstat,statx,realpath,open" +
                 " HW_SLOW_DRIVE_MS=600000 HW_SLOW_DRIVE_WHILE=" + Quoted(hung.string()) +
                 " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS");
    std::string window;
    int windowX = 0, windowY = 0;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &windowX, &windowY));

    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());
    std::vector<double> pings;
    for (const UINT button : {kHelpButton, kOpenRecordFolderButton, kHelpButton}) {
        const TLAYOUT_RECT place = ButtonRect(kGuiSize, button);
        X("xdotool mousemove --sync " + std::to_string(windowX + place.x + place.cx / 2) + " " +
          std::to_string(windowY + place.y + place.cy / 2) + " click 1");
        const auto clicked = std::chrono::steady_clock::now();
        while (SecondsSince(clicked) < 3) {
            pings.push_back(pinger.Ping(10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const auto unanswered = std::count_if(pings.begin(), pings.end(), [](double ms) { return ms < 0; });
    std::fprintf(stderr, "opener held: %zu pings, longest %.1f ms, unanswered %zu\n", pings.size(),
                 *std::max_element(pings.begin(), pings.end()), size_t(unanswered));
    EXPECT_EQ(unanswered, 0) << "the window waited for the desktop's opener";

    ExpectSigtermEndsItSoon("opener held");
}

} // namespace
