/*
 * Defines the shared worker thread ids, each starting at zero.
 */
#include "core/WorkerThreadIds.h"

std::atomic<DWORD> g_MailThreadId{0};
std::atomic<DWORD> g_FtpThreadId{0};
std::atomic<DWORD> g_DdnsThreadId{0};
std::atomic<DWORD> g_RunProgramThreadId{0};
