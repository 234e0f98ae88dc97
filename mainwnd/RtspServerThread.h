// The thread the RTSP server's own loop runs on for the whole run. It has no message loop: the
// shutdown ends it through g_RtspStop. When the server cannot be made (its port is taken), it
// tells the main window with UM_RTSP_SERVER_FAILED (the port) and ends at once.
#pragma once

#include "platform/WinTypes.h"

DWORD RtspServerThreadProc(void* param);
