// The built station ends on SIGTERM while its alarm senders are held: a motion alarm's mail waits
// on a name lookup that never ends (the hung-lookup shim preloaded into the station) and its FTP
// upload on a server that took the login and then answers nothing. The station still ends, the mail
// cut and logged; the exit does not wait for either server.
#include "StationProgramSupport.h"

#include "support/FakeCamera.h"
#include "support/StallingServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr char kHungHost[] = "hung.mail.test";

class StalledSendersExitProgram : public StationProgramFixture<::testing::Test>
{
protected:
    StalledSendersExitProgram() : StationProgramFixture("hwsenders") {}
    void StopPeers() override
    {
        camera.reset();
        ftp.reset();
    }

    std::unique_ptr<FakeCamera> camera;
    std::unique_ptr<StallingServer> ftp;
};

TEST_F(StalledSendersExitProgram, SigtermEndsTheStationWhileMailAndFtpHang)
{
    std::vector<std::string> args = {"--fps", "5", "--stream-seconds", "600"};
    for (const fs::path& picture : TestPictures(scratch.folder / "pictures", 4, 3))
        args.insert(args.end(), {"--jpeg", picture.string()});
    camera = std::make_unique<FakeCamera>(args);
    // The FTP server takes the login and then answers nothing until the station leaves.
    ftp = std::make_unique<StallingServer>("220 ready", std::map<std::string, std::string>{
                                                            {"USER", "331 password"}, {"PASS", "230 in"}, {"PWD", "257 \"/\""}});

    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=8\nnetipaddr=127.0.0.1\nnetport=" << camera->port
        << "\nusername=admin\npasswd=\naccessname=videostream.cgi\n";
    WriteAlarmSettings(scratch.station, kHungHost, 25, 1, ftp->port, 30);
    StartStation("LD_PRELOAD=" + Quoted(HW_HUNG_LOOKUP_SHIM) + " HW_HUNG_HOST=" + kHungHost +
                 " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS");
    // The alarm's upload is held by the FTP server; its mail by the name lookup meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return ftp->stalled.load() || !run->Running(); }, 180)) << "no alarm upload began";
    ASSERT_TRUE(run->Running());
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const auto signalled = std::chrono::steady_clock::now();
    // A station that waits for either server never ends: it is killed when it has not ended long
    // after the senders' own limits (5 s for the mail, 5 s more for its sender, 15 s to join).
    EXPECT_EQ(run->Stop(SIGTERM, 180), 0) << "the station waited for its stalled senders";
    std::fprintf(stderr, "exit %.1f s after SIGTERM while the mail's name lookup and the FTP upload hung\n",
                 SecondsSince(signalled));
    const std::vector<std::string> texts = LogTexts(scratch.station);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("the station is closing, mail cut short") != std::string::npos;
    })) << "the mail under way is cut and logged";
}

} // namespace
