// The built station records an x264 camera on loopback (the fake camera's RTP road, a key frame
// every 5 s) all day, across local midnight, which the time zone it runs in brings 40 s after its
// start: the day's file ends and the next day's begins at a key frame, with no picture of the
// camera left out of both, and each file holds its sound for as long as its pictures.
#include "StationProgramSupport.h"

#include "support/FakeCamera.h"
#include "support/X264CameraClip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drive C: records into "Rec"; channel 1 records all day by the week table.
void WriteRecordAllDaySettings(const fs::path& station)
{
    std::string image(21350, '\0');
    image[0] = 1;
    image.replace(24, 3, "Rec");
    const size_t motion = 2008;
    image[motion] = 1; // every day
    image[motion + 8 + 2] = 23;
    image[motion + 8 + 3] = 59;
    std::ofstream(station / "Halcyonwatch.tmp", std::ios::binary) << image;
}

// A POSIX time zone in which local midnight comes `seconds` from now.
std::string ZoneWithMidnightIn(int seconds)
{
    const long intoDay = long(std::time(nullptr) % 86400);
    const long ahead = ((86400 - seconds - intoDay) % 86400 + 86400) % 86400;
    char zone[32];
    std::snprintf(zone, sizeof zone, "HWT-%02ld:%02ld:%02ld", ahead / 3600, ahead / 60 % 60, ahead % 60);
    return zone;
}

struct TPacket
{
    std::string hash;
    bool key = false;
    double seconds = 0; // duration
};

std::vector<TPacket> Packets(const fs::path& file, const char* kind)
{
    std::istringstream lines(Output("ffprobe -v error -select_streams " + std::string(kind) +
                                    " -show_data_hash MD5 -show_entries packet=duration_time,flags,data_hash "
                                    "-of compact=p=0:nk=0 '" + file.string() + "' 2>/dev/null"));
    std::vector<TPacket> packets;
    for (std::string line; std::getline(lines, line);) {
        TPacket p;
        const size_t duration = line.find("duration_time=");
        if (duration != std::string::npos)
            p.seconds = std::atof(line.c_str() + duration + 14);
        const size_t flags = line.find("flags=");
        p.key = flags != std::string::npos && line.compare(flags + 6, 1, "K") == 0;
        const size_t hash = line.find("MD5:");
        if (hash != std::string::npos)
            p.hash = line.substr(hash + 4, 32);
        packets.push_back(p);
    }
    return packets;
}

} // namespace

TEST(RecordingMidnightProgram, TheDaysFilesMeetAtAKeyFrameWithNoPictureLeftOut)
{
    UseOwnHeartbeatPort();
    Scratch scratch;
    ASSERT_TRUE(MakeScratch("hwmidnight", &scratch));
    const TX264CameraClip clip = MakeX264CameraClip(scratch.folder.string(), 200, 50);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate", "22050", "--fps",
                       "10", "--stream-seconds", "300"});

    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=0\nnetipaddr=127.0.0.1\nnetport=" << camera.port
        << "\naccessname=livestream/11?action=play&media=video_audio_data\nusername=admin\npasswd=secret\n"
        << "recfile=0\n"; // AVI keeps the pictures as the camera sent them
    WriteRecordAllDaySettings(scratch.station);
    std::unique_ptr<Child> xserver;
    const std::string display = StartXServer(scratch.folder, &xserver);
    ASSERT_FALSE(display.empty()) << "Xvfb";

    const auto start = std::chrono::steady_clock::now();
    Child station("cd '" + scratch.station.string() + "' && TZ=" + ZoneWithMidnightIn(40) +
                  " QT_QPA_PLATFORM=xcb DISPLAY=" + display + " XDG_RUNTIME_DIR='" + scratch.runtime.string() +
                  "' HALCYONWATCH_DRIVES='C=" + scratch.station.string() + "' exec '" + HW_STATION_EXE +
                  "' >>station.log 2>&1");
    const fs::path folder = scratch.station / "Rec" / "CH01";
    auto files = [&] {
        std::vector<fs::path> out;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".avi")
                    out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_TRUE(WaitUntil([&] { return !files().empty(); }, 35)) << "recording before midnight";
    // Midnight, then the next key frame and a few seconds more.
    std::this_thread::sleep_for(std::chrono::seconds(52) - (std::chrono::steady_clock::now() - start));
    EXPECT_EQ(station.Stop(SIGTERM), 0) << "the station's Exit";

    const std::vector<fs::path> recorded = files();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_NE(recorded[0].filename().string().find("__23_59_"), std::string::npos) << recorded[0];
    EXPECT_NE(recorded[1].filename().string().find("__00_00_"), std::string::npos) << recorded[1];

    // The pictures of both files are the camera's, one after the other, none left out.
    std::vector<size_t> order;
    for (const fs::path& file : recorded) {
        const std::vector<TPacket> pictures = Packets(file, "v");
        const std::vector<TPacket> sound = Packets(file, "a");
        ASSERT_GT(pictures.size(), 10u) << file;
        EXPECT_TRUE(pictures[0].key) << file << " begins with a key frame";
        double soundSeconds = 0;
        for (const TPacket& p : sound)
            soundSeconds += p.seconds;
        const double pictureSeconds = double(pictures.size()) / 10;
        std::fprintf(stderr, "%s: %zu pictures, %.2f s of sound\n", file.filename().c_str(), pictures.size(),
                     soundSeconds);
        EXPECT_NEAR(soundSeconds, pictureSeconds, 0.5) << file;
        for (const TPacket& p : pictures) {
            const auto at = std::find(clip.pictureHashes.begin(), clip.pictureHashes.end(), p.hash);
            ASSERT_NE(at, clip.pictureHashes.end()) << "a picture the camera did not send";
            order.push_back(size_t(at - clip.pictureHashes.begin()));
        }
    }
    for (size_t i = 1; i < order.size(); ++i)
        ASSERT_EQ(order[i], (order[i - 1] + 1) % clip.pictureHashes.size()) << "picture " << i << " follows a gap";
    fs::remove_all(scratch.folder);
}
