// Channel threads store pictures while the e-mail and FTP threads create, read and destroy the
// sets (ThreadSanitizer runs this suite).
#include "AlarmTestSupport.h"
#include "core/TextField.h"
#include "core/WorkerThreadIds.h"
#include "notify/AlarmPictureSets.h"
#include "notify/FtpUploadThread.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace alarmtest;

// A stress run without a check of single pictures: three storing threads, the mail and FTP workers
// and this thread work on the same four channels, and at the end no picture set may be left.
TEST(AlarmMailConcurrency, ChannelThreadsStoreWhileSetsComeAndGo)
{
    CTestEventLog log;
    // Mail and FTP servers that refuse at once: the threads go through their whole cycle quickly.
    const int fd = CreateListener(0x7F000001, 0, 1);
    // The port is read while the listener is bound and then closed, so that connecting to it is
    // refused.
    const WORD closedPort = GetBoundPort(fd);
    CloseSocket(fd);
    g_EmailFtpConfig = {};
    g_EmailFtpConfig.email_enable = 1;
    g_EmailFtpConfig.email_picnum = 2;
    g_EmailFtpConfig.ftp_enable = 1;
    CopyTextField(g_EmailFtpConfig.smtp_server, "127.0.0.1");
    CopyTextField(g_EmailFtpConfig.ftp_server, "127.0.0.1");
    g_EmailFtpConfig.smtp_port = closedPort;
    g_EmailFtpConfig.ftp_port = closedPort;
    g_ChannelCount = 4;
    {
        // Declared before the workers and so destroyed after them: they may ask it for pictures
        // until they end.
        CFakeChannels channels;
        channels.ExistAll(4);
        // Motion is active on channels 1 and 3 and not on 0 and 2.
        for (int c = 0; c < 4; ++c)
            channels.motion[c].store(c % 2);
        CWorker mail(MailAlarmThreadProc, g_MailThreadId);
        CWorker ftp(FtpUploadThreadProc, g_FtpThreadId);

        std::atomic<bool> stop{false};
        std::vector<std::thread> storers;
        for (int t = 0; t < 3; ++t) {
            storers.emplace_back([&stop, t] {
                const std::string bytes = Picture(t, 0, 600);
                // Each thread walks through the same four channels, so their stores can meet in
                // one set.
                for (int i = 0; !stop.load(); ++i)
                    StoreAlarmPicture(i % 4, reinterpret_cast<const BYTE*>(bytes.data()), 600, "p.jpg");
            });
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
            NotifyAlarmSenders(round % 4);
            mail.Post(UM_ALARM_TICK);
            ftp.Post(UM_ALARM_TICK);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The storing threads are joined first, so that no picture arrives while the workers shut
        // down and the sets are checked.
        stop.store(true);
        for (auto& t : storers)
            t.join();
        EXPECT_TRUE(mail.Stop());
        EXPECT_TRUE(ftp.Stop());
        // Read only after both workers ended.
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            EXPECT_EQ(g_MailPictureSets[c].load(), nullptr);
            EXPECT_EQ(g_FtpPictureSets[c].load(), nullptr);
        }
    }
    g_ChannelCount = 0;
    g_EmailFtpConfig = {};
}
