// The built station records an ffmpeg MJPEG camera for 30 s and is then killed outright (SIGKILL,
// as a crash or a power cut ends it): the file it had open reads back with ffprobe and holds all
// but about a second of the 30 s, in each container the table names. The camera sends small
// pictures at a low bit rate, where a write buffer left unflushed would hold many seconds.
#include "StationProgramSupport.h"

#include "core/ChannelRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TKilledContainer
{
    const char* name;
    int recfile; // REC_FILE_*
    const char* extension;
};

const TKilledContainer kContainers[] = {
    {"Mp4", REC_FILE_MP4, ".mp4"},
    {"Avi", REC_FILE_AVI, ".avi"},
    {"Flv", REC_FILE_FLV, ".flv"},
};

std::vector<fs::path> FilesWithExtension(const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() == extension)
                files.push_back(entry.path());
    return files;
}

// The seconds between the first and the last picture ffprobe reads from the file.
double PictureSpan(const fs::path& file)
{
    std::istringstream times(Output("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time "
                                    "-of csv=p=0 '" + file.string() + "' 2>/dev/null"));
    double first = std::numeric_limits<double>::max(), last = 0;
    for (std::string line; std::getline(times, line);) {
        if (line.empty() || line == "N/A")
            continue;
        const double t = std::atof(line.c_str());
        first = std::min(first, t);
        last = std::max(last, t);
    }
    return first <= last ? last - first : 0;
}

class KilledRecordingProgram : public StationProgramFixture<::testing::TestWithParam<TKilledContainer>>
{
protected:
    KilledRecordingProgram() : StationProgramFixture("hwkilled") {}
    void StopPeers() override { camera.reset(); }

    std::unique_ptr<Child> camera;
};

TEST_P(KilledRecordingProgram, TheOpenFileKeepsAllButAboutASecond)
{
    const TKilledContainer& container = GetParam();
    const int cameraPort = FreePort();
    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << cameraPort
        << "\naccessname=videostream.cgi\nrecfile=" << container.recfile << "\n";
    WriteStationSettings(scratch.station, false, 0); // channel 1 records all day onto C:\Rec
    // About 1.3 KB a picture at 5 a second: 30 s fit in a 256 KiB write buffer with room to spare.
    camera = std::make_unique<Child>(
        "while :; do ffmpeg -nostdin -loglevel quiet -re -f lavfi -i testsrc=size=96x72:rate=5 -c:v mjpeg "
        "-q:v 31 -f mpjpeg -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 "
        "http://127.0.0.1:" + std::to_string(cameraPort) + "/videostream.cgi; sleep 0.2; done");
    run = std::make_unique<Child>("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" +
                                  display + " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) +
                                  " HALCYONWATCH_DRIVES=" + Quoted("C=" + scratch.station.string()) + " exec " +
                                  Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    const fs::path rec = scratch.station / "Rec";
    ASSERT_TRUE(WaitUntil([&] { return !FilesWithExtension(rec, container.extension).empty() || !run->Running(); },
                          120))
        << "the channel opens a recording";
    ASSERT_TRUE(run->Running());
    std::this_thread::sleep_for(std::chrono::seconds(30));
    run->Stop(SIGKILL);

    const std::vector<fs::path> files = FilesWithExtension(rec, container.extension);
    ASSERT_EQ(files.size(), 1u);
    const double span = PictureSpan(files[0]);
    std::fprintf(stderr, "%s killed after 30 s of recording: %.2f s read back, %ju bytes\n", container.name, span,
                 uintmax_t(fs::file_size(files[0])));
    EXPECT_GE(span, 28.0) << files[0];
}

INSTANTIATE_TEST_SUITE_P(Containers, KilledRecordingProgram, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<TKilledContainer>& info) { return info.param.name; });

} // namespace
