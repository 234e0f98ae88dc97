/*
 * Defines the main window's shared state at rest: with thread ids at 0, a poster that tests the id
 * first sends nothing until that thread's id is stored.
 */
#include "mainwnd/MainWindowGlobals.h"

std::atomic<BYTE> g_SelectedChannel{0};
std::atomic<IVideoGrid*> g_VideoGrid{nullptr};

HANDLE g_RenderThread = nullptr;
std::atomic<DWORD> g_RenderThreadId{0};
HANDLE g_MailThread = nullptr;
HANDLE g_FtpThread = nullptr;
HANDLE g_IntervalThread = nullptr;
std::atomic<DWORD> g_IntervalThreadId{0};
HANDLE g_DdnsThread = nullptr;
HANDLE g_RtspThread = nullptr;
std::atomic<DWORD> g_RtspThreadId{0};
HANDLE g_RunProgramThread = nullptr;

std::atomic<BYTE> g_RtspStop{0};
std::atomic<BYTE> g_RtspLogin{0};
std::atomic<DWORD> g_StationNumber{0};
