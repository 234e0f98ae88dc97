// SDL audio driver choice and a clock whose pauses are short, for the live output's tests.
#pragma once

#include "platform/Clock.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

// SDL reads the driver name when its audio subsystem starts, so a switch restarts it.
inline void UseSdlAudioDriver(const char* name)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ::setenv("SDL_AUDIODRIVER", name, 1);
}

// The system clock, except that every pause lasts 1 ms; pauses of `countedMs` are counted.
class CShortPauseClock : public IClock
{
public:
    explicit CShortPauseClock(DWORD countedMs) : m_system(GetClock()), m_countedMs(countedMs) { SetClock(this); }
    ~CShortPauseClock() override { SetClock(nullptr); }
    DWORD TickCount() override { return m_system.TickCount(); }
    time_t Now() override { return m_system.Now(); }
    void LocalTime(SYSTEMTIME* out) override { m_system.LocalTime(out); }
    void Sleep(DWORD ms) override
    {
        if (ms == m_countedMs)
            counted.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<int> counted{0};

private:
    IClock& m_system;
    DWORD m_countedMs;
};
