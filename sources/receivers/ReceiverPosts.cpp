/*
 * Posts a receive thread's status to the main window and its end to the channel thread, and lets
 * such a thread pause while it keeps testing the stop flag.
 */
#include "sources/receivers/ReceiverPosts.h"

#include "channel/Channel.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/Clock.h"
#include "platform/Threads.h"
#include "platform/ui/Window.h"

#include <algorithm>

void PostCameraStatus(CChannel& channel, WPARAM code)
{
    PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, code, channel.GetChannelIndex());
}

void PostCameraEnd(CChannel& channel, WPARAM who, BYTE reason)
{
    if (!channel.IsReceiveStopped())
        PostThreadMessage(channel.GetThreadId(), UM_DISCONNECT, who, reason);
}

bool SleepUnlessStopped(CChannel& channel, DWORD ms)
{
    constexpr DWORD kStepMs = 50;
    for (DWORD waited = 0; waited < ms; waited += kStepMs) {
        if (channel.IsReceiveStopped())
            return false;
        // The last step is just the remainder: 120 ms sleeps 50, 50 and 20.
        Sleep(std::min(kStepMs, ms - waited));
    }
    return !channel.IsReceiveStopped();
}
