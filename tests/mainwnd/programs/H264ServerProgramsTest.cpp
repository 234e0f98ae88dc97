// Two built stations on loopback: A serves the channel its ffmpeg MJPEG camera feeds, with the
// station login on; B's second channel records A's first over the station protocol. B comes back
// after A restarts, and with a wrong password A refuses B without logging the password.
#include "StationProgramSupport.h"

#include "core/EventLog.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Free server ports, and a confirmed display mode so that no first-start test card waits for a click.
std::string CommonSettings()
{
    std::ostringstream ini;
    ini << "bOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort() << "\nnRtspServerPort=" << FreePort() << "\n";
    return ini.str();
}

struct Station
{
    fs::path folder;
    std::unique_ptr<Child> run;

    void Start(const fs::path& runtime, const std::string& display)
    {
        run = std::make_unique<Child>("cd '" + folder.string() + "' && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
                                      " XDG_RUNTIME_DIR='" +
                                      runtime.string() + "' HALCYONWATCH_DRIVES='C=" + folder.string() + "' exec '" +
                                      HW_STATION_EXE + "' >>station.log 2>&1");
    }
    int Stop() { return run ? run->Stop(SIGTERM) : -1; }
    std::vector<std::string> Log() const { return LogTexts(folder); }
};

// How many lines of the log are the text `id` whole: "Channel %d: receiving again" begins as every
// channel's line does, "Station %d.%d.%d.%d logged in" as the station server's own.
int CountWhole(const std::vector<std::string>& texts, UINT id)
{
    int n = 0;
    for (const std::string& text : texts)
        n += ParseText(text, id) ? 1 : 0;
    return n;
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

} // namespace

TEST(H264ServerPrograms, StationRecordsAnotherStationsChannelAndComesBackAfterItsRestart)
{
    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    UseOwnHeartbeatPort();

    std::string pattern = (fs::temp_directory_path() / "hwstations.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    Station a{folder / "a", nullptr};
    Station b{folder / "b", nullptr};
    for (const fs::path& dir : {a.folder, b.folder, a.folder / "run", b.folder / "run"})
        fs::create_directory(dir);
    chmod((a.folder / "run").c_str(), 0700);
    chmod((b.folder / "run").c_str(), 0700);
    const int cameraPort = FreePort();
    const int stationPort = FreePort();
    std::ofstream(a.folder / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\n" << CommonSettings() << "nH264ServerPort=" << stationPort
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport=" << cameraPort
        << "\naccessname=videostream.cgi\n";
    WriteStationSettings(a.folder, true, -1);
    const auto writeB = [&](const char* password) {
        std::ofstream(b.folder / "Halcyonwatch.ini")
            << "[setting]\nnChConfigNum=2\n" << CommonSettings() << "nH264ServerPort=" << FreePort()
            << "\n[Channel01]\nstatus=0\n[Channel02]\nstatus=1\nmode=4\nipcamera=0\nnetipaddr=127.0.0.1\nnetport="
            << stationPort << "\nnetchno=0\nusername=st\npasswd=" << password << "\n";
    };
    writeB("pw");
    WriteStationSettings(b.folder, false, 1);

    std::unique_ptr<Child> xserver;
    const std::string display = StartXServer(folder, &xserver);
    ASSERT_FALSE(display.empty()) << "Xvfb";

    // Started together: whichever takes the heartbeat port, the other logs that it is in use and
    // runs on.
    auto camera = Camera(cameraPort);
    a.Start(a.folder / "run", display);
    b.Start(b.folder / "run", display);
    // B may try before A listens: then its stream is logged as B receiving again, the login and
    // start of an attempt that follows failed ones being no news.
    const auto streams = [&] { return CountWhole(b.Log(), 455) + CountWhole(b.Log(), 723); };
    EXPECT_TRUE(WaitUntil([&] { return streams() >= 1; }, 90)) << "B streams A's channel";
    EXPECT_TRUE(WaitUntil([&] { return !Recordings(b.folder).empty(); }, 60)) << "B records";
    std::vector<std::string> logA = a.Log(), logB = b.Log();
    EXPECT_GE(CountWhole(logB, 452) + CountWhole(logB, 723), 1);
    EXPECT_GE(CountWhole(logA, 448), 1);
    EXPECT_GE(CountWhole(logA, 454), 1);
    EXPECT_EQ(CountWhole(logA, 672), 0);

    // A restarted: B streams again. Its attempts while A was away end alike and are logged once;
    // the stream's return is logged as B receiving again once its pictures have kept coming for a
    // minute (the stream before had ended with pictures).
    const int againBefore = CountWhole(b.Log(), 723);
    EXPECT_EQ(a.Stop(), 0) << "A's Exit";
    a.Start(a.folder / "run", display);
    EXPECT_TRUE(WaitUntil([&] { return CountWhole(b.Log(), 723) > againBefore; }, 150)) << "B streams again";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(b.Stop(), 0) << "B's Exit";

    // B's recordings begin at a key frame and have A's picture size. A file that A's stop ended
    // before its first key frame holds no picture.
    const std::vector<fs::path> files = Recordings(b.folder);
    int withPictures = 0;
    for (const fs::path& file : files) {
        const std::string flags = Output("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                         "-of csv=p=0 '" + file.string() + "' 2>/dev/null");
        if (flags.empty())
            continue;
        ++withPictures;
        EXPECT_EQ(flags[0], 'K') << file;
        const std::string probe = Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                         "-of csv=p=0 '" + file.string() + "' 2>/dev/null");
        EXPECT_EQ(probe, "640,480\n") << file;
    }
    EXPECT_GE(withPictures, 1);

    // A wrong password: A refuses and keeps the password out of its log; B never streams.
    writeB("wrong-secret");
    fs::remove_all(b.folder / "Halcyonwatch.001");
    const int refusalsBefore = CountWhole(a.Log(), 672);
    b.Start(b.folder / "run", display);
    EXPECT_TRUE(WaitUntil([&] { return CountWhole(a.Log(), 672) > refusalsBefore; }, 90)) << "A refuses B";
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(CountWhole(b.Log(), 455), 0);
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(a.Stop(), 0);
    camera->Stop(SIGTERM);
    std::ifstream in(a.folder / "Halcyonwatch.001", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("wrong-secret"), std::string::npos) << "the password is in A's log";
    UnloadLanguagePack();
    if (!HasFailure())
        fs::remove_all(folder);
}
