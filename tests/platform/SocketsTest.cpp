/*
 * Checks the socket helpers over real TCP connections on the loopback interface. Listeners are
 * opened on port 0, so the system picks a free port, and clients learn it through GetBoundPort;
 * the rebinding test asks for a known port the second time. A timed WaitReadable comes before each
 * accept, so a connection that never arrives fails an assertion rather than hanging the run. The
 * SIGPIPE test changes a process-wide signal setting and puts it back at its end.
 */
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(uint16_t port)
{
    return MakeAddress(INADDR_LOOPBACK, port);
}

// A loopback port with nothing listening on it.
uint16_t ClosedPort()
{
    // Port 0 lets the system choose a free port, and closing the listener at once leaves that port
    // refusing connections. The number has to be read before the close.
    const int fd = CreateListener(INADDR_LOOPBACK, 0, 1);
    const uint16_t port = GetBoundPort(fd);
    close(fd);
    return port;
}

TEST(Sockets, ListenerRebindsItsPortWhileAConnectionIsInTimeWait)
{
    int listener = CreateListener(INADDR_LOOPBACK, 0, 15);
    ASSERT_GE(listener, 0);
    int on = 0;
    socklen_t len = sizeof on;
    // On Linux, a bind to a port that still has a connection in TIME_WAIT is refused unless
    // SO_REUSEADDR is set, so the option is checked apart from its effect below.
    ASSERT_EQ(getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
    EXPECT_NE(on, 0);
    const uint16_t port = GetBoundPort(listener);
    ASSERT_NE(port, 0);

    const int client = CreateTcpSocket();
    ASSERT_TRUE(ConnectWithTimeout(client, Loopback(port), 2000));
    ASSERT_EQ(WaitReadable(listener, 2000), 1);
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    CloseSocket(served); // the server side closes first and keeps the port in TIME_WAIT
    char byte;
    ASSERT_EQ(WaitReadable(client, 2000), 1);
    EXPECT_EQ(RecvSocket(client, &byte, 1), 0); // the peer's close is seen as readable
    CloseSocket(client);
    close(listener);

    listener = CreateListener(INADDR_LOOPBACK, port, 15);
    EXPECT_GE(listener, 0);
    close(listener);
}

TEST(Sockets, ConnectChecksThePendingErrorAndLeavesTheSocketBlocking)
{
    const int listener = CreateListener(INADDR_LOOPBACK, 0, 15);
    const int good = CreateTcpSocket();
    ASSERT_TRUE(ConnectWithTimeout(good, Loopback(GetBoundPort(listener)), 2000));
    EXPECT_EQ(fcntl(good, F_GETFL) & O_NONBLOCK, 0);

    // A refused connect also makes the socket writable.
    const int refused = CreateTcpSocket();
    EXPECT_FALSE(ConnectWithTimeout(refused, Loopback(ClosedPort()), 2000));

    const int stepwise = CreateTcpSocket();
    ASSERT_TRUE(SetNonBlocking(stepwise, true));
    const int started = StartConnect(stepwise, Loopback(ClosedPort()));
    // A refusal on loopback can show up at once (-1) or while the connect is pending (0), in which
    // case the wait has to find it; both ways must end in -1.
    if (started == 0)
        EXPECT_EQ(WaitConnected(stepwise, 2000), -1);
    else
        EXPECT_EQ(started, -1);

    CloseSocket(good);
    CloseSocket(refused);
    CloseSocket(stepwise);
    close(listener);
}

TEST(Sockets, WaitsAndReceivesAreBounded)
{
    const int listener = CreateListener(INADDR_LOOPBACK, 0, 15);
    const int client = CreateTcpSocket();
    ASSERT_TRUE(ConnectWithTimeout(client, Loopback(GetBoundPort(listener)), 2000));
    ASSERT_EQ(WaitReadable(listener, 2000), 1);
    const int served = accept(listener, nullptr, nullptr);

    EXPECT_EQ(WaitReadable(served, 20), 0);
    ASSERT_TRUE(SetRecvTimeout(served, 50));
    char buffer[16];
    EXPECT_EQ(RecvSocket(served, buffer, sizeof buffer), -1); // times out instead of blocking
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    ASSERT_TRUE(SendAll(client, "ping", 4));
    ASSERT_EQ(WaitReadable(served, 2000), 1);
    EXPECT_EQ(RecvSocket(served, buffer, sizeof buffer), 4);
    EXPECT_EQ(WaitWritable(served, 2000), 1);
    EXPECT_TRUE(SetSendTimeout(served, 3000));
    EXPECT_TRUE(SetRecvBufferSize(served, 32768));

    CloseSocket(client);
    CloseSocket(served);
    close(listener);
}

TEST(Sockets, SendingToAClosedPeerFailsWithoutSigpipe)
{
    struct sigaction old{};
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old); // a SIGPIPE would end the test program

    const int listener = CreateListener(INADDR_LOOPBACK, 0, 15);
    const int client = CreateTcpSocket();
    ASSERT_TRUE(ConnectWithTimeout(client, Loopback(GetBoundPort(listener)), 2000));
    ASSERT_EQ(WaitReadable(listener, 2000), 1);
    CloseSocket(accept(listener, nullptr, nullptr));
    // A first send can succeed because the system takes the data before the peer's reset arrives,
    // so up to 100 blocks of 64 KiB are sent until one fails.
    const std::string block(65536, 'x');
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !SendAll(client, block.data(), block.size());
    EXPECT_TRUE(failed);
    CloseSocket(client);
    close(listener);

    // Called after the sends, so that they ran with the default SIGPIPE action and SendAll itself
    // had to keep the signal away.
    SocketsStartup();
    struct sigaction now{};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(Sockets, NamesAndLocalAddresses)
{
    in_addr a{};
    ASSERT_TRUE(ResolveHostIPv4("127.0.0.1", &a));
    EXPECT_EQ(ntohl(a.s_addr), INADDR_LOOPBACK);
    a = {};
    ASSERT_TRUE(ResolveHostIPv4("localhost", &a));
    EXPECT_EQ(ntohl(a.s_addr) >> 24, 127u);
    EXPECT_FALSE(ResolveHostIPv4("", &a));

    const std::vector<in_addr> all = GetLocalIPv4Addresses(LoopbackAddresses::Last);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(ntohl(all.back().s_addr) >> 24, 127u); // loopback comes last
    // Once a loopback address is seen, the one after it must be loopback too, so no adapter can
    // follow one.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (ntohl(all[i].s_addr) >> 24 == 127u) {
            EXPECT_EQ(ntohl(all[i + 1].s_addr) >> 24, 127u) << "loopback before an adapter";
        }
    for (const in_addr& adapter : GetLocalIPv4Addresses(LoopbackAddresses::Skipped)) {
        EXPECT_NE(ntohl(adapter.s_addr) >> 24, 127u);
    }
}

} // namespace
