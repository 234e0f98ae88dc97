// The built station as a desktop program on a private X server (Xvfb), driven from outside with
// xdotool: the window shows, the watchdog heartbeat answers, a second instance ends at once, and
// Exit ends the program with code 0 and the confirmed display mode in its INI file.
#include "StationProgramSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The station's INI with its servers on high ports, and a settings file that lets drive C:
// record unless the test writes its own.
void PrepareStationFolder(const fs::path& station, int webPort)
{
    std::ofstream(station / "Halcyonwatch.ini") << "[setting]\nnWebServerPort=" << webPort
                                                << "\nnRtspServerPort=" << FreePort()
                                                << "\nnH264ServerPort=" << FreePort() << "\n";
    if (!fs::exists(station / "Halcyonwatch.tmp"))
        std::ofstream(station / "Halcyonwatch.tmp", std::ios::binary) << '\x01';
}

// Runs a command, returns its standard output as key=value pairs.
std::map<std::string, std::string> RunForValues(const std::string& command, int* exitCode)
{
    std::map<std::string, std::string> values;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return values;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t eq = text.find('=');
        if (eq != std::string::npos)
            values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    const int status = pclose(out);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return values;
}

// The station run by the Xvfb script in the scratch folder; `environment` goes in front of it.
std::map<std::string, std::string> RunUnderXvfb(const Scratch& scratch, const std::string& environment, int* exitCode)
{
    const std::string script = std::string(HW_SOURCE_DIR) + "/tests/mainwnd/fixtures/station-under-xvfb.sh";
    const std::string command = "cd '" + scratch.station.string() + "' && " + environment + " XDG_RUNTIME_DIR='" +
                                scratch.runtime.string() + "' '" + script + "' '" +
                                (scratch.folder / "screen.png").string() + "' '" + HW_STATION_EXE + "'";
    return RunForValues(command, exitCode);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StationProgram, RunsAsADesktopProgramUntilExit)
{
    UseOwnHeartbeatPort();

    Scratch scratch;
    ASSERT_TRUE(MakeScratch("hwprogram", &scratch));
    const fs::path& folder = scratch.folder;
    const fs::path& station = scratch.station;
    PrepareStationFolder(station, FreePort());

    int exitCode = -1;
    auto seen = RunUnderXvfb(scratch, "", &exitCode);
    EXPECT_EQ(exitCode, 0);

    EXPECT_EQ(seen["display_test"], "1") << "a first start shows the display test";
    EXPECT_NE(seen["window"], "none");
    EXPECT_EQ(seen["heartbeat_status"], "HTTP/1.1 200 OK");
    EXPECT_EQ(seen["heartbeat_host"], "Halcyonwatch ver1.3");
    EXPECT_EQ(seen["second_exit"], "0");
    EXPECT_EQ(seen["first_running"], "1");
    EXPECT_EQ(seen["screenshot"], "0");
    EXPECT_EQ(seen["exit"], "0") << ReadFile(station / "station.log");

    const std::string ini = ReadFile(station / "Halcyonwatch.ini");
    EXPECT_NE(ini.find("bOverlay=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("bFccyuy2=1"), std::string::npos) << ini;
    EXPECT_TRUE(fs::exists(station / "Halcyonwatch.001"));
    fs::remove_all(folder);
}

// The web server on the port of the station's INI file, with the web login switched on in its
// settings file: the index page needs the account.
TEST(StationProgram, WebServerServesItsPortWithTheLogin)
{
    UseOwnHeartbeatPort();
    // A port of the ephemeral range fixed here may be any client's or test server's for a while.
    const int webPort = FreePort();
    Scratch scratch;
    ASSERT_TRUE(MakeScratch("hwweb", &scratch));
    const fs::path& folder = scratch.folder;
    const fs::path& station = scratch.station;
    // The settings file as far as the web login switch: drive C: records, one account "web" with
    // "pw", login on.
    std::string record(1874, '\0');
    record[0] = 1;
    record.replace(188, 3, "web");
    record.replace(620, 2, "pw");
    record[1873] = 1;
    std::ofstream(station / "Halcyonwatch.tmp", std::ios::binary) << record;
    PrepareStationFolder(station, webPort);

    int exitCode = -1;
    auto seen = RunUnderXvfb(scratch, "HW_END_SIGNAL=TERM HW_WEB_PORT=" + std::to_string(webPort), &exitCode);
    EXPECT_NE(seen["window"], "none");
    EXPECT_EQ(seen["web_plain"], "401");
    EXPECT_EQ(seen["web_login"], "200");
    EXPECT_EQ(seen["exit"], "0") << ReadFile(station / "station.log");
    fs::remove_all(folder);
}

// A logout, a system shutdown or Ctrl+C end the station as its Exit does: code 0, the event log
// written, the restore socket gone.
TEST(StationProgram, TerminationSignalsEndItAsExitDoes)
{
    UseOwnHeartbeatPort();
    for (const char* signal : {"TERM", "HUP", "INT"}) {
        SCOPED_TRACE(signal);
        Scratch scratch;
        ASSERT_TRUE(MakeScratch("hwsignal", &scratch));
        const fs::path& folder = scratch.folder;
        const fs::path& station = scratch.station;
        PrepareStationFolder(station, FreePort());

        int exitCode = -1;
        auto seen = RunUnderXvfb(scratch, std::string("HW_END_SIGNAL=") + signal, &exitCode);
        EXPECT_EQ(exitCode, 0);
        EXPECT_NE(seen["window"], "none");
        EXPECT_EQ(seen["socket_before"], "1");
        EXPECT_EQ(seen["exit"], "0") << ReadFile(station / "station.log");
        EXPECT_EQ(seen["socket_left"], "") << "the restore socket was left behind";
        EXPECT_TRUE(fs::exists(station / "Halcyonwatch.001"));
        fs::remove_all(folder);
    }
}

} // namespace
