// The alarm program: when a channel's motion alarm starts, its configured program or document
// (sRunProgPath) is opened on this thread and the outcome logged.
#pragma once

#include "platform/WinTypes.h"

// UM_RUN_PROGRAM for the channel to the alarm-program thread, when that thread runs. Any thread;
// no setting is checked here.
void PostRunProgram(int channelIndex);
// The thread; the parameter is not used. Ends on UM_QUIT_THREAD or when the running flag is clear,
// never waiting for a start: each start runs on a thread of its own and is waited for a few
// seconds; one held longer (a drive that does not answer) is left, and later alarms start theirs.
DWORD RunProgramThreadProc(void* param);
// Opens the channel's path and logs 396 (opened) or 397 (missing or not started). Nothing for an
// empty path or a channel at or above the count.
void RunAlarmProgram(int channelIndex);
