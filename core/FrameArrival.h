// Wakes a reader that waits for a queue's next frame. The writer counts every frame it stores; the
// reader notes the count before it looks into the queue and waits for the count to move past it,
// so a frame stored between the look and the wait is never slept through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CFrameArrival
{
public:
    uint64_t Count() const
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }

    void Notify()
    {
        {
            std::lock_guard guard(m_lock);
            ++m_count;
        }
        m_arrived.notify_all();
    }

    // True when the count moved past `seen` within `timeoutMs`.
    bool WaitPast(uint64_t seen, int timeoutMs)
    {
        std::unique_lock guard(m_lock);
        return m_arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_count != seen; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    uint64_t m_count = 0;
};
