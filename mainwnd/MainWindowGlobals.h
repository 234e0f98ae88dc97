// Process-wide state of the main window that every thread reads: the selected channel, the grid,
// the worker threads' handles and ids, the RTSP flags and the station number. Each value has one
// writer, the main window's thread; those read by other threads are atomic. The running flag, the
// restart flag and the title text are in core/AppState.h, the channel count in
// core/StationGlobals.h, the channel table and the tick values in channel/ChannelGlobals.h.
#pragma once

#include "channel/ChannelGlobals.h"
#include "core/AppState.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/WorkerThreadIds.h" // the mail, FTP, DDNS and alarm-program thread ids
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"
#include "sources/capture/CaptureDevices.h" // g_FirstAudioDevice

#include <atomic>

class IVideoGrid;

// The channels in use: the channel count, never past the table.
inline int ChannelLimit()
{
    return g_ChannelCount < MAX_CHANNELS ? g_ChannelCount : MAX_CHANNELS;
}

extern std::atomic<BYTE> g_SelectedChannel;
// The live-view grid (the grid dialog) as the render thread reaches it; null while none exists.
extern std::atomic<IVideoGrid*> g_VideoGrid;

// The worker threads: a handle (used by the main window only) and an id (0 while the thread does
// not run), which posters read. The alarm-side ids are in core/WorkerThreadIds.h.
extern HANDLE g_RenderThread;
extern std::atomic<DWORD> g_RenderThreadId;
extern HANDLE g_MailThread;
extern HANDLE g_FtpThread;
extern HANDLE g_IntervalThread;
extern std::atomic<DWORD> g_IntervalThreadId;
extern HANDLE g_DdnsThread;
extern HANDLE g_RtspThread;
extern std::atomic<DWORD> g_RtspThreadId;
extern HANDLE g_RunProgramThread;

// Set by the shutdown to end the RTSP server's loop.
extern std::atomic<BYTE> g_RtspStop;
// The RTSP server asks for Digest login: bRtspServerLogin as it was at start-up.
extern std::atomic<BYTE> g_RtspLogin;
// Drawn once at start-up (0-32767), before any channel connects.
extern std::atomic<DWORD> g_StationNumber;
