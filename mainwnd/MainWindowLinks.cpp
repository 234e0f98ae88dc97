/*
 * Passes each channel request on to its owner and keeps no state beyond the window reference.
 */
#include "mainwnd/MainWindowLinks.h"

#include "core/Messages.h"
#include "mainwnd/AlarmThreadEntries.h"
#include "mainwnd/MainDlg.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "sources/CameraTable.h"

bool CMainWindowLinks::IsCameraBrand(WORD modelKey, const char* brandName)
{
    // Without the leading :: this method would call itself without end.
    return ::IsCameraBrand(modelKey, brandName);
}

void CMainWindowLinks::NotifyFtpUploader(int channelIndex)
{
    if (auto notify = GetAlarmThreadEntries().notifyFtpUploader)
        notify(channelIndex);
}

std::string CMainWindowLinks::GetRecordFolder()
{
    return m_window.GetRecordFolder();
}

void CMainWindowLinks::ClearPane(int channelIndex)
{
    // Loaded once, so the id tested is the id posted to; at 0 the request is dropped.
    const DWORD render = g_RenderThreadId.load();
    if (render != 0)
        PostThreadMessage(render, UM_CLEAR_PANE, static_cast<WPARAM>(channelIndex), 0);
}

int CMainWindowLinks::GetSelectedChannel()
{
    return g_SelectedChannel.load();
}
