// The per-address pace's reservations; its burst, refill and bounded book are also checked through
// the places' taking budgets (AddressPlacesTest).
#include "core/AddressPace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// An address's claims made at once are due one pace apart once its burst is spent, whatever their
// number; one due later than the caller waits is refused and reserves nothing; a give-back
// shortens the next wait; another address is not slowed.
TEST(AddressPace, ReservationsQueueAtTheAddressPace)
{
    int64_t now = 1000;
    CAddressPace::TSettings settings;
    settings.burst = 3;
    settings.refillMs = 100;
    settings.nowMs = [&] { return now; };
    CAddressPace pace(settings);

    struct TStep
    {
        int64_t atMs;
        const char* address;
        int64_t maxWaitMs;
        int64_t dueMs; // what Reserve answers
    };
    const std::vector<TStep> steps = {
        {1000, "a", 0, 0},      {1000, "a", 0, 0},     {1000, "a", 0, 0}, // the burst
        {1000, "a", 0, -1},                                                // none left now
        {1000, "a", 1000, 100}, {1000, "a", 1000, 200}, {1000, "a", 1000, 300}, // queued a pace apart
        {1000, "a", 250, -1},                                              // past the wait: nothing reserved
        {1000, "b", 0, 0},                                                 // another address
        {1150, "a", 1000, 250},                                            // half a pace later
        {1650, "a", 0, 0},      {1650, "a", 0, 0},                         // the queue has drained
        {1650, "a", 1000, 50},                                             // a fraction of a pace left
    };
    for (const TStep& step : steps) {
        now = step.atMs;
        EXPECT_EQ(pace.Reserve(step.address, step.maxWaitMs), step.dueMs)
            << step.address << " at " << step.atMs << " waiting up to " << step.maxWaitMs;
    }
    pace.GiveBack("a", 2);
    EXPECT_EQ(pace.Reserve("a", 0), 0) << "given back";
    pace.GiveBack("a", 100);
    for (int i = 0; i < settings.burst; ++i)
        EXPECT_TRUE(pace.TrySpend("a")) << "given back up to its burst, #" << i;
    EXPECT_FALSE(pace.TrySpend("a")) << "never beyond its burst";
    pace.GiveBack("never-seen", 5);
    EXPECT_EQ(pace.Remembered(), 1u) << "b, whole again, is forgotten; a give-back to an address not "
                                        "remembered remembers nothing";
}
