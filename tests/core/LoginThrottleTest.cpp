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

TEST_F(LoginThrottle, AGoodLoginWaitsAtMostOnePeriodBehindAGuesserAndAKnownOneUntilTheNextGuess)
{
    const std::string office = "198.51.100.4";
    const std::string owner = "b3duZXI6cmlnaHQ=";
    for (int i = 0; i < 7; ++i) {
        Try(web, office, false);
        clock.tick += kLoginDelayCapMs;
    }
    // The guesser checked now and holds the next turn; the owner is told to come back.
    EXPECT_EQ(Try(web, office, false).when, ELoginTurn::Now);
    EXPECT_EQ(Try(web, office, false).when, ELoginTurn::Later);
    EXPECT_EQ(Try(web, office, true, nullptr, owner).when, ELoginTurn::Busy);
    // Once the guesser's turn has passed the owner reserves the next: at most one period away.
    clock.tick += kLoginDelayCapMs;
    web.CheckReserved(office, {}, [] { return false; });
    const TLoginTurn turn = Try(web, office, true, nullptr, owner);
    ASSERT_EQ(turn.when, ELoginTurn::Later);
    EXPECT_LE(turn.waitMs, kLoginDelayCapMs);
    clock.tick += turn.waitMs;
    EXPECT_TRUE(web.CheckReserved(office, owner, [] { return true; }));
    // Known now: its next requests are checked at once, on every server.
    for (CLoginThrottle* server : {&web, &station, &rtsp})
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Try(*server, office, true, nullptr, owner).when, ELoginTurn::Now);
    // Known only from its own address.
    EXPECT_NE(Try(web, "198.51.100.5", true, nullptr, owner).when, ELoginTurn::Busy);
    // A guess from the office ends it: the owner takes its turns again until it logs in in one.
    EXPECT_NE(Try(web, office, false, nullptr, "Z3Vlc3M6MQ==").when, ELoginTurn::Now);
    EXPECT_NE(Try(web, office, true, nullptr, owner).when, ELoginTurn::Now);
    clock.tick += 2 * kLoginDelayCapMs;
    EXPECT_EQ(Try(web, office, true, nullptr, owner).when, ELoginTurn::Now);
    EXPECT_EQ(Try(web, office, true, nullptr, owner).when, ELoginTurn::Now);
    // A password changed since is refused, and is known no more.
    EXPECT_EQ(Try(web, office, false, nullptr, owner).when, ELoginTurn::Now);
    EXPECT_NE(Try(web, office, true, nullptr, owner).when, ELoginTurn::Now);
}

// A guesser behind the owner's address (one NAT) after the owner has logged in: a known
// credential's answer comes at once, so were it kept, a thousand guesses within one delay period
// would each be told right or wrong. The first guess ends it: the guesses get the address's
// turns, the right one among them included.
TEST_F(LoginThrottle, AGuesserBehindTheOwnersAddressLearnsNothingFromTheOwnersLogin)
{
    const std::string home = "198.51.100.9";
    for (int i = 0; i < 7; ++i) {
        Try(station, home, false);
        clock.tick += kLoginDelayCapMs;
    }
    ASSERT_EQ(Try(station, home, true, nullptr, "owner\nright").when, ELoginTurn::Now);
    int checked = 0;
    bool rightOneTold = false;
    for (int guess = 0; guess < 1000; ++guess) {
        const bool right = guess == 700;
        const std::string credential = right ? "owner\nright" : "owner\nguess" + std::to_string(guess);
        bool ran = false;
        Try(station, home, right, &ran, credential);
        checked += ran ? 1 : 0;
        rightOneTold |= right && ran;
        clock.tick += 1;
    }
    EXPECT_FALSE(rightOneTold) << "the right guess was let in at once among busy answers";
    EXPECT_LE(checked, 1) << "guesses checked within one delay period";
}

// The servers rank a challenged connection of an address held back with the guesses held back.
// Held back: from the address's own refusal until its next turn, and while a turn it reserved is
// neither checked nor lapsed. Never a fresh address, nor one counted on a shared entry past the
// address table (the refusals there may be its neighbours', the owner's new address among them).
TEST_F(LoginThrottle, AnAddressIsHeldBackWhileItsOwnRefusalsDelayItsLogins)
{
    const std::string a = "192.0.2.7";
    const DWORD start = clock.tick;
    EXPECT_FALSE(schedule.HoldsBack(a)) << "fresh";
    ASSERT_EQ(Try(web, a, true).when, ELoginTurn::Now);
    EXPECT_FALSE(schedule.HoldsBack(a)) << "after a good login";
    ASSERT_EQ(Try(web, a, false).when, ELoginTurn::Now); // delay 250 ms
    EXPECT_TRUE(rtsp.HoldsBack(a)) << "just refused, on every server";
    EXPECT_FALSE(schedule.HoldsBack("192.0.2.8")) << "its neighbour";
    clock.tick = start + 249;
    EXPECT_TRUE(schedule.HoldsBack(a));
    clock.tick = start + 250;
    EXPECT_FALSE(schedule.HoldsBack(a)) << "its turn has come";
    ASSERT_EQ(Try(web, a, false).when, ELoginTurn::Now); // delay 500 ms: next turn at 750
    ASSERT_EQ(Try(web, a, true).when, ELoginTurn::Later); // reserves the turn at 750, the next at 1250
    clock.tick = start + 1300;
    EXPECT_TRUE(schedule.HoldsBack(a)) << "its reserved turn not checked yet";
    EXPECT_TRUE(web.CheckReserved(a, {}, [] { return true; }));
    EXPECT_FALSE(schedule.HoldsBack(a)) << "its reserved turn checked";
    ASSERT_EQ(Try(web, a, false).when, ELoginTurn::Now);
    ASSERT_EQ(Try(web, a, true).when, ELoginTurn::Later);
    clock.tick += 1000 + kLoginReservationGraceMs;
    EXPECT_FALSE(schedule.HoldsBack(a)) << "its reserved turn lapsed";

    for (size_t i = 0; i < kLoginThrottleAddresses; ++i)
        web.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    for (const char* counted : {"198.51.100.7", "198.51.100.200"}) {
        const TLoginTurn turn = Try(web, counted, false);
        EXPECT_NE(turn.when, ELoginTurn::Busy) << counted;
        EXPECT_FALSE(schedule.HoldsBack(counted)) << counted << " on its prefix past the address table";
    }
    EXPECT_TRUE(schedule.HoldsBack("10.0.0.1")) << "within the table";
}

// An address whose delay has grown keeps it however many other addresses are refused meanwhile,
// within the table and past it; and every address past the table waits its turn with its prefix.
TEST_F(LoginThrottle, AnAddressKeepsItsDelayHoweverManyOthersAreRefused)
{
    for (size_t others : {size_t(4200), kLoginThrottleAddresses + 10, size_t(60000)}) {
        SCOPED_TRACE(std::to_string(others) + " other addresses");
        schedule.Reset();
        const std::string guesser = "192.0.2.7";
        for (int i = 0; i < 7; ++i) {
            Try(rtsp, guesser, false);
            clock.tick += kLoginDelayCapMs;
        }
        ASSERT_EQ(Try(rtsp, guesser, false).when, ELoginTurn::Now); // delay 16 s from here
        clock.tick += 1;
        for (size_t i = 0; i < others; ++i)
            rtsp.NoteRefusal("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256));
        clock.tick += 50;
        bool ran = false;
        Try(rtsp, guesser, false, &ran);
        EXPECT_FALSE(ran) << "checked 50 ms after a refusal that set a 16 s delay";
        EXPECT_LE(schedule.Entries(), kLoginThrottleAddresses + kLoginThrottlePrefixes + 1);
    }
}

// A guesser cycling through 5,000 and 60,000 addresses, each refused on every pass: no address is
// checked before the delay its own refusals earned, and past the table's addresses the cycle is
// slowed to its prefixes' turns instead of a check per address per pass.
TEST_F(LoginThrottle, NoAddressOfAGuesserCyclingThroughManyIsCheckedBeforeItsDelay)
{
    for (int addresses : {5000, 60000}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        schedule.Reset();
        std::vector<int> refusals(size_t(addresses), 0);
        std::vector<DWORD> lastCheck(size_t(addresses), 0);
        int lastPassChecks = 0;
        for (int pass = 0; pass < 4; ++pass) {
            lastPassChecks = 0;
            for (int i = 0; i < addresses; ++i) {
                const std::string address = "10." + std::to_string(i / 65536) + "." +
                                            std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
                bool ran = false;
                Try(rtsp, address, false, &ran);
                if (ran) {
                    const size_t n = size_t(i);
                    if (refusals[n] > 0) {
                        const DWORD earned = std::min<DWORD>(kLoginDelayFirstMs << (refusals[n] - 1), kLoginDelayCapMs);
                        ASSERT_GE(clock.tick - lastCheck[n], earned) << address << " pass " << pass;
                    }
                    ++refusals[n];
                    lastCheck[n] = clock.tick;
                    ++lastPassChecks;
                }
                clock.tick += 2;
            }
            rtsp.LogDueCounts();
        }
        if (addresses > int(kLoginThrottleAddresses))
            EXPECT_LT(lastPassChecks, int(kLoginThrottleAddresses) + addresses / 256 * 8)
                << "the addresses past the table were checked one by one";
        EXPECT_LE(schedule.Entries(), kLoginThrottleAddresses + kLoginThrottlePrefixes + 1);
    }
}

// With the addresses and the prefixes full, a refused address from past both makes every other
// such address wait: none gets a check of its own for nothing.
TEST_F(LoginThrottle, PastTheWholeTableEveryNewAddressWaitsWithTheOthers)
{
    for (size_t i = 0; i < kLoginThrottleAddresses; ++i)
        station.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    for (size_t i = 0; i < kLoginThrottlePrefixes; ++i)
        station.NoteRefusal("10.1" + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
    EXPECT_EQ(Try(station, "172.16.0.1", false).when, ELoginTurn::Now) << "the first one past both";
    bool ran = false;
    EXPECT_NE(Try(station, "172.17.0.1", false, &ran).when, ELoginTurn::Now);
    EXPECT_NE(Try(station, "2001:db8::1", false, &ran).when, ELoginTurn::Now);
    EXPECT_FALSE(ran);
    // Ten quiet minutes later they are forgotten like any address.
    clock.tick += kLoginForgetMs;
    station.LogDueCounts();
    EXPECT_EQ(Try(station, "172.17.0.1", false).when, ELoginTurn::Now);
}

// Past the address table a guesser shares its prefix's entry with its neighbours, and past both
// tables everyone's: it slows them all to its delay, but holds only its own turns. The owner's good
// login from a new address there gets a turn within one delay, however the guesser keeps asking.
TEST_F(LoginThrottle, PastTheTablesAGuesserHoldsOnlyItsOwnTurnsOfItsSharedEntry)
{
    struct Case
    {
        const char* name;
        bool prefixesFull;
        std::string guesser;
        std::vector<std::string> owners; // one new address per server
    } cases[] = {{"its prefix", false, "192.0.2.7", {"192.0.2.200", "192.0.2.201", "192.0.2.202"}},
                 {"everyone past both", true, "198.51.100.7", {"203.0.113.5", "203.0.113.6", "2001:db8::5"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        schedule.Reset();
        for (size_t i = 0; i < kLoginThrottleAddresses; ++i)
            station.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        for (size_t i = 0; c.prefixesFull && i < kLoginThrottlePrefixes; ++i)
            station.NoteRefusal("10.1" + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
        // The guesser asks again as soon as each guess is answered, until its delay is the cap.
        DWORD delay = 0;
        for (int guess = 0; delay < kLoginDelayCapMs; ++guess) {
            const TLoginTurn turn = Try(web, c.guesser, false);
            ASSERT_NE(turn.when, ELoginTurn::Busy) << "guess " << guess;
            if (turn.when == ELoginTurn::Later) {
                delay = turn.waitMs;
                clock.tick += turn.waitMs;
                EXPECT_FALSE(web.CheckReserved(c.guesser, {}, [] { return false; }));
            }
        }
        // Its next turn reserved, its other connections busy: the owner still gets a turn of his own.
        ASSERT_EQ(Try(web, c.guesser, false).when, ELoginTurn::Later);
        clock.tick += 1000;
        EXPECT_EQ(Try(rtsp, c.guesser, false).when, ELoginTurn::Busy);
        CLoginThrottle* servers[] = {&station, &web, &rtsp};
        for (size_t n = 0; n < 3; ++n) {
            CLoginThrottle* server = servers[n];
            const std::string& owner = c.owners[n];
            const TLoginTurn turn = Try(*server, owner, true, nullptr, "owner\nright");
            ASSERT_EQ(turn.when, ELoginTurn::Later);
            EXPECT_LE(turn.waitMs, kLoginDelayCapMs);
            EXPECT_EQ(Try(*server, owner, false).when, ELoginTurn::Busy) << "a second turn for one address";
            clock.tick += turn.waitMs;
            EXPECT_TRUE(server->CheckReserved(owner, "owner\nright", [] { return true; }));
        }
    }
}

// The lanes are a bound a crowd of addresses past the tables fills: one lane each for at most
// kLoginLanes addresses, the next one busy and unchecked; past the tables there are never more than
// kLoginLanes checks per delay, however many addresses ask.
TEST_F(LoginThrottle, PastTheTablesAtMostOneCheckPerLanePerDelay)
{
    for (size_t i = 0; i < kLoginThrottleAddresses; ++i)
        rtsp.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    for (size_t i = 0; i < kLoginThrottlePrefixes; ++i)
        rtsp.NoteRefusal("10.1" + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
    const auto address = [](size_t i) { return "172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
    for (int i = 0; i < 7; ++i)
        rtsp.NoteRefusal(address(0)); // everyone past both at the cap
    for (size_t i = 0; i < kLoginLanes - 1; ++i)
        ASSERT_EQ(Try(rtsp, address(i), false).when, ELoginTurn::Later) << i;
    EXPECT_EQ(Try(rtsp, address(kLoginLanes - 1), false).when, ELoginTurn::Later) << "the last lane";
    bool ran = false;
    EXPECT_EQ(Try(rtsp, address(kLoginLanes), false, &ran).when, ELoginTurn::Busy) << "one past the lanes";
    EXPECT_FALSE(ran);
    schedule.Reset();

    // 600 addresses each asking every 250 ms for 200 s, each checked in the turn it got.
    for (size_t i = 0; i < kLoginThrottleAddresses; ++i)
        rtsp.NoteRefusal("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    for (size_t i = 0; i < kLoginThrottlePrefixes; ++i)
        rtsp.NoteRefusal("10.1" + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
    rtsp.NoteRefusal(address(0));
    std::vector<std::pair<DWORD, std::string>> reserved;
    size_t checks = 0;
    const DWORD start = clock.tick;
    for (DWORD t = 0; t < 200000; t += 250) {
        clock.tick = start + t;
        for (size_t i = 0; i < 600; ++i) {
            bool checked = false;
            const TLoginTurn turn = Try(rtsp, address(i), false, &checked);
            checks += checked ? 1 : 0;
            if (turn.when == ELoginTurn::Later)
                reserved.push_back({clock.tick + turn.waitMs, address(i)});
        }
        for (auto it = reserved.begin(); it != reserved.end();)
            if (static_cast<int32_t>(clock.tick - it->first) >= 0) {
                rtsp.CheckReserved(it->second, {}, [] { return false; });
                ++checks;
                it = reserved.erase(it);
            } else {
                ++it;
            }
    }
    // The shared delay reaches the cap within the lanes' first checks.
    EXPECT_LE(checks, kLoginLanes * (200000 / kLoginDelayCapMs + 2));
    EXPECT_GE(checks, kLoginLanes * (200000 / kLoginDelayCapMs - 2)) << "the lanes give their turns";
}

TEST(LoginAddressPrefix, FourAndSixAreCountedByTheirNetworks)
{
    EXPECT_EQ(LoginAddressPrefix("192.0.2.77"), "192.0.2.0/24");
    EXPECT_EQ(LoginAddressPrefix("::ffff:192.0.2.77"), "192.0.2.0/24");
    EXPECT_EQ(LoginAddressPrefix("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginAddressPrefix("not an address"), "not an address");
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
