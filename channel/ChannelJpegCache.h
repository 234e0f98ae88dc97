// The channel's newest picture as JPEG, for snapshots and the web server's current picture. The
// bytes, the picture they were made of and when live under the channel lock, held by the caller;
// a web server's thread that wants a newer picture asks the channel thread for one encoding
// (UM_REFRESH_JPEG, one waiting or running at a time) and waits for it under a lock of its own.
#pragma once

#include "platform/Clock.h"
#include "platform/Threads.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class CChannelJpegCache
{
public:
    // The encoder's output; it grows to the largest JPEG of the channel's pictures.
    std::vector<BYTE>& Buffer() { return m_jpeg; }
    // The encoding of `picture` (a count of the channel's newest pictures), made at `tick`; a
    // length under 1 keeps none.
    void Keep(int32_t length, uint32_t picture, DWORD tick)
    {
        m_length = length < 1 ? 0 : length;
        if (m_length != 0) {
            m_picture = picture;
            m_tick = tick;
        }
    }
    // The cache into `out` (when given) when it was made of `picture`: its length, else 0.
    int32_t CopyOf(uint32_t picture, std::vector<BYTE>* out) const
    {
        return m_picture == picture ? CopyTo(out) : 0;
    }
    // The cache into `out` when it was made within `maxAgeMs` before `now`: its length, else 0.
    int32_t CopyWithin(DWORD now, DWORD maxAgeMs, std::vector<BYTE>& out) const
    {
        return TickWithin(now, m_tick, maxAgeMs) ? CopyTo(&out) : 0;
    }

    // A web server's thread: asks the channel thread `thread` for an encoding of its newest picture
    // and waits up to `wait` for it; at once when the thread cannot be asked (it has ended).
    void AwaitRefresh(DWORD thread, UINT message, std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_refreshLock);
        const uint64_t before = m_refreshCount;
        const bool asked = m_refreshPending.exchange(1) != 0 || PostThreadMessage(thread, message, 0, 0);
        if (!asked)
            m_refreshPending.store(0);
        else
            m_refreshed.wait_for(lock, wait, [&] { return m_refreshCount != before; });
    }
    // The channel thread, once its encoding is in the cache: the waiters go on.
    void NoteRefreshed()
    {
        m_refreshPending.store(0);
        {
            std::lock_guard lock(m_refreshLock);
            ++m_refreshCount;
        }
        m_refreshed.notify_all();
    }
    bool IsRefreshPending() const { return m_refreshPending.load() != 0; }

private:
    int32_t CopyTo(std::vector<BYTE>* out) const
    {
        if (m_length > 0 && out != nullptr)
            out->assign(m_jpeg.begin(), m_jpeg.begin() + m_length);
        return m_length;
    }

    std::vector<BYTE> m_jpeg; // these four under the channel lock
    int32_t m_length = 0;
    uint32_t m_picture = 0;
    DWORD m_tick = 0;
    std::atomic<int32_t> m_refreshPending{0}; // set by a server's thread, cleared by the channel thread
    std::mutex m_refreshLock;
    std::condition_variable m_refreshed;
    uint64_t m_refreshCount = 0; // under m_refreshLock
};
