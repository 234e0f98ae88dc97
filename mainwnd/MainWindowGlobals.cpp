#include "mainwnd/MainWindowGlobals.h"

std::atomic<BYTE> g_SelectedChannel{0};
std::atomic<IVideoGrid*> g_VideoGrid{nullptr};

HANDLE g_RenderThread = nullptr;
std::atomic<DWORD> g_RenderThreadId{0};
HANDLE g_MailThread = nullptr;
std::atomic<DWORD> g_MailThreadId{0};
HANDLE g_FtpThread = nullptr;
std::atomic<DWORD> g_FtpThreadId{0};
HANDLE g_IntervalThread = nullptr;
std::atomic<DWORD> g_IntervalThreadId{0};
HANDLE g_DdnsThread = nullptr;
std::atomic<DWORD> g_DdnsThreadId{0};
HANDLE g_RtspThread = nullptr;
std::atomic<DWORD> g_RtspThreadId{0};
HANDLE g_RunProgramThread = nullptr;
std::atomic<DWORD> g_RunProgramThreadId{0};

std::atomic<BYTE> g_RtspStop{0};
std::atomic<BYTE> g_RtspLogin{0};
std::atomic<DWORD> g_StationNumber{0};
