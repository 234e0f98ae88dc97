// Starting and stopping the four alarm-side threads as the main window's start-up and shutdown
// do it: the e-mail thread, the FTP upload thread, the alarm-program thread and the DDNS thread.
#pragma once

#include "platform/KernelObject.h"

// Start-up, before the channels are created: installs the alarm senders the channels call, reads
// the DDNS servers from the INI, starts the threads (handles into the given places, ids into
// core/WorkerThreadIds.h). A thread that cannot be started keeps a null handle and id 0, so
// nothing is posted to it.
void StartAlarmThreads(HANDLE& mailThread, HANDLE& ftpThread, HANDLE& runProgramThread, HANDLE& ddnsThread);

// Shutdown, after the running flag is cleared and before the channels are deleted (the FTP thread
// asks the channels of its sets on every tick): wakes each thread with UM_QUIT_THREAD, waits for it
// (a mail or an upload in progress runs to its own time-outs first), closes the handle, clears the
// id, and uninstalls the alarm senders.
void StopAlarmThreads(HANDLE& mailThread, HANDLE& ftpThread, HANDLE& runProgramThread, HANDLE& ddnsThread);
