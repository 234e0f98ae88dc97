// The built station against a 5 MP MJPEG camera (ffmpeg's own server sending 2592x1944 pictures
// of over 200,000 bytes each): the pane shows its pictures and the recording holds them at the
// camera's size.
#include "StationProgramSupport.h"

#include "mainwnd/GuiLayout.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Makes five large JPEGs, serves them in a loop as the camera, and follows them through the
// station to the screen and into the recorded file. The camera, the settings and the X server are
// in place before the station starts. The screen is read first, then the file is probed while
// still being written until it holds enough pictures, and its size is checked after the station
// has exited. The same lambdas find and probe the file both times.
constexpr int kGuiSize = 1;

TEST(LargePictureCameraProgram, FiveMegapixelPicturesAreShownAndRecorded)
{
    InitGuiLayouts();
    UseOwnHeartbeatPort();
    Scratch scratch;
    ASSERT_TRUE(MakeScratch("hwlarge", &scratch));

    const fs::path pictures = scratch.folder / "pictures";
    fs::create_directory(pictures);
    // The added noise makes the pictures compress badly, which is what brings them over the size
    // checked next.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i 'testsrc=s=2592x1944:r=5,noise=alls=12:allf=t' "
                           "-frames:v 5 -q:v 4 '" + (pictures / "p%d.jpg").string() + "'").c_str()), 0);
    for (int i = 1; i <= 5; ++i)
        ASSERT_GT(fs::file_size(pictures / ("p" + std::to_string(i) + ".jpg")), 200000u);
    const int cameraPort = FreePort();
    // The JPEGs are sent as they are (-c:v copy), so the sizes checked above are the sizes sent.
    // With -listen 1 ffmpeg serves one connection and ends; the shell loop starts it again for a
    // reconnect.
    Child camera("while :; do ffmpeg -nostdin -loglevel quiet -re -loop 1 -framerate 5 -i '" +
                 (pictures / "p%d.jpg").string() +
                 "' -c:v copy -f mpjpeg -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 "
                 "http://127.0.0.1:" + std::to_string(cameraPort) + "/videostream.cgi; sleep 0.2; done");

    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nnStartGuiSize=" << kGuiSize << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort="
        << FreePort() << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << cameraPort
        << "\naccessname=videostream.cgi\n";
    WriteStationSettings(scratch.station, false, 0, 3); // channel 1 records all day; a 2x2 grid
    // Locals are destroyed in reverse order, so the station declared below goes before the X
    // server, and the camera after both.
    std::unique_ptr<Child> xserver;
    ProgramScreen screen;
    screen.display = StartXServer(scratch.folder, &xserver);
    ASSERT_FALSE(screen.display.empty()) << "Xvfb";
    Child station("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + screen.display +
                  " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) + " HALCYONWATCH_DRIVES=" +
                  Quoted("C=" + scratch.station.string()) + " exec " + Quoted(HW_STATION_EXE) +
                  " >>station.log 2>&1");
    std::string window;
    int x = 0, y = 0;
    ASSERT_TRUE(screen.WaitForMainWindow(station, &window, &x, &y));

    QImage shot;
    // A black pane has a grey value near 0, so above 40 something is drawn in the first pane. The
    // lambda assigns shot, which therefore holds the last screen tried, also after a timeout.
    EXPECT_TRUE(WaitUntil([&] { return qGray(PaneColour(shot = screen.Shot(), kGuiSize, x, y, 0)) > 40; }, 60))
        << "the camera's pictures are not shown";
    shot.save(QString::fromStdString((scratch.folder / "large.png").string()));
    auto recordings = [&] {
        std::vector<fs::path> files;
        std::error_code error;
        // With the error code, a Rec folder that does not exist yet gives an empty list instead of
        // an exception.
        for (fs::recursive_directory_iterator entry(scratch.station / "Rec", error), end; !error && entry != end;
             entry.increment(error))
            if (entry->is_regular_file())
                files.push_back(entry->path());
        return files;
    };
    // The stream's size and the pictures ffprobe reads from the file, open or closed.
    auto probe = [](const fs::path& file) {
        return Output("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                      "stream=width,height,nb_read_packets -of default=nw=1 '" + file.string() + "' 2>/dev/null");
    };
    auto recorded = [](const std::string& info) {
        const size_t count = info.find("nb_read_packets=");
        // 16 is the length of "nb_read_packets=", so "nb_read_packets=23" gives 23. Missing or
        // non-numeric output gives 0, and the wait below simply tries again.
        return count == std::string::npos ? 0 : std::atoi(info.c_str() + count + 16);
    };
    // Twenty pictures in the file (a loaded machine may take its time to get there), then the
    // station's own exit closes it.
    constexpr int kPictures = 20;
    // Exactly one file has to be there: none yet, or a second one, keeps the wait going until it
    // times out.
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<fs::path> files = recordings();
        return files.size() == 1 && recorded(probe(files[0])) >= kPictures;
    }, 180)) << "the recording does not grow";
    // The exit comes before the last probe, so that the checks below read the finished file.
    EXPECT_EQ(station.Stop(SIGTERM), 0) << "the station's Exit";

    const std::vector<fs::path> files = recordings();
    ASSERT_EQ(files.size(), 1u) << "one recording";
    const std::string info = probe(files[0]);
    std::fprintf(stderr, "%s: %s", files[0].filename().c_str(), info.c_str());
    EXPECT_NE(info.find("width=2592"), std::string::npos) << info;
    EXPECT_NE(info.find("height=1944"), std::string::npos) << info;
    EXPECT_GE(recorded(info), kPictures) << "pictures recorded and more shown";
    // After a failure the folder stays, with the screenshot, the station's log and the recording.
    if (!HasFailure())
        fs::remove_all(scratch.folder);
}

} // namespace
