// The Digest nonces on their own.
#include "servers/rtsp/RtspDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// A nonce serves the address it was sent to and the first connection that logs in with it, for as
// long as that connection lasts; one nobody logs in with is good for its time only.
TEST(RtspNonces, EachNonceServesOneAddressAndOneConnection)
{
    CRtspNonces nonces;
    int a = 0;
    int b = 0;
    const std::string n = nonces.Issue("10.0.0.1", 0);
    EXPECT_FALSE(n.empty());
    EXPECT_NE(nonces.Issue("10.0.0.1", 1), n);
    EXPECT_FALSE(nonces.Take(n, "10.0.0.2", "alice", &a, 1000));
    EXPECT_TRUE(nonces.Take(n, "10.0.0.1", "alice", &a, 1000));
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", "alice", &b, 2000));
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", "guest", &a, 2000)) << "another account on its connection";
    // Taken, it lasts as long as its connection, past the time an unused one is good for.
    EXPECT_TRUE(nonces.Take(n, "10.0.0.1", "alice", &a, 10 * kRtspNonceUnusedUs));
    nonces.ForgetConnection(&a, 10 * kRtspNonceUnusedUs);
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", "alice", &a, 10 * kRtspNonceUnusedUs));
    // Spent before its time is over: no other connection takes it then either.
    const std::string early = nonces.Issue("10.0.0.1", 0);
    EXPECT_TRUE(nonces.Take(early, "10.0.0.1", "alice", &a, 1000));
    nonces.ForgetConnection(&a, 2000);
    EXPECT_FALSE(nonces.Take(early, "10.0.0.1", "alice", &b, 3000));

    const std::string late = nonces.Issue("10.0.0.1", 0);
    EXPECT_TRUE(nonces.Take(late, "10.0.0.1", "alice", &b, kRtspNonceUnusedUs - 1));
    const std::string later = nonces.Issue("10.0.0.1", 0);
    EXPECT_FALSE(nonces.Take(later, "10.0.0.1", "alice", &b, kRtspNonceUnusedUs + 100));
    // Made up or altered by a byte: refused.
    std::string forged = nonces.Issue("10.0.0.1", 0);
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_FALSE(nonces.Take(forged, "10.0.0.1", "alice", &b, 0));
    EXPECT_FALSE(nonces.Take("00000000000000000000000000000000", "10.0.0.1", "alice", &b, 0));
    // A new key refuses every nonce made with the old one.
    const std::string before = nonces.Issue("10.0.0.1", 0);
    nonces.Reset();
    EXPECT_FALSE(nonces.Take(before, "10.0.0.1", "alice", &b, 0));
}

// Strangers drawing challenges as fast as they like, from one address and from thousands, never
// age another address's nonce: the owner answers its challenge seconds later and is let in.
TEST(RtspNonces, ChallengesDrawnByOthersNeverAgeANonce)
{
    CRtspNonces nonces;
    int owner = 0;
    const std::string mine = nonces.Issue("192.0.2.1", 0);
    for (int i = 0; i < 200000; ++i)
        nonces.Issue("198.51.100." + std::to_string(i % 4000), i);
    EXPECT_TRUE(nonces.Take(mine, "192.0.2.1", "alice", &owner, 3000000));
    EXPECT_EQ(nonces.Size(), 1u) << "challenges cost memory";
}

// What is kept is bounded: a connection's last few nonces, and spent ones up to the table's room;
// one pushed out of it can still not be used again.
TEST(RtspNonces, KeptNoncesAreBoundedAndNoneIsUsedTwice)
{
    CRtspNonces nonces;
    int a = 0;
    std::vector<std::string> mine;
    for (size_t i = 0; i < kRtspNoncesPerConnection + 1; ++i) {
        mine.push_back(nonces.Issue("10.0.0.1", int64_t(i)));
        ASSERT_TRUE(nonces.Take(mine.back(), "10.0.0.1", "alice", &a, int64_t(i)));
    }
    EXPECT_FALSE(nonces.Take(mine.front(), "10.0.0.1", "alice", &a, 100)) << "its oldest is spent";
    EXPECT_TRUE(nonces.Take(mine.back(), "10.0.0.1", "alice", &a, 100));

    std::vector<int> connections(kRtspSpentNonces + 1);
    std::vector<std::string> spent;
    for (size_t i = 0; i < connections.size(); ++i) {
        spent.push_back(nonces.Issue("10.0.0.2", 1000 + int64_t(i)));
        ASSERT_TRUE(nonces.Take(spent.back(), "10.0.0.2", "alice", &connections[i], 1000 + int64_t(i)));
        nonces.ForgetConnection(&connections[i], 1000 + int64_t(i));
    }
    EXPECT_LE(nonces.Size(), kRtspSpentNonces + kRtspNoncesPerConnection);
    int other = 0;
    for (const std::string& nonce : spent)
        EXPECT_FALSE(nonces.Take(nonce, "10.0.0.2", "alice", &other, 20000));
    EXPECT_TRUE(nonces.Take(nonces.Issue("10.0.0.2", 30000), "10.0.0.2", "alice", &other, 30000));
}

// An account logging in as fast as it can, from one address or forty, fills no record on behalf of
// all: the owner answering his challenge 1, 3 or 10 s later is let in, and so is the same account
// from another address; what it pushed out of its own record is still never used twice.
TEST(RtspNonces, AnAccountSpendingAtFullRateAgesNoOtherAccountsOrAddressesNonce)
{
    for (int addresses : {1, 40}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        CRtspNonces nonces;
        std::vector<std::string> owners;
        for (int i = 0; i < 3; ++i)
            owners.push_back(nonces.Issue("192.0.2.1", 0));
        const std::string aside = nonces.Issue("10.1.0.9", 0);
        std::vector<int> connections(2 * kRtspSpentNonces + 1);
        std::vector<std::pair<std::string, std::string>> spent;
        int64_t now = 1000;
        for (size_t i = 0; i < connections.size(); ++i, now += 330) {
            const std::string address = "10.0.0." + std::to_string(i % size_t(addresses));
            spent.emplace_back(address, nonces.Issue(address, now));
            ASSERT_TRUE(nonces.Take(spent.back().second, address, "guest", &connections[i], now)) << i;
            nonces.ForgetConnection(&connections[i], now);
        }
        EXPECT_LE(nonces.Size(), kRtspSpentNonces);
        int owner = 0;
        int64_t answeredAt[] = {1000000, 3000000, 10000000};
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(nonces.Take(owners[size_t(i)], "192.0.2.1", "owner", &owner, std::max(now, answeredAt[i])))
                << "answered after " << answeredAt[i] << " us";
        int guest = 0;
        EXPECT_TRUE(nonces.Take(aside, "10.1.0.9", "guest", &guest, now));
        int replay = 0;
        for (const auto& [address, nonce] : spent)
            ASSERT_FALSE(nonces.Take(nonce, address, "guest", &replay, now + 1)) << nonce;
    }
}
