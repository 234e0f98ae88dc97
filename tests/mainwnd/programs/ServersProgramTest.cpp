// The built station's servers as remote viewers and strangers meet them: four cameras in the
// single-pane layout give every channel's current picture over the web, and floods of idle web
// connections, station-protocol replies and refused logins from many addresses leave the event
// log with its start record and a handful of counted lines.
#include "StationProgramSupport.h"

#include "platform/ui/LanguagePack.h"
#include "support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr UINT kTextStarted = 398;
constexpr int kCameras = 4;

// A connection to the station's own protocol from a loopback address; -1 when none.
int ConnectFrom(uint32_t source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || !BindLoopbackSource(fd, source) || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

std::string Message(unsigned char command, const std::string& payload)
{
    const size_t field = payload.size() + 1;
    std::string m = "VSMX";
    m += std::string(4, '\0');
    m += char(field & 0xFF);
    m += char(field >> 8);
    m += char(command);
    return m + payload;
}

// True while a connection to the loopback port is established, from the kernel's table.
bool IsLoopbackConnected(int port)
{
    std::ifstream in("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state;
        fields >> slot >> localAddress >> remoteAddress >> state;
        if (localAddress == local && state == "01")
            return true;
    }
    return false;
}

// Waits (at most 5 s) for the station to answer or close the connection, then closes it.
void AwaitAndClose(int fd)
{
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);
    close(fd);
}

class ServersProgram : public StationProgramFixture<::testing::Test>
{
protected:
    ServersProgram() : StationProgramFixture("hwservers") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
    }
    void StopPeers() override { cameras.clear(); }

    // `accounts`: the owner "st" with every right and two guests (below) in place of the one
    // account, with every server's login on.
    void Start(bool accounts = false)
    {
        webPort = FreePort();
        stationPort = FreePort();
        std::ofstream ini(scratch.station / "Halcyonwatch.ini");
        ini << "[setting]\nnChConfigNum=" << kCameras << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << webPort
            << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << stationPort << "\n";
        for (int i = 0; i < kCameras; ++i) {
            const int port = FreePort();
            cameras.push_back(Camera(port));
            cameraPorts.push_back(port);
            ini << "[Channel0" << i + 1 << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\n"
                << "netport=" << port << "\naccessname=videostream.cgi\n";
        }
        ini.close();
        // The single-pane layout; one account and the station login on.
        WriteStationSettings(scratch.station, true, -1, 0);
        if (accounts)
            WriteOwnerAndGuests();
        run = std::make_unique<Child>("cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" +
                                      display + " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) +
                                      " HALCYONWATCH_DRIVES=" + Quoted("C=" + scratch.station.string()) +
                                      " exec " + Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    }

    // "width,height" of the picture /video.jpg?ch=N gives now, on the first request; empty when
    // it is no picture.
    std::string PictureSize(int channel)
    {
        const fs::path file = scratch.folder / ("ch" + std::to_string(channel) + ".jpg");
        Output("curl -s --max-time 20 -o " + Quoted(file.string()) + " 'http://127.0.0.1:" + std::to_string(webPort) +
               "/video.jpg?ch=" + std::to_string(channel) + "'");
        std::string size = Output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                  Quoted(file.string()) + " 2>/dev/null");
        while (!size.empty() && (size.back() == '\n' || size.back() == '\r'))
            size.pop_back();
        return size;
    }

    // Over the settings file: "st"/"pw" may watch every channel and steer, "guest"/"gg" watches
    // channel 1 and "viewer"/"vv" channel 2; the web, RTSP and station logins are on.
    void WriteOwnerAndGuests()
    {
        const fs::path file = scratch.station / "Halcyonwatch.tmp";
        std::string image;
        {
            std::ifstream in(file, std::ios::binary);
            image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const auto put = [&](size_t at, const std::string& bytes) { image.replace(at, bytes.size(), bytes); };
        const std::pair<const char*, const char*> accounts[] = {{"st", "pw"}, {"guest", "gg"}, {"viewer", "vv"}};
        put(offsetof(TSYSTEM_CONFIG, usernum), std::string(1, char(std::size(accounts))));
        for (size_t i = 0; i < std::size(accounts); ++i) {
            put(offsetof(TSYSTEM_CONFIG, username) + i * ACCOUNT_FIELD_SIZE, std::string(accounts[i].first) + '\0');
            put(offsetof(TSYSTEM_CONFIG, password) + i * ACCOUNT_FIELD_SIZE, std::string(accounts[i].second) + '\0');
        }
        for (int ch = 0; ch < kCameras; ++ch)
            put(offsetof(TSYSTEM_CONFIG, viewchannel) + size_t(ch), "\x01");
        put(offsetof(TSYSTEM_CONFIG, viewptz), "\x01");
        put(offsetof(TSYSTEM_CONFIG, viewchannel) + MAX_CHANNELS * 1 + 0, "\x01");
        put(offsetof(TSYSTEM_CONFIG, viewchannel) + MAX_CHANNELS * 2 + 1, "\x01");
        put(offsetof(TSYSTEM_CONFIG, bRtspServerLogin), std::string(3, '\x01'));
        std::ofstream(file, std::ios::binary) << image;
    }

    int webPort = 0;
    int stationPort = 0;
    std::vector<std::unique_ptr<Child>> cameras;
    std::vector<int> cameraPorts;
};

TEST_F(ServersProgram, EveryChannelsPictureInTheSinglePaneLayoutAndTheLogKeptUnderFloods)
{
    Start();
    int x = 0, y = 0;
    std::string window;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &x, &y));
    // Channel 1 is the one shown; once it gives the camera's picture the cameras are streaming.
    ASSERT_TRUE(WaitUntil([&] { return PictureSize(1) == "640,480"; }, 90)) << PictureSize(1);
    // Every camera has the station's connection; a few seconds of pictures after that.
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(cameraPorts.begin(), cameraPorts.end(), IsLoopbackConnected);
    }, 60));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The channels no pane shows: each one's first request gives its camera's picture.
    for (int channel = 2; channel <= kCameras; ++channel)
        EXPECT_EQ(PictureSize(channel), "640,480") << "channel " << channel << " gave the placeholder";

    const size_t before = LogRecords(scratch.station).size();
    // Idle web connections from fifty addresses.
    for (int address = 0; address < 50; ++address)
        for (int i = 0; i < 60; ++i) {
            const int fd = ConnectFrom(LoopbackClientAddress(address), webPort);
            if (fd >= 0)
                close(fd);
        }
    // Replies only a client should get, sent to the station server by the hundred.
    std::string replies;
    for (int i = 0; i < 10; ++i)
        replies += Message(34, std::string(6, '\0')) + Message(48, std::string(1, '\0'));
    for (int i = 0; i < 100; ++i) {
        const int fd = ConnectFrom(LoopbackClientAddress(100 + i % 10), stationPort);
        if (fd < 0)
            continue;
        send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
        AwaitAndClose(fd);
    }
    // A refused login from each of 1,000 addresses.
    const std::string guess = Message(32, std::string("\x02st\x05guess\x02xy\x01\x02\x03\x04", 15));
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectFrom(LoopbackClientAddress(1000 + i), stationPort);
        if (fd < 0)
            continue;
        send(fd, guess.data(), guess.size(), MSG_NOSIGNAL);
        AwaitAndClose(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<std::string> texts = LogTexts(scratch.station);
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(IsText(texts.front(), kTextStarted)) << texts.front();
    // Named addresses of one minute for connections and refusals, a few of the station's own.
    EXPECT_LE(texts.size() - before, 40u);
    EXPECT_EQ(Count(texts, 452), 0) << "a client's reply logged as the station's own event";
}

// Two guest accounts hold every live web stream from 40 addresses each while the owner (every
// right) watches from another: the owner's running stream is never closed, and each of his tries
// from a fresh address starts a stream with pictures (curl, the players' peer).
TEST_F(ServersProgram, AGuestsCrowdOfWebStreamsLeavesTheOwnersStreamsRunning)
{
    Start(true);
    int x = 0, y = 0;
    std::string window;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &x, &y));
    const std::string base = "http://127.0.0.1:" + std::to_string(webPort);
    ASSERT_TRUE(WaitUntil([&] {
        return Output("curl -s -o /dev/null -w '%{http_code}' --max-time 10 -u st:pw '" + base + "/video.jpg?ch=1'") == "200";
    }, 90));
    const auto stream = [&](const std::string& from, const std::string& login, int channel, const fs::path& out) {
        return std::make_unique<Child>("exec curl -s -N --interface " + from + " -u " + login + " -o " + Quoted(out.string()) +
                                       " '" + base + "/video.asf?ch=" + std::to_string(channel) + "'");
    };
    const fs::path ownerFile = scratch.folder / "owner.asf";
    auto owner = stream("127.0.0.200", "st:pw", 1, ownerFile);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ownerFile) && fs::file_size(ownerFile) > 10000; }, 30));
    std::vector<std::unique_ptr<Child>> crowd;
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(stream("127.1.0." + std::to_string(1 + i), "guest:gg", 1, "/dev/null"));
        crowd.push_back(stream("127.1.1." + std::to_string(1 + i), "viewer:vv", 2, "/dev/null"));
    }
    int served = 0;
    int tries = 0;
    for (; tries < 20; ++tries) {
        const fs::path file = scratch.folder / ("try" + std::to_string(tries) + ".asf");
        // Done at its first 10,001 bytes; the time limit is only for a try that is never served.
        Output("curl -s -N --max-time 15 --interface 127.0.0." + std::to_string(10 + tries) + " -u st:pw '" + base +
               "/video.asf?ch=1' | head -c 10001 > " + Quoted(file.string()));
        served += fs::exists(file) && fs::file_size(file) > 10000 ? 1 : 0;
        EXPECT_TRUE(owner->Running()) << "the owner's stream closed at his try " << tries;
    }
    const auto before = fs::file_size(ownerFile);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto after = fs::file_size(ownerFile);
    int crowdRunning = 0;
    for (auto& guest : crowd)
        crowdRunning += guest->Running() ? 1 : 0;
    std::printf("owner: %d of %d tries served (over 10,000 bytes); his stream %s, %ju bytes in 2 s; "
                "guests' streams running: %d of 80\n",
                served, tries, owner->Running() ? "running" : "closed", std::uintmax_t(after - before), crowdRunning);
    EXPECT_EQ(served, tries);
    EXPECT_TRUE(owner->Running());
    EXPECT_GT(after, before);
    EXPECT_LE(crowdRunning, 64);
}

} // namespace
