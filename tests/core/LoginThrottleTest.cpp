#include "core/LoginThrottle.h"

#include "channel/ChannelEventLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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
    // A login from `address` whose check answers `good`; the turn it got, *ran whether it was checked.
    TLoginTurn Try(CLoginThrottle& throttle, const std::string& address, bool good, bool* ran = nullptr,
                   std::string_view credential = {})
    {
        bool checked = false, granted = false;
        const TLoginTurn turn = throttle.Check(address, credential, [&] { return checked = true, good; }, &granted);
        EXPECT_EQ(checked, turn.when == ELoginTurn::Now);
        if (checked)
            EXPECT_EQ(granted, good);
        if (ran != nullptr)
            *ran = checked;
        return turn;
    }
    CStepClock clock;
    CTestEventLog log;
    CLoginSchedule schedule;
    CLoginThrottle web{schedule, 671, 702};
    CLoginThrottle station{schedule, 672, 703};
    CLoginThrottle rtsp{schedule, 673, 704};
};

} // namespace

TEST_F(LoginThrottle, EachRefusalDoublesTheDelayUpToTheCapAndAQuietAddressStartsAgain)
{
    const std::string a = "192.0.2.7";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Try(station, a, true).when, ELoginTurn::Now) << "good logins wait for nothing";
    const DWORD expected[] = {250, 500, 1000, 2000, 4000, 8000, 16000, 16000, 16000};
    for (DWORD delay : expected) {
        EXPECT_EQ(Try(station, a, false).when, ELoginTurn::Now);
        // The next turn is one delay after the refusal: reserved by the first to ask, the rest busy.
        const TLoginTurn next = Try(station, a, true);
        EXPECT_EQ(next.when, ELoginTurn::Later);
        EXPECT_EQ(next.waitMs, delay);
        const TLoginTurn busy = Try(station, a, false);
        EXPECT_EQ(busy.when, ELoginTurn::Busy);
        EXPECT_EQ(busy.waitMs, 2 * delay);
        clock.tick += delay;
        EXPECT_TRUE(station.CheckReserved(a, {}, [] { return true; })); // the reserved one: good
        clock.tick += delay; // past the turn after it: the next one is taken at once
    }
    EXPECT_EQ(Try(station, "192.0.2.8", false).when, ELoginTurn::Now) << "other addresses wait for nothing";
    clock.tick += kLoginForgetMs;
    station.LogDueCounts();
    EXPECT_EQ(Try(station, a, false).when, ELoginTurn::Now);
    EXPECT_EQ(Try(station, a, false).waitMs, 250u) << "forgotten: from the first delay again";
}

// However many connections ask and however often, an address is checked once per delay period,
// on every server together; the one that reserved the next turn is checked then, even when its
// server comes to it late (a poll's time after the turn) while others keep asking.
TEST_F(LoginThrottle, OneCheckPerDelayPeriodWhateverTheNumberOfConnectionsAndServers)
{
    CLoginThrottle* servers[] = {&web, &station, &rtsp};
    struct Case
    {
        int connections;
        DWORD lateMs;
    } cases[] = {{1, 0}, {2, 250}, {10, 120}, {100, 50}, {1000, 0}, {1000, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections, " + std::to_string(c.lateMs) + " ms late");
        schedule.Reset();
        const std::string guesser = "203.0.113.9";
        std::vector<DWORD> checks; // ticks
        std::vector<std::pair<DWORD, CLoginThrottle*>> reserved;
        const DWORD start = clock.tick;
        // Every connection asks again at once after each answer, for 5 minutes in 50 ms steps.
        for (DWORD t = 0; t < 300000; t += 50) {
            clock.tick = start + t;
            for (int n = 0; n < c.connections; ++n) {
                CLoginThrottle& server = *servers[n % 3];
                bool ran = false;
                const TLoginTurn turn = Try(server, guesser, false, &ran);
                if (ran)
                    checks.push_back(clock.tick);
                if (turn.when == ELoginTurn::Later)
                    reserved.push_back({clock.tick + turn.waitMs + c.lateMs, &server});
            }
            for (auto it = reserved.begin(); it != reserved.end();)
                if (static_cast<int32_t>(clock.tick - it->first) >= 0) {
                    it->second->CheckReserved(guesser, {}, [] { return false; });
                    checks.push_back(clock.tick);
                    it = reserved.erase(it);
                } else {
                    ++it;
                }
        }
        // Checks come no closer than the delay their refusals earned: 250, 500, ... 16000 ms.
        for (size_t i = 1; i < checks.size(); ++i)
            ASSERT_GE(checks[i] - checks[i - 1], std::min<DWORD>(kLoginDelayFirstMs << std::min<size_t>(i - 1, 16),
                                                                  kLoginDelayCapMs))
                << "check " << i;
        EXPECT_LE(checks.size(), 7u + 300000 / kLoginDelayCapMs + 1);
        EXPECT_GE(checks.size(), 7u + 300000 / (kLoginDelayCapMs + c.lateMs + 50) - 3) << "the reserved turns are kept";
    }
}

TEST_F(LoginThrottle, AGoodLoginWaitsAtMostOnePeriodBehindAGuesserAndAKnownOneNotAtAll)
{
    const std::string office = "198.51.100.4";
    for (int i = 0; i < 7; ++i) {
        Try(web, office, false);
        clock.tick += kLoginDelayCapMs;
    }
    // The guesser checked now and holds the next turn; the owner is told to come back.
    EXPECT_EQ(Try(web, office, false).when, ELoginTurn::Now);
    EXPECT_EQ(Try(web, office, false).when, ELoginTurn::Later);
    EXPECT_EQ(Try(web, office, true, nullptr, "b3duZXI6cmlnaHQ=").when, ELoginTurn::Busy);
    // Once the guesser's turn has passed the owner reserves the next: at most one period away.
    clock.tick += kLoginDelayCapMs;
    web.CheckReserved(office, {}, [] { return false; });
    const TLoginTurn owner = Try(web, office, true, nullptr, "b3duZXI6cmlnaHQ=");
    ASSERT_EQ(owner.when, ELoginTurn::Later);
    EXPECT_LE(owner.waitMs, kLoginDelayCapMs);
    clock.tick += owner.waitMs;
    EXPECT_TRUE(web.CheckReserved(office, "b3duZXI6cmlnaHQ=", [] { return true; }));
    // Known now: its next requests are checked at once while the guesser still waits its turns.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Try(web, office, true, nullptr, "b3duZXI6cmlnaHQ=").when, ELoginTurn::Now);
    EXPECT_NE(Try(web, office, false, nullptr, "Z3Vlc3M6MQ==").when, ELoginTurn::Now);
    // Known only from its own address, and only while it is good.
    EXPECT_NE(Try(web, "198.51.100.5", true, nullptr, "b3duZXI6cmlnaHQ=").when, ELoginTurn::Busy);
    EXPECT_EQ(Try(web, office, false, nullptr, "b3duZXI6cmlnaHQ=").when, ELoginTurn::Now); // password changed
    EXPECT_NE(Try(web, office, true, nullptr, "b3duZXI6cmlnaHQ=").when, ELoginTurn::Now);
}

TEST_F(LoginThrottle, RefusalsAreLoggedPerServerAndCounted)
{
    for (int i = 0; i < 500; ++i) {
        station.NoteRefusal("192.0.2.7");
        clock.tick += 100; // 500 refusals in 50 s
    }
    rtsp.NoteRefusal("192.0.2.9");
    station.LogDueCounts();
    rtsp.LogDueCounts();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Station server: 1 refused logins from 192.0.2.7",
                                                 "RTSP server: 1 refused logins from 192.0.2.9"}));
    clock.tick += 10000; // the minute of the first line is over: the rest, counted
    station.LogDueCounts();
    station.LogDueCounts();
    EXPECT_EQ(Texts().size(), 3u);
    EXPECT_EQ(Texts().back(), "Station server: 499 refused logins from 192.0.2.7");
}

TEST_F(LoginThrottle, ManyAddressesKeepTheTableBounded)
{
    for (size_t i = 0; i < kLoginThrottleAddresses + 10; ++i) {
        station.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        clock.tick += 1;
    }
    // The oldest addresses made room for the newest, which still wait.
    EXPECT_EQ(Try(station, "10.0.0.0", false).when, ELoginTurn::Now);
    EXPECT_EQ(Try(station, "10.0.0.0", false).when, ELoginTurn::Later);
    EXPECT_EQ(Try(station, "10.0.16.9", false).when, ELoginTurn::Later);
}

// Connections on many threads at once: the first refusal counts before any other check runs, so
// a burst gets one check, one reserved turn, and busy answers.
TEST(LoginThrottleConcurrency, ABurstOfParallelLoginsGetsOneCheck)
{
    CStepClock clock;
    SetClock(&clock);
    CLoginSchedule schedule;
    CLoginThrottle throttle(schedule, 671, 702);
    std::atomic<int> checks{0}, later{0}, busy{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i)
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            bool granted = false;
            const TLoginTurn turn = throttle.Check("192.0.2.1", {}, [&] { return ++checks, false; }, &granted);
            if (turn.when == ELoginTurn::Later)
                ++later;
            if (turn.when == ELoginTurn::Busy)
                ++busy;
        });
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    SetClock(nullptr);
    EXPECT_EQ(checks.load(), 1);
    EXPECT_EQ(later.load(), 1);
    EXPECT_EQ(busy.load(), 98);
}
