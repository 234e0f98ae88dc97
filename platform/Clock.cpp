/*
 * Supplies time to the free functions through one replaceable IClock. GetTickCount, GetLocalTime
 * and Sleep fetch the clock in force from g_clock on each call, so a replacement set with SetClock
 * takes effect at the next call. The pointer is borrowed: a replacement must outlive its use.
 */
#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace {

class SystemClock : public IClock
{
public:
    DWORD TickCount() override
    {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        // Keeps the low 32 bits: 4,294,967,300 ms since boot reads as 4.
        return static_cast<DWORD>(ms);
    }

    time_t Now() override { return time(nullptr); }

    void LocalTime(SYSTEMTIME* out) override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm parts{};
        localtime_r(&ts.tv_sec, &parts);
        out->wYear = static_cast<WORD>(parts.tm_year + 1900);
        out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
        out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
        out->wDay = static_cast<WORD>(parts.tm_mday);
        out->wHour = static_cast<WORD>(parts.tm_hour);
        out->wMinute = static_cast<WORD>(parts.tm_min);
        out->wSecond = static_cast<WORD>(parts.tm_sec);
        out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
    }

    void Sleep(DWORD ms) override
    {
        // 1500 ms becomes 1 s and 500,000,000 ns. nanosleep writes the unslept rest back into ts,
        // so a signal does not restart the full wait.
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

SystemClock g_systemClock;
std::atomic<IClock*> g_clock{&g_systemClock};

} // namespace

void SetClock(IClock* clock)
{
    g_clock.store(clock != nullptr ? clock : &g_systemClock, std::memory_order_release);
}

IClock& GetClock()
{
    return *g_clock.load(std::memory_order_acquire);
}

DWORD GetTickCount()
{
    return GetClock().TickCount();
}

void GetLocalTime(SYSTEMTIME* out)
{
    if (out != nullptr)
        GetClock().LocalTime(out);
}

void Sleep(DWORD ms)
{
    GetClock().Sleep(ms);
}
