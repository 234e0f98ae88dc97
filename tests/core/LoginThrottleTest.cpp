#include "core/LoginThrottle.h"

#include "channel/ChannelEventLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

class CStepClock : public IClock
{
public:
    DWORD TickCount() override { return tick.load(); }
    time_t Now() override { return 1772701443; }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 3, 4, 5, 9, 4, 3, 0}; }
    void Sleep(DWORD) override {}
    std::atomic<DWORD> tick{0xFFFF0000}; // close to the wrap
};

class LoginThrottle : public ::testing::Test
{
protected:
    void SetUp() override { SetClock(&clock); }
    void TearDown() override { SetClock(nullptr); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const TEVENTLOG_RECORD& record : log.Records())
            texts.push_back(record.text);
        return texts;
    }
    CStepClock clock;
    CTestEventLog log;
    CLoginThrottle throttle{672};
};

} // namespace

TEST_F(LoginThrottle, EachRefusalDoublesTheWaitUpToTheCapAndAQuietAddressStartsAgain)
{
    const std::string a = "192.0.2.7";
    EXPECT_EQ(throttle.DelayMs(a), 0u);
    const DWORD expected[] = {250, 500, 1000, 2000, 4000, 8000, 16000, 16000, 16000};
    for (DWORD delay : expected) {
        throttle.NoteRefusal(a);
        EXPECT_EQ(throttle.DelayMs(a), delay);
        clock.tick += delay - 1;
        EXPECT_EQ(throttle.DelayMs(a), 1u);
        clock.tick += 1;
        EXPECT_EQ(throttle.DelayMs(a), 0u);
    }
    EXPECT_EQ(throttle.DelayMs("192.0.2.8"), 0u) << "other addresses wait for nothing";
    clock.tick += kLoginForgetMs;
    throttle.NoteRefusal(a);
    EXPECT_EQ(throttle.DelayMs(a), 250u);
}

TEST_F(LoginThrottle, TheLogGetsOneLineAMinutePerAddressWithTheCount)
{
    for (int i = 0; i < 500; ++i) {
        throttle.NoteRefusal("192.0.2.7");
        clock.tick += 100; // 500 refusals in 50 s
    }
    throttle.NoteRefusal("192.0.2.9");
    throttle.LogDueCounts();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Station server: 1 refused logins from 192.0.2.7",
                                                 "Station server: 1 refused logins from 192.0.2.9"}));
    clock.tick += 10000; // the minute of the first line is over: the rest, counted
    throttle.LogDueCounts();
    throttle.LogDueCounts();
    EXPECT_EQ(Texts().size(), 3u);
    EXPECT_EQ(Texts().back(), "Station server: 499 refused logins from 192.0.2.7");
    clock.tick += kLoginLogPeriodMs;
    throttle.NoteRefusal("192.0.2.7");
    EXPECT_EQ(Texts().back(), "Station server: 1 refused logins from 192.0.2.7");
}

TEST_F(LoginThrottle, ManyAddressesKeepTheTableBounded)
{
    for (size_t i = 0; i < kLoginThrottleAddresses + 10; ++i) {
        throttle.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        clock.tick += 1;
    }
    // The oldest addresses made room for the newest, which still wait.
    EXPECT_EQ(throttle.DelayMs("10.0.0.0"), 0u);
    EXPECT_GT(throttle.DelayMs("10.0.16.9"), 0u);
}
