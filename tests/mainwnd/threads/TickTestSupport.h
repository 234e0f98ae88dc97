// Process-wide state of the tick and the worker threads, put back to a fresh start for each test.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/TickState.h"
#include "mainwnd/MainWindowGlobals.h"

#include <cstring>

inline void ResetTickWorld()
{
    g_FrameClock.store(0);
    g_SecondCount.store(0);
    g_ClockMsgPending.store(0);
    g_FtpTickPending.store(0);
    g_IntervalTickPending.store(0);
    g_RenderMsgPosted.store(0);
    g_RenderMsgServed.store(0);
    for (auto* id : {&g_RenderThreadId, &g_MailThreadId, &g_FtpThreadId, &g_IntervalThreadId, &g_DdnsThreadId})
        id->store(0);
    g_SelectedChannel.store(0);
    g_VideoGrid.store(nullptr);
    g_ChannelCount = 0;
    g_Running.store(1);
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::memset(&g_EmailFtpConfig, 0, sizeof g_EmailFtpConfig);
    std::memset(g_MotionConfig, 0, sizeof g_MotionConfig);
    std::memset(g_RecordConfig, 0, sizeof g_RecordConfig);
}

// Creates channels 0..count-1 (but those listed as empty) and deletes them at the end.
class CChannelSet
{
public:
    explicit CChannelSet(int count, std::initializer_list<int> empty = {})
    {
        g_ChannelCount = static_cast<BYTE>(count);
        for (int i = 0; i < count; ++i) {
            bool skip = false;
            for (int e : empty)
                skip |= e == i;
            g_Channels[i].store(skip ? nullptr : new CChannel(i));
        }
    }
    ~CChannelSet()
    {
        for (auto& slot : g_Channels)
            delete slot.exchange(nullptr);
        g_ChannelCount = 0;
    }
    CChannel& operator[](int i) { return *g_Channels[i].load(); }
};
