// Ids of the alarm-side worker threads (0 while a thread does not run). The main window starts
// the threads and writes the ids; the channels, the tick and the alarm senders post to them.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

extern std::atomic<DWORD> g_MailThreadId;
extern std::atomic<DWORD> g_FtpThreadId;
extern std::atomic<DWORD> g_DdnsThreadId;
extern std::atomic<DWORD> g_RunProgramThreadId;
