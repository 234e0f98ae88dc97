/*
 * Exercises the TLS socket wrapper against a separate peer process with test certificates. Each
 * test that connects opens a plain TCP socket, attaches it to a client context, performs the
 * handshake and then checks reading, certificate verification or closing. The wrapper is closed
 * before the descriptor, because ending TLS still uses the connection, and the descriptor remains
 * the test's own to close.
 */
#include "notify/TlsSocket.h"

#include "MailTestSupport.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace mailtest;

namespace {

// A connected blocking socket to the fixture's bare TLS server, with bounded calls.
int ConnectTo(uint16_t port)
{
    const int fd = CreateTcpSocket();
    EXPECT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000));
    // Without these limits a peer that goes silent would hang the whole test run in a blocking
    // call.
    SetRecvTimeout(fd, 10000);
    SetSendTimeout(fd, 10000);
    return fd;
}

// Reads until n bytes came (records without data are skipped).
std::string ReadSome(CTlsSocket& tls, int n)
{
    // Returns early with fewer bytes if the peer closes, a read fails or 500 polls pass, so
    // callers compare the result. Read is asked only for what is still missing, which leaves the
    // rest of a record unread. n must not exceed the 64 bytes of buf.
    std::string got;
    char buf[64];
    for (int polls = 0; static_cast<int>(got.size()) < n && polls < 500; ++polls)
    {
        if (tls.WaitReadable() != 1)
            continue;
        const int r = tls.Read(buf, n - static_cast<int>(got.size()));
        if (r == CTlsSocket::kReadAgain)
            continue;
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

} // namespace

TEST(TlsSocket, UnboundSocketCallsNothing)
{
    CTlsSocket tls;
    char buf[4];
    EXPECT_EQ(tls.Read(buf, sizeof buf), -1);
    EXPECT_EQ(tls.WaitReadable(), 0);
    EXPECT_EQ(tls.Handshake(), 0);
    CTlsContext empty;
    // CreateClient was never called on this context, so Attach refuses before the made-up
    // descriptor 5 matters.
    EXPECT_EQ(tls.Attach(empty, 5, "localhost"), 0); // no context: nothing bound
    EXPECT_FALSE(tls.IsBound());
}

TEST(TlsSocket, WaitSeesBytesTheLibraryHolds)
{
    PeerProcess peer({"tls-script", "pending", Cert("good"), Key("good")});
    const uint16_t port = peer.Port();
    ASSERT_NE(port, 0);
    const int fd = ConnectTo(port);
    CTlsContext context;
    ASSERT_TRUE(context.CreateClient());
    CTlsSocket tls;
    ASSERT_EQ(tls.Attach(context, fd, "127.0.0.1"), 1);
    ASSERT_EQ(tls.Handshake(), 1);
    EXPECT_EQ(tls.VerifyError(), "");
    // Takes 4 of the 11 bytes of "hello world"; the other 7 are read below.
    EXPECT_EQ(ReadSome(tls, 4), "hell");
    // The rest of the record is inside the library, not on the socket.
    EXPECT_EQ(WaitReadable(fd, 0), 0);
    EXPECT_EQ(tls.WaitReadable(), 1);
    EXPECT_EQ(ReadSome(tls, 7), "o world");
    tls.Close();
    CloseSocket(fd);
}

TEST(TlsSocket, PeerChecks)
{
    struct Case
    {
        const char* cert;
        const char* host;
        TlsVerify verify;
        int handshake;
        bool verified;
    };
    // The expired certificate appears twice: with Required the handshake fails, with Optional it
    // succeeds, but VerifyError still reports the problem.
    const Case cases[] = {
        {"good", "localhost", TlsVerify::Required, 1, true},
        {"unknownca", "127.0.0.1", TlsVerify::Required, 0, false},
        {"wronghost", "127.0.0.1", TlsVerify::Required, 0, false},
        {"expired", "localhost", TlsVerify::Required, 0, false},
        {"expired", "localhost", TlsVerify::Optional, 1, false},
    };
    for (const auto& c : cases)
    {
        PeerProcess peer({"tls-script", "pending", Cert(c.cert), Key(c.cert)});
        const uint16_t port = peer.Port();
        ASSERT_NE(port, 0);
        const int fd = ConnectTo(port);
        CTlsContext context;
        ASSERT_TRUE(context.CreateClient());
        CTlsSocket tls;
        ASSERT_EQ(tls.Attach(context, fd, c.host, c.verify), 1);
        EXPECT_EQ(tls.Handshake(), c.handshake) << c.cert;
        EXPECT_EQ(tls.VerifyError().empty(), c.verified) << c.cert << ": " << tls.VerifyError();
        tls.Close();
        CloseSocket(fd);
    }
}

TEST(TlsSocket, SilentOrChattyPeerBoundsTheClose)
{
    for (const char* mode : {"pending", "chatty"})
    {
        PeerProcess peer({"tls-script", mode, Cert("good"), Key("good")});
        const uint16_t port = peer.Port();
        ASSERT_NE(port, 0);
        const int fd = ConnectTo(port);
        CTlsContext context;
        ASSERT_TRUE(context.CreateClient());
        CTlsSocket tls;
        ASSERT_EQ(tls.Attach(context, fd, "127.0.0.1"), 1);
        ASSERT_EQ(tls.Handshake(), 1);
        // Leaves the rest of the peer's data unread, so Close starts with input still outstanding.
        ReadSome(tls, 4);
        const auto start = std::chrono::steady_clock::now();
        tls.Close();
        // The socket's receive timeout is 10 seconds, so a Close that sat out even one full
        // blocking read would fail this check.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << mode;
        EXPECT_GE(tls.LastShutdownCalls(), 1) << mode;
        EXPECT_LE(tls.LastShutdownCalls(), 3) << mode;
        EXPECT_FALSE(tls.IsBound());
        CloseSocket(fd);
    }
}
