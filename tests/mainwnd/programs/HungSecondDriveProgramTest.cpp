// The built station with two drives, C: healthy and D: hung on one kind of call (the slow-drive
// shim preloaded into it), from the start or once it records, D: enabled for recording or not:
// the channel records onto C: all the time, the window answers its pings (the recording folder
// opened from its button among them), SIGTERM ends the station soon, and every line about a drive
// names it.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include "mainwnd/GuiLayout.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the station once per table row with two folders given to it as drives, and measures it for
// 40 seconds while calls on D: hang. The fixture lays out the folders; the test writes the
// settings, starts the camera and the station, and waits for a recording on C:. The file at hung
// is the switch shared with the station's process: it is made before the start or after that
// recording appears, and stays until TearDown. One loop then times pings and compares file sizes,
// and the log and the exit are checked last.
constexpr int kGuiSize = 1;
constexpr UINT kOpenRecordFolderButton = 1138;
constexpr int kChannels = 1;

struct TSecondDrive
{
    const char* calls; // the shim's kind of call, on D: only
    bool enabled;      // D: is enabled for recording
    bool fromStart;    // hung before the station starts, else once it records
};

// Gives names such as stat_Enabled_FromStart. GoogleTest wants them unique and made of letters,
// digits and underscores, so a new row must differ from the others in at least one of the three
// fields.
std::string Name(const ::testing::TestParamInfo<TSecondDrive>& info)
{
    return std::string(info.param.calls) + (info.param.enabled ? "_Enabled" : "_NotEnabled") +
           (info.param.fromStart ? "_FromStart" : "_DuringARun");
}

class HungSecondDriveProgram : public StationProgramFixture<::testing::TestWithParam<TSecondDrive>>
{
protected:
    HungSecondDriveProgram() : StationProgramFixture("hwseconddrive") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        StationProgramFixture::SetUp();
        // The paths hang off scratch.folder, so they are built after the base SetUp. Only D: gets
        // its Rec folder here; on C: it may be absent at first, which Newest allows for.
        c = scratch.folder / "c";
        d = scratch.folder / "d";
        hung = scratch.folder / "hung";
        fs::create_directories(c);
        fs::create_directories(d / "Rec");
    }
    void TearDown() override
    {
        // The switch is off by the time the base class cleans up. It is no error if the file was
        // never made.
        fs::remove(hung);
        StationProgramFixture::TearDown();
        UnloadLanguagePack();
    }
    void StopPeers() override { camera.reset(); }

    // Per channel, the size of its newest recording on C:.
    std::map<std::string, uintmax_t> Newest() const
    {
        // Maps a folder's name to the name and size of its newest file; only files directly inside
        // a folder whose name begins with CH count.
        std::map<std::string, std::pair<std::string, uintmax_t>> newest;
        if (fs::exists(c / "Rec"))
            for (const auto& entry : fs::recursive_directory_iterator(c / "Rec")) {
                if (!entry.is_regular_file() || entry.path().parent_path().filename().string().rfind("CH", 0) != 0)
                    continue;
                auto& [name, size] = newest[entry.path().parent_path().filename().string()];
                // Newest means last in string order of the names, not by file time. A folder's
                // first file meets the empty name that operator[] has just made, and replaces it.
                if (entry.path().filename().string() >= name) {
                    name = entry.path().filename().string();
                    size = entry.file_size();
                }
            }
        std::map<std::string, uintmax_t> sizes;
        for (const auto& [channel, file] : newest)
            sizes[channel] = file.second;
        return sizes;
    }

    std::unique_ptr<Child> camera;
    // c and d are handed to the station as C: and D:; hung is the file whose presence switches the
    // hang on.
    fs::path c, d, hung;
};

TEST_P(HungSecondDriveProgram, RecordingGoesOnOnTheHealthyDriveAndTheWindowAnswers)
{
    const TSecondDrive& param = GetParam();
    const int cameraPort = FreePort();
    std::ofstream ini(scratch.station / "Halcyonwatch.ini");
    ini << "[setting]\nnChConfigNum=" << kChannels << "\nnStartGuiSize=" << kGuiSize
        << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort() << "\nnRtspServerPort=" << FreePort()
        << "\nnH264ServerPort=" << FreePort() << "\n";
    for (int channel = 1; channel <= kChannels; ++channel)
        ini << "[Channel0" << channel << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport="
            << cameraPort << "\naccessname=videostream.cgi\nbAutoDelRec=1\n";
    // The stream stays in scope while the station runs, so without this the station could read an
    // unfinished file.
    ini.close();
    WriteStationSettings(scratch.station, false, 0);
    {
        // Opening for both reading and writing keeps the other bytes and fails if the file is
        // missing, so WriteStationSettings has to come first. The block's end flushes the change
        // before the station starts.
        std::fstream settings(scratch.station / "Halcyonwatch.tmp", std::ios::in | std::ios::out | std::ios::binary);
        settings.seekp(1); // D: enabled or not
        settings.put(param.enabled ? 1 : 0);
        for (int channel = 1; channel < kChannels; ++channel) { // every channel records all day
            const std::streamoff motion = 2008 + channel * 562;
            for (const auto& [at, value] : {std::pair<std::streamoff, char>{0, 1}, {10, 23}, {11, 59}}) {
                settings.seekp(motion + at);
                settings.put(value);
            }
        }
    }
    if (param.fromStart)
        std::ofstream(hung).close();
    camera = Camera(cameraPort, "320x240", 10);
    // 600000 ms is ten minutes, far beyond the 40 s of measuring. verify_asan_link_order=0 lets an
    // AddressSanitizer build start although the preloaded shim comes ahead of its runtime. exec
    // replaces the shell with the station, so a signal to the child reaches the station itself.
    run = std::make_unique<Child>(
        "cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
        " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) + " HALCYONWATCH_DRIVES=" +
        Quoted("C=" + c.string() + ";D=" + d.string()) + " LD_PRELOAD=" + Quoted(HW_SLOW_DRIVE_SHIM) +
        " HW_SLOW_DRIVE_FOLDER=" + Quoted(d.string() + "/") + " HW_SLOW_DRIVE_CALLS=" + param.calls +
        " HW_SLOW_DRIVE_MS=600000 HW_SLOW_DRIVE_WHILE=" + Quoted(hung.string()) +
        " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS exec " + Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    std::string window;
    int windowX = 0, windowY = 0;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &windowX, &windowY));
    // The measuring needs a growing file to compare. In the rows hung from the start, this wait
    // also shows that the hang does not keep a recording from beginning.
    ASSERT_TRUE(WaitUntil([&] { return Newest().size() == size_t(kChannels); }, 90)) << "every channel records on C:";
    if (!param.fromStart)
        std::ofstream(hung).close();

    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());
    std::vector<double> pings;
    int stalls = 0; // looks at which a channel's newest file had not grown since the last
    std::map<std::string, uintmax_t> before = Newest();
    const auto start = std::chrono::steady_clock::now();
    auto lastLook = start;
    bool clicked = false;
    while (SecondsSince(start) < 40) {
        // Five seconds of pings come first, then a single click on the button's middle: a button
        // at x 100 and 40 wide is pressed at windowX + 120. The remaining 35 s or so cover what
        // the click sets off.
        if (!clicked && SecondsSince(start) > 5) {
            const TLAYOUT_RECT button = ButtonRect(kGuiSize, kOpenRecordFolderButton);
            X("xdotool mousemove --sync " + std::to_string(windowX + button.x + button.cx / 2) + " " +
              std::to_string(windowY + button.y + button.cy / 2) + " click 1");
            clicked = true;
        }
        pings.push_back(pinger.Ping(10000));
        // The pause caps the loop at about 2000 pings in 40 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (SecondsSince(lastLook) >= 5) {
            lastLook = std::chrono::steady_clock::now();
            const std::map<std::string, uintmax_t> now = Newest();
            // A channel counts only if the last look had it too. Only an equal size is a stall, so
            // a change from 900000 bytes to a new file of 4000 is not one.
            for (const auto& [channel, size] : now)
                stalls += before.count(channel) != 0 && before[channel] == size ? 1 : 0;
            before = now;
        }
    }
    // Sorting through reverse iterators puts the longest first and the unanswered pings, which are
    // negative, last. The loop body has run at least once, so pings[0] exists.
    std::sort(pings.rbegin(), pings.rend());
    std::fprintf(stderr, "D: hung on %s: %zu pings, median %.1f ms, longest %.1f ms, unanswered %zu\n", param.calls,
                 pings.size(), pings[pings.size() / 2], pings[0],
                 size_t(std::count_if(pings.begin(), pings.end(), [](double ms) { return ms < 0; })));
    EXPECT_EQ(std::count_if(pings.begin(), pings.end(), [](double ms) { return ms < 0; }), 0) << "pings unanswered";
    EXPECT_EQ(stalls, 0) << "a channel's recording on C: stood still for 5 s";

    // A line about a drive names it: D: (never "-", never C:).
    for (const std::string& text : LogTexts(scratch.station)) {
        std::vector<std::string> fields;
        if (ParseText(text, 650, &fields) || ParseText(text, 655, &fields))
            EXPECT_EQ(fields.at(0).substr(0, 2), "D:") << text;
        EXPECT_FALSE(IsText(text, 202) || IsText(text, 642)) << "a hung drive was taken for a full one: " << text;
    }

    // The file at hung is still in place, so the exit is tried with the hang switched on.
    ExpectSigtermEndsItSoon(std::string("D: hung on ") + param.calls);
}

// The stat kind gets three rows: enabled, not enabled, and hung only once it records. The other
// kinds get one row each, hung from the start.
INSTANTIATE_TEST_SUITE_P(EachCallKind, HungSecondDriveProgram,
                         ::testing::Values(TSecondDrive{"stat", true, true}, TSecondDrive{"stat", false, true},
                                           TSecondDrive{"realpath", true, true}, TSecondDrive{"statvfs", true, true},
                                           TSecondDrive{"readdir", false, true}, TSecondDrive{"open", true, true},
                                           TSecondDrive{"stat", true, false}),
                         Name);

} // namespace
