// The built station against two cameras on loopback as real ones behave: ffmpeg's own MJPEG server,
// whose reply names no part boundary, shows its pictures; a camera that sends bytes holding no
// picture after a good reply head is left with a log line and a caption, and connected again by
// the health check.
#include "StationProgramSupport.h"

#include "mainwnd/GuiLayout.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "support/FakeCamera.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kGuiSize = 1;
constexpr UINT kTextNoPicture = 450;

class CameraPeersProgram : public StationProgramFixture<::testing::Test>
{
protected:
    CameraPeersProgram() : StationProgramFixture("hwpeers") {}
    void SetUp() override
    {
        InitGuiLayouts();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
    }
    void StopPeers() override
    {
        if (ffmpeg)
            ffmpeg->Stop(SIGKILL);
        garbage.reset();
    }

    // Channel 1: the garbage camera; channel 2: ffmpeg; channels 3 to 6 unused (a 2x2 grid).
    void WriteSettings(int garbagePort, int ffmpegPort)
    {
        std::ofstream ini(scratch.station / "Halcyonwatch.ini");
        ini << "[setting]\nnChConfigNum=6\nnStartGuiSize=" << kGuiSize << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort="
            << FreePort() << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort() << "\n";
        int channel = 1;
        for (int port : {garbagePort, ffmpegPort})
            ini << "[Channel0" << channel++ << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=4\nnetipaddr=127.0.0.1\n"
                << "netport=" << port << "\nusername=admin\npasswd=\naccessname=videostream.cgi\n";
        // Drive C: records; the grid starts as 2x2 (the start layout at 1864).
        std::string record(1865, '\0');
        record[0] = 1;
        record[1864] = 3;
        std::ofstream(scratch.station / "Halcyonwatch.tmp", std::ios::binary) << record;
    }

    void Start()
    {
        run = std::make_unique<Child>("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" +
                                      display + " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) +
                                      " HALCYONWATCH_DRIVES=" + Quoted("C=" + scratch.station.string()) +
                                      " exec env --default-signal=INT " + Quoted(HW_STATION_EXE) +
                                      " >>station.log 2>&1");
    }

    QRgb PaneColour(const QImage& screen, int pane) const
    {
        return ::PaneColour(screen, kGuiSize, windowX, windowY, pane);
    }

    // Pixels of the caption's background colour along the middle row of pane `pane`.
    int CaptionPixels(const QImage& screen, int pane) const
    {
        const TLAYOUT_RECT grid = g_GuiLayouts[kGuiSize].rcGrid;
        const int left = windowX + grid.x + (pane % 2) * grid.cx / 2;
        const int y = windowY + grid.y + (pane / 2) * grid.cy / 2 + grid.cy / 4;
        int n = 0;
        for (int x = left; x < left + grid.cx / 2; ++x) {
            const QRgb c = screen.pixel(x, y);
            n += std::abs(qRed(c) - 38) < 30 && std::abs(qGreen(c) - 138) < 30 && std::abs(qBlue(c) - 220) < 30;
        }
        return n;
    }

    int windowX = 0, windowY = 0;
    std::unique_ptr<Child> ffmpeg;
    std::unique_ptr<FakeCamera> garbage;
};

TEST_F(CameraPeersProgram, GarbageIsLeftForTheHealthCheckAndFfmpegsOwnStreamShows)
{
    garbage = std::make_unique<FakeCamera>(std::vector<std::string>{"--garbage", "--stream-seconds", "600"});
    const int ffmpegPort = FreePort();
    // No content type of its own: ffmpeg replies application/octet-stream with "--ffmpeg" parts.
    ffmpeg = std::make_unique<Child>(
        "while :; do ffmpeg -nostdin -loglevel quiet -re -f lavfi -i testsrc=size=640x480:rate=10 -c:v mjpeg "
        "-f mpjpeg -listen 1 http://127.0.0.1:" + std::to_string(ffmpegPort) + "/videostream.cgi; sleep 0.2; done");
    WriteSettings(garbage->port, ffmpegPort);
    Start();
    std::string window;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &windowX, &windowY));

    QImage screen;
    EXPECT_TRUE(WaitUntil([&] { return qGray(PaneColour(screen = Shot(), 1)) > 40; }, 60))
        << "ffmpeg's pictures are not shown";
    screen.save(QString::fromStdString((scratch.folder / "ffmpeg.png").string()));

    // Silence limit 26 s after the first request, then a health check within 8 s: well inside 60 s.
    ASSERT_TRUE(WaitUntil([&] { return !garbage->Requests().empty(); }, 60));
    const auto firstRequest = std::chrono::steady_clock::now();
    const std::string noPicture = FormatLangString(kTextNoPicture, 1);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = LogTexts(scratch.station);
        return std::find(texts.begin(), texts.end(), noPicture) != texts.end();
    }, 60)) << "the garbage kept the channel";
    int caption = 0;
    WaitUntil([&] { return (caption = CaptionPixels(screen = Shot(), 0)) > 10 || garbage->Requests().size() > 1; }, 10);
    screen.save(QString::fromStdString((scratch.folder / "no-picture.png").string()));
    EXPECT_GT(caption, 10) << "no caption on the garbage camera's pane";
    EXPECT_TRUE(WaitUntil([&] { return garbage->Requests().size() >= 2; }, 30)) << "not connected again";
    EXPECT_LT(SecondsSince(firstRequest), 60.0);
    EXPECT_GT(qGray(PaneColour(Shot(), 1)), 40) << "ffmpeg's pictures stopped";
}

} // namespace
