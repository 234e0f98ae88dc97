// The built station recording a PTZ camera whose control pages never answer (the fake camera reads
// each command and says nothing), its left PTZ button held down with the mouse: the camera's
// stream is never cut, the recording holds every picture the camera sent, the pane goes on showing
// new pictures, its web server serves new ones, and the window answers while the commands wait.
// Printed: the pane's new pictures a second, the longest time without one in the pane and from
// /video.jpg, between two pictures the recording holds (by the camera's clock: it sends at its own
// pace unless the station stops reading), the slowest window ping, and how long after the button
// was let go the camera still got commands.
//
// HW_PTZ_HOLD_SECONDS lengthens the hold (the acceptance run: 60 s); HW_PTZ_UNPRESSED=1 measures
// the same time with the button left alone, the figures to compare with.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include "mainwnd/GuiLayout.h"
#include "platform/ui/LanguagePack.h"
#include "sources/CameraHttp.h"
#include "support/FakeCamera.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kGuiSize = 1;
constexpr UINT kLeftButton = 1248;

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

class HungPtzCameraProgram : public StationProgramFixture<::testing::Test>
{
protected:
    HungPtzCameraProgram() : StationProgramFixture("hwhungptz") {}
    void SetUp() override
    {
        InitGuiLayouts();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
    }
    void StopPeers() override { camera.reset(); }

    std::unique_ptr<FakeCamera> camera;
};

// The MD5 of each video packet of the recordings in `folder`, files in name order.
std::vector<std::string> RecordedHashes(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> hashes;
    for (const fs::path& file : files) {
        std::istringstream lines(Output("ffprobe -v error -select_streams v:0 -show_data_hash MD5 -show_entries "
                                        "packet=data_hash -of csv=p=0 " + Quoted(file.string())));
        for (std::string line; std::getline(lines, line);)
            hashes.push_back(line.rfind("MD5:", 0) == 0 ? line.substr(4) : line);
    }
    return hashes;
}

// What a film of the pane (ffmpeg's framemd5 of x11grab, times in microseconds) shows: how often
// the picture changed, the longest time it stood still (from the first look to the last), and the
// longest time between two looks, which bounds what the still time can tell.
struct PaneFilm
{
    int looks = 0, changes = 0;
    double seconds = 0, longestStill = 0, longestLookStep = 0;
    int changesByThird[3] = {};
};

PaneFilm ReadPaneFilm(const fs::path& framemd5)
{
    std::vector<std::pair<int64_t, std::string>> looks;
    std::ifstream in(framemd5);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() == 6)
            looks.emplace_back(std::stoll(fields[2]), fields[5]);
    }
    PaneFilm film;
    film.looks = int(looks.size());
    if (looks.empty())
        return film;
    const int64_t start = looks.front().first;
    film.seconds = double(looks.back().first - start) / 1e6;
    int64_t lastChange = start;
    for (size_t i = 1; i < looks.size(); ++i) {
        film.longestLookStep = std::max(film.longestLookStep, double(looks[i].first - looks[i - 1].first) / 1e6);
        if (looks[i].second == looks[i - 1].second)
            continue;
        film.longestStill = std::max(film.longestStill, double(looks[i].first - lastChange) / 1e6);
        lastChange = looks[i].first;
        ++film.changes;
        if (film.seconds > 0)
            ++film.changesByThird[std::min(2, int(3 * double(looks[i].first - start) / 1e6 / film.seconds))];
    }
    film.longestStill = std::max(film.longestStill, double(looks.back().first - lastChange) / 1e6);
    return film;
}

} // namespace

TEST_F(HungPtzCameraProgram, AHeldButtonOfACameraThatNeverAnswersLeavesItsPicturesAndRecordingGoing)
{
    const int hold = EnvNumber("HW_PTZ_HOLD_SECONDS", 12);
    const bool pressing = EnvNumber("HW_PTZ_UNPRESSED", 0) == 0;
    const fs::path pictures = scratch.folder / "pictures";
    fs::create_directory(pictures);
    // A loop of 3.7 s whose every picture differs from the one before where the pane is looked at:
    // the test source alone stands still there for 1.3 s of its loop, the hue turns once a loop.
    constexpr int kLoopPictures = 37;
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i 'testsrc2=s=640x480:r=10,hue=H=2*PI*n/" +
                           std::to_string(kLoopPictures) + "' -frames:v " + std::to_string(kLoopPictures) +
                           " -q:v 5 '" +
                           (pictures / "p%d.jpg").string() + "'").c_str()), 0);
    const fs::path sentLog = scratch.folder / "sent.txt";
    std::vector<std::string> args = {"--fps", "10", "--stream-seconds", "3600", "--cgi-silent", "3600",
                                     "--number-pictures", "--sent-log", sentLog.string()};
    for (int i = 1; i <= kLoopPictures; ++i)
        args.insert(args.end(), {"--jpeg", (pictures / ("p" + std::to_string(i) + ".jpg")).string()});
    camera = std::make_unique<FakeCamera>(args);
    const int webPort = FreePort();
    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nnStartGuiSize=" << kGuiSize << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort="
        << webPort << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << camera->port
        << "\nusername=admin\npasswd=\naccessname=videostream.cgi\nenc_method=10\nrecfile=0\n";
    WriteStationSettings(scratch.station, false, 0); // channel 1 records all day, one pane
    run = std::make_unique<Child>("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" +
                                  display + " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) +
                                  " HALCYONWATCH_DRIVES=" + Quoted("C=" + scratch.station.string()) +
                                  " exec env --default-signal=INT " + Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    std::string window;
    int windowX = 0, windowY = 0;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &windowX, &windowY));
    const fs::path recordings = scratch.station / "Rec" / "CH01";
    ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(recordings) && !fs::is_empty(recordings); }, 90))
        << "the channel records";
    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());

    // A square in the middle of the pane, filmed all through the hold (XShm, cheap for the X
    // server) at 25 looks a second, each stamped with the time it was taken.
    const TLAYOUT_RECT grid = g_GuiLayouts[kGuiSize].rcGrid;
    const fs::path looks = scratch.folder / "pane.framemd5";
    Child film("exec ffmpeg -nostdin -loglevel error -f x11grab -draw_mouse 0 -framerate 25 "
               "-video_size 160x120 -t " + std::to_string(hold) + " -i " + display + "+" +
               std::to_string(windowX + grid.x + grid.cx / 2 - 80) + "," +
               std::to_string(windowY + grid.y + grid.cy / 2 - 60) + " -copyts -c copy -f framemd5 " +
               Quoted(looks.string()));

    const TLAYOUT_RECT button = ButtonRect(kGuiSize, kLeftButton);
    if (pressing)
        X("xdotool mousemove --sync " + std::to_string(windowX + button.x + button.cx / 2) + " " +
          std::to_string(windowY + button.y + button.cy / 2) + " mousedown 1");
    const auto pressed = std::chrono::steady_clock::now();
    // A web viewer polling the channel's picture all through the hold.
    std::atomic<bool> holding{true};
    double longestServed = 0;
    int servedChanges = 0;
    std::thread viewer([&] {
        const std::string fetch = "curl -s --max-time 30 'http://127.0.0.1:" + std::to_string(webPort) + "/video.jpg?ch=1'";
        std::string lastJpeg = Output(fetch);
        double lastNew = 0;
        while (holding.load()) {
            const std::string jpeg = Output(fetch);
            const double now = SecondsSince(pressed);
            if (!jpeg.empty() && jpeg != lastJpeg) {
                longestServed = std::max(longestServed, now - lastNew);
                lastNew = now;
                ++servedChanges;
                lastJpeg = jpeg;
            }
        }
        longestServed = std::max(longestServed, SecondsSince(pressed) - lastNew);
    });
    double longestPing = 0;
    int pings = 0;
    while (SecondsSince(pressed) < hold) {
        const double ping = pinger.Ping(30000);
        longestPing = ping < 0 ? 30000 : std::max(longestPing, ping);
        ++pings;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int filmed = film.Wait(60);
    holding.store(false);
    viewer.join();
    if (pressing)
        X("xdotool mouseup 1");
    const double released = WallSeconds();
    ASSERT_EQ(filmed, 0) << "ffmpeg filmed the pane";
    const PaneFilm pane = ReadPaneFilm(looks);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(run->Stop(SIGINT), 0);

    std::vector<std::string> targets;
    double lastCommand = 0;
    for (const std::string& line : camera->Requests()) {
        const size_t at = line.find("\"target\": \"");
        if (at == std::string::npos)
            continue;
        targets.push_back(line.substr(at + 11, line.find('"', at + 11) - at - 11));
        const size_t time = line.find("\"time\": ");
        if (targets.back().rfind("/videostream.cgi", 0) != 0 && time != std::string::npos)
            lastCommand = std::max(lastCommand, std::atof(line.c_str() + time + 8));
    }
    const size_t streams = size_t(std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
        return t.rfind("/videostream.cgi", 0) == 0;
    }));
    std::vector<std::pair<double, std::string>> sent;
    std::ifstream sentLines(sentLog);
    for (std::pair<double, std::string> entry; sentLines >> entry.first >> entry.second;)
        sent.push_back(entry);
    const std::vector<std::string> recorded = RecordedHashes(recordings);
    ASSERT_FALSE(recorded.empty());
    const auto first = std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return s.second == recorded[0]; });
    ASSERT_NE(first, sent.end()) << "the recording begins with a picture the camera sent";
    size_t inOrder = 0;
    double longestBetween = 0;
    for (auto it = first; it != sent.end() && inOrder < recorded.size() && it->second == recorded[inOrder]; ++it) {
        if (inOrder > 0)
            longestBetween = std::max(longestBetween, it->first - (it - 1)->first);
        ++inOrder;
    }
    std::fprintf(stderr,
                 "held %d s: %zu commands reached the camera, %zu stream connections; pane: %d looks in %.2f s, "
                 "%d new pictures (%.1f a second), longest without one %.2f s (looks up to %.2f s apart); "
                 "/video.jpg: %d new pictures, longest without one %.2f s; recording: %zu pictures, %zu of them the "
                 "camera's in order, longest between two %.2f s; window: %d pings, slowest %.1f ms; last command "
                 "%.2f s after the release\n",
                 hold, targets.size() - streams, streams, pane.looks, pane.seconds, pane.changes,
                 pane.seconds > 0 ? pane.changes / pane.seconds : 0.0, pane.longestStill, pane.longestLookStep,
                 servedChanges, longestServed, recorded.size(), inOrder, longestBetween, pings, longestPing,
                 lastCommand - released);
    EXPECT_GE(targets.size() - streams, pressing ? 1u : 0u) << "the button's move reached the camera";
    // The first command waits the camera's whole time; once it has proven silent, each the short
    // wait, the held button's repeats folding meanwhile.
    EXPECT_LE(targets.size() - streams, size_t(hold * 1000 / kSilentCameraWaits.replyMs + 3))
        << "the repeats fold while the camera waits";
    if (pressing)
        EXPECT_LE(lastCommand - released, 3.0) << "the camera was steered long after the button was let go";
    EXPECT_EQ(streams, 1u) << "the stream was never cut";
    EXPECT_EQ(inOrder, recorded.size()) << "every picture the camera sent, from the file's first, in order";
    for (int third = 0; third < 3; ++third)
        EXPECT_GT(pane.changesByThird[third], 0) << "no new picture in the pane in third " << third << " of the hold";
    EXPECT_GT(servedChanges, 0) << "the web server served new pictures during the hold";
}
