/*
 * Brings the mail, FTP, program and DDNS threads up and down around the life of the channels. Each
 * thread is a handle plus an atomic id, which Start sets and Stop clears together. Start-up
 * installs the alarm senders and loads the DDNS servers before it creates a thread; shutdown
 * removes the senders only after the last wait.
 */
#include "notify/AlarmThreads.h"

#include "channel/AlarmSenders.h"
#include "core/Messages.h"
#include "core/WorkerThreadIds.h"
#include "notify/DynDns.h"
#include "notify/FtpUploadThread.h"
#include "notify/MailAlarmThread.h"
#include "notify/RunProgramThread.h"
#include "notify/StationAlarmSenders.h"
#include "platform/Threads.h"

namespace {

void Start(HANDLE& handle, std::atomic<DWORD>& id, LPTHREAD_START_ROUTINE proc)
{
    DWORD threadId = 0;
    handle = CreateThread(nullptr, 0, proc, nullptr, 0, &threadId);
    // A failed start leaves a null handle, on which Stop returns at once.
    id.store(handle != nullptr ? threadId : 0);
}

void Stop(HANDLE& handle, std::atomic<DWORD>& id)
{
    if (handle == nullptr)
        return;
    // The wait below has no limit, and a thread blocked in GetMessage needs this message to wake.
    PostThreadMessage(id.load(), UM_QUIT_THREAD, 0, 0);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    handle = nullptr;
    id.store(0);
}

} // namespace

void StartAlarmThreads(HANDLE& mailThread, HANDLE& ftpThread, HANDLE& runProgramThread, HANDLE& ddnsThread)
{
    SetAlarmSenders(&GetStationAlarmSenders());
    LoadDdnsServers();
    Start(mailThread, g_MailThreadId, MailAlarmThreadProc);
    Start(ftpThread, g_FtpThreadId, FtpUploadThreadProc);
    Start(runProgramThread, g_RunProgramThreadId, RunProgramThreadProc);
    Start(ddnsThread, g_DdnsThreadId, DdnsUpdateThreadProc);
}

void StopAlarmThreads(HANDLE& mailThread, HANDLE& ftpThread, HANDLE& runProgramThread, HANDLE& ddnsThread)
{
    Stop(mailThread, g_MailThreadId);
    Stop(ftpThread, g_FtpThreadId);
    Stop(ddnsThread, g_DdnsThreadId);
    Stop(runProgramThread, g_RunProgramThreadId);
    SetAlarmSenders(nullptr);
}
