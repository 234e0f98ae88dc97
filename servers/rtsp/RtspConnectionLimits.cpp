/*
 * Holds the process-wide limits on RTSP connections: the times as atomics, the table of places and
 * the pace of answers as shared pointers behind a lock. Callers work on their own copy of a
 * pointer, so a table taken here outlives a server that stops meanwhile. While a pointer is null,
 * reservations and counts answer 0 and giving back does nothing. The pace length must be set
 * before the pace is started, which copies it.
 */
#include "servers/rtsp/RtspConnectionLimits.h"

#include "core/LockedValue.h"

#include <atomic>

namespace {

std::atomic<int> g_FirstRequestMs{kRtspFirstRequestMs};
std::atomic<int> g_ProveMs{kRtspProveMs};
std::atomic<int> g_IdleMs{kRtspIdleMs};
std::atomic<int> g_UnprovenPaceMs{kRtspUnprovenPaceMs};
CLockedValue<std::shared_ptr<CAddressPlaces>> g_Places;
CLockedValue<std::shared_ptr<CAddressPace>> g_AnswerPace;

} // namespace

std::shared_ptr<CAddressPlaces> GetRtspConnectionPlaces()
{
    return g_Places.Get();
}

void SetRtspConnectionPlaces(std::shared_ptr<CAddressPlaces> places)
{
    g_Places.Set(std::move(places));
}

void SetRtspAnswerPace(bool running)
{
    CAddressPace::TSettings pace;
    // With the constants as they stand, an address has 3 * 20 = 60 answers at once, then one per
    // 2000 ms. Starting again makes a new table, which forgets what was spent.
    pace.burst = kRtspUnprovenAnswersPerAddress;
    pace.refillMs = RtspUnprovenPaceMs();
    g_AnswerPace.Set(running ? std::make_shared<CAddressPace>(std::move(pace)) : nullptr);
}

int64_t ReserveUnprovenAnswer(const std::string& ip)
{
    const auto answers = g_AnswerPace.Get();
    return answers != nullptr ? answers->Reserve(ip, RtspProveLimitMs()) : 0;
}

void GiveUnprovenAnswersBack(const std::string& ip, int answers)
{
    if (const auto pace = g_AnswerPace.Get())
        pace->GiveBack(ip, answers);
}

uint64_t GetRtspRefusedConnections()
{
    const auto places = GetRtspConnectionPlaces();
    return places != nullptr ? places->Refused() + places->Evicted() : 0;
}

int GetRtspOpenConnections()
{
    const auto places = GetRtspConnectionPlaces();
    return places != nullptr ? places->Held() + places->Leaving() : 0;
}

int RtspFirstRequestLimitMs()
{
    return g_FirstRequestMs.load();
}

int RtspProveLimitMs()
{
    return g_ProveMs.load();
}

int RtspIdleLimitMs()
{
    return g_IdleMs.load();
}

void SetRtspTimeLimitsMs(int firstRequestMs, int idleMs, int proveMs)
{
    g_FirstRequestMs = firstRequestMs;
    g_IdleMs = idleMs;
    g_ProveMs = proveMs;
}

int RtspUnprovenPaceMs()
{
    return g_UnprovenPaceMs.load();
}

void SetRtspUnprovenPaceMs(int paceMs)
{
    g_UnprovenPaceMs = paceMs;
}
