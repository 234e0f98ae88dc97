/*
 * Carries bytes from one writing thread to one reading thread through a ring without a lock. The
 * writer alone stores the write position and the reader alone the read position; each publishes
 * its finished copy with a release store that the other side loads with acquire. Two events let a
 * side sleep until the other has moved, and both loops test the positions again after each wake.
 */
#include "core/ByteFifo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

// A writer with a stop flag to watch waits in slices this long.
constexpr DWORD kStopPollMs = 10;

} // namespace

CByteFifo::CByteFifo(DWORD writeWaitMs)
    : m_data(new (std::nothrow) BYTE[kByteFifoCapacity]),
      m_capacity(m_data ? kByteFifoCapacity : 0),
      m_dataEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_roomEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_writeWaitMs(writeWaitMs)
{
}

CByteFifo::~CByteFifo()
{
    m_closed.store(1, std::memory_order_release);
    // The handles are what a blocked Read or Write waits on, so both threads must be done with the
    // object by now.
    CloseHandle(m_dataEvent);
    CloseHandle(m_roomEvent);
}

int32_t CByteFifo::Available(int32_t readPosition, int32_t writePosition) const
{
    const int32_t held = writePosition - readPosition;
    return held < 0 ? held + m_capacity : held;
}

int CByteFifo::Write(const BYTE* data, int32_t n, const std::atomic<bool>* stop)
{
    if (m_capacity == 0 || n < 0 || n >= m_capacity || (n > 0 && data == nullptr))
        return 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_writeWaitMs);
    int32_t placed = 0;
    while (placed < n) {
        const int32_t writePosition = m_writePosition.load(std::memory_order_relaxed);
        // One byte stays free, because equal positions mean empty.
        const int32_t room =
            m_capacity - 1 - Available(m_readPosition.load(std::memory_order_acquire), writePosition);
        const int32_t chunk = std::min(room, n - placed);
        if (chunk > 0) {
            // At write position 255990 of 256000, a chunk of 30 puts 10 bytes at the end and 20 at
            // the start, and the next position is 20.
            const int32_t first = std::min(chunk, m_capacity - writePosition);
            std::memcpy(m_data.get() + writePosition, data + placed, static_cast<size_t>(first));
            std::memcpy(m_data.get(), data + placed + first, static_cast<size_t>(chunk - first));
            int32_t next = writePosition + chunk;
            if (next >= m_capacity)
                next -= m_capacity;
            m_writePosition.store(next, std::memory_order_release);
            SetEvent(m_dataEvent);
            placed += chunk;
            continue;
        }
        // Closing, the stop flag and the deadline are looked at only when there is no room: bytes
        // that fit are placed regardless.
        if (m_closed.load(std::memory_order_acquire) != 0)
            return 0;
        if (stop != nullptr && stop->load(std::memory_order_acquire))
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        DWORD wait = static_cast<DWORD>(left.count());
        // Setting the flag signals no event, so the wait is cut into slices to notice it.
        if (stop != nullptr)
            wait = std::min(wait, kStopPollMs);
        WaitForSingleObject(m_roomEvent, wait);
    }
    return 1;
}

int32_t CByteFifo::Read(BYTE* buffer, int32_t n)
{
    if (n <= 0 || buffer == nullptr)
        return n == 0 ? 0 : -1;
    const int32_t readPosition = m_readPosition.load(std::memory_order_relaxed);
    while (n >= m_capacity ||
           Available(readPosition, m_writePosition.load(std::memory_order_acquire)) < n) {
        if (n >= m_capacity || m_closed.load(std::memory_order_acquire) != 0) {
            std::memset(buffer, 0, static_cast<size_t>(n));
            return -1;
        }
        WaitForSingleObject(m_dataEvent, INFINITE);
    }
    const int32_t first = std::min(n, m_capacity - readPosition);
    std::memcpy(buffer, m_data.get() + readPosition, static_cast<size_t>(first));
    std::memcpy(buffer + first, m_data.get(), static_cast<size_t>(n - first));
    int32_t next = readPosition + n;
    if (next >= m_capacity)
        next -= m_capacity;
    m_readPosition.store(next, std::memory_order_release);
    // Signalled after the position is stored; the other way round, a woken writer could still see
    // a full ring and sleep again.
    SetEvent(m_roomEvent);
    return n;
}

void CByteFifo::Close()
{
    m_closed.store(1, std::memory_order_release);
    // An auto-reset event stays set until one wait takes it, so a thread just about to sleep still
    // wakes.
    SetEvent(m_dataEvent);
    SetEvent(m_roomEvent);
}
