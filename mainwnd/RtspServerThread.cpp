/*
 * Runs the RTSP server's loop, reading the port once so that a failure notice carries the same
 * number the server was asked to use.
 */
#include "mainwnd/RtspServerThread.h"

#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/ui/Window.h"
#include "servers/rtsp/RtspServer.h"

DWORD RtspServerThreadProc(void*)
{
    const WORD port = nRtspServerPort;
    if (RunRtspServer(&g_RtspStop, port, g_RtspLogin.load() != 0 ? 1 : 0) < 0)
        PostMessage(GetMainWindowHandle(), UM_RTSP_SERVER_FAILED, port, 0);
    return 0;
}
