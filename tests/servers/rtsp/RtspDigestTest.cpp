// The Digest nonce table on its own.
#include "servers/rtsp/RtspDigest.h"

#include <gtest/gtest.h>

// A nonce serves the address it was sent to and the first connection that logs in with it; one
// nobody logs in with is forgotten after its time or when too many wait.
TEST(RtspNonces, EachNonceServesOneAddressAndOneConnection)
{
    CRtspNonces nonces;
    int a = 0;
    int b = 0;
    const std::string n = nonces.Issue("10.0.0.1", 0);
    EXPECT_EQ(n.size(), 32u);
    EXPECT_NE(nonces.Issue("10.0.0.1", 0), n);
    EXPECT_FALSE(nonces.Take(n, "10.0.0.2", &a, 1000));
    EXPECT_TRUE(nonces.Take(n, "10.0.0.1", &a, 1000));
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", &b, 2000));
    // Taken, it lasts as long as its connection, past the time an unused one is kept.
    EXPECT_TRUE(nonces.Take(n, "10.0.0.1", &a, 10 * kRtspNonceUnusedUs));
    nonces.ForgetConnection(&a);
    EXPECT_FALSE(nonces.Take(n, "10.0.0.1", &a, 10 * kRtspNonceUnusedUs));

    const std::string late = nonces.Issue("10.0.0.1", 0);
    EXPECT_FALSE(nonces.Take(late, "10.0.0.1", &a, kRtspNonceUnusedUs));
    const std::string oldest = nonces.Issue("10.0.0.1", 0);
    for (size_t i = 0; i < kRtspUnusedNonces; ++i)
        nonces.Issue("10.0.0.3", 0);
    EXPECT_FALSE(nonces.Take(oldest, "10.0.0.1", &a, 0));
    EXPECT_LE(nonces.Size(), kRtspUnusedNonces);
}
