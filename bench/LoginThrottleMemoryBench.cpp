// The login throttle's memory with guessers cycling through 5,000, 60,000 and 1,000,000 addresses
// (each refused once per pass, three passes), and the checks it let through in the last pass:
// the table stays bounded, and past it the addresses wait with their prefixes.
#include "core/LoginThrottle.h"

#include "platform/Clock.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

class CBenchClock : public IClock
{
public:
    DWORD TickCount() override { return tick; }
    time_t Now() override { return 0; }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{}; }
    void Sleep(DWORD) override {}
    DWORD tick = 1;
};

size_t HeapBytes()
{
    return mallinfo2().uordblks;
}

std::string Address(int i)
{
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

} // namespace

int main()
{
    CBenchClock clock;
    SetClock(&clock);
    std::printf("%10s %10s %12s %14s %18s\n", "addresses", "entries", "heap bytes", "bytes/entry", "checks, last pass");
    for (int addresses : {5000, 60000, 1000000}) {
        const size_t before = HeapBytes();
        auto* schedule = new CLoginSchedule;
        CLoginThrottle throttle(*schedule, 671, 702);
        int checks = 0;
        for (int pass = 0; pass < 3; ++pass) {
            checks = 0;
            for (int i = 0; i < addresses; ++i) {
                bool granted = false;
                bool ran = false;
                throttle.Check(Address(i), {}, [&] { return ran = true, false; }, &granted);
                checks += ran ? 1 : 0;
                clock.tick += 1;
            }
        }
        const size_t entries = schedule->Entries();
        const size_t used = HeapBytes() - before;
        std::printf("%10d %10zu %12zu %14.0f %18d\n", addresses, entries, used, double(used) / double(entries), checks);
        delete schedule;
    }
    SetClock(nullptr);
    return 0;
}
