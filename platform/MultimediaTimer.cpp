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

// The live timers. At process exit every timer still alive is stopped and joined, so no thread
// outlives the statics its callback may use (and no joinable std::thread is destroyed).
class TimerTable
{
public:
    ~TimerTable()
    {
        std::map<UINT, std::shared_ptr<TimerEntry>> timers;
        {
            std::lock_guard<std::mutex> lock(mutex);
            timers.swap(entries);
        }
        for (auto& [id, entry] : timers)
            Stop(*entry);
    }

    static void Stop(TimerEntry& entry)
    {
        {
            std::lock_guard<std::mutex> lock(entry.mutex);
            entry.stop = true;
        }
        entry.cv.notify_all();
        if (entry.thread.get_id() == std::this_thread::get_id())
            entry.thread.detach();
        else if (entry.thread.joinable())
            entry.thread.join();
    }

    std::mutex mutex;
    std::map<UINT, std::shared_ptr<TimerEntry>> entries;
    UINT nextId = 1;
};

TimerTable& Timers()
{
    static TimerTable table;
    return table;
}

// A one-shot timer that has fired leaves the table by itself; when timeKillEvent took it out
// first, that call joins this thread instead.
void RemoveFiredTimer(UINT id, const std::shared_ptr<TimerEntry>& entry)
{
    TimerTable& table = Timers();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.entries.find(id);
    if (it == table.entries.end() || it->second != entry)
        return;
    entry->thread.detach();
    table.entries.erase(it);
}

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
        if (!periodic) {
            RemoveFiredTimer(id, entry);
            return;
        }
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
    TimerTable& table = Timers();
    std::lock_guard<std::mutex> lock(table.mutex);
    UINT id = table.nextId++;
    if (table.nextId == 0)
        table.nextId = 1;
    bool periodic = (flags & TIME_PERIODIC) != 0;
    try {
        // The thread removes a fired one-shot under the table lock, which is held until the
        // entry is in the table.
        entry->thread = std::thread(RunTimer, entry, id, delayMs, periodic, callback, user);
    } catch (...) {
        return 0;
    }
    table.entries.emplace(id, entry);
    return id;
}

UINT timeKillEvent(UINT timerId)
{
    std::shared_ptr<TimerEntry> entry;
    {
        TimerTable& table = Timers();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.entries.find(timerId);
        if (it == table.entries.end())
            return 97; // MMSYSERR_INVALPARAM
        entry = std::move(it->second);
        table.entries.erase(it);
    }
    TimerTable::Stop(*entry);
    return 0;
}
