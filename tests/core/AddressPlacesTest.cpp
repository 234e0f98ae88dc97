#include "core/AddressPlaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TPlaceId = CAddressPlaces::TPlaceId;

// Rungs of the ladder (an account's rung is two per right).
constexpr int kStranger = kWorthStrangerInUse;
constexpr int kWaiting = kWorthHeldBack;       // a login its address's refusals hold back
constexpr int kChallenged = kWorthLoggingIn;   // asked for its credentials
constexpr int kGuest = kWorthLoggedIn + 2 * 1 + 1;  // one channel, streaming
constexpr int kViewer = kWorthLoggedIn + 2 * 4 + 1; // four channels
constexpr int kOwner = kWorthOwner + 1;

std::vector<TPlaceId> Fill(CAddressPlaces& places, const std::string& address, int count, int worth = 0)
{
    std::vector<TPlaceId> ids;
    for (int i = 0; i < count; ++i) {
        const auto admission = places.Admit(address, worth);
        EXPECT_NE(admission.place, 0u) << address << " #" << i;
        EXPECT_EQ(admission.evicted, 0u) << address << " #" << i;
        ids.push_back(admission.place);
    }
    return ids;
}

} // namespace

// An address's own bound: N-1 and N places are held as they come; the N+1st takes the place of the
// address's oldest least-proven one, or is refused when all of them have proven more than it.
TEST(AddressPlaces, AnAddressAtItsBoundGivesUpItsOwnLeastPlaceOrIsRefused)
{
    constexpr int kPerAddress = 5;
    for (int held : {kPerAddress - 1, kPerAddress}) {
        CAddressPlaces places(kPerAddress, 100);
        Fill(places, "a", held - 1);
        const auto next = places.Admit("a");
        EXPECT_NE(next.place, 0u) << held;
        EXPECT_EQ(next.evicted, 0u) << held;
        EXPECT_EQ(places.HeldBy("a"), held);
    }
    CAddressPlaces places(kPerAddress, 100);
    std::vector<TPlaceId> a = Fill(places, "a", kPerAddress);
    places.SetWorth(a[0], 2);
    places.SetWorth(a[2], 1);
    // Past the bound: the oldest of the least proven goes (a[1]), then a[3], a[4], then a[2]
    // (worth 1) for a newcomer of worth 1.
    std::vector<TPlaceId> asked;
    for (TPlaceId expected : {a[1], a[3], a[4]}) {
        const auto next = places.Admit("a");
        EXPECT_EQ(next.evicted, expected);
        places.SetWorth(next.place, 1);
        asked.push_back(next.place);
        EXPECT_EQ(places.HeldBy("a"), kPerAddress);
    }
    EXPECT_EQ(places.Admit("a", 1).evicted, a[2]);
    // Now every place of "a" has proven at least 1: a newcomer of worth 0 is refused, unless the
    // caller lets it displace places of worth 1, the oldest first; one of worth 2 stays.
    EXPECT_EQ(places.Admit("a").place, 0u);
    EXPECT_EQ(places.Refused(), 1u);
    EXPECT_EQ(places.Held(), kPerAddress);
    const auto displacing = places.Admit("a", 0, 1);
    EXPECT_EQ(displacing.evicted, asked[0]);
    places.SetWorth(displacing.place, 2);
    for (int i = 0; i < 3; ++i)
        places.SetWorth(places.Admit("a", 0, 1).place, 2);
    EXPECT_EQ(places.Admit("a", 0, 1).place, 0u);
    EXPECT_EQ(places.Refused(), 2u);
    // Another address is not touched by "a"'s bound.
    EXPECT_NE(places.Admit("b").place, 0u);
}

// The whole table: N-1 and N are held as they come; at N+1 room is made from an address holding
// more than the newcomer's, least worth first, then the address holding most, then the oldest.
TEST(AddressPlaces, AFullTableMakesRoomFromWhoeverHoldsMost)
{
    constexpr int kTotal = 8;
    for (int held : {kTotal - 2, kTotal - 1}) {
        CAddressPlaces places(kTotal, kTotal);
        Fill(places, "a", held);
        const auto next = places.Admit("b");
        EXPECT_NE(next.place, 0u);
        EXPECT_EQ(next.evicted, 0u) << held;
    }
    CAddressPlaces places(kTotal, kTotal);
    const std::vector<TPlaceId> viewers = Fill(places, "owner", 3, 3);
    const std::vector<TPlaceId> a = Fill(places, "a", 3);
    const std::vector<TPlaceId> b = Fill(places, "b", 2);
    // A stranger from a new address: the strangers' places go before the owner's viewers, and of
    // them first those of "a", which holds most, then (a tie at 2) the older of "a" and "b".
    EXPECT_EQ(places.Admit("c").evicted, a[0]);
    EXPECT_EQ(places.Admit("c").evicted, a[1]);
    // owner 3, b 2, c 2, a 1: for "b" only the owner holds more, and gives up a viewer.
    const auto b2 = places.Admit("b");
    EXPECT_EQ(b2.evicted, viewers[0]);
    // b 3 holds most: its newcomer takes the place of its own oldest.
    EXPECT_EQ(places.Admit("b").evicted, b[0]);
    // "a" (1) takes from "b" (3), its oldest left.
    EXPECT_EQ(places.Admit("a").evicted, b[1]);
    EXPECT_EQ(places.Held(), kTotal);
    EXPECT_EQ(places.Refused(), 0u);
}

// An adversary filling the table from one, four or a hundred addresses, over and over, never
// takes the owner's place: from few addresses it never holds less than them, from many its place
// has proven more than theirs.
TEST(AddressPlaces, AnAdversaryFillingTheTableLeavesTheOwnersPlace)
{
    for (int addresses : {1, 4, 100}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        CAddressPlaces places(20, 64);
        const auto owner = places.Admit("owner");
        ASSERT_NE(owner.place, 0u);
        places.SetWorth(owner.place, addresses > 4 ? 1 : 0);
        for (int i = 0; i < 4000; ++i) {
            const auto admission = places.Admit("s" + std::to_string(i % addresses));
            ASSERT_NE(admission.evicted, owner.place) << i;
            places.Release(admission.evicted); // its connection closed
        }
        EXPECT_EQ(places.HeldBy("owner"), 1);
        EXPECT_LE(places.Held(), 64);
        // From few addresses the owner's next connection is let in too; with more addresses than
        // places each keeps one, and a second of the owner's waits for room.
        EXPECT_EQ(places.Admit("owner").place != 0, addresses <= 4);
    }
}

// An evicted place leaves the counts at once and stays "leaving" until its holder releases it; no
// more than the total may be leaving, so the caller never holds more than twice the total.
TEST(AddressPlaces, PlacesStillLeavingAreBounded)
{
    constexpr int kTotal = 4;
    CAddressPlaces places(kTotal, kTotal);
    Fill(places, "a", kTotal);
    std::vector<TPlaceId> leaving;
    for (int i = 0; i < kTotal; ++i) {
        const auto next = places.Admit("b" + std::to_string(i));
        ASSERT_NE(next.place, 0u);
        ASSERT_NE(next.evicted, 0u);
        leaving.push_back(next.evicted);
    }
    EXPECT_EQ(places.Leaving(), kTotal);
    EXPECT_EQ(places.Held(), kTotal);
    EXPECT_EQ(places.Admit("c").place, 0u) << "a newcomer while the total is still leaving";
    places.Release(leaving[0]);
    places.Release(leaving[0]); // twice is harmless
    EXPECT_EQ(places.Leaving(), kTotal - 1);
    EXPECT_NE(places.Admit("c").place, 0u);
    EXPECT_EQ(places.Leaving(), kTotal);
}

// Random arrivals, proofs and departures from a few addresses: the bounds always hold; a newcomer
// takes a place only from its own address or one holding more than its own, and (ranked) never of
// a higher worth, and only of its own worth from one holding more; by the door's rule it is
// refused only when its own address holds at least as many places as any other.
TEST(AddressPlaces, TheRuleHoldsUnderRandomTraffic)
{
    for (const ERoomRule rule : {ERoomRule::MostHeld, ERoomRule::Ranked}) {
        const bool ranked = rule == ERoomRule::Ranked;
        SCOPED_TRACE(ranked ? "ranked" : "the door's");
        const int rungs[] = {kWorthHeldBack, kWorthNothing, kWorthAsked, kWorthLoggingIn, kGuest, kViewer, kOwner};
        std::mt19937 random(7);
        CAddressPlaces places(6, 16, CAddressPlaces::TTakingBudget{}, rule);
        std::map<TPlaceId, std::pair<std::string, int>> held; // address, worth
        for (int step = 0; step < 20000; ++step) {
            const int action = int(random() % 10);
            if (action < 6) {
                const std::string address = "a" + std::to_string(random() % 7);
                std::map<std::string, int> counts;
                for (const auto& [id, h] : held)
                    ++counts[h.first];
                const int worth = ranked ? rungs[random() % std::size(rungs)] : int(random() % 2);
                const auto admission = places.Admit(address, worth);
                if (admission.place == 0 && !ranked) {
                    for (const auto& [a, count] : counts)
                        ASSERT_LE(count, counts[address]) << "refused " << address << " while " << a << " holds more";
                } else if (admission.place != 0) {
                    held[admission.place] = {address, worth};
                }
                if (admission.evicted != 0) {
                    ASSERT_EQ(held.count(admission.evicted), 1u);
                    const auto [from, fromWorth] = held[admission.evicted];
                    if (ranked) {
                        ASSERT_LE(fromWorth, worth) << from << " for " << address;
                        ASSERT_TRUE(from == address || fromWorth < worth || counts[from] > counts[address]) << from << " for " << address;
                    } else {
                        ASSERT_TRUE(from == address || counts[from] > counts[address]) << from << " for " << address;
                    }
                    held.erase(admission.evicted);
                    places.Release(admission.evicted);
                }
            } else if (action < 8 && !held.empty()) {
                auto it = std::next(held.begin(), long(random() % held.size()));
                it->second.second = int(random() % kPlaceWorthLevels);
                places.SetWorth(it->first, it->second.second);
            } else if (!held.empty()) {
                auto it = std::next(held.begin(), long(random() % held.size()));
                places.Release(it->first);
                held.erase(it);
            }
            ASSERT_EQ(places.Held(), int(held.size()));
            ASSERT_LE(places.Held(), 16);
            for (int a = 0; a < 7; ++a)
                ASSERT_LE(places.HeldBy("a" + std::to_string(a)), 6);
        }
    }
}

// Taking places from others is rationed per address: the burst's takings at once (N-1, N), the
// next refused (N+1) until the budget refills, one per period; an address's refusals spend
// nothing of another's, a place whose login is checked gives its taking back, and a newcomer that
// finds room spends nothing. (Viewers' places: at a connection table's door a taking that evens
// the table out is free, below.)
TEST(AddressPlaces, TakingPlacesFromOthersIsRationedPerAddress)
{
    constexpr int kBurst = 3;
    int64_t now = 1000;
    CAddressPlaces::TTakingBudget taking;
    taking.burst = kBurst;
    taking.refillMs = 1000;
    taking.nowMs = [&] { return now; };
    CAddressPlaces places(100, 8, taking, ERoomRule::Ranked);
    Fill(places, "s", 8);
    TPlaceId last = 0;
    const auto take = [&](const std::string& address) {
        const auto admission = places.Admit(address);
        if (admission.evicted != 0)
            places.Release(admission.evicted);
        last = admission.place != 0 ? admission.place : last;
        return admission.place != 0;
    };
    // "n" holds less than "s" each time, so each newcomer of "n" takes one of "s"'s places.
    for (int i = 0; i < kBurst; ++i)
        EXPECT_TRUE(take("n")) << "taking " << i + 1;
    EXPECT_EQ(places.HeldBy("n"), kBurst);
    EXPECT_FALSE(take("n")) << "one taking past the burst";
    EXPECT_EQ(places.RefusedForTaking(), 1u);
    now += 999;
    EXPECT_FALSE(take("n")) << "before a period has passed";
    // Another address's budget is whole.
    EXPECT_TRUE(take("t"));
    now += 1;
    EXPECT_TRUE(take("n")) << "one more after a period";
    EXPECT_FALSE(take("n"));
    EXPECT_EQ(places.RefusedForTaking(), 3u);
    // A place that took and whose login is checked gives its taking back, once; its worth alone
    // gives nothing back, nor does a place that took nothing.
    const TPlaceId taken = last;
    places.SetWorth(taken, 3);
    EXPECT_FALSE(take("n"));
    places.GiveTakingBack(taken);
    places.GiveTakingBack(taken);
    EXPECT_TRUE(take("n")) << "the login's taking given back";
    EXPECT_FALSE(take("n")) << "and only one";
    // With room in the table, as many newcomers as come are let in without taking.
    CAddressPlaces roomy(100, 4, taking);
    for (int i = 0; i < 2 * kBurst; ++i) {
        const auto admission = roomy.Admit("n");
        EXPECT_NE(admission.place, 0u);
        roomy.Release(admission.place);
    }
    EXPECT_EQ(roomy.RefusedForTaking(), 0u);
}

// At a connection table's door, a newcomer of an address holding two or more places fewer than
// the address it takes from spends no taking: a viewer asking as fast as it can from an address
// holding few is let in every time while a crowd of near-equals keeps the table full, and the
// crowd's own reconnects, each from an address within one place of the most, stay rationed.
TEST(AddressPlaces, AtTheDoorEvenOutTakingsAreFreeNearEqualsAreRationed)
{
    int64_t now = 1000;
    CAddressPlaces::TTakingBudget taking;
    taking.burst = 2;
    taking.refillMs = 1000;
    taking.nowMs = [&] { return now; };
    CAddressPlaces places(64, 40, taking);
    for (int a = 0; a < 10; ++a)
        Fill(places, "crowd" + std::to_string(a), 4);
    const auto take = [&](const std::string& address) {
        const auto admission = places.Admit(address);
        if (admission.evicted != 0)
            places.Release(admission.evicted);
        return admission.place;
    };
    // The viewer holds one place at a time, asked for and given back a hundred times in a second.
    for (int i = 0; i < 100; ++i) {
        const TPlaceId viewer = take("viewer");
        ASSERT_NE(viewer, 0u) << "request " << i;
        places.Release(viewer);
        // The crowd refills the place at once (there is room).
        ASSERT_NE(places.Admit("crowd" + std::to_string(i % 10)).place, 0u);
    }
    EXPECT_EQ(places.RefusedForTaking(), 0u);

    // Three addresses of four places each: a newcomer takes three at once, each from an address
    // two or more above its own, beyond its burst of two.
    CAddressPlaces door(64, 12, taking);
    Fill(door, "a", 4);
    Fill(door, "b", 4);
    const std::vector<TPlaceId> c = Fill(door, "c", 4);
    const auto takeAtDoor = [&](const std::string& address) {
        const auto admission = door.Admit(address);
        if (admission.evicted != 0)
            door.Release(admission.evicted);
        return admission.place != 0;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(takeAtDoor("n")) << "taking " << i + 1;
    EXPECT_EQ(door.RefusedForTaking(), 0u);
    // Within one of the most now (3 each): its own reconnects spend its budget.
    EXPECT_TRUE(takeAtDoor("n"));
    EXPECT_TRUE(takeAtDoor("n"));
    EXPECT_FALSE(takeAtDoor("n")) << "its burst spent";
    // A place of c's freed goes to b (4); a (3) taking from b, one above it, spends its budget too.
    door.Release(c[3]);
    ASSERT_NE(door.Admit("b").place, 0u);
    EXPECT_TRUE(takeAtDoor("a"));
    EXPECT_TRUE(takeAtDoor("a"));
    EXPECT_FALSE(takeAtDoor("a")) << "a's burst spent";
    EXPECT_EQ(door.RefusedForTaking(), 2u);
    EXPECT_EQ(door.Held(), 12);
}

// The budgets remembered are bounded: a budget is forgotten once whole again, and to remember one
// more a full book forgets the one nearest to whole, never the one that has spent most.
TEST(AddressPlaces, SpentBudgetsAreBoundedAndTheNearestToWholeIsForgotten)
{
    int64_t now = 0;
    CAddressPlaces::TTakingBudget taking;
    taking.burst = 2;
    taking.refillMs = 1000;
    taking.remembered = 2;
    taking.nowMs = [&] { return now; };
    CAddressPlaces places(1, 1, taking);
    ASSERT_NE(places.Admit("a").place, 0u);
    const auto takeFrom = [&](const std::string& address) {
        const auto admission = places.Admit(address, 1, 1);
        if (admission.evicted != 0)
            places.Release(admission.evicted);
        return admission.place != 0;
    };
    // Worth 1 may displace its own address's place too, so every address takes whatever is held.
    EXPECT_TRUE(takeFrom("flood"));
    EXPECT_TRUE(takeFrom("flood"));
    EXPECT_FALSE(takeFrom("flood")) << "its burst spent";
    now = 100;
    EXPECT_TRUE(takeFrom("b")); // the book is full: flood (whole at 2,000 ms), b (at 1,100)
    now = 200;
    EXPECT_TRUE(takeFrom("c")) << "b, nearest to whole, is forgotten for c";
    EXPECT_FALSE(takeFrom("flood")) << "the flood is remembered, still spent";
    now = 1200;
    EXPECT_TRUE(takeFrom("flood")) << "one back a second later";
    EXPECT_FALSE(takeFrom("flood"));
    now = 5000;
    EXPECT_TRUE(takeFrom("flood")) << "whole again";
    EXPECT_TRUE(takeFrom("flood"));
}

// The owner's first connection from an address the table has not seen lately does not depend on
// what strangers have spent: 16,384 stranger addresses (127.3.x.y) taking one place each within a
// second fill the memory of spent budgets, and the owner, who has never taken anything, is still
// let in on every try.
TEST(AddressPlaces, StrangersFillingTheMemoryOfBudgetsDoNotKeepAFreshOwnerOut)
{
    int64_t now = 1000000;
    CAddressPlaces::TTakingBudget taking; // as MakeRationedPlaces for the RTSP connections
    taking.burst = 20;
    taking.nowMs = [&] { return now; };
    CAddressPlaces places(20, 64, taking);
    for (int i = 0; i < 64; ++i)
        places.Admit("127.2.0." + std::to_string(i / 16));
    const auto take = [&](const std::string& address) {
        const auto admission = places.Admit(address);
        if (admission.evicted != 0)
            places.Release(admission.evicted);
        return admission.place;
    };
    int strangersIn = 0;
    for (int n = 0; n < 16384; ++n) {
        now = 1000000 + n * 1000 / 16384;
        strangersIn += take("127.3." + std::to_string(n / 256) + "." + std::to_string(n % 256)) != 0;
    }
    EXPECT_EQ(strangersIn, 16384) << "every stranger's first taking is served";
    // A further stranger address is remembered in place of the budget nearest to whole.
    EXPECT_NE(take("127.4.0.0"), 0u);
    // The owner, from 127.0.0.1, never seen by this table, tries every 0.1 s over the next 0.9 s.
    int refused = 0;
    for (int tryMs = 100; tryMs < 1000; tryMs += 100) {
        now += 100;
        const auto owner = take("127.0.0.1");
        refused += owner == 0;
        if (owner != 0)
            places.Release(owner);
    }
    EXPECT_EQ(refused, 0) << "of 9 tries of the owner in the second after the flood";
}

namespace {

struct TRoomCase
{
    const char* name;
    ERoomRule rule;
    int perHolder;
    std::vector<std::pair<std::string, int>> held; // holder, worth; oldest first; the table's total
    std::string newcomer;
    int worth;
    int victim; // index into `held`; -1: refused, -2: admitted without taking
    std::vector<size_t> holdingTurns = {}; // indices into `held`
    int displaces = -1;
    std::vector<std::pair<size_t, int>> later = {}; // (index into `held`, worth): changed once all are held
};

} // namespace

// The ladder, case by case: a full table, a newcomer of a rung, and whose place it takes. Ranked
// (viewers' places): only from a lower rung, the lowest first, else from whoever of its own rung
// holds more, else its own least, else refused. Connection tables (the door): whoever comes is a
// stranger, and takes from an address holding more, least worth first, so a table of waiting logins
// never keeps the owner out, and a waiting login (its address's refusals hold it back) goes before
// any stranger and any logged-in place. A place holding
// its address's login turn is passed over by that address's newcomers (to its next place they may
// take, or to a refusal) and taken by another's as any place of its rung. Among equals, the place
// longest at its rung goes first: one raised to it (the owner just challenged) counts from then.
TEST(AddressPlaces, TheLadderDecidesWhosePlaceANewcomerTakes)
{
    const ERoomRule ranked = ERoomRule::Ranked;
    const ERoomRule door = ERoomRule::MostHeld;
    const std::vector<TRoomCase> cases = {
        {"guests never take the owner's", ranked, 8, {{"o", kOwner}, {"g1", kGuest}, {"g2", kGuest}, {"g3", kGuest}}, "g4", kGuest, 1},
        {"the owner holding most keeps all", ranked, 8, {{"o", kOwner}, {"o", kOwner}, {"o", kOwner}, {"o", kOwner}}, "g", kGuest, -1},
        {"the owner takes a guest's", ranked, 8, {{"g", kGuest}, {"g", kGuest}, {"g", kGuest}, {"g", kGuest}}, "o", kOwner, 0},
        {"the owner holding some takes a guest's", ranked, 8, {{"o", kOwner}, {"o", kOwner}, {"o", kOwner}, {"g", kGuest}}, "o", kOwner, 3},
        {"the lowest rung goes first", ranked, 8, {{"g", kGuest}, {"g", kGuest}, {"s", kStranger}, {"v", kViewer}}, "v2", kViewer, 2},
        {"lower rungs go before its own", ranked, 8, {{"v", kViewer}, {"g1", kGuest}, {"v", kViewer}, {"g2", kGuest}}, "v", kViewer, 1},
        {"no higher rung for a guest", ranked, 8, {{"v", kViewer}, {"v", kViewer}, {"v", kViewer}, {"o", kOwner}}, "g", kGuest, -1},
        {"a stranger takes no account's", ranked, 8, {{"g", kGuest}, {"g", kGuest}, {"g", kGuest}, {"g", kGuest}}, "s", kStranger, -1},
        {"among equals whoever holds most", ranked, 8, {{"g2", kGuest}, {"g1", kGuest}, {"g1", kGuest}, {"g1", kGuest}}, "g2", kGuest, 1},
        {"among equals holding as many, its own", ranked, 8, {{"g1", kGuest}, {"g2", kGuest}, {"g1", kGuest}, {"g2", kGuest}}, "g2", kGuest, 1},
        {"holding one among holders of one, its own", ranked, 8, {{"g1", kGuest}, {"g2", kGuest}, {"g3", kGuest}, {"o", kOwner}}, "g1", kGuest, 0},
        {"at its share, its own oldest", ranked, 2, {{"g", kGuest}, {"s", kStranger}, {"g", kGuest}, {"o", kOwner}}, "g", kGuest, 0},
        {"the owner at his share, his own", ranked, 2, {{"g", kGuest}, {"o", kOwner}, {"o", kOwner}, {"s", kStranger}}, "o", kOwner, 1},
        {"room left: nobody's", ranked, 8, {{"g", kGuest}, {"g", kGuest}, {"g", kGuest}}, "g2", kGuest, -2},
        {"door: a stranger takes a waiting login", door, 8, {{"w1", kWaiting}, {"w2", kWaiting}, {"o", kOwner}, {"w3", kWaiting}}, "s", kWorthNothing, 0},
        {"door: waiting logins before a login", door, 8, {{"o", kOwner}, {"o", kOwner}, {"w", kWaiting}, {"w", kWaiting}}, "s", kWorthNothing, 2},
        {"door: waiting logins before strangers", door, 8, {{"s", kWorthAsked}, {"s", kWorthAsked}, {"w", kWaiting}, {"w", kWaiting}}, "o", kWorthNothing, 2},
        {"door: a stranger's new connection after waiting logins", door, 8, {{"o", kWorthNothing}, {"w1", kWaiting}, {"w2", kWaiting}}, "s", kWorthNothing, 1},
        {"door: strangers before logins in progress", door, 8, {{"c", kChallenged}, {"c", kChallenged}, {"s", kWorthAsked}, {"s", kWorthAsked}}, "o", kWorthNothing, 2},
        {"door: its own newcomer passes over its turn", door, 8, {{"w", kWaiting}, {"w", kWaiting}, {"o", kWaiting}}, "w", kWorthNothing, 1, {0}, kWaiting},
        {"door: only its turn left, refused", door, 8, {{"w", kWaiting}, {"o", kWaiting}}, "w", kWorthNothing, -1, {0}, kWaiting},
        {"door: at its share, past its turn", door, 2, {{"w", kWaiting}, {"w", kWaiting}, {"o", kOwner}, {"o", kOwner}}, "w", kWorthNothing, 1, {0}, kWaiting},
        {"door: another's newcomer takes a turn by the ladder", door, 8, {{"w1", kWaiting}, {"o", kWaiting}, {"w2", kWaiting}}, "s", kWorthNothing, 0, {0, 2}},
        {"its own lower place holding a turn is passed over", ranked, 8, {{"g", kStranger}, {"s", kStranger}, {"g", kGuest}}, "g", kViewer, 1, {0}},
        {"past its turn, its own next place holding most", ranked, 8, {{"g", kStranger}, {"s", kStranger}, {"g", kStranger}}, "g", kViewer, 2, {0}},
        {"door: among equals, the longest at its rung", door, 8, {{"o", kWorthAsked}, {"c1", kChallenged}, {"c2", kChallenged}}, "s", kWorthNothing, 1, {}, -1, {{0, kChallenged}}},
        {"ranked: among equals, the longest at its rung", ranked, 8, {{"g1", kStranger}, {"g2", kGuest}, {"g3", kGuest}}, "o", kOwner, 1, {}, -1, {{0, kGuest}}},
        {"its own: the longest at its rung", door, 3, {{"w", kWorthAsked}, {"w", kWaiting}, {"w", kWaiting}}, "w", kWorthNothing, 1, {}, kWaiting, {{0, kWaiting}}},
    };
    for (const TRoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int total = c.victim == -2 ? int(c.held.size()) + 1 : int(c.held.size());
        CAddressPlaces places(c.perHolder, total, CAddressPlaces::TTakingBudget{}, c.rule);
        std::vector<TPlaceId> ids;
        for (const auto& [holder, worth] : c.held)
            ids.push_back(places.Admit(holder, worth).place);
        for (size_t turn : c.holdingTurns)
            places.SetHoldsTurn(ids[turn], true);
        for (const auto& [index, worth] : c.later)
            places.SetWorth(ids[index], worth);
        const auto admission = places.Admit(c.newcomer, c.worth, c.displaces);
        if (c.victim == -1) {
            EXPECT_EQ(admission.place, 0u);
            continue;
        }
        EXPECT_NE(admission.place, 0u);
        EXPECT_EQ(admission.evicted, c.victim >= 0 ? ids[size_t(c.victim)] : 0u);
    }
}

namespace {

// A newcomer's admission as a table's row expects it: the place it took (an index into the ids), or
// its refusal (below 0).
void ExpectTook(const CAddressPlaces::TAdmission& admission, const std::vector<CAddressPlaces::TPlaceId>& ids, int victim)
{
    if (victim < 0) {
        EXPECT_EQ(admission.place, 0u);
        return;
    }
    EXPECT_NE(admission.place, 0u);
    EXPECT_EQ(admission.evicted, ids[size_t(victim)]);
}

} // namespace

// A waiting place (a viewer whose stream waits for its channel's first picture) stands below its
// worth among other addresses' places, so a newcomer takes it before anyone of its rights who is
// watching, never one of higher rights; its own address's newcomers replace their places by worth
// and age alone, as if none waited. Once its wait ends it stands at its worth with the age it came
// with.
TEST(AddressPlaces, WaitingPlacesGoFirstAmongOthersAndByAgeAmongTheirOwn)
{
    constexpr int kStrangerWaits = kWorthAsked;
    constexpr int kOwnerWaits = kWorthOwner;
    struct TWaitCase
    {
        const char* name;
        int perHolder;
        std::vector<std::tuple<std::string, int, int>> held; // holder, worth, worth while waiting (-1: none)
        std::vector<size_t> waitsEnded;
        std::string newcomer;
        int worth;
        int victim; // index into `held`; -1: refused
    };
    const std::vector<TWaitCase> cases = {
        {"a waiting stranger before an older watching one", 8,
         {{"s1", kStranger, -1}, {"s2", kStranger, kStrangerWaits}, {"s3", kStranger, kStrangerWaits}}, {}, "s4", kStranger, 1},
        {"a waiting stranger before the address holding most", 8,
         {{"s1", kStranger, -1}, {"s1", kStranger, -1}, {"s2", kStranger, kStrangerWaits}}, {}, "s3", kStranger, 2},
        {"its wait over, the oldest first again", 8,
         {{"s1", kStranger, -1}, {"s2", kStranger, kStrangerWaits}, {"s3", kStranger, kStrangerWaits}}, {1, 2}, "s4", kStranger, 0},
        {"its wait over, it keeps its age", 8,
         {{"s1", kStranger, kStrangerWaits}, {"s2", kStranger, -1}, {"s3", kStranger, -1}}, {0}, "s4", kStranger, 0},
        {"a waiting owner is no guest's to take", 8,
         {{"o", kOwner, kOwnerWaits}, {"g1", kGuest, -1}, {"g2", kGuest, -1}}, {}, "g3", kGuest, 1},
        {"a waiting guest goes before a watching guest, after a stranger", 8,
         {{"g1", kGuest, -1}, {"g2", kGuest, kGuest - 1}, {"s", kStranger, -1}}, {}, "o", kOwner, 2},
        {"at its share, its own oldest, not its newest waiting", 2,
         {{"s", kStranger, -1}, {"s", kStranger, kStrangerWaits}, {"t", kStranger, -1}}, {}, "s", kStranger, 0},
        {"at its share, its own waiting place counts at its worth", 1,
         {{"a", kGuest, kStranger}, {"b", kStranger, -1}}, {}, "a", kStranger, -1},
    };
    for (const TWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAddressPlaces places(c.perHolder, int(c.held.size()), CAddressPlaces::TTakingBudget{}, ERoomRule::Ranked);
        std::vector<TPlaceId> ids;
        for (const auto& [holder, worth, waiting] : c.held)
            ids.push_back(places.Admit(holder, worth, -1, waiting).place);
        for (size_t ended : c.waitsEnded)
            places.EndWait(ids[ended]);
        const auto admission = places.Admit(c.newcomer, c.worth);
        ExpectTook(admission, ids, c.victim);
    }
}

namespace {

struct TShareCase
{
    const char* name;
    int perAddress;
    std::vector<std::tuple<std::string, int, std::string>> held; // address, worth, account; oldest first; the total
    std::string newcomer;
    int victim;               // index into `held`; -1: refused
    bool fromOthers = true;   // false: its address's wrong guesses hold it back
    int displaces = -1;
};

std::vector<std::tuple<std::string, int, std::string>> Logins(const std::string& account, int worth, int count,
                                                               const std::string& prefix)
{
    std::vector<std::tuple<std::string, int, std::string>> held;
    for (int i = 0; i < count; ++i)
        held.emplace_back(prefix + std::to_string(i), worth, account);
    return held;
}

template <typename... TParts>
std::vector<std::tuple<std::string, int, std::string>> Joined(TParts... parts)
{
    std::vector<std::tuple<std::string, int, std::string>> held;
    (held.insert(held.end(), parts.begin(), parts.end()), ...);
    return held;
}

// Each place admitted in turn and given its worth and account: their ids, oldest first.
std::vector<CAddressPlaces::TPlaceId> HoldAll(CAddressPlaces& places,
                                              const std::vector<std::tuple<std::string, int, std::string>>& held)
{
    std::vector<CAddressPlaces::TPlaceId> ids;
    for (const auto& [address, worth, account] : held) {
        ids.push_back(places.Admit(address).place);
        EXPECT_NE(ids.back(), 0u) << address << " refused while the table fills";
        places.SetWorth(ids.back(), worth, account);
    }
    return ids;
}

// Earlier visits: each logs in (or not) and leaves before the next comes.
void LogInAndLeave(CAddressPlaces& places, const std::vector<std::tuple<std::string, int, std::string>>& logins)
{
    for (const auto& login : logins)
        places.Release(HoldAll(places, {login}).front());
}

} // namespace

// At the door an account's logged-in places count toward its share (the total over one more than
// the accounts logged in there): a full door whose account holds more gives up that account's
// least and oldest place before a stranger's (the owner's new connection, before his login), the
// account most over first; the owner's rung is never over; with nobody over, and for a newcomer its
// address's guesses keep to its own places, the rule is the one by addresses.
TEST(AddressPlaces, AnAccountOverItsShareOfTheDoorGivesUpItsPlacesFirst)
{
    constexpr int kGuestIdle = kWorthLoggedIn + 2;
    using THeld = std::tuple<std::string, int, std::string>;
    const THeld stranger{"s", kWorthNothing, ""};
    const std::vector<TShareCase> cases = {
        {"one account's logins before a stranger", 8, Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")),
         "o", 1},
        {"the account's least worth, then its oldest", 8,
         Joined(std::vector{stranger}, Logins("guest", kGuest, 2, "p"), Logins("guest", kGuestIdle, 5, "g")), "o", 3},
        {"the account most over its share", 8,
         Joined(Logins("viewer", kViewer, 31, "v"), Logins("guest", kGuestIdle, 32, "g"), std::vector{stranger}), "o", 31},
        {"the owner's rung is never over", 8, Joined(std::vector{stranger}, Logins("owner", kOwner, 7, "o")), "n", 0},
        {"at its share: by addresses", 8,
         Joined(Logins("guest", kGuestIdle, 4, "g"), std::vector<THeld>{{"s", kWorthAsked, ""}, {"t", kWorthNothing, ""},
                                                                       {"t", kWorthNothing, ""}, {"s", kWorthAsked, ""}}),
         "o", 5},
        {"held back: only its own", 8, Joined(Logins("guest", kGuestIdle, 7, "g"), std::vector<THeld>{{"w", kWaiting, ""}}),
         "w", 7, false, kWaiting},
        {"held back, holding none: refused", 8, Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "w", -1,
         false},
        {"at its address's bound: its own rule", 2,
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 5, "g"),
                std::vector<THeld>{{"x", kGuestIdle, "guest"}, {"x", kGuestIdle, "guest"}}),
         "x", 6, true, kGuestIdle},
    };
    for (const TShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAddressPlaces places(c.perAddress, int(c.held.size()), CAddressPlaces::TTakingBudget{}, ERoomRule::MostHeld);
        const std::vector<TPlaceId> ids = HoldAll(places, c.held);
        const auto admission = places.Admit(c.newcomer, kWorthNothing, c.displaces, -1, c.fromOthers);
        ExpectTook(admission, ids, c.victim);
    }
}

// A crowd churning its own account's places from one address is rationed as any taking: past its
// budget its newcomer is refused, though the account is still over its share.
TEST(AddressPlaces, TakingFromAnAccountOverItsShareIsRationed)
{
    CAddressPlaces::TTakingBudget taking;
    taking.burst = 1;
    taking.nowMs = [] { return int64_t(1000); };
    CAddressPlaces places(4, 4, taking);
    std::vector<TPlaceId> ids;
    for (const char* address : {"g1", "g2", "g3", "g4"}) {
        ids.push_back(places.Admit(address).place);
        places.SetWorth(ids.back(), kWorthLoggedIn + 2, "guest");
    }
    const auto first = places.Admit("x");
    EXPECT_EQ(first.evicted, ids[0]);
    places.Release(first.evicted);
    places.SetWorth(first.place, kWorthLoggedIn + 2, "guest");
    EXPECT_EQ(places.Admit("x").place, 0u);
    EXPECT_EQ(places.RefusedForTaking(), 1u);
}

namespace {

struct TChargedCase
{
    const char* name;
    std::vector<std::tuple<std::string, int, std::string>> logins; // earlier logins, each ended: address, worth, account
    std::vector<std::tuple<std::string, int, std::string>> held;   // then held, oldest first; the total
    std::string newcomer;
    int victim; // index into `held`; -1: refused
    size_t remembered = 16384;
};

} // namespace

// A newcomer from an address whose last login was an account's is charged to that account: at a
// full door where the account holds its share (its newcomers charged to it counted), it keeps to its
// own address's places, so a crowd of accounts never takes the places of those not yet logged in;
// below its share, from an address the owner has logged in from, or once forgotten, it is anyone.
TEST(AddressPlaces, ANewcomerChargedToItsAccountAtItsShareKeepsToItsOwn)
{
    constexpr int kGuestIdle = kWorthLoggedIn + 2;
    using THeld = std::tuple<std::string, int, std::string>;
    const THeld stranger{"s", kWorthNothing, ""};
    const std::vector<THeld> xWasGuest{{"x", kGuestIdle, "guest"}};
    const std::vector<TChargedCase> cases = {
        {"one account over its share", xWasGuest, Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "x",
         -1},
        {"many accounts each at its share", xWasGuest,
         Joined(Logins("guest", kGuestIdle, 2, "a"), Logins("viewer", kViewer, 2, "b"), Logins("third", kGuest, 2, "c"),
                std::vector<THeld>{stranger, {"t", kWorthAsked, ""}}),
         "x", -1},
        {"its newcomers count toward its share", Joined(xWasGuest, std::vector<THeld>{{"y", kGuestIdle, "guest"}}),
         Joined(Logins("guest", kGuestIdle, 3, "g"), std::vector<THeld>{{"y", kWorthNothing, ""}},
                Logins("", kWorthNothing, 4, "s")),
         "x", -1},
        {"below its share: anyone", xWasGuest,
         Joined(Logins("guest", kGuestIdle, 1, "g"), Logins("", kWorthNothing, 7, "s")), "x", 1},
        {"its own address's place of its account", {},
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 6, "g"), xWasGuest), "x", 7},
        {"the owner logged in last (a NAT)", Joined(xWasGuest, std::vector<THeld>{{"x", kOwner, "owner"}}),
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "x", 1},
        {"the owner, then the guest logged in (a NAT)", Joined(std::vector<THeld>{{"x", kOwner, "owner"}}, xWasGuest),
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "x", 1},
        {"never logged in", xWasGuest, Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "n", 1},
        {"forgotten", Joined(xWasGuest, std::vector<THeld>{{"y", kGuestIdle, "guest"}}),
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "x", 1, 8},
        {"remembered within the bound", Joined(xWasGuest, std::vector<THeld>{{"y", kGuestIdle, "guest"}}),
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), "y", -1, 8},
    };
    for (const TChargedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAddressPlaces::TTakingBudget taking;
        taking.remembered = c.remembered;
        CAddressPlaces places(8, int(c.held.size()), taking, ERoomRule::MostHeld);
        LogInAndLeave(places, c.logins);
        const std::vector<TPlaceId> ids = HoldAll(places, c.held);
        const auto admission = places.Admit(c.newcomer, kWorthNothing);
        ExpectTook(admission, ids, c.victim);
    }
}

// The owner at an address whose last login was a guest's (he tried the guest account from home, or
// the guest once used his address) has not logged in yet when he comes again. Where he has logged in
// from there before, a crowd of accounts holding a full door does not keep him out: his address is
// charged to nobody. Where only the guest ever logged in from there, nothing tells him from the
// guest's crowd, which must not churn the door: he is that guest's newcomer until he logs in there.
TEST(AddressPlaces, TheOwnerAtAnAddressLastProvedByAGuestStillGetsInAtAFullDoor)
{
    constexpr int kGuestIdle = kWorthLoggedIn + 2;
    using THeld = std::tuple<std::string, int, std::string>;
    const THeld stranger{"s", kWorthNothing, ""};
    const std::vector<THeld> homeOwnerThenGuest{{"home", kOwner, "owner"}, {"home", kGuestIdle, "guest"}};
    struct TCase
    {
        const char* name;
        std::vector<THeld> logins; // ended before the crowd came
        std::vector<THeld> held;   // the crowd, filling the door
        bool getsIn = true;
    };
    const std::vector<TCase> cases = {
        {"the guest over its share", homeOwnerThenGuest, Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g"))},
        {"the guest alone proved it", {{"home", kGuestIdle, "guest"}},
         Joined(std::vector{stranger}, Logins("guest", kGuestIdle, 7, "g")), false},
        {"accounts each at its share", homeOwnerThenGuest,
         Joined(Logins("guest", kGuestIdle, 2, "a"), Logins("viewer", kViewer, 2, "b"), Logins("third", kGuest, 2, "c"),
                std::vector<THeld>{stranger, {"t", kWorthAsked, ""}})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAddressPlaces places(8, int(c.held.size()), CAddressPlaces::TTakingBudget{}, ERoomRule::MostHeld);
        LogInAndLeave(places, c.logins);
        HoldAll(places, c.held);
        // He comes back from home; his login would follow once he holds a place.
        const auto owner = places.Admit("home", kWorthNothing);
        if (!c.getsIn) {
            EXPECT_EQ(owner.place, 0u);
            continue;
        }
        EXPECT_NE(owner.place, 0u) << "refused at the door: he never gets to log in from home";
        if (owner.place == 0)
            continue;
        places.SetWorth(owner.place, kOwner, "owner");
        EXPECT_EQ(places.HeldBy("home"), 1);
    }
}

// A crowd's address that proved an account at its share stays charged to it when it then proves a
// second account that holds nothing (a login made only to move the charge, its connection closed at
// once): else its newcomer is anyone's again and takes the place of those not yet logged in (the
// owner's new connection).
TEST(AddressPlaces, ASecondAccountsLoginDoesNotLiftTheChargeOfAnAccountAtItsShare)
{
    constexpr int kGuestIdle = kWorthLoggedIn + 2;
    using THeld = std::tuple<std::string, int, std::string>;
    // Three accounts at their share of 8 (2 each) and the owner's new connection; the address's logins
    // while they hold it; then a stranger fills the door.
    const std::vector<THeld> held = Joined(Logins("a", kGuestIdle, 2, "a"), Logins("b", kGuestIdle, 2, "b"),
                                           Logins("c", kGuestIdle, 2, "c"), std::vector<THeld>{{"o", kWorthNothing, ""}});
    const size_t ownersPlace = 6;
    const std::vector<std::pair<const char*, std::vector<THeld>>> cases = {
        {"proved a", {{"x", kGuestIdle, "a"}}},
        {"proved a, then the empty account d", {{"x", kGuestIdle, "a"}, {"x", kGuestIdle, "d"}}},
        {"proved a, then five empty accounts, past what an address remembers",
         {{"x", kGuestIdle, "a"}, {"x", kGuestIdle, "d"}, {"x", kGuestIdle, "e"}, {"x", kGuestIdle, "f"},
          {"x", kGuestIdle, "g"}, {"x", kGuestIdle, "h"}}},
    };
    for (const auto& [name, logins] : cases) {
        SCOPED_TRACE(name);
        CAddressPlaces places(8, int(held.size()) + 1, CAddressPlaces::TTakingBudget{}, ERoomRule::MostHeld);
        const std::vector<TPlaceId> ids = HoldAll(places, held);
        LogInAndLeave(places, logins);
        HoldAll(places, {{"s", kWorthNothing, ""}});
        const auto newcomer = places.Admit("x", kWorthNothing);
        EXPECT_EQ(newcomer.place, 0u);
        EXPECT_NE(newcomer.evicted, ids[ownersPlace]) << "the owner's new connection closed";
    }
}
