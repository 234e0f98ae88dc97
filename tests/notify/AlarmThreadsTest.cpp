/*
 * Starts the four alarm threads with one call, checks that each has published its id and that the
 * station's senders are installed, then stops them and checks the reverse.
 */
#include "notify/AlarmThreads.h"

#include "AlarmTestSupport.h"
#include "core/WorkerThreadIds.h"
#include "notify/StationAlarmSenders.h"

#include <gtest/gtest.h>

using namespace alarmtest;

TEST(AlarmMailThreads, StartUpInstallsTheSendersAndShutdownEndsEveryThread)
{
    HANDLE mail = nullptr, ftp = nullptr, program = nullptr, ddns = nullptr;
    StartAlarmThreads(mail, ftp, program, ddns);
    EXPECT_EQ(&GetAlarmSenders(), &GetStationAlarmSenders());
    for (const auto* id : {&g_MailThreadId, &g_FtpThreadId, &g_RunProgramThreadId, &g_DdnsThreadId})
        EXPECT_NE(id->load(), 0u);
    // The channels' alarm reaches the program thread through the senders.
    GetAlarmSenders().PostRunProgram(0);

    // StopAlarmThreads runs here with the running flag at 0. The flag is shared by the whole
    // process, so it goes back to 1 before later tests need it.
    g_Running.store(0);
    StopAlarmThreads(mail, ftp, program, ddns);
    g_Running.store(1);
    for (HANDLE handle : {mail, ftp, program, ddns})
        EXPECT_EQ(handle, nullptr);
    for (const auto* id : {&g_MailThreadId, &g_FtpThreadId, &g_RunProgramThreadId, &g_DdnsThreadId})
        EXPECT_EQ(id->load(), 0u);
    EXPECT_NE(&GetAlarmSenders(), &GetStationAlarmSenders());
}
