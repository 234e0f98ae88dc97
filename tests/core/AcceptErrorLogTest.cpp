#include "core/AcceptErrorLog.h"

#include "channel/ChannelEventLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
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
    DWORD tick = 0xFFFF8000; // close to the wrap
};

} // namespace

// A flood of failed accepts, 50 a second for three minutes: each minute's first at once with its
// reason, the rest of the minute in one count line when the minute is over.
TEST(AcceptErrorLog, FirstOfAMinuteAtOnceTheRestAsOneCountLine)
{
    CStepClock clock;
    SetClock(&clock);
    CTestEventLog log;
    CAcceptErrorLog errors(714, 715);
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const TEVENTLOG_RECORD& record : log.Records())
            out.push_back(record.text);
        return out;
    };
    for (int i = 0; i < 3000; ++i) {
        errors.Note(i % 2 == 0 ? EMFILE : ENFILE);
        errors.LogDue();
        clock.tick += 20;
    }
    errors.LogDue();
    const std::vector<std::string> expected = {
        "Station server: a connection could not be accepted (Too many open files); later failures are counted",
        "Station server: 2999 further connections could not be accepted (Too many open files in system)",
    };
    // 3,000 failures over 60 s are one minute: the first, then the others once it has passed.
    clock.tick += 60000;
    errors.LogDue();
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(errors.Total(), 3000u);
    // Quiet since: nothing more; the next failure is a minute's first again.
    clock.tick += 600000;
    errors.LogDue();
    errors.Note(ENOBUFS);
    ASSERT_EQ(texts().size(), 3u);
    EXPECT_EQ(texts()[2], "Station server: a connection could not be accepted (No buffer space available); later "
                          "failures are counted");
    SetClock(nullptr);
}
