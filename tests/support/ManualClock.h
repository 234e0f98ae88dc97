// A clock that stands still until the test moves it: what runs by the tick (dwell times, silence
// limits) is judged without waiting, and with the timer's passes as late or few as the test likes.
#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

class CManualClock : public IClock
{
public:
    CManualClock() { SetClock(this); }
    ~CManualClock() override { SetClock(nullptr); }
    CManualClock(const CManualClock&) = delete;
    CManualClock& operator=(const CManualClock&) = delete;

    void Advance(DWORD ms) { m_tick.fetch_add(ms); }

    DWORD TickCount() override { return m_tick.load(); }
    time_t Now() override { return m_start + static_cast<time_t>(m_tick.load() / 1000); }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2009, 3, 0, 1, 8, 5, 9, 0}; }
    // Waits that count their steps still give the other threads their time.
    void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    std::atomic<DWORD> m_tick{1000};
    time_t m_start = std::time(nullptr);
};
