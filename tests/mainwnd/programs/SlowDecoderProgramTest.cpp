// The built station showing and recording a 5 MP MJPEG camera (ffmpeg) whose every picture takes
// its video decoder seconds (the slow-decode shim preloaded into it): the window keeps answering
// while a picture is being decoded, the channels' health check every 8 s included. A ping counts
// when it was sent early in a decode; its answer must come before that decode ends, which a window
// waiting for the decoding channel cannot give.
#include "StationProgramSupport.h"
#include "WindowPinger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TDecodeMark
{
    unsigned serial = 0; // 0: no decode running
    double startedSecondsAgo = 0;
};

double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

TDecodeMark ReadDecodeMark(const fs::path& mark)
{
    TDecodeMark m;
    long long startNs = 0;
    std::ifstream in(mark);
    if (in >> m.serial >> startNs)
        m.startedSecondsAgo = MonotonicSeconds() - double(startNs) / 1e9;
    else
        m.serial = 0;
    return m;
}

int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

class SlowDecoderProgram : public StationProgramFixture<::testing::Test>
{
protected:
    SlowDecoderProgram() : StationProgramFixture("hwslowdecode") {}
    void StopPeers() override { camera.reset(); }

    std::unique_ptr<Child> camera;
};

} // namespace

// HW_SLOW_DECODE_MS and HW_PING_SECONDS lengthen or shorten the run by hand (the acceptance run:
// 200 ms a picture for 60 s); a ping counts only when its decode has a second or more to go.
TEST_F(SlowDecoderProgram, TheWindowAnswersWhileAPictureIsBeingDecoded)
{
    const int decodeMs = EnvNumber("HW_SLOW_DECODE_MS", 4000);
    const int seconds = EnvNumber("HW_PING_SECONDS", 34); // four health checks at least
    const double countedWithin = (decodeMs - 1000) / 1000.0;

    const fs::path pictures = scratch.folder / "pictures";
    fs::create_directory(pictures);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i 'testsrc=s=2592x1944:r=5' -frames:v 3 -q:v 4 '" +
                           (pictures / "p%d.jpg").string() + "'").c_str()), 0);
    const int cameraPort = FreePort();
    camera = std::make_unique<Child>(
        "while :; do ffmpeg -nostdin -loglevel quiet -re -loop 1 -framerate 5 -i '" + (pictures / "p%d.jpg").string() +
        "' -c:v copy -f mpjpeg -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 "
        "http://127.0.0.1:" + std::to_string(cameraPort) + "/videostream.cgi; sleep 0.2; done");
    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << cameraPort
        << "\naccessname=videostream.cgi\n";
    WriteStationSettings(scratch.station, false, 0); // channel 1 records all day
    const fs::path mark = scratch.folder / "decoding";
    run = std::make_unique<Child>(
        "cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
        " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) + " HALCYONWATCH_DRIVES=" +
        Quoted("C=" + scratch.station.string()) + " LD_PRELOAD=" + Quoted(HW_SLOW_DECODE_SHIM) +
        " HW_SLOW_DECODE_MS=" + std::to_string(decodeMs) + " HW_SLOW_DECODE_MARK=" + Quoted(mark.string()) +
        " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS exec " + Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    std::string window;
    int x = 0, y = 0;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &x, &y));
    ASSERT_TRUE(WaitUntil([&] { return ReadDecodeMark(mark).serial >= 2; }, 90)) << "the channel decodes";

    WindowPinger pinger(display, uint32_t(std::stoul(window)));
    ASSERT_TRUE(pinger.Ok());
    ASSERT_GT(pinger.Ping(30000), 0) << "the window answers no ping";

    int counted = 0;     // sent early in a decode
    int late = 0;        // of those, answered only after that decode ended
    double longest = 0;  // of every ping
    int pings = 0;
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < seconds) {
        const TDecodeMark before = ReadDecodeMark(mark);
        const double roundTrip = pinger.Ping(30000);
        const TDecodeMark after = ReadDecodeMark(mark);
        ++pings;
        if (roundTrip > 1000 || roundTrip < 0)
            std::fprintf(stderr, "ping %.1f ms at %.1f s: decode %u (%.2f s in) before, %u (%.2f s in) after\n",
                         roundTrip, SecondsSince(start), before.serial, before.startedSecondsAgo, after.serial,
                         after.startedSecondsAgo);
        longest = roundTrip < 0 ? 30000 : std::max(longest, roundTrip);
        if (before.serial != 0 && before.startedSecondsAgo < countedWithin) {
            ++counted;
            if (after.serial != before.serial)
                ++late;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "%d pings while every picture took %d ms to decode: longest %.1f ms; %d sent early in a "
                 "decode, %d of them answered only after it\n", pings, decodeMs, longest, counted, late);
    if (countedWithin > 0) {
        EXPECT_GE(counted, 20) << "too few pings fell early in a decode";
        EXPECT_EQ(late, 0) << "the window waited for a decode";
    }
    EXPECT_EQ(run->Stop(SIGTERM), 0) << "Exit";
}
