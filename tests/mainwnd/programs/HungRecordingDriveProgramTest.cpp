// The built station with its recording drive hung on one kind of call at a time (the slow-drive
// shim preloaded into it, every call of that kind on the drive held until the test lets it go):
// the free-space query of the drive check, the open of a recording, the making of its folder, a
// write, a close, the deletion of an old recording to make room, the rename of a snapshot. The
// window answers its pings throughout, a hang of the drive check is told once, and SIGTERM ends
// the station soon.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr UINT kTextDriveHangs = 650;
constexpr UINT kTextNothingRecorded = 658;

struct THungCall
{
    const char* calls;     // the shim's kind of call
    bool fromStart;        // hung before the station starts, else once it records
    bool channelFolder;    // the channel folder is there beforehand
    bool fullWithOldFiles; // the drive says it is full, and holds recordings to delete
    bool snapshots;        // a snapshot every second
    bool toldHung;         // the drive check hangs: told once
    int toldNothingRecorded; // lines that nothing is recorded on channel 1 (drive C:); -1: not counted
};

std::string Name(const ::testing::TestParamInfo<THungCall>& info)
{
    return info.param.calls;
}

class HungRecordingDriveProgram : public StationProgramFixture<::testing::TestWithParam<THungCall>>
{
protected:
    HungRecordingDriveProgram() : StationProgramFixture("hwhungdrive") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
        drive = scratch.folder / "drive";
        hung = scratch.folder / "hung";
        fs::create_directories(drive);
    }
    void TearDown() override
    {
        fs::remove(hung);
        StationProgramFixture::TearDown();
        UnloadLanguagePack();
    }
    void StopPeers() override { camera.reset(); }

    // Channel 1 records an MJPEG camera all day onto C:\Rec, drive C: apart from the station's
    // own folder; with snapshots, one a second.
    void Start(const THungCall& call, std::string* window)
    {
        const int cameraPort = FreePort();
        std::ofstream(scratch.station / "Halcyonwatch.ini")
            << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
            << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
            << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << cameraPort
            << "\naccessname=videostream.cgi\nbAutoDelRec=1\n";
        WriteStationSettings(scratch.station, false, 0);
        if (call.snapshots) {
            std::fstream settings(scratch.station / "Halcyonwatch.tmp", std::ios::in | std::ios::out | std::ios::binary);
            const std::streamoff motion = 2008; // channel 1's motion record
            const std::pair<std::streamoff, char> bytes[] = {
                {motion + 214, 1},      // snapshots every day
                {motion + 222 + 2, 23}, // until 23:59
                {motion + 222 + 3, 59},
                {motion + 286, 1},      // every second
                {motion + 288, 1},      // saved
            };
            for (const auto& [at, value] : bytes) {
                settings.seekp(at);
                settings.put(value);
            }
        }
        if (call.channelFolder)
            fs::create_directories(drive / "Rec" / "CH01");
        if (call.fullWithOldFiles) {
            for (const char* name : {"2020_01_01__00_00_01.avi", "2020_01_01__00_00_02.avi"}) {
                fs::create_directories(drive / "Rec" / "CH01");
                std::ofstream(drive / "Rec" / "CH01" / name).close();
                fs::resize_file(drive / "Rec" / "CH01" / name, uintmax_t(100) << 20); // sparse
            }
        }
        if (call.fromStart)
            std::ofstream(hung).close();
        camera = Camera(cameraPort, "320x240", 10);
        run = std::make_unique<Child>(
            "cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
            " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) + " HALCYONWATCH_DRIVES=" +
            Quoted("C=" + drive.string()) + " LD_PRELOAD=" + Quoted(HW_SLOW_DRIVE_SHIM) +
            " HW_SLOW_DRIVE_FOLDER=" + Quoted(drive.string() + "/") + " HW_SLOW_DRIVE_CALLS=" + call.calls +
            " HW_SLOW_DRIVE_MS=600000 HW_SLOW_DRIVE_WHILE=" + Quoted(hung.string()) +
            (call.fullWithOldFiles ? " HW_SLOW_DRIVE_FREE_MIB=100" : "") +
            " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS exec " + Quoted(HW_STATION_EXE) +
            " >>station.log 2>&1");
        int x = 0, y = 0;
        ASSERT_TRUE(WaitForMainWindow(*run, window, &x, &y));
    }

    bool Recording() const
    {
        if (!fs::exists(drive / "Rec" / "CH01"))
            return false;
        for (const auto& entry : fs::directory_iterator(drive / "Rec" / "CH01"))
            if (entry.path().filename().string().rfind("2020_", 0) != 0 && entry.file_size() > 0)
                return true;
        return false;
    }

    std::unique_ptr<Child> camera;
    fs::path drive, hung;
};

TEST_P(HungRecordingDriveProgram, TheWindowAnswersAndTheStationEndsSoon)
{
    const THungCall& call = GetParam();
    std::string window;
    Start(call, &window);
    if (HasFatalFailure())
        return;
    if (!call.fromStart) {
        ASSERT_TRUE(WaitUntil([&] { return Recording(); }, 90)) << "the channel records";
        std::ofstream(hung).close();
    }

    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());
    // Four drive checks and more: the hung call is made, and a check hung through two is told.
    // On a busy machine the first hung check can come late (start-up, the scan of old
    // recordings), so a hang to be told is waited for past that, with the pings going on.
    std::vector<double> pings;
    const auto start = std::chrono::steady_clock::now();
    auto told = [&] { return Count(LogTexts(scratch.station), kTextDriveHangs) > 0; };
    while (SecondsSince(start) < 40 || (call.toldHung && SecondsSince(start) < 120 && !told())) {
        pings.push_back(pinger.Ping(10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A window held up by the drive would not answer until the drive does (600 s): a ping left
    // unanswered through its 10 s wait. A slow build's window answers some pings in over a second
    // (under ASan with whole stacks on every allocation, up to 1.7 s), so no shorter bound is set.
    EXPECT_EQ(std::count_if(pings.begin(), pings.end(), [](double ms) { return ms < 0; }), 0) << "pings unanswered";
    std::sort(pings.rbegin(), pings.rend());
    std::fprintf(stderr, "drive hung on %s: %zu pings, median %.1f ms, longest %.1f ms\n", call.calls, pings.size(),
                 pings[pings.size() / 2], pings[0]);
    const std::vector<std::string> log = LogTexts(scratch.station);
    EXPECT_EQ(Count(log, kTextDriveHangs), call.toldHung ? 1 : 0);
    // The channel's writer held in the drive's call is told by the checks that follow, once.
    if (call.toldNothingRecorded >= 0) {
        const std::string nothing = FormatLangString(kTextNothingRecorded, 1, std::string("C:"));
        EXPECT_EQ(std::count(log.begin(), log.end(), nothing), call.toldNothingRecorded);
        EXPECT_EQ(Count(log, kTextNothingRecorded), call.toldNothingRecorded);
    }

    ExpectSigtermEndsItSoon(std::string("drive hung on ") + call.calls);
}

INSTANTIATE_TEST_SUITE_P(EachCallKind, HungRecordingDriveProgram,
                         ::testing::Values(THungCall{"statvfs", false, false, false, false, true, -1},
                                           THungCall{"open", true, true, false, false, false, 1},
                                           THungCall{"mkdir", true, false, false, false, true, -1},
                                           THungCall{"write", false, false, false, false, false, 1},
                                           // no file closes in the run's 40 s: recording goes on
                                           THungCall{"close", false, false, false, false, false, 0},
                                           THungCall{"unlink", true, false, true, false, true, -1},
                                           // a snapshot stuck holds up no recording
                                           THungCall{"rename", false, false, false, true, false, 0}),
                         Name);

} // namespace
