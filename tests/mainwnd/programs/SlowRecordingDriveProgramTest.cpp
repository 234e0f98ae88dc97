// The built station recording an ffmpeg MJPEG camera onto a slow or hung drive (the slow-drive
// shim preloaded into it): the window keeps answering while every write takes 3 s, and exit keeps
// every packet of a drive that is slow but keeps up, waits for a crawling one up to its bound and
// ends soon on a hung one, saying what was left unwritten. The window's responsiveness is measured
// as a window manager does it, by _NET_WM_PING round trips, which the GUI thread answers between
// its other work, the channels' health check every 8 s included.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr UINT kTextWriteFailed = 561;
constexpr UINT kTextRecordingBehind = 562;
constexpr UINT kTextLeftUnwritten = 646;
constexpr UINT kTextExitBound = 651;
constexpr UINT kTextRecordedThisRun = 652;

uintmax_t RecordedBytes(const std::vector<fs::path>& files)
{
    uintmax_t bytes = 0;
    for (const fs::path& file : files)
        bytes += fs::file_size(file);
    return bytes;
}

std::vector<fs::path> Recordings(const fs::path& station)
{
    std::vector<fs::path> files;
    if (fs::exists(station / "Rec"))
        for (const auto& entry : fs::recursive_directory_iterator(station / "Rec"))
            if (entry.is_regular_file() && entry.file_size() > 0)
                files.push_back(entry.path());
    return files;
}

class SlowRecordingDriveProgram : public StationProgramFixture<::testing::Test>
{
protected:
    SlowRecordingDriveProgram() : StationProgramFixture("hwslowdrive") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
        slow = scratch.folder / "slow";
    }
    void TearDown() override
    {
        StationProgramFixture::TearDown();
        UnloadLanguagePack();
    }
    void StopPeers() override { camera.reset(); }

    // The station recording an MJPEG camera all day onto C:\Rec (as H.264 in MP4, or as sent
    // in AVI), where every write waits `writeMs` while the file `slow` exists; returns once the
    // first recording has data.
    void StartRecording(int writeMs, std::string* window, const std::string& size = "640x480", int rate = 25,
                        bool asSent = false)
    {
        const int cameraPort = FreePort();
        std::ofstream(scratch.station / "Halcyonwatch.ini")
            << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
            << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
            << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << cameraPort
            << "\naccessname=videostream.cgi\n" << (asSent ? "enc_method=10\nrecfile=0\n" : "");
        WriteStationSettings(scratch.station, false, 0);
        camera = Camera(cameraPort, size, rate);
        run = std::make_unique<Child>(
            "cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
            " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) + " HALCYONWATCH_DRIVES=" +
            Quoted("C=" + scratch.station.string()) + " LD_PRELOAD=" + Quoted(HW_SLOW_DRIVE_SHIM) +
            " HW_SLOW_DRIVE_FOLDER=" + Quoted((scratch.station / "Rec").string() + "/") +
            " HW_SLOW_DRIVE_MS=" + std::to_string(writeMs) + " HW_SLOW_DRIVE_WHILE=" + Quoted(slow.string()) +
            " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS exec " + Quoted(HW_STATION_EXE) +
            " >>station.log 2>&1");
        int x = 0, y = 0;
        ASSERT_TRUE(WaitForMainWindow(*run, window, &x, &y));
        ASSERT_TRUE(WaitUntil([&] { return !Recordings(scratch.station).empty(); }, 90)) << "the channel records";
    }

    // Each recording holds pictures that ffprobe reads, all of which decode; how many in all.
    // `lastMayBeCut`: the exit gave up on the drive, which may have been inside a picture's
    // writes: its file's last picture may end short, as a crash leaves it, and only that one.
    size_t ExpectPlayableRecordings(bool lastMayBeCut = false)
    {
        size_t packets = 0;
        for (const fs::path& file : Recordings(scratch.station)) {
            const std::string flags = Output("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                             "-of csv=p=0 '" + file.string() + "' 2>/dev/null");
            EXPECT_FALSE(flags.empty()) << file << " holds no picture";
            const size_t count = size_t(std::count(flags.begin(), flags.end(), '\n'));
            const std::string decoded = Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                               "stream=nb_read_frames -of csv=p=0 '" + file.string() + "' 2>/dev/null");
            const size_t good = std::strtoul(decoded.c_str(), nullptr, 10);
            if (lastMayBeCut && good + 1 == count)
                EXPECT_EQ(LastPictureDecodes(file), false) << file << ": a picture before the last does not decode";
            else
                EXPECT_EQ(good, count) << file << " has pictures that do not decode";
            packets += count;
        }
        return packets;
    }

    // Whether the file's last picture decodes alone (ffmpeg from its time on).
    static bool LastPictureDecodes(const fs::path& file)
    {
        const std::string last = Output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                                         file.string() + "' 2>/dev/null | tail -1");
        const std::string errors = Output("ffmpeg -v error -ss " + last + " -i '" + file.string() + "' -f null - 2>&1");
        return errors.empty();
    }

    // Asks the station to end and waits for it: its exit code, and how long it took.
    int Terminate(double* seconds)
    {
        const auto asked = std::chrono::steady_clock::now();
        run->Signal(SIGTERM);
        const int code = run->Wait(120);
        *seconds = SecondsSince(asked);
        return code;
    }

    // The log's lines of text `id`, as their arguments.
    std::vector<std::vector<std::string>> Lines(UINT id)
    {
        std::vector<std::vector<std::string>> lines;
        std::vector<std::string> fields;
        for (const std::string& text : LogTexts(scratch.station))
            if (ParseText(text, id, &fields))
                lines.push_back(fields);
        return lines;
    }

    std::unique_ptr<Child> camera;
    fs::path slow; // in the scratch folder, made by SetUp
};

} // namespace

TEST_F(SlowRecordingDriveProgram, TheWindowAnswersWhileEveryRecordingWriteTakesThreeSeconds)
{
    std::string window;
    StartRecording(3000, &window);
    if (HasFatalFailure())
        return;

    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());
    ASSERT_GT(pinger.Ping(10000), 0) << "the window answers no ping: "
                                      << X("xprop -id " + window + " WM_PROTOCOLS WM_CLASS _NET_WM_PID");
    const uintmax_t bytesBefore = RecordedBytes(Recordings(scratch.station));

    // 20 s of slow writes span at least two health checks of the channel.
    std::ofstream(slow).close();
    std::vector<std::pair<double, double>> pings; // (round trip ms, when s)
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < 20) {
        const double when = SecondsSince(start);
        pings.emplace_back(pinger.Ping(10000), when);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const uintmax_t bytesSlowed = RecordedBytes(Recordings(scratch.station));
    fs::remove(slow);

    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(std::count_if(pings.begin(), pings.end(), [](const auto& p) { return p.first < 0; }), 0)
        << "pings unanswered";
    std::sort(pings.rbegin(), pings.rend());
    std::fprintf(stderr, "ping round trips while recording writes took 3 s: %zu, median %.1f ms, longest:",
                 pings.size(), pings[pings.size() / 2].first);
    for (size_t i = 0; i < std::min<size_t>(5, pings.size()); ++i)
        std::fprintf(stderr, " %.1f ms at %.1f s", pings[i].first, pings[i].second);
    std::fprintf(stderr, "\n");
    // A window held up by the drive would answer only after a write: 3 s.
    EXPECT_LT(pings[0].first, 1000.0);
    // Unslowed, 20 s of the camera come to about 15 MB.
    EXPECT_LT(bytesSlowed - bytesBefore, uintmax_t(2 * 1024 * 1024)) << "the drive was not slowed";

    EXPECT_EQ(run->Stop(SIGTERM), 0) << "Exit";
    const std::vector<std::string> log = LogTexts(scratch.station);
    const std::string failed = FormatLangString(kTextWriteFailed, 1, "|");
    const std::string failedHead = failed.substr(0, failed.find('|'));
    for (const std::string& text : log) {
        EXPECT_NE(text.rfind(failedHead, 0), 0u) << text;
        EXPECT_NE(text, FormatLangString(kTextRecordingBehind, 1)) << "20 s of camera fit the writer's queue";
    }
    ExpectPlayableRecordings();
}

// A drive that answers each write only after 0.1 s or 0.3 s but keeps up with the camera (its
// pictures recorded as sent): at exit the station waits while it writes, and every packet the
// channel recorded is in the files.
TEST_F(SlowRecordingDriveProgram, ExitKeepsEveryPacketOfADriveThatIsSlowButKeepsUp)
{
    for (const int writeMs : {100, 300}) {
        SCOPED_TRACE(writeMs);
        std::ofstream(slow).close();
        std::string window;
        StartRecording(writeMs, &window, "320x240", 5, true);
        if (HasFatalFailure())
            return;
        std::this_thread::sleep_for(std::chrono::seconds(20));
        double took = 0;
        EXPECT_EQ(Terminate(&took), 0) << "Exit";
        const size_t inFiles = ExpectPlayableRecordings();
        const auto recorded = Lines(kTextRecordedThisRun);
        ASSERT_EQ(recorded.size(), 1u) << "the channel's count at exit";
        EXPECT_EQ(std::stoul(recorded[0][1]), inFiles) << "recorded packets missing from the files";
        EXPECT_TRUE(Lines(kTextLeftUnwritten).empty());
        EXPECT_TRUE(Lines(kTextExitBound).empty());
        EXPECT_TRUE(Lines(kTextRecordingBehind).empty()) << "the drive kept up";
        std::fprintf(stderr, "writes after %d ms: %zu packets recorded and in the files, %s written at exit in %s s; "
                     "exit took %.1f s\n", writeMs, inFiles, recorded[0][2].c_str(), recorded[0][3].c_str(), took);
        run.reset();
        camera.reset();
        fs::remove_all(scratch.station / "Rec");
        fs::remove(scratch.station / "Halcyonwatch.001");
        fs::remove(slow);
    }
}

// A drive that answers each write only after 1 s falls far behind the camera's pictures recorded
// as sent: exit waits for it while it writes, up to its bound, and then ends; the files play up to
// what was written and the rest is counted in the log.
TEST_F(SlowRecordingDriveProgram, ExitWaitsForACrawlingDriveUpToItsBoundAndCountsTheRest)
{
    std::ofstream(slow).close();
    std::string window;
    StartRecording(1000, &window, "1920x1080", 25, true);
    if (HasFatalFailure())
        return;
    // The drive takes a few pictures a second of the camera's 25: half a minute leaves it minutes
    // behind, even with the camera slowed by a loaded machine.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    double took = 0;
    EXPECT_EQ(Terminate(&took), 0) << "Exit";
    const auto recorded = Lines(kTextRecordedThisRun);
    std::fprintf(stderr, "exit with writes after 1 s took %.1f s; %s\n", took,
                 recorded.empty() ? "no count of the recorded packets"
                                  : (recorded[0][1] + " packets recorded, " + recorded[0][2] + " written after the exit began")
                                        .c_str());
    const auto bound = Lines(kTextExitBound);
    ASSERT_EQ(bound.size(), 1u) << "the wait ended at its bound";
    std::fprintf(stderr, "the exit's wait: %s s, %s packets (%s KB) left unwritten\n", bound[0][1].c_str(),
                 bound[0][2].c_str(), bound[0][3].c_str());
    EXPECT_EQ(bound[0][1], "60");
    EXPECT_GT(std::stoul(bound[0][2]), 0u) << "packets left unwritten are counted";
    EXPECT_TRUE(Lines(kTextLeftUnwritten).empty()) << "the drive kept taking bytes";
    ExpectPlayableRecordings(true);
    fs::remove(slow);
}

// Asked to exit while the recording drive hangs, the station waits for it only while it took
// bytes lately, says what was left unwritten and ends; what reached the drive plays.
TEST_F(SlowRecordingDriveProgram, ExitEndsSoonWhileTheRecordingDriveHangs)
{
    std::string window;
    StartRecording(600000, &window);
    if (HasFatalFailure())
        return;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::ofstream(slow).close();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the channel goes on queueing meanwhile

    double took = 0;
    EXPECT_EQ(Terminate(&took), 0) << "the exit waited for the drive";
    std::fprintf(stderr, "exit with the recording drive hung took %.1f s\n", took);
    EXPECT_LT(took, 30.0) << "the exit waited for the hung drive";
    const auto left = Lines(kTextLeftUnwritten);
    ASSERT_EQ(left.size(), 1u) << "what was left unwritten is logged";
    EXPECT_GE(std::stoi(left[0][1]), 5) << "given up after 5 s without a byte";
    EXPECT_GE(std::stoi(left[0][2]), 5) << "its own wait";
    ExpectPlayableRecordings(true);
    fs::remove(slow);
}
