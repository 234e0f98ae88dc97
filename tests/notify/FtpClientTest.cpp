/*
 * Runs the FTP upload client against an FTP peer: connecting, uploading from memory and from a
 * file, going through an HTTP proxy, and being stopped halfway. FtpConnect gives back a session
 * whose connected flag and status tell the outcome, the uploads share its one login, and FtpClose
 * ends it. The peer reports logins and stored files in order through Next, so results are checked
 * on the server's side as well as by return value.
 */
#include "notify/FtpClient.h"

#include "AlarmTestSupport.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace alarmtest;

namespace {

// Repeatable content in which byte i is (i * 131 + seed) % 251: seed 3 begins 3, 134, 14. As 251
// is prime, the pattern does not repeat in step with blocks of 4096, so a lost or swapped
// neighbouring block shows.
std::string Bytes(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    return bytes;
}

int UploadBytes(TFTP_SESSION* session, const std::string& bytes, const char* name)
{
    return FtpUploadBuffer(session, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int32_t>(bytes.size()), name);
}

// Lets the system choose a loopback port, notes its number and closes the listener, so that
// connecting there is refused.
WORD ClosedPort()
{
    const int fd = CreateListener(0x7F000001, 0, 1);
    const WORD port = GetBoundPort(fd);
    CloseSocket(fd);
    return port;
}

TEST(FtpUploadClient, ConnectOutcomesByTheFailingStep)
{
    CFtpPeer peer;
    std::filesystem::create_directory(peer.folder + "/up");
    // The login field is the event expected from the peer, empty where no login succeeds. The
    // folder is opened only after the login, so nosuch reports a login and still ends unconnected.
    // A wrong password and a closed port share one status text.
    struct Case
    {
        const char* user;
        const char* password;
        const char* folder;
        bool reachable;
        int connected;
        std::string status;
        std::string login;
    } cases[] = {
        {"station", "secret", "up", true, 1, "", "login station"},
        {"station", "secret", "/up", true, 1, "", "login station"},
        {"station", "secret", "", true, 1, "", "login station"},
        {"station", "secret", "nosuch", true, 0, "The FTP folder nosuch could not be opened", "login station"},
        {"station", "wrong", "up", true, 0, "The FTP server 127.0.0.1 could not be reached or refused the login", ""},
        // An empty user logs in anonymously, whatever the password says.
        {"", "secret", "up", true, 1, "", "login anonymous"},
        {"station", "secret", "up", false, 0, "The FTP server 127.0.0.1 could not be reached or refused the login", ""},
    };
    for (const Case& c : cases) {
        TFTP_SESSION* session =
            FtpConnect("127.0.0.1", c.reachable ? peer.port : ClosedPort(), c.user, c.password, c.folder, 1, "");
        // A failed connect still returns a session, which carries the reason and has to be closed
        // like a good one.
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->connected, c.connected) << c.user << " " << c.folder;
        EXPECT_EQ(std::string(session->status), c.status) << c.user << " " << c.folder;
        if (!c.login.empty()) {
            EXPECT_EQ(peer.Next(), c.login);
        }
        EXPECT_EQ(FtpClose(session), 1);
    }
    EXPECT_EQ(FtpClose(nullptr), 0);
}

TEST(FtpUploadClient, BlocksArriveWholePassiveAndActiveOverOneLogin)
{
    CFtpPeer peer;
    std::filesystem::create_directory(peer.folder + "/up");
    char localTemplate[] = "/tmp/hw-ftp-local-XXXXXX";
    const int localFd = mkstemp(localTemplate);
    ASSERT_GE(localFd, 0);
    // Only the unique name is needed; the content is written through streams below.
    close(localFd);
    const std::string local = localTemplate;

    for (int passive : {1, 0}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        TFTP_SESSION* session = FtpConnect("127.0.0.1", peer.port, "station", "secret", "up", passive, "");
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session->connected, 1) << session->status;
        EXPECT_EQ(peer.Next(), "login station");

        // The sizes sit on the edges of a 4096 byte block: 8192 fills two exactly and 4097 leaves
        // a single byte for the last. The seeds differ by mode, so a b.jpg left by the passive
        // round cannot pass for the active one.
        const std::string twoBlocks = Bytes(8192, passive);
        const std::string blockAndOne = Bytes(4097, 7 + passive);
        EXPECT_EQ(UploadBytes(session, twoBlocks, "two.bin"), 1);
        EXPECT_EQ(UploadBytes(session, blockAndOne, "a b.jpg"), 1);
        std::ofstream(local, std::ios::binary | std::ios::trunc) << Bytes(10000, 3);
        EXPECT_EQ(FtpUploadFile(session, local.c_str(), "file.bin"), 1);
        std::ofstream(local, std::ios::binary | std::ios::trunc).flush();
        EXPECT_EQ(FtpUploadFile(session, local.c_str(), "empty.bin"), 0);
        EXPECT_EQ(FtpUploadFile(session, "/nonexistent/x", "missing.bin"), 0);
        EXPECT_EQ(UploadBytes(session, "", "zero.bin"), 0);

        // An event for empty.bin, missing.bin or zero.bin would turn up in a later Next, at the
        // second round's login or at the final empty read.
        EXPECT_EQ(peer.Next(), "stored up/two.bin");
        EXPECT_EQ(peer.Next(), "stored up/a b.jpg");
        EXPECT_EQ(peer.Next(), "stored up/file.bin");
        EXPECT_EQ(peer.Read("up/two.bin"), twoBlocks);
        EXPECT_EQ(peer.Read("up/a b.jpg"), blockAndOne);
        EXPECT_EQ(peer.Read("up/file.bin"), Bytes(10000, 3));
        EXPECT_FALSE(peer.Has("up/empty.bin")) << "an empty file opens no remote file";
        EXPECT_FALSE(peer.Has("up/zero.bin"));
        FtpClose(session);
        std::filesystem::remove(peer.folder + "/up/two.bin");
    }
    EXPECT_EQ(peer.Next(500), "") << "one login per session";
    unlink(local.c_str());
}

TEST(FtpUploadClient, UploadsThroughAnHttpConnectProxy)
{
    CFtpPeer peer;
    // A passive upload opens its data connection to a second port, so the proxy is given the range
    // of twenty passive ports besides the control port.
    mailtest::PeerProcess proxy({"proxy", std::to_string(peer.port), std::to_string(peer.passiveLow),
                                 std::to_string(peer.passiveLow + 19)},
                                PeersPath());
    const WORD proxyPort = proxy.Port();
    ASSERT_NE(proxyPort, 0);
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxyPort);
    TFTP_SESSION* session = FtpConnect("127.0.0.1", peer.port, "station", "secret", "", 1, proxyText.c_str());
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->connected, 1) << session->status;
    const std::string bytes = Bytes(5000, 9);
    EXPECT_EQ(UploadBytes(session, bytes, "proxied.jpg"), 1);
    FtpClose(session);
    EXPECT_EQ(peer.Next(), "login station");
    EXPECT_EQ(peer.Next(), "stored proxied.jpg");
    EXPECT_EQ(peer.Read("proxied.jpg"), bytes);

    // The proxy is really in the way: without it nothing gets through.
    const std::string noProxy = "127.0.0.1:" + std::to_string(ClosedPort());
    // The server itself is still reachable, so a client that fell back to a direct connection
    // would connect and fail the check.
    session = FtpConnect("127.0.0.1", peer.port, "station", "secret", "", 1, noProxy.c_str());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->connected, 0);
    FtpClose(session);
}

TEST(FtpUploadClient, AnUploadCutShortByClosingIsNoSuccess)
{
    CFtpPeer peer("1000000"); // the server reads 1 MB a second
    TFTP_SESSION* session = FtpConnect("127.0.0.1", peer.port, "station", "secret", "", 1, "");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->connected, 1) << session->status;
    EXPECT_EQ(peer.Next(), "login station");
    // At 1000000 bytes a second these 33554432 bytes need over 33 seconds, so an upload that ran
    // to its end could not meet the 20 second limit below.
    const std::string bytes = Bytes(32 * 1024 * 1024, 1);
    // The upload blocks this thread, so another one has to clear the running flag.
    std::thread closing([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_Running.store(0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UploadBytes(session, bytes, "big.bin"), 0);
    // Joining comes before the flag is restored, or a late store of 0 could undo it for the tests
    // that follow.
    closing.join();
    g_Running.store(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    FtpClose(session);
    EXPECT_EQ(peer.Next(), "incomplete big.bin");
}

} // namespace
