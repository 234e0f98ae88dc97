#include "platform/Clock.h"
#include "platform/MultimediaTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

TEST(Clock, WrapSafeTickComparisons)
{
    EXPECT_TRUE(TickWithin(5, 0xFFFFFFF0u, 100));  // 21 ms across the wrap
    EXPECT_FALSE(TickWithin(500, 0xFFFFFFF0u, 100));
    EXPECT_EQ(TickElapsed(5, 0xFFFFFFF0u), 21u);
}

TEST(Clock, InjectedClockReplacesTheSystemOne)
{
    struct FakeClock : IClock
    {
        DWORD tick = 0xFFFFFFFEu;
        DWORD TickCount() override { return tick; }
        time_t Now() override { return 0; }
        void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 12, 6, 12, 13, 30, 0, 0}; }
        void Sleep(DWORD ms) override { tick += ms; }
    } fake;
    SetClock(&fake);
    Sleep(1200); // no real waiting
    EXPECT_EQ(GetTickCount(), 1198u);
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2026);
    SetClock(nullptr);
    EXPECT_NE(GetTickCount(), 1198u);
}

namespace {

struct TickLog
{
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> ticks;
    std::atomic<int> afterKill{0};
    std::atomic<bool> killed{false};
};

void OnTick(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
{
    auto* log = reinterpret_cast<TickLog*>(user);
    if (log->killed)
        ++log->afterKill;
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->ticks.push_back(std::chrono::steady_clock::now());
    }
    // A callback with real work: a timer that waited a period from the callback's end would
    // reach its 300th tick at 300 x 53 ms, not 300 x 33 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST(MultimediaTimerConcurrency, KeepsCadenceWithoutDriftAndStopsAtKill)
{
    TickLog log;
    auto start = std::chrono::steady_clock::now();
    UINT id = timeSetEvent(33, 1, OnTick, reinterpret_cast<uintptr_t>(&log), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            if (log.ticks.size() >= 300)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(timeKillEvent(id), 0u);
    log.killed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.afterKill.load(), 0);

    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_GE(log.ticks.size(), 300u);
    // Absolute deadlines: the 300th tick is due at 300 x 33 ms after the start, however long the
    // callbacks take, and can't come early. A timer that slept 33 ms after each 20 ms callback
    // would never start two ticks less than 53 ms apart; one keeping its deadlines does so after
    // every tick that came on time, however loaded the machine is at other moments.
    auto at300 = std::chrono::duration_cast<std::chrono::milliseconds>(log.ticks[299] - start).count();
    EXPECT_GE(at300, 300 * 33 - 2);
    int onCadence = 0;
    for (size_t i = 1; i < log.ticks.size(); ++i) {
        EXPECT_LE(log.ticks[i - 1], log.ticks[i]);
        if (log.ticks[i] - log.ticks[i - 1] < std::chrono::milliseconds(33 + 20))
            ++onCadence;
    }
    EXPECT_GT(onCadence, 0) << "every tick waited a whole period after the previous callback";
    EXPECT_NE(timeKillEvent(id), 0u); // already gone
}

TEST(MultimediaTimerConcurrency, KillFromInsideTheCallbackDoesNotDeadlock)
{
    static std::atomic<UINT> s_id{0};
    static std::atomic<int> s_calls{0};
    auto cb = [](UINT, UINT, uintptr_t, uintptr_t, uintptr_t) {
        ++s_calls;
        timeKillEvent(s_id);
    };
    s_id = timeSetEvent(50, 1, cb, 0, TIME_PERIODIC);
    ASSERT_NE(s_id.load(), 0u);
    for (int i = 0; i < 3000 && s_calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(s_calls.load(), 1);
    // Killed from its own callback: gone from the table, and no further period fires.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s_calls.load(), 1);
    EXPECT_NE(timeKillEvent(s_id), 0u);
}

TEST(MultimediaTimerConcurrency, AOneShotTimerIsGoneOnceItHasFired)
{
    static std::atomic<int> s_calls{0};
    const UINT id = timeSetEvent(
        10, 1, [](UINT, UINT, uintptr_t, uintptr_t, uintptr_t) { ++s_calls; }, 0, TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 500 && s_calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(s_calls.load(), 1);
    // It removes itself just after its callback returns: by now nothing is left to kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(timeKillEvent(id), 0u);
    EXPECT_EQ(s_calls.load(), 1);
}

TEST(MultimediaTimerConcurrency, AProcessEndingWithTimersAliveExitsNormally)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            timeSetEvent(
                5, 1, [](UINT, UINT, uintptr_t, uintptr_t, uintptr_t) {}, 0, TIME_PERIODIC);
            // One that has fired and one still waiting.
            timeSetEvent(
                5, 1, [](UINT, UINT, uintptr_t, uintptr_t, uintptr_t) {}, 0, TIME_ONESHOT);
            timeSetEvent(
                60000, 1, [](UINT, UINT, uintptr_t, uintptr_t, uintptr_t) {}, 0, TIME_ONESHOT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
