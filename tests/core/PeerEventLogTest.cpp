/*
 * Checks that web requests reach the event log in few lines while their number stays complete. A
 * clock set by hand replaces the system's, so a test lets a minute pass by adding to its tick.
 * Events enter through the fixture's Note, which writes a caller's own line only if the limiter
 * returns true; LogDue is called to have the counted rest written. Both kinds of line end in the
 * captured log, and Texts reads them back for comparison.
 */
#include "core/PeerEventLog.h"

#include "channel/ChannelEventLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class CStepClock : public IClock
{
public:
    DWORD TickCount() override { return tick; }
    time_t Now() override { return 1772701443; }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 3, 4, 5, 9, 4, 3, 0}; }
    void Sleep(DWORD) override {}
    // 0x8000 ms is about 33 s before the tick returns to 0, so the 60 s of the first test run
    // across it.
    DWORD tick = 0xFFFF8000; // close to the wrap
};

std::string Address(int i)
{
    // Distinct for i below 2^24: 70000 is 1 * 65536 + 17 * 256 + 112 and gives 10.1.17.112.
    return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
}

class PeerEventLog : public ::testing::Test
{
protected:
    void SetUp() override { SetClock(&clock); }
    // The clock is a member of the fixture, so its pointer is withdrawn before the fixture is
    // destroyed.
    void TearDown() override { SetClock(nullptr); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const TEVENTLOG_RECORD& record : log.Records())
            texts.push_back(record.text);
        return texts;
    }
    // Notes an event; a caller's own line is logged as the web server logs a connection.
    void Note(const std::string& address)
    {
        if (requests.Note(address))
            WriteEventLog(EVENTLOG_NETWORK, 0, "Web request from " + address + ".");
    }
    CStepClock clock;
    CTestEventLog log;
    CPeerEventLog requests{700, 701};
};

} // namespace

TEST_F(PeerEventLog, AnAddressGetsItsFirstLineAtOnceAndTheRestCountedOnceAMinute)
{
    for (int i = 0; i < 3000; ++i) {
        Note("192.0.2.7");
        clock.tick += 20; // 3,000 connections in 60 s
        requests.LogDue();
    }
    requests.LogDue();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Web request from 192.0.2.7.",
                                                 "Web server: 2999 further requests from 192.0.2.7"}));
    clock.tick += kPeerLogPeriodMs;
    requests.LogDue();
    Note("192.0.2.7");
    EXPECT_EQ(Texts().back(), "Web request from 192.0.2.7.") << "a quiet minute later: a line of its own again";
    EXPECT_EQ(Texts().size(), 3u);
}

// One event from each of 20,000 addresses, or many from a thousand again and again: a few named
// addresses a minute and one line with the count of the others.
TEST_F(PeerEventLog, ManyAddressesGetAFewLinesAndOneSummaryAMinute)
{
    struct Case
    {
        int addresses;
        int eventsEach;
        int minutes;
    } cases[] = {{20000, 1, 1}, {1000, 30, 5}, {70000, 1, 2}, {11, 100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses");
        requests.Reset();
        // The log and the clock run on from case to case; only the limiter starts over. This
        // case's lines begin at this index.
        const size_t before = Texts().size();
        int events = 0;
        for (int minute = 0; minute < c.minutes; ++minute) {
            const DWORD start = clock.tick;
            for (int e = 0; e < c.eventsEach; ++e)
                for (int a = 0; a < c.addresses; ++a, ++events) {
                    // With one event each, minute 1 starts at number 100000, past the 70000 of the
                    // largest case, so no address returns. With several events each, the same
                    // addresses come back every minute.
                    Note(Address(minute * 100000 * (c.eventsEach == 1) + a));
                    if (a % 1000 == 0)
                        requests.LogDue();
                }
            clock.tick = start + kPeerLogPeriodMs;
        }
        // Two calls a period apart, so that counts still open after the last minute are written
        // before the lines are added up.
        requests.LogDue();
        clock.tick += kPeerLogPeriodMs;
        requests.LogDue();
        const std::vector<std::string> all = Texts();
        const std::vector<std::string> lines(all.begin() + long(before), all.end());
        EXPECT_LE(lines.size(), size_t(c.minutes + 1) * (kPeerLinesPerPeriod + 1));
        // Every event is told, named or counted.
        int told = 0;
        for (const std::string& line : lines) {
            if (line.rfind("Web request from ", 0) == 0)
                ++told;
            else
                told += std::stoi(line.substr(line.find(": ") + 2));
        }
        EXPECT_EQ(told, events);
    }
    const std::vector<std::string> texts = Texts();
    // From the first case: 20000 single events less the 10 that got a line of their own.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Web server: 19990 requests from 19990 addresses"), texts.end());
}
