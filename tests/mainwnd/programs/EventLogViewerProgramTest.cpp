// The built station's event-log viewer filled with lines narrower and wider than its list: the
// window answers its pings while the viewer lists them and after it closes, when "open recording
// folder" and Help are clicked, and SIGTERM ends the station soon.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include "core/EventLog.h"
#include "mainwnd/GuiLayout.h"
#include "platform/Clock.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kGuiSize = 1;
constexpr UINT kEventLogButton = 1177;
constexpr UINT kOpenRecordFolderButton = 1138;
constexpr UINT kHelpButton = 1176;

class EventLogViewerProgram : public StationProgramFixture<::testing::Test>
{
protected:
    EventLogViewerProgram() : StationProgramFixture("hwlogviewer") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        StationProgramFixture::SetUp();
        fs::create_directories(scratch.station / "Rec");
    }
    void TearDown() override
    {
        StationProgramFixture::TearDown();
        UnloadLanguagePack();
    }

    // Pings the window for `seconds`; the answers' times in ms, -1 for none.
    static void PingFor(WindowPinger& pinger, double seconds, std::vector<double>* pings)
    {
        const auto start = std::chrono::steady_clock::now();
        while (SecondsSince(start) < seconds) {
            pings->push_back(pinger.Ping(10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

TEST_F(EventLogViewerProgram, TheWindowAnswersWhileTheViewerListsAndAfter)
{
    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nnStartGuiSize=" << kGuiSize << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort="
        << FreePort() << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort() << "\n";
    WriteStationSettings(scratch.station, false, 0);
    // Today's log: a short first line (the list's items take their size from it), then lines
    // wider than the list, then enough for its vertical bar.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::string log = BuildEventLogRecord(0, 0, now, "short");
    for (int i = 0; i < 40; ++i)
        log += BuildEventLogRecord(0, 0, now,
                                   "Line " + std::to_string(i) + " " + std::string(size_t(40 + 3 * i), 'w') + " end");
    std::ofstream(scratch.station / "Halcyonwatch.001", std::ios::binary) << log;

    StartStation();
    std::string window;
    int windowX = 0, windowY = 0;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &windowX, &windowY));
    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());
    const auto click = [&](UINT button) {
        const TLAYOUT_RECT place = ButtonRect(kGuiSize, button);
        X("xdotool mousemove --sync " + std::to_string(windowX + place.x + place.cx / 2) + " " +
          std::to_string(windowY + place.y + place.cy / 2) + " click 1");
    };

    std::vector<double> pings;
    click(kEventLogButton);
    std::string viewer;
    ASSERT_TRUE(WaitUntil([&] { return !(viewer = FindWindow("^Event log$")).empty(); }, 30)) << "not shown";
    // Esc is the viewer's Search (its cancel button): today's lines fill the list.
    X("timeout 10 xdotool windowfocus --sync " + viewer + " 2>/dev/null; xdotool key Escape");
    PingFor(pinger, 3, &pings);
    // Its Close button.
    X("timeout 10 xdotool mousemove --window " + viewer + " --sync 552 27 click 1");
    EXPECT_TRUE(WaitUntil([&] { return FindWindow("^Event log$").empty(); }, 10)) << "the viewer did not close";
    for (const UINT button : {kOpenRecordFolderButton, kHelpButton}) {
        click(button);
        PingFor(pinger, 3, &pings);
    }
    const auto unanswered = std::count_if(pings.begin(), pings.end(), [](double ms) { return ms < 0; });
    std::fprintf(stderr, "event log viewer: %zu pings, longest %.1f ms, unanswered %zu\n", pings.size(),
                 *std::max_element(pings.begin(), pings.end()), size_t(unanswered));
    EXPECT_EQ(unanswered, 0) << "the window stopped answering";

    ExpectSigtermEndsItSoon("event log viewer");
}

} // namespace
