/*
 * Holds one process-wide atomic pointer to the alarm senders and gives callers a do-nothing object
 * while it is null, so they need no null check.
 */
#include "channel/AlarmSenders.h"

#include <atomic>

namespace {

class CNoAlarmSenders : public IAlarmSenders
{
public:
    void NotifyAlarmSenders(int) override {}
    void PostRunProgram(int) override {}
    void StoreAlarmPicture(int, const BYTE*, int32_t, const char*) override {}
};

CNoAlarmSenders g_noSenders;
std::atomic<IAlarmSenders*> g_senders{nullptr};

} // namespace

void SetAlarmSenders(IAlarmSenders* senders)
{
    // The pointer is stored, not owned: a replaced object is not deleted here.
    g_senders.store(senders);
}

IAlarmSenders& GetAlarmSenders()
{
    IAlarmSenders* senders = g_senders.load();
    return senders != nullptr ? *senders : g_noSenders;
}
