#include "notify/FtpUploadThread.h"

#include "AlarmTestSupport.h"
#include "core/TextField.h"
#include "core/TickState.h"
#include "core/WorkerThreadIds.h"
#include "notify/AlarmPictureSets.h"
#include "support/StallingServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace alarmtest;

namespace {

TEST(FtpUploadNames, PatternOrThePicturesOwnName)
{
    struct Case
    {
        const char* pattern;
        int channel;
        const char* picture;
        const char* remote;
    } cases[] = {
        {"cam.jpg", 2, "CH03_20261212_160509.jpg", "cam03.jpg"},
        {"cam", 2, "CH03_20261212_160509.jpg", "cam03.jpg"},
        {".jpg", 2, "CH03_20261212_160509.jpg", "03.jpg"},
        {"pic.jpg", 0, "x", "pic01.jpg"},
        {"", 0, "CH01_20261212_160509.jpg", "CH01_20261212_160509.jpg"},
        {"", 0, "abcdefghijklmnopqrstuvwxyz0123", "bcdefghijklmnopqrstuvwxyz0123"},
        {"", 0, "abcdefghijklmnopqrstuvwxyz012", "abcdefghijklmnopqrstuvwxyz012"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpRemoteName(c.pattern, c.channel, c.picture), c.remote) << c.pattern << " " << c.picture;
}

class FtpUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_EmailFtpConfig = {};
        g_EmailFtpConfig.ftp_enable = 1;
        CopyTextField(g_EmailFtpConfig.ftp_server, "127.0.0.1");
        g_EmailFtpConfig.ftp_port = peer.port;
        CopyTextField(g_EmailFtpConfig.ftp_user, "station");
        CopyTextField(g_EmailFtpConfig.ftp_passwd, "secret");
        g_EmailFtpConfig.ftp_proxymode = 1;
        g_EmailFtpConfig.ftp_gap = 1;
        g_ChannelCount = 4;
        channels.ExistAll(4);
        g_FtpTickPending.store(0);
    }
    void TearDown() override
    {
        ftp.Stop();
        g_ChannelCount = 0;
        g_EmailFtpConfig = {};
    }

    // One tick as the 33 ms tick posts it; returns the log lines it wrote, waiting for `lines` of
    // them (with none expected, a short while for any that should not come).
    std::vector<std::string> Tick(size_t lines)
    {
        g_FtpTickPending.fetch_add(1);
        ftp.Post(UM_ALARM_TICK);
        EXPECT_TRUE(WaitFor([] { return g_FtpTickPending.load() == 0; }));
        if (lines == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        else
            EXPECT_TRUE(WaitFor([&] { return LogTexts(log).size() >= m_seen + lines; }));
        return NewLog();
    }
    // The log lines since the last call.
    std::vector<std::string> NewLog()
    {
        const auto all = LogTexts(log);
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(m_seen, all.size())), all.end());
        m_seen = all.size();
        return fresh;
    }
    static std::string Uploaded(int c, int number)
    {
        return std::to_string(c + 1) + " Channel " + std::to_string(c + 1) + ": picture " + PictureName(c, number) +
               " uploaded";
    }

    CFtpPeer peer;
    CTestEventLog log;
    CFakeChannels channels;
    CWorker ftp{FtpUploadThreadProc, g_FtpThreadId};
    size_t m_seen = 0;
};

TEST_F(FtpUpload, AnAlarmUploadsOnItsFirstTickThenEveryGapAndTheScheduleUsesItsOwnGap)
{
    g_EmailFtpConfig.ftp_gap = 3;
    CopyTextField(g_EmailFtpConfig.ftp_name, "pic.jpg");
    channels.motion[0].store(1);
    NotifyAlarmSenders(0);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[0].load() == 1 && LogTexts(log).size() == 2; }));
    EXPECT_EQ(NewLog(), (std::vector<std::string>{"0 FTP server connected", "0 Channel 1: FTP upload started"}));

    for (int tick = 1; tick <= 7; ++tick) {
        const bool uploads = tick % 3 == 1;
        const auto lines = Tick(uploads ? 1 : 0);
        EXPECT_EQ(lines.size(), uploads ? 1u : 0u) << "tick " << tick;
        if (uploads && lines.size() == 1) {
            EXPECT_EQ(lines[0].rfind("1 Channel 1: picture CH01_", 0), 0u) << lines[0];
        }
    }
    // Every upload replaced the same remote file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(peer.folder), {}), 1);
    EXPECT_EQ(peer.Read("pic01.jpg").size(), 3000u);

    // The alarm ends inside the snapshot window: the window's own gap (2) counts from here.
    channels.motion[0].store(0);
    channels.scheduled[0].store(1);
    channels.gap[0].store(2);
    NotifyFtpUploader(0); // the window opened: the next tick uploads at once
    for (int tick = 1; tick <= 5; ++tick) {
        const bool uploads = tick % 2 == 1;
        EXPECT_EQ(Tick(uploads ? 1 : 0).size(), uploads ? 1u : 0u) << "scheduled tick " << tick;
    }

    // Neither alarm nor window: the set goes, then the session, once.
    channels.scheduled[0].store(0);
    EXPECT_EQ(Tick(1), (std::vector<std::string>{"0 Channel 1: FTP upload ended"}));
    EXPECT_EQ(Tick(1), (std::vector<std::string>{"0 FTP connection closed: no channel is uploading"}));
    EXPECT_TRUE(Tick(0).empty());
    EXPECT_EQ(g_FtpPictureSets[0].load(), nullptr);
    int logins = 0, stored = 0;
    for (std::string line = peer.Next(1000); !line.empty(); line = peer.Next(500)) {
        logins += line.rfind("login", 0) == 0 ? 1 : 0;
        stored += line.rfind("stored", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(logins, 1) << "one login for every upload";
    EXPECT_EQ(stored, 6);
}

TEST_F(FtpUpload, AFailedUploadClosesTheSessionAndTheNextTickGoesOnFromTheNextPicture)
{
    // The first picture of channel 1 meets a folder of its name: the server refuses it.
    std::filesystem::create_directory(peer.folder + "/" + PictureName(0, 0));
    for (int c = 0; c < 3; ++c) {
        channels.motion[c].store(1);
        NotifyAlarmSenders(c);
    }
    ASSERT_TRUE(WaitFor([&] {
        return channels.answered[0].load() == 1 && channels.answered[1].load() == 1 &&
               channels.answered[2].load() == 1 && LogTexts(log).size() == 4;
    }));
    NewLog();

    EXPECT_EQ(Tick(2), (std::vector<std::string>{"1 Channel 1: picture " + PictureName(0, 0) + " could not be uploaded",
                                                  "0 FTP upload failed during an alarm; the connection was closed"}));
    ASSERT_TRUE(WaitFor([&] { return channels.answered[0].load() == 2; }));

    EXPECT_EQ(Tick(4), (std::vector<std::string>{"0 FTP server connected", Uploaded(0, 1), Uploaded(1, 0), Uploaded(2, 0)}));
    EXPECT_EQ(peer.Read(PictureName(1, 0)), Picture(1, 0));
    EXPECT_EQ(peer.Read(PictureName(0, 1)), Picture(0, 1));
}

// Pictures taken within one second bear one name: under the pictures' own names the later one
// must not replace the earlier one on the server.
TEST_F(FtpUpload, PicturesOfOneSecondKeepNamesOfTheirOwnOnTheServer)
{
    channels.sameName.store(true);
    channels.motion[1].store(1);
    NotifyAlarmSenders(1);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[1].load() == 1 && LogTexts(log).size() == 2; }));
    NewLog();
    const std::string name = PictureName(1, 0);
    const std::string second = name.substr(0, name.size() - 4) + "_2.jpg";
    EXPECT_EQ(Tick(1), (std::vector<std::string>{"2 Channel 2: picture " + name + " uploaded"}));
    ASSERT_TRUE(WaitFor([&] { return channels.answered[1].load() == 2; }));
    EXPECT_EQ(Tick(1), (std::vector<std::string>{"2 Channel 2: picture " + second + " uploaded"}));
    EXPECT_EQ(peer.Read(name), Picture(1, 0));
    EXPECT_EQ(peer.Read(second), Picture(1, 1));
}

// At the station's end an upload is abandoned at once, whatever step its server holds it in:
// here a server that takes the login and then answers nothing more (libcurl would wait 30 s for
// each answer, and the session's close as long again).
TEST_F(FtpUpload, TheEndAbandonsAnUploadItsServerHolds)
{
    StallingServer server("220 ready", {{"USER", "331 password"}, {"PASS", "230 in"}, {"PWD", "257 \"/\""}});
    g_EmailFtpConfig.ftp_port = server.port;
    channels.motion[0].store(1);
    NotifyAlarmSenders(0);
    EXPECT_TRUE(WaitFor([&] { return channels.answered[0].load() == 1; }));
    g_FtpTickPending.fetch_add(1);
    ftp.Post(UM_ALARM_TICK); // the upload begins
    EXPECT_TRUE(WaitFor([&] { return server.stalled.load(); }));
    EXPECT_TRUE(ftp.Stop(20000)) << "the FTP thread waited for the stalled server";
}

TEST_F(FtpUpload, NoServerLogsTheStatusAndTriesAgainOnTheNextTick)
{
    g_EmailFtpConfig.ftp_port = 1; // nothing listens there
    channels.exists[5].store(true);
    NotifyFtpUploader(5); // at or above the channel count: nothing
    channels.motion[2].store(1);
    NotifyFtpUploader(2);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[2].load() == 1 && LogTexts(log).size() == 2; }));
    const std::string failed = "0 The FTP server could not be used: The FTP server 127.0.0.1 could not be reached or refused the login";
    EXPECT_EQ(NewLog(), (std::vector<std::string>{failed, "0 Channel 3: FTP upload started"}));
    // Without a session the turn fails as an upload does (no 395 for it) and the next tick retries.
    EXPECT_EQ(Tick(2), (std::vector<std::string>{failed, "0 FTP upload failed during an alarm; the connection was closed"}));
    EXPECT_EQ(channels.requests[5].load(), 0);
    EXPECT_EQ(g_FtpPictureSets[5].load(), nullptr);
}

} // namespace
