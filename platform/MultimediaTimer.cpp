#include "platform/MultimediaTimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct TimerEntry
{
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

std::mutex g_timersMutex;
std::map<UINT, std::shared_ptr<TimerEntry>> g_timers;
UINT g_nextTimerId = 1;

void RunTimer(std::shared_ptr<TimerEntry> entry, UINT id, UINT delayMs, bool periodic, LPTIMECALLBACK callback,
              uintptr_t user)
{
    const auto period = std::chrono::milliseconds(delayMs);
    auto deadline = SteadyClock::now() + period;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(entry->mutex);
            // Absolute deadlines: a late tick does not push the later ones back.
            if (entry->cv.wait_until(lock, deadline, [&] { return entry->stop; }))
                return;
        }
        callback(id, 0, user, 0, 0);
        if (!periodic)
            return;
        deadline += period;
        // After a long stall (a suspended machine) start afresh rather than firing a burst.
        auto now = SteadyClock::now();
        if (now - deadline > period * 10)
            deadline = now + period;
    }
}

} // namespace

UINT timeSetEvent(UINT delayMs, UINT /*resolutionMs*/, LPTIMECALLBACK callback, uintptr_t user, UINT flags)
{
    if (callback == nullptr || delayMs == 0)
        return 0;
    auto entry = std::make_shared<TimerEntry>();
    std::lock_guard<std::mutex> lock(g_timersMutex);
    UINT id = g_nextTimerId++;
    if (g_nextTimerId == 0)
        g_nextTimerId = 1;
    bool periodic = (flags & TIME_PERIODIC) != 0;
    try {
        entry->thread = std::thread(RunTimer, entry, id, delayMs, periodic, callback, user);
    } catch (...) {
        return 0;
    }
    g_timers.emplace(id, entry);
    return id;
}

UINT timeKillEvent(UINT timerId)
{
    std::shared_ptr<TimerEntry> entry;
    {
        std::lock_guard<std::mutex> lock(g_timersMutex);
        auto it = g_timers.find(timerId);
        if (it == g_timers.end())
            return 97; // MMSYSERR_INVALPARAM
        entry = std::move(it->second);
        g_timers.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->stop = true;
    }
    entry->cv.notify_all();
    if (entry->thread.get_id() == std::this_thread::get_id())
        entry->thread.detach();
    else
        entry->thread.join();
    return 0;
}
