// The alarm side's worker threads and hooks, as start-up starts and installs them: the alarm
// program, e-mail, FTP upload and dynamic-DNS threads, the senders a motion alarm reaches and the
// FTP uploader's notice. The program installs them with the main window's start-up hooks; an entry
// left empty is a part the station does not have: its thread is not started (handle and id stay
// 0, no box) and nothing is sent.
#pragma once

#include "platform/Threads.h"

class IAlarmSenders;

struct TALARM_THREAD_ENTRIES
{
    LPTHREAD_START_ROUTINE runProgram = nullptr; // RunProgramThreadProc, ends on UM_QUIT_THREAD
    LPTHREAD_START_ROUTINE mail = nullptr;       // MailAlarmThreadProc, ends on a clear g_Running
    LPTHREAD_START_ROUTINE ftp = nullptr;        // FtpUploadThreadProc, ends on a clear g_Running
    LPTHREAD_START_ROUTINE ddns = nullptr;       // DdnsUpdateThreadProc, ends on UM_QUIT_THREAD
    // Installed with SetAlarmSenders before the channels exist, removed after they are gone.
    IAlarmSenders* senders = nullptr;
    // NotifyFtpUploader(channel index), from channel threads and the schedule pass.
    void (*notifyFtpUploader)(int channelIndex) = nullptr;
    // Runs once before the threads start (the dynamic-DNS servers are read from the INI).
    void (*prepare)() = nullptr;
};

void SetAlarmThreadEntries(const TALARM_THREAD_ENTRIES& entries);
const TALARM_THREAD_ENTRIES& GetAlarmThreadEntries();
