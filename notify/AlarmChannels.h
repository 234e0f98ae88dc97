// What the alarm threads ask of the channels: whether one exists, a fresh alarm picture (answered
// later through StoreAlarmPicture), its alarm and snapshot-schedule state and its upload period.
// The station's answers come from g_Channels; tests install channels of their own.
#pragma once

#include "platform/WinTypes.h"

class IAlarmChannels
{
public:
    virtual ~IAlarmChannels() = default;
    virtual bool Exists(int channelIndex) = 0;
    // Posts UM_ALARM_SNAPSHOT to the channel's thread.
    virtual void RequestAlarmPicture(int channelIndex) = 0;
    // A channel that does not exist is neither in alarm nor in its schedule window.
    virtual int IsMotionActive(int channelIndex) = 0;
    virtual int IsSnapshotScheduleActive(int channelIndex) = 0;
    virtual WORD GetSnapshotGap(int channelIndex) = 0;
};

// Null restores the station's channels.
void SetAlarmChannels(IAlarmChannels* channels);
IAlarmChannels& GetAlarmChannels();
