/*
 * Gives the alarm threads their view of the channels: the object installed with SetAlarmChannels,
 * or else the built-in one that reads g_Channels. The installed pointer is stored but never
 * deleted here, so its object must outlive every use.
 */
#include "notify/AlarmChannels.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/Messages.h"
#include "platform/Threads.h"

#include <atomic>

namespace {

CChannel* ChannelAt(int index)
{
    // Out-of-range indexes and empty slots both give null, so callers need one test. Each call
    // loads the slot afresh, so an earlier Exists does not promise that the channel is still
    // there.
    if (index < 0 || index >= MAX_CHANNELS)
        return nullptr;
    return g_Channels[index].load();
}

class CStationChannels : public IAlarmChannels
{
public:
    bool Exists(int index) override { return ChannelAt(index) != nullptr; }
    void RequestAlarmPicture(int index) override
    {
        if (CChannel* channel = ChannelAt(index))
            PostThreadMessage(channel->GetThreadId(), UM_ALARM_SNAPSHOT, 0, 0);
    }
    int IsMotionActive(int index) override
    {
        CChannel* channel = ChannelAt(index);
        return channel != nullptr ? channel->IsMotionActive() : 0;
    }
    int IsSnapshotScheduleActive(int index) override
    {
        CChannel* channel = ChannelAt(index);
        return channel != nullptr ? channel->IsSnapshotScheduleActive() : 0;
    }
    WORD GetSnapshotGap(int index) override
    {
        CChannel* channel = ChannelAt(index);
        // A 0 can mean a missing channel as well as a gap of 0.
        return channel != nullptr ? channel->GetSnapshotGap() : 0;
    }
};

CStationChannels g_stationChannels;
std::atomic<IAlarmChannels*> g_alarmChannels{nullptr};

} // namespace

void SetAlarmChannels(IAlarmChannels* channels)
{
    g_alarmChannels.store(channels);
}

IAlarmChannels& GetAlarmChannels()
{
    // Loaded once, so the null test and the returned reference use the same pointer even if
    // another thread installs a new one in between.
    IAlarmChannels* channels = g_alarmChannels.load();
    return channels != nullptr ? *channels : g_stationChannels;
}
