// The built station's alarm mail through a mail server that answers slowly, in real time: aiosmtpd
// behind a relay that holds every reply 0, 5, 20 and 29 s (one mail each), then 31 s. The first four
// mails arrive with their pictures; the fifth is cut at the reply's 30 s and logged once. It takes
// about seven minutes, so it runs only when asked for (--gtest_also_run_disabled_tests); the suite
// runs the same rows on the test clock (SendMailTest).
#include "StationProgramSupport.h"

#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "support/FakeCamera.h"
#include "notify/MailTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr UINT kTextMailSent = 392;

class SlowMailServerProgram : public StationProgramFixture<::testing::Test>
{
protected:
    SlowMailServerProgram() : StationProgramFixture("hwslowmail") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
    }
    void StopPeers() override
    {
        camera.reset();
        relay.reset();
        server.reset();
    }

    std::unique_ptr<FakeCamera> camera;
    std::unique_ptr<mailtest::PeerProcess> server, relay;
};

TEST_F(SlowMailServerProgram, DISABLED_RepliesAfter0To29SecondsDeliverAndAfter31AreCut)
{
    const std::string certs = mailtest::CertFolder();
    server = std::make_unique<mailtest::PeerProcess>(
        std::vector<std::string>{"serve", "plain", mailtest::Cert("good"), mailtest::Key("good")});
    const uint16_t serverPort = server->Port();
    ASSERT_NE(serverPort, 0);
    relay = std::make_unique<mailtest::PeerProcess>(
        std::vector<std::string>{"slow", std::to_string(serverPort), "0,5000,20000,29000,31000"});
    const uint16_t relayPort = relay->Port();
    ASSERT_NE(relayPort, 0);

    // Three pictures that differ, then forty alike, at 5 a second: an alarm every 8.6 s.
    const std::vector<fs::path> pictures = TestPictures(scratch.folder / "pictures", 4, 3);
    ASSERT_EQ(pictures.size(), 4u);
    std::vector<std::string> args = {"--fps", "5", "--stream-seconds", "1200"};
    for (int i = 0; i < 43; ++i)
        args.insert(args.end(), {"--jpeg", pictures[size_t(std::min(i, 3))].string()});
    camera = std::make_unique<FakeCamera>(args);
    std::ofstream(scratch.station / "Halcyonwatch.ini")
        << "[setting]\nnChConfigNum=1\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort()
        << "\n[Channel01]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=8\nnetipaddr=127.0.0.1\nnetport=" << camera->port
        << "\nusername=admin\npasswd=\naccessname=videostream.cgi\n";
    WriteAlarmSettings(scratch.station, "127.0.0.1", relayPort, 2, 0, 3);
    StartStation();

    // Each mail as the server received it: its image attachments.
    std::vector<int> attachments;
    const auto start = std::chrono::steady_clock::now();
    for (int mail = 0; mail < 4; ++mail) {
        const std::vector<std::string> lines = server->ReadMail(300000);
        ASSERT_FALSE(lines.empty()) << "mail " << mail << " did not arrive";
        attachments.push_back(int(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("image/jpeg") != std::string::npos && line.find("attachment") != std::string::npos;
        })));
        std::fprintf(stderr, "mail %d (replies held %s s): arrived %.0f s after start, %d pictures\n", mail,
                     mail == 0 ? "0" : mail == 1 ? "5" : mail == 2 ? "20" : "29", SecondsSince(start),
                     attachments.back());
    }
    EXPECT_EQ(attachments, (std::vector<int>{2, 2, 2, 2}));
    // The fifth connection's greeting comes after 31 s: cut at 30 s, logged once.
    const auto stalled = [&] {
        const std::vector<std::string> texts = LogTexts(scratch.station);
        return std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
            return t.find("stalled in a reply: cut after 30 s") != std::string::npos;
        });
    };
    EXPECT_TRUE(WaitUntil([&] { return stalled() > 0; }, 120));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(stalled(), 1);
    const std::vector<std::string> texts = LogTexts(scratch.station);
    EXPECT_GE(std::count(texts.begin(), texts.end(), FormatLangString(kTextMailSent, 1)), 4);
}

} // namespace
