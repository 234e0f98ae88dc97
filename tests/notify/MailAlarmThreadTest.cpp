#include "notify/MailAlarmThread.h"

#include "AlarmTestSupport.h"
#include "HungLookup.h"
#include "core/Md5.h"
#include "core/TextField.h"
#include "core/WorkerThreadIds.h"
#include "notify/AlarmPictureSets.h"
#include "notify/FtpUploadThread.h"
#include "notify/SendMail.h"
#include "notify/Smtp.h"
#include "platform/Sockets.h"
#include "support/StallingServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace alarmtest;
using namespace mailtest;

namespace {

class AlarmMail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_EmailFtpConfig = {};
        g_EmailFtpConfig.email_enable = 1;
        g_EmailFtpConfig.email_picnum = 3;
        CopyTextField(g_EmailFtpConfig.smtp_server, "127.0.0.1");
        CopyTextField(g_EmailFtpConfig.smtp_user, "station");
        CopyTextField(g_EmailFtpConfig.smtp_passwd, "secret");
        CopyTextField(g_EmailFtpConfig.email_from, "cam@example.org");
        CopyTextField(g_EmailFtpConfig.email_to, "guard@example.org");
        CopyTextField(g_EmailFtpConfig.email_subject, "Alarm");
        CopyTextField(g_EmailFtpConfig.email_body, "Motion");
        g_ChannelCount = 4;
        channels.ExistAll(4);
    }
    void TearDown() override
    {
        g_ChannelCount = 0;
        g_EmailFtpConfig = {};
    }

    void StartServer(PeerProcess& peer) { g_EmailFtpConfig.smtp_port = peer.Port(); }

    // Posts one tick and waits until the channel has answered `answers` requests in all.
    void TickAndWait(CWorker& mail, int channel, int answers)
    {
        mail.Post(UM_ALARM_TICK);
        EXPECT_TRUE(WaitFor([&] { return channels.answered[channel].load() >= answers; }));
    }

    static std::string AttachmentLine(int channel, int number)
    {
        const std::string bytes = Picture(channel, number);
        return "  image/jpeg base64 file=" + PictureName(channel, number) + " attachment bytes=" +
               std::to_string(bytes.size()) + " md5=" + Md5Hex(bytes);
    }

    static size_t FilesIn(const std::string& folder)
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
            ++count;
        return count;
    }

    CTestEventLog log;
    CFakeChannels channels;
};

TEST(AlarmMailSets, SetsFillInOrderAndTheRingHandsOutItsNextPicture)
{
    const BYTE bytes[4] = {1, 2, 3, 4};
    CMailPictureSet mail(2);
    for (int i = 0; i < kMailPictureSlots; ++i)
        EXPECT_EQ(mail.Add(bytes, 4, ("p" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(mail.Add(bytes, 4, "eleventh"), 0);
    EXPECT_EQ(mail.GetCount(), 10);
    EXPECT_EQ(mail.GetName(9), "p9");

    CFtpPictureSet ring(2);
    const BYTE* first = ring.Add(bytes, 4, "a");
    const BYTE* second = ring.Add(bytes, 4, "b");
    const BYTE* third = ring.Add(bytes, 4, "c");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(ring.Add(bytes, 4, "d"), nullptr) << "a full ring drops the picture";
    EXPECT_EQ(ring.Release(second), 1);
    EXPECT_EQ(ring.Release(bytes), 0) << "a pointer no slot holds";
    EXPECT_EQ(ring.GetCount(), 2);

    // Slots 0 and 2 taken; a newer picture goes to the free slot 1 and still waits its turn: the
    // pictures leave in the order they were taken, whatever slots they went to.
    const BYTE* fourth = ring.Add(bytes, 4, "d");
    ASSERT_NE(fourth, nullptr);
    const BYTE* data = nullptr;
    std::string name;
    const std::pair<const BYTE*, const char*> order[] = {{first, "a"}, {third, "c"}, {fourth, "d"}};
    for (const auto& [picture, pictureName] : order) {
        EXPECT_EQ(ring.TakeNext(&data, &name), 4);
        EXPECT_EQ(data, picture);
        EXPECT_EQ(name, pictureName);
        if (picture != third)
            EXPECT_EQ(ring.Release(picture), 1);
    }
    // "c" was taken and not released (its upload failed): it waits behind the ones that came later.
    const BYTE* fifth = ring.Add(bytes, 4, "e");
    EXPECT_EQ(ring.TakeNext(&data, &name), 4);
    EXPECT_EQ(name, "e");
    EXPECT_EQ(ring.Release(fifth), 1);
    EXPECT_EQ(ring.TakeNext(&data, &name), 4);
    EXPECT_EQ(name, "c");
    EXPECT_EQ(ring.GetCount(), 1);
    EXPECT_EQ(ring.Release(third), 1);
    EXPECT_EQ(ring.TakeNext(&data, &name), 0);
}

TEST_F(AlarmMail, ThreePicturesLeaveOnTheThirdTickNamedAsTheChannelNamedThem)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good"), "station", "secret"});
    StartServer(peer);
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);

    NotifyAlarmSenders(0);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[0].load() == 1; }));
    mail.Post(UM_MAIL_ALARM, 0); // a second alarm while collecting changes nothing
    TickAndWait(mail, 0, 2);
    TickAndWait(mail, 0, 3);
    EXPECT_EQ(channels.requests[0].load(), 3);
    mail.Post(UM_ALARM_TICK);

    const auto received = peer.ReadMail();
    ASSERT_FALSE(received.empty());
    // smtp_login off: no AUTH, although a user name is stored.
    EXPECT_EQ(received[0], "mail from=cam@example.org rcpt=guard@example.org auth=- tls=0");
    EXPECT_EQ(received[3], "subject: CH01 Alarm");
    ASSERT_EQ(received.size(), 11u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(received[8 + i], AttachmentLine(0, i));

    ASSERT_TRUE(WaitFor([&] { return g_MailPictureSets[0].load() == nullptr; }));
    EXPECT_EQ(channels.requests[0].load(), 3) << "the sending tick asks for nothing";
    ASSERT_TRUE(WaitFor([&] { return !LogTexts(log).empty(); }));
    EXPECT_EQ(LogTexts(log, EVENTLOG_NETWORK), std::vector<std::string>{"1 Channel 1: alarm mail sent"});
    EXPECT_EQ(FilesIn(GetAlarmMailFolder()), 0u) << "the files go once the mail is done";
}

TEST_F(AlarmMail, NoPictureWantedMailsOnTheNextTickAndOutOfRangeChannelsDoNothing)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    StartServer(peer);
    g_EmailFtpConfig.email_picnum = 0;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);

    channels.exists[4].store(true);
    NotifyAlarmSenders(4);
    mail.Post(UM_MAIL_ALARM, 4);
    const std::string bytes = Picture(4, 0);
    StoreAlarmPicture(4, reinterpret_cast<const BYTE*>(bytes.data()), 3000, "x.jpg");

    mail.Post(UM_MAIL_ALARM, 2);
    mail.Post(UM_ALARM_TICK);
    const auto received = peer.ReadMail();
    ASSERT_GE(received.size(), 7u);
    EXPECT_EQ(received[3], "subject: CH03 Alarm");
    EXPECT_EQ(received.size(), 7u) << "one text part, no attachment";
    EXPECT_EQ(received[6], "text/plain 7bit charset=utf-8 text='Motion\\r\\n'");
    EXPECT_EQ(channels.requests[2].load(), 0);
    EXPECT_EQ(channels.requests[4].load(), 0);
    EXPECT_EQ(g_MailPictureSets[4].load(), nullptr);
}

TEST_F(AlarmMail, ElevenPicturesAskedForCompleteAtTenOnTheTenthTick)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    StartServer(peer);
    g_EmailFtpConfig.email_picnum = 11;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);

    NotifyAlarmSenders(1);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[1].load() == 1; }));
    for (int tick = 1; tick < 10; ++tick)
        TickAndWait(mail, 1, tick + 1);
    mail.Post(UM_ALARM_TICK);
    const auto received = peer.ReadMail();
    ASSERT_EQ(received.size(), 18u);
    EXPECT_EQ(received[17], AttachmentLine(1, 9));
    EXPECT_EQ(channels.requests[1].load(), 10);
}

TEST_F(AlarmMail, AFailedMailIsLoggedWithTheStatusAndLeavesNoFile)
{
    // A port nobody listens on.
    const int fd = CreateListener(0x7F000001, 0, 1);
    g_EmailFtpConfig.smtp_port = GetBoundPort(fd);
    CloseSocket(fd);
    g_EmailFtpConfig.email_picnum = 2;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);

    NotifyAlarmSenders(3);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[3].load() == 1; }));
    TickAndWait(mail, 3, 2);
    mail.Post(UM_ALARM_TICK);
    ASSERT_TRUE(WaitFor([&] { return !LogTexts(log).empty(); }));
    EXPECT_EQ(LogTexts(log, EVENTLOG_NETWORK),
              std::vector<std::string>{"4 Channel 4: alarm mail not sent: " + std::string(SENDMAIL_LOGIN_FAILED)});
    EXPECT_EQ(FilesIn(GetAlarmMailFolder()), 0u);
    EXPECT_TRUE(WaitFor([&] { return g_MailPictureSets[3].load() == nullptr; }));
}

TEST_F(AlarmMail, AFilePlantedUnderAPicturesNameIsNeitherWrittenThroughNorMailed)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    StartServer(peer);
    const std::string folder = GetAlarmMailFolder();
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    char target[] = "/tmp/hw-planted-XXXXXX";
    const int targetFd = mkstemp(target);
    ASSERT_GE(targetFd, 0);
    close(targetFd);
    const std::string link = folder + "/" + PictureName(0, 1);
    ASSERT_EQ(symlink(target, link.c_str()), 0);

    CWorker mail(MailAlarmThreadProc, g_MailThreadId);
    NotifyAlarmSenders(0);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[0].load() == 1; }));
    TickAndWait(mail, 0, 2);
    TickAndWait(mail, 0, 3);
    mail.Post(UM_ALARM_TICK);
    const auto received = peer.ReadMail();
    ASSERT_EQ(received.size(), 10u) << "two of the three pictures";
    EXPECT_EQ(received[8], AttachmentLine(0, 0));
    EXPECT_EQ(received[9], AttachmentLine(0, 2));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    // The picture left out is said so.
    ASSERT_TRUE(WaitFor([&] { return LogTexts(log, EVENTLOG_NETWORK).size() >= 2; }));
    EXPECT_EQ(LogTexts(log, EVENTLOG_NETWORK)[0],
              "1 Channel 1: alarm picture " + PictureName(0, 1) + " left out of the mail: File exists");
    unlink(link.c_str());
    unlink(target);
}

// Pictures taken within one second bear one name: each keeps a name of its own in the mail.
TEST_F(AlarmMail, ThreePicturesOfOneSecondAllArriveUnderNamesOfTheirOwn)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    StartServer(peer);
    channels.sameName.store(true);
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);
    NotifyAlarmSenders(2);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[2].load() == 1; }));
    TickAndWait(mail, 2, 2);
    TickAndWait(mail, 2, 3);
    mail.Post(UM_ALARM_TICK);
    const auto received = peer.ReadMail();
    ASSERT_EQ(received.size(), 11u);
    const std::string name = PictureName(2, 0);
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string names[3] = {name, stem + "_2.jpg", stem + "_3.jpg"};
    for (int i = 0; i < 3; ++i) {
        const std::string bytes = Picture(2, i);
        EXPECT_EQ(received[8 + i], "  image/jpeg base64 file=" + names[i] + " attachment bytes=" +
                                       std::to_string(bytes.size()) + " md5=" + Md5Hex(bytes));
    }
}

// A mail server that stalls holds only the mail it was given: the next alarm of the channel is
// collected at once with its own pictures and mailed through the next connection, which reaches
// a working server (the stalling one passes later connections on to aiosmtpd). Deadlines scaled.
TEST_F(AlarmMail, AStallingServerHoldsOnlyItsOwnMail)
{
    SocketsStartup();
    SetSmtpDeadlines({4000, 2000});
    PeerProcess aiosmtpd({"serve", "plain", Cert("good"), Key("good")});
    const uint16_t working = aiosmtpd.Port();
    PeerProcess tarpit({"tarpit", std::to_string(working), "1", "150"});
    g_EmailFtpConfig.smtp_port = tarpit.Port();
    g_EmailFtpConfig.email_picnum = 2;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);

    NotifyAlarmSenders(0);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[0].load() == 1; }));
    TickAndWait(mail, 0, 2);
    mail.Post(UM_ALARM_TICK); // the first mail leaves, into the stalling server
    ASSERT_EQ(tarpit.ReadLine(), "stalled");

    // The second alarm while the first mail waits: its pictures are taken now, not after.
    NotifyAlarmSenders(0);
    ASSERT_TRUE(WaitFor([&] { return channels.answered[0].load() == 3; }));
    TickAndWait(mail, 0, 4);
    mail.Post(UM_ALARM_TICK);
    // The station cuts the stalled connection before it opens the next one; the stalling server
    // may notice the cut a little after it has passed the next one on.
    std::set<std::string> connections = {tarpit.ReadLine(), tarpit.ReadLine()};
    EXPECT_EQ(connections, (std::set<std::string>{"gone", "forward"}));

    const auto received = aiosmtpd.ReadMail();
    ASSERT_EQ(received.size(), 10u);
    EXPECT_EQ(received[3], "subject: CH01 Alarm");
    EXPECT_EQ(received[8], AttachmentLine(0, 2));
    EXPECT_EQ(received[9], AttachmentLine(0, 3));
    ASSERT_TRUE(WaitFor([&] { return LogTexts(log, EVENTLOG_NETWORK).size() >= 3; }));
    const auto lines = LogTexts(log, EVENTLOG_NETWORK);
    EXPECT_NE(lines[0].find("stalled in a reply"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "1 Channel 1: alarm mail not sent: " + std::string(SENDMAIL_LOGIN_FAILED));
    EXPECT_EQ(lines[2], "1 Channel 1: alarm mail sent");
    SetSmtpDeadlines({});
}

// At the station's end a mail under way has a few seconds to be taken, then it is cut: however
// long its server's deadlines and whatever the server does (here it accepts and never says a
// word, under deadlines of an hour), the e-mail thread ends, and the log says why the mail stopped.
TEST_F(AlarmMail, TheEndCutsAMailUnderWay)
{
    SocketsStartup();
    SetSmtpDeadlines({3600000, 3600000});
    StallingServer server;
    g_EmailFtpConfig.smtp_port = server.port;
    g_EmailFtpConfig.email_picnum = 0;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);
    NotifyAlarmSenders(0);
    mail.Post(UM_ALARM_TICK);
    ASSERT_TRUE(WaitFor([&] { return server.connected.load(); }));
    EXPECT_TRUE(mail.Stop(60000)) << "the e-mail thread waited for the silent server";
    const auto lines = LogTexts(log, EVENTLOG_NETWORK);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "0 Send Mail, 127.0.0.1: the station is closing, mail cut short in a reply; it had sent ''");
    EXPECT_EQ(lines[1], "1 Channel 1: alarm mail not sent: " + std::string(SENDMAIL_LOGIN_FAILED));
    SetSmtpDeadlines({});
}

// A mail whose server answers well within the end's grace (each reply after 50 ms) is still taken.
TEST_F(AlarmMail, TheEndWaitsForAMailTakenWithinItsGrace)
{
    PeerProcess aiosmtpd({"serve", "plain", Cert("good"), Key("good")});
    PeerProcess relay({"slow", std::to_string(aiosmtpd.Port()), "50"});
    g_EmailFtpConfig.smtp_port = relay.Port();
    g_EmailFtpConfig.smtp_login = 0;
    g_EmailFtpConfig.email_picnum = 0;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);
    NotifyAlarmSenders(0);
    mail.Post(UM_ALARM_TICK);
    ASSERT_EQ(relay.ReadLine(), "connection 0");
    EXPECT_TRUE(mail.Stop(60000));
    const auto received = aiosmtpd.ReadMail(5000);
    ASSERT_FALSE(received.empty()) << "the mail under way was cut";
    EXPECT_EQ(LogTexts(log, EVENTLOG_NETWORK), std::vector<std::string>{"1 Channel 1: alarm mail sent"});
}

// The same for a mail whose server's name the name servers never look up. Runs in a child process
// where that lookup never ends.
TEST_F(AlarmMail, DISABLED_TheEndEndsAMailWhoseNameIsNeverLookedUp)
{
    ASSERT_TRUE(InHungLookupChild());
    CopyTextField(g_EmailFtpConfig.smtp_server, kHungHost);
    g_EmailFtpConfig.email_picnum = 0;
    CWorker mail(MailAlarmThreadProc, g_MailThreadId);
    NotifyAlarmSenders(0);
    mail.Post(UM_ALARM_TICK);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the lookup has begun
    EXPECT_TRUE(mail.Stop(60000));
}

TEST_F(AlarmMail, TheEndEndsAMailWhoseNameIsNeverLookedUp)
{
    EXPECT_EQ(RunWithHungLookup("AlarmMail.DISABLED_TheEndEndsAMailWhoseNameIsNeverLookedUp", 120), 0);
}

class AlarmMailSettingsConcurrency : public AlarmMail
{
};

// The mail and FTP settings are stored over and over, as their dialog does, while mails go out and
// FTP sessions are opened: each mail carries one version's sender, recipient and subject.
TEST_F(AlarmMailSettingsConcurrency, EveryMailAndSessionTakesOneWholeVersion)
{
    PeerProcess peer({"serve", "plain", Cert("good"), Key("good")});
    StartServer(peer);
    const int fd = CreateListener(0x7F000001, 0, 1);
    g_EmailFtpConfig.ftp_port = GetBoundPort(fd); // refuses at once
    CloseSocket(fd);
    CopyTextField(g_EmailFtpConfig.ftp_server, "127.0.0.1");
    g_EmailFtpConfig.email_picnum = 0;
    TEMAILFTP_CONFIG versions[2] = {g_EmailFtpConfig, g_EmailFtpConfig};
    const char* const names[2] = {"alpha", "bravo-station"};
    for (int v = 0; v < 2; ++v) {
        const std::string name = names[v];
        CopyTextField(versions[v].email_from, name + "@example.org");
        CopyTextField(versions[v].email_to, "guard-" + name + "@example.net");
        CopyTextField(versions[v].email_subject, "Alarm at " + name);
        CopyTextField(versions[v].ftp_user, name);
        CopyTextField(versions[v].ftp_passwd, name + "-password");
        CopyTextField(versions[v].ftp_dir, "/upload/" + name);
    }
    g_EmailFtpConfig = versions[0];

    std::atomic<bool> done{false};
    std::atomic<int> sessions{0};
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i) {
            {
                CScopedLock lock(g_EmailFtpConfigLock);
                g_EmailFtpConfig = versions[i % 2];
            }
            std::this_thread::yield();
        }
    });
    std::thread ftp([&] {
        for (int i = 0; i < 20; ++i)
            sessions.fetch_add(OpenAlarmFtpSession() != nullptr ? 1 : 0);
    });
    int mixed = 0;
    constexpr int kMails = 8;
    for (int i = 0; i < kMails; ++i) {
        CMailPictureSet set(0);
        SendAlarmMail(0, &set);
        const auto received = peer.ReadMail();
        bool whole = false;
        for (const std::string name : names) {
            const std::string envelope = "mail from=" + name + "@example.org rcpt=guard-" + name + "@example.net auth=- tls=0";
            whole = whole || (received.size() >= 4 && received[0] == envelope &&
                              received[3] == "subject: CH01 Alarm at " + name);
        }
        mixed += whole ? 0 : 1;
    }
    ftp.join();
    done.store(true);
    writer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(sessions.load(), 0);
}

} // namespace
