// What a channel hands the alarm side of the station: the start of a motion alarm (e-mail and FTP
// senders, then the alarm program) and the alarm pictures the senders collect. The alarm threads
// install themselves at start-up; until then nothing is sent.
#pragma once

#include "platform/WinTypes.h"

class IAlarmSenders
{
public:
    virtual ~IAlarmSenders() = default;
    // A motion alarm of the channel started: wake its e-mail and FTP senders.
    virtual void NotifyAlarmSenders(int channelIndex) = 0;
    // Then run the channel's alarm program.
    virtual void PostRunProgram(int channelIndex) = 0;
    // One alarm picture for the channel's e-mail and FTP picture sets; the senders copy it (the
    // caller keeps its buffer). `name` is "CH<nn>_<yyyymmdd_hhmmss>.jpg".
    virtual void StoreAlarmPicture(int channelIndex, const BYTE* jpeg, int32_t length, const char* name) = 0;
};

// Null removes the senders. Set before the channels exist, cleared after they are gone.
void SetAlarmSenders(IAlarmSenders* senders);
// The installed senders, or ones that send nothing.
IAlarmSenders& GetAlarmSenders();
