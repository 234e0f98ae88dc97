// What the tests that run the built station share: free loopback ports, a heartbeat port of the
// test's own, child processes, a private X server, the one-client MJPEG camera and the event log
// read back.
#pragma once

#include "support/LoopbackPorts.h"

#include "core/EventLog.h"
#include "core/SettingsRecords.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/SkinButtonTable.h"
#include "platform/LangStrings.h"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline int FreePort()
{
    return FreeLoopbackPort();
}

inline bool PortIsFree(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Every station the test starts inherits the test's environment: they listen for the watchdog on
// a heartbeat port of this test's own, so that tests run side by side never meet on the fixed
// one. The port.
inline int UseOwnHeartbeatPort()
{
    const int port = FreePort();
    ::setenv("HALCYONWATCH_HEARTBEAT_PORT", std::to_string(port).c_str(), 1);
    return port;
}

// A scratch folder for one run: the station's folder and a private runtime folder.
struct Scratch
{
    std::filesystem::path folder, runtime, station;
};

inline bool MakeScratch(const char* prefix, Scratch* scratch)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    scratch->folder = pattern;
    scratch->runtime = scratch->folder / "run";
    scratch->station = scratch->folder / "station";
    std::filesystem::create_directory(scratch->station);
    return mkdir(scratch->runtime.c_str(), 0700) == 0;
}

// A shell command run as a child process of its own, ended by a signal.
class Child
{
public:
    explicit Child(const std::string& command)
    {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Child() { Stop(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits up to `seconds` for the end: the exit code, -1 for an end by a signal, or kStillRunning.
    static constexpr int kStillRunning = -2;
    int Wait(double seconds)
    {
        if (m_pid <= 0)
            return m_code;
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_code;
            }
            usleep(50000);
        } while (std::chrono::steady_clock::now() < end);
        return kStillRunning;
    }
    bool Running() { return Wait(0) == kStillRunning; }
    // The process the command became (the shell executes the last command in its place).
    pid_t Pid() const { return m_pid; }
    // Sends the signal and returns at once.
    void Signal(int signal)
    {
        if (m_pid > 0)
            kill(-m_pid, signal);
    }

    // Sends the signal and waits up to `patience` seconds for the end (then kills); the exit code,
    // or -1.
    int Stop(int signal, double patience = 30)
    {
        if (m_pid <= 0)
            return m_code;
        kill(-m_pid, signal);
        const int code = Wait(patience);
        if (code != kStillRunning)
            return code;
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_code = -1;
        return -1;
    }

private:
    pid_t m_pid = 0;
    int m_code = -1;
};

inline std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a command writes on its standard output.
inline std::string Output(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, pipe)) > 0)
            out.append(block, n);
        pclose(pipe);
    }
    return out;
}

// The records of a station's event log, oldest first.
inline std::vector<TEVENTLOG_RECORD> LogRecords(const std::filesystem::path& station)
{
    std::vector<TEVENTLOG_RECORD> records;
    std::FILE* log = std::fopen((station / "Halcyonwatch.001").c_str(), "rb");
    if (log == nullptr)
        return records;
    TEVENTLOG_RECORD record{};
    while (ReadEventLogHeader(log, &record) && ReadEventLogText(log, &record))
        records.push_back(record);
    std::fclose(log);
    return records;
}

// The texts of a station's event log, oldest first.
inline std::vector<std::string> LogTexts(const std::filesystem::path& station)
{
    std::vector<std::string> texts;
    for (const TEVENTLOG_RECORD& record : LogRecords(station))
        texts.push_back(record.text);
    return texts;
}

// Whether a log text begins as the text `id` does up to its first number.
inline bool IsText(const std::string& text, UINT id)
{
    const std::string format = LoadLangString(id);
    return text.rfind(format.substr(0, format.find('%')), 0) == 0;
}

// Whether a log text is the text `id` with some arguments; their texts go to *fields.
inline bool ParseText(const std::string& text, UINT id, std::vector<std::string>* fields = nullptr)
{
    std::string pattern;
    for (const char c : LoadLangString(id)) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    for (const char* conversion : {"%d", "%u", "%s"})
        for (size_t at = 0; (at = pattern.find(conversion, at)) != std::string::npos;)
            pattern.replace(at, 2, "(.*)");
    std::smatch match;
    if (!std::regex_match(text, match, std::regex(pattern)))
        return false;
    if (fields != nullptr) {
        fields->clear();
        for (size_t i = 1; i < match.size(); ++i)
            fields->push_back(match[i].str());
    }
    return true;
}

// How many lines of the log begin as the text `id` does up to its first number.
inline int Count(const std::vector<std::string>& texts, UINT id)
{
    int n = 0;
    for (const std::string& text : texts)
        n += IsText(text, id) ? 1 : 0;
    return n;
}

template <typename Pred> bool WaitUntil(Pred pred, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return pred();
}

// The settings file: drive C: records into "Rec"; `account` gives A its one station account
// "st"/"pw" with channel 0 and the station login on; `recordChannel` records all day; the grid
// starts in layout `startLayout` (3: 2x2).
inline void WriteStationSettings(const std::filesystem::path& station, bool account, int recordChannel,
                                 int startLayout = 0)
{
    std::string image(21350, '\0');
    image[0] = 1;
    image.replace(24, 3, "Rec");
    image[1864] = char(startLayout);
    if (account) {
        image[187] = 1;
        image.replace(188, 2, "st");
        image.replace(620, 2, "pw");
        image[1052] = 1;
        image[1874] = 1;
    }
    if (recordChannel >= 0) {
        const size_t motion = 2008 + static_cast<size_t>(recordChannel) * 562;
        image[motion] = 1; // every day
        image[motion + 8 + 2] = 23;
        image[motion + 8 + 3] = 59;
    }
    std::ofstream(station / "Halcyonwatch.tmp", std::ios::binary) << image;
}

// The settings file for alarms: channel 1 detects motion all day in every zone (the least change
// is motion, an alarm holds `holdSeconds`); its alarm mails `mailPictures` pictures through
// mailServer:mailPort (0: no mail) and uploads a picture a second to 127.0.0.1:ftpPort (0: no FTP).
inline void WriteAlarmSettings(const std::filesystem::path& station, const std::string& mailServer, int mailPort,
                               int mailPictures, int ftpPort, int holdSeconds)
{
    std::string image(SETTINGS_FILE_SIZE, '\0');
    image[0] = 1;
    image.replace(24, 3, "Rec");
    const size_t motion = MOTION_CONFIGS_OFFSET;
    image[motion + 72] = 1;      // motion on every day
    image[motion + 80 + 2] = 23; // from 00:00 to 23:59
    image[motion + 80 + 3] = 59;
    for (size_t zone = 0; zone < 64; ++zone)
        image[motion + 144 + zone] = 1;
    image[motion + 208] = char(holdSeconds);
    image[motion + 212] = 1;
    const size_t alarm = EMAILFTP_CONFIG_OFFSET;
    if (mailPort != 0) {
        image[alarm] = 1;
        image.replace(alarm + 1, mailServer.size(), mailServer);
        image[alarm + 66] = char(mailPort & 0xFF);
        image[alarm + 67] = char(mailPort >> 8);
        image.replace(alarm + 134, 15, "cam@example.org");
        image.replace(alarm + 198, 17, "guard@example.org");
        image.replace(alarm + 262, 5, "Alarm");
        image[alarm + 902] = char(mailPictures);
    }
    if (ftpPort != 0) {
        image[alarm + 903] = 1;
        image.replace(alarm + 904, 9, "127.0.0.1");
        image[alarm + 984] = char(ftpPort & 0xFF);
        image[alarm + 985] = char(ftpPort >> 8);
        image[alarm + 1243] = 1; // a picture a second
        image[alarm + 1325] = 1; // passive
    }
    std::ofstream(station / "Halcyonwatch.tmp", std::ios::binary) << image;
}

// A private X server (the fixture script picks its display and waits for its first answer); its
// display name (":N"), or empty. Stopping the child ends the server.
inline std::string StartXServer(const std::filesystem::path& folder, std::unique_ptr<Child>* server)
{
    const std::filesystem::path number = folder / "display";
    *server = std::make_unique<Child>("exec '" + std::string(HW_SOURCE_DIR) +
                                      "/tests/mainwnd/fixtures/private-xvfb.sh' 3>'" + number.string() + "'");
    std::string display;
    for (int i = 0; i < 1500 && display.empty() && (*server)->Running(); ++i) {
        usleep(100000);
        std::ifstream in(number);
        std::getline(in, display);
    }
    return display.empty() ? display : ":" + display;
}

// The camera serves one connection at a time and takes the next when the station reconnects.
inline std::unique_ptr<Child> Camera(int port, const std::string& size = "640x480", int rate = 25)
{
    return std::make_unique<Child>(
        "while :; do ffmpeg -nostdin -loglevel quiet -re -f lavfi -i testsrc=size=" + size + ":rate=" +
        std::to_string(rate) + " -c:v mjpeg "
        "-f mpjpeg -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 http://127.0.0.1:" +
        std::to_string(port) + "/videostream.cgi; sleep 0.2; done");
}

// `count` JPEG pictures that differ, 320x240, `stepSeconds` of the test pattern apart, written as
// p0.jpg... into `folder` (made); their paths, or fewer when ffmpeg failed.
inline std::vector<std::filesystem::path> TestPictures(const std::filesystem::path& folder, int count,
                                                       int stepSeconds = 1)
{
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> pictures;
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path picture = folder / ("p" + std::to_string(i) + ".jpg");
        if (std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=1 -ss " +
                         std::to_string(i * stepSeconds) + " -frames:v 1 " + Quoted(picture.string()))
                            .c_str()) != 0)
            break;
        pictures.push_back(picture);
    }
    return pictures;
}

// How many pixels of two pictures of one size differ (all of them when the sizes differ).
inline int DifferingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

// Where skin button `id` lies on the window of size `guiSize`. InitGuiLayouts() must have run.
inline TLAYOUT_RECT ButtonRect(int guiSize, UINT id)
{
    POINT point{};
    GetButtonLayoutPoint(g_GuiLayouts[guiSize], id, &point);
    for (const TSKIN_BUTTON& button : kSkinButtons)
        if (button.controlId == id)
            return {point.x, point.y, button.cx, button.cy};
    return {point.x, point.y, 1, 1};
}

// The mean colour of a small square in pane `pane` (0-3) of a 2x2 grid in the window of size
// `guiSize` placed at (windowX, windowY), left of the pane's middle where no caption text falls.
// InitGuiLayouts() must have run.
inline QRgb PaneColour(const QImage& screen, int guiSize, int windowX, int windowY, int pane)
{
    const TLAYOUT_RECT grid = g_GuiLayouts[guiSize].rcGrid;
    const int x = windowX + grid.x + (pane % 2) * grid.cx / 2 + grid.cx / 20;
    const int y = windowY + grid.y + (pane / 2) * grid.cy / 2 + grid.cy / 4;
    int r = 0, g = 0, b = 0, n = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx, ++n) {
            const QRgb c = screen.pixel(x + dx, y + dy);
            r += qRed(c), g += qGreen(c), b += qBlue(c);
        }
    return qRgb(r / n, g / n, b / n);
}

// The private X server a station run shows on, looked at and driven as a person would.
struct ProgramScreen
{
    std::string display;

    std::string X(const std::string& command) const { return Output("export DISPLAY=" + display + "; " + command); }

    // The first shown window whose name matches the pattern, or empty.
    std::string FindWindow(const std::string& pattern) const
    {
        std::istringstream ids(X("xdotool search --onlyvisible --name " + Quoted(pattern) + " 2>/dev/null"));
        std::string id;
        std::getline(ids, id);
        return id;
    }

    // The start-up picture is up (it takes the first press anywhere in the program).
    bool SplashShown() const
    {
        return X("for w in $(xdotool search --onlyvisible --class halcyonwatch 2>/dev/null); do "
                 "xprop -id \"$w\" _NET_WM_WINDOW_TYPE; done")
                   .find("_NET_WM_WINDOW_TYPE_SPLASH") != std::string::npos;
    }

    // Waits for the station's main window with the start-up picture gone; its id and where it lies.
    bool WaitForMainWindow(Child& run, std::string* window, int* x, int* y) const
    {
        if (!WaitUntil([&] { return !(*window = FindWindow("^Halcyonwatch ver1\\.3$")).empty() || !run.Running(); },
                       120) ||
            window->empty() || !WaitUntil([&] { return !SplashShown(); }, 60))
            return false;
        std::istringstream shell(X("xdotool getwindowgeometry --shell " + *window));
        for (std::string line; std::getline(shell, line);) {
            if (line.rfind("X=", 0) == 0)
                *x = std::stoi(line.substr(2));
            else if (line.rfind("Y=", 0) == 0)
                *y = std::stoi(line.substr(2));
        }
        return true;
    }

    // The whole screen as it shows now.
    QImage Shot() const
    {
        const std::string ppm = X("import -window root ppm:- 2>/dev/null");
        return QImage::fromData(reinterpret_cast<const uchar*>(ppm.data()), int(ppm.size()), "PPM")
            .convertToFormat(QImage::Format_RGB32);
    }
};

// A test that starts the built station under an X server of its own: a heartbeat port of its own,
// a scratch folder (with the station's runtime folder) and the X server. The
// station (`run`) is killed first when the test ends, then the test's peers (`StopPeers`), then
// the X server; the scratch folder stays when the test failed.
template <class Base>
class StationProgramFixture : public Base, protected ProgramScreen
{
protected:
    explicit StationProgramFixture(const char* scratchPrefix) : m_scratchPrefix(scratchPrefix) {}

    void SetUp() override
    {
        heartbeatPort = UseOwnHeartbeatPort();
        ASSERT_TRUE(MakeScratch(m_scratchPrefix, &scratch));
        display = StartXServer(scratch.folder, &xserver);
        ASSERT_FALSE(display.empty()) << "Xvfb";
    }
    void TearDown() override
    {
        if (run)
            run->Stop(SIGKILL);
        StopPeers();
        if (xserver)
            xserver->Stop(SIGTERM);
        if (!scratch.folder.empty() && !this->HasFailure())
            std::filesystem::remove_all(scratch.folder);
    }
    virtual void StopPeers() {}

    // Starts the built station in its folder with drive C: there, its output in station.log;
    // `environment`: more "NAME=value" words for it.
    void StartStation(const std::string& environment = {})
    {
        run = std::make_unique<Child>("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" +
                                      display + " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) +
                                      " HALCYONWATCH_DRIVES=" + Quoted("C=" + scratch.station.string()) + " " +
                                      environment + " exec " + Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    }

    // SIGTERM ends the station with code 0, without waiting for a drive that hangs; `what` names
    // the run in the line that tells how long it took.
    void ExpectSigtermEndsItSoon(const std::string& what)
    {
        const auto asked = std::chrono::steady_clock::now();
        run->Signal(SIGTERM);
        const int code = run->Wait(60);
        const double took = SecondsSince(asked);
        std::fprintf(stderr, "%s: SIGTERM ended the station in %.1f s\n", what.c_str(), took);
        EXPECT_EQ(code, 0);
        EXPECT_LT(took, 30.0) << "the end waited for the hung drive";
    }

    int heartbeatPort = 0;
    Scratch scratch;
    std::unique_ptr<Child> xserver, run;

private:
    const char* m_scratchPrefix;
};
