// The station-protocol server: one listen thread reads every connection with poll and dispatches
// its messages to the connection's session; each started stream has its own sender thread; a
// reaper thread deletes the senders of closed sessions.
//
// Start-up calls StartH264Server(nH264ServerPort) once the channel table is filled; shutdown
// clears g_Running, then calls StopH264Server() before the channels are deleted.
#pragma once

#include "platform/WinTypes.h"

class CH264Session;

constexpr int MAX_H264_SESSIONS = 960;
constexpr int32_t H264_SERVER_RECEIVE_BYTES = 32768;

// 1 when the listen thread was started; 0 when the server already runs or the thread failed.
int StartH264Server(WORD port);
// Waits for the listen thread, which ends within about a second of g_Running being cleared. 1.
int StopH264Server();

DWORD H264ServerThreadProc(void* param);
int AcceptH264Session(int listener);
int CloseH264Session(int slot);
DWORD H264SenderReaperThreadProc(void* param);

// A session that has not started a stream this long after its accept is closed.
void SetH264IdleLimitMs(DWORD ms);
// The port the listener is bound to (0 while not listening): tests start on port 0.
WORD GetH264ServerPort();
