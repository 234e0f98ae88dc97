/*
 * Connects the IAlarmSenders interface to the free functions of the alarm side through one
 * stateless object.
 */
#include "notify/StationAlarmSenders.h"

#include "notify/MailAlarmThread.h"
#include "notify/RunProgramThread.h"

namespace {

class CStationAlarmSenders : public IAlarmSenders
{
public:
    // The leading "::" is needed: without it the method would call itself without end.
    void NotifyAlarmSenders(int channelIndex) override { ::NotifyAlarmSenders(channelIndex); }
    void PostRunProgram(int channelIndex) override { ::PostRunProgram(channelIndex); }
    void StoreAlarmPicture(int channelIndex, const BYTE* jpeg, int32_t length, const char* name) override
    {
        ::StoreAlarmPicture(channelIndex, jpeg, length, name);
    }
};

} // namespace

IAlarmSenders& GetStationAlarmSenders()
{
    // Created at the first call and kept until the program exits, so the reference may be stored.
    static CStationAlarmSenders senders;
    return senders;
}
