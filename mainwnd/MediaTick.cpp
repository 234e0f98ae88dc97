#include "mainwnd/MediaTick.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/TickState.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "platform/ui/Window.h"
#include "view/IVideoGrid.h"

BOOL CTickPoster::PostThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessage(threadId, msg, wParam, lParam);
}

BOOL CTickPoster::PostMainWindow(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessage(GetMainWindowHandle(), msg, wParam, lParam);
}

void CMediaTick::Step()
{
    g_FrameClock.fetch_add(4);
    if (++m_TickDivider >= kTicksPerSecondStep) {
        m_TickDivider = 0;
        SecondStep();
    }
    if (g_RenderThreadId.load() != 0 && g_RenderMsgServed.load() != 0)
        PostRenderMessage(UM_RENDER_FRAME);
}

void CMediaTick::SecondStep()
{
    g_SecondCount.fetch_add(1);

    // At most two clock messages wait; the handler clears the count.
    const BYTE clockSteps = static_cast<BYTE>(g_ClockMsgPending.fetch_add(1) + 1);
    if (clockSteps < 3)
        m_poster.PostMainWindow(UM_UPDATE_CLOCK, 0, 0);

    if (EmailFtpConfigField(&TEMAILFTP_CONFIG::email_enable))
        m_poster.PostThread(g_MailThreadId.load(), UM_ALARM_TICK, 0, 0);

    // With FTP upload on, the FTP thread takes the timed pictures and the interval thread rests.
    if (EmailFtpConfigField(&TEMAILFTP_CONFIG::ftp_enable)) {
        if (g_FtpTickPending.load() < kTickPendingLimit && m_poster.PostThread(g_FtpThreadId.load(), UM_ALARM_TICK, 0, 0))
            g_FtpTickPending.fetch_add(1);
    } else if (g_IntervalTickPending.load() < kTickPendingLimit &&
               m_poster.PostThread(g_IntervalThreadId.load(), UM_INTERVAL_TICK, 0, 0)) {
        g_IntervalTickPending.fetch_add(1);
    }

    if (g_DdnsThreadId.load() != 0 && ++m_DdnsStepCount > kDdnsStepPeriod) {
        m_poster.PostThread(g_DdnsThreadId.load(), UM_DDNS_TICK, 0, 0);
        m_DdnsStepCount = 0;
    }

    // The count is kept while the tour is off; a period lowered below it turns the page next step.
    const BYTE pagePeriod = SystemConfigField(&TSYSTEM_CONFIG::nAutoNextPage);
    if (pagePeriod != 0 && ++m_PageTourCount > pagePeriod) {
        m_poster.PostThread(g_RenderThreadId.load(), UM_SET_LAYOUT, GRID_CMD_NEXT_PAGE_WRAP, 0);
        m_PageTourCount = 0;
    }

    const int count = g_ChannelCount;
    for (int i = 0; i < count && i < MAX_CHANNELS; ++i) {
        if (CChannel* channel = g_Channels[i].load())
            channel->TakeFrameCount();
    }

    // After the counts are taken, so the overlay shows this step's values.
    if (SystemConfigField(&TSYSTEM_CONFIG::bShowFps) != 0)
        PostRenderMessage(UM_SHOW_FPS);
}

void CMediaTick::PostRenderMessage(UINT msg)
{
    // Unanswered = posted - (served - 1): the render thread counts itself served once at its start.
    // Differences stay right across the 32-bit wrap.
    const DWORD posted = g_RenderMsgPosted.load();
    const DWORD unanswered = posted - (g_RenderMsgServed.load() - 1);
    if (unanswered < kRenderMsgBudget && m_poster.PostThread(g_RenderThreadId.load(), msg, 0, 0))
        g_RenderMsgPosted.store(posted + 1);
}

void OnMediaTimerTick(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
{
    reinterpret_cast<CMediaTick*>(user)->Step();
}
