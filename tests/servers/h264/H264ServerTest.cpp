#include "servers/h264/H264Server.h"

#include "channel/Channel.h"
#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/FrameWord.h"
#include "core/StationGlobals.h"
#include "platform/Sockets.h"
#include "servers/h264/H264Session.h"
#include "servers/h264/H264StreamSender.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using A = CChannelTestAccess;

Bytes Message(BYTE command, const Bytes& payload, int lengthField = -1)
{
    const int field = lengthField >= 0 ? lengthField : int(payload.size() + 1);
    Bytes m = {'V', 'S', 'M', 'X', 0, 0, 0, 0, BYTE(field), BYTE(field >> 8), command};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

Bytes LoginPayload(const std::string& user, const std::string& password)
{
    Bytes p = {BYTE(user.size())};
    p.insert(p.end(), user.begin(), user.end());
    p.push_back(BYTE(password.size()));
    p.insert(p.end(), password.begin(), password.end());
    p.insert(p.end(), {2, 'x', 'y', 1, 2, 3, 4});
    return p;
}

// A connection to the server, spoken through the station's own client session.
class CPeer
{
public:
    explicit CPeer(WORD port) : m_fd(CreateTcpSocket())
    {
        m_connected = ConnectWithTimeout(m_fd, MakeAddress(INADDR_LOOPBACK, port), 5000);
        SetRecvTimeout(m_fd, 200);
        m_session = std::make_unique<CH264Session>(0x7F000001, m_fd);
    }
    ~CPeer()
    {
        m_session.reset();
        CloseSocket(m_fd);
    }
    bool Connected() const { return m_connected; }
    CH264Session& Session() { return *m_session; }
    void Login(const std::string& user, const std::string& password)
    {
        const Bytes p = LoginPayload(user, password);
        m_session->SendCommand(H264_CMD_LOGIN, p.data(), int32_t(p.size()));
    }
    void Start(BYTE channel)
    {
        const BYTE p[2] = {channel, 0xB5};
        m_session->SendCommand(H264_CMD_START_STREAM, p, 2);
    }
    void Ptz(BYTE code, BYTE parameter)
    {
        const BYTE p[2] = {code, parameter};
        m_session->SendCommand(H264_CMD_PTZ, p, 2);
    }
    void Raw(const Bytes& bytes) { SendAll(m_fd, bytes.data(), bytes.size()); }
    // Reads until `want` bytes arrived, the peer closed or `ms` passed; appends to Received().
    void Read(size_t want, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        BYTE buffer[65536];
        while (m_received.size() < want && !m_closed && std::chrono::steady_clock::now() < end) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0)
                m_closed = true;
            else if (n > 0)
                m_received.insert(m_received.end(), buffer, buffer + n);
        }
    }
    // True when the server closed the connection within `ms`.
    bool ClosedWithin(int ms)
    {
        Read(size_t(-1), ms);
        return m_closed;
    }
    Bytes& Received() { return m_received; }

private:
    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
    std::unique_ptr<CH264Session> m_session;
    Bytes m_received;
};

class H264Server : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_ChannelCount = 2;
        Account(0, "viewer", "pw");
        Account(1, "pilot", "pw2");
        Account(2, "other", "pw3");
        g_SystemConfig.viewchannel[0][0] = 1;
        g_SystemConfig.viewchannel[1][0] = 1;
        g_SystemConfig.viewptz[1] = 1;
        g_SystemConfig.viewchannel[2][1] = 1;
        g_SystemConfig.bH264ServerLogin = 1;
        m_camera = std::make_unique<FakeCamera>(std::vector<std::string>{"--auth", "basic", "--password", "secret"});
        m_channel = std::make_unique<CChannel>(0);
        ConnectTo(*m_channel, 3, m_camera->port);
        g_Channels[0] = m_channel.get();
        ASSERT_TRUE(m_log.OpenEventLog());
        SetEventLog(&m_log);
        g_Running = 1;
        ASSERT_EQ(StartH264Server(0), 1);
        for (int i = 0; i < 500 && GetH264ServerPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_port = GetH264ServerPort();
        ASSERT_NE(m_port, 0);
    }
    void TearDown() override
    {
        g_Running = 0;
        StopH264Server();
        SetH264IdleLimitMs(30000);
        SetEventLog(nullptr);
        g_Channels[0] = nullptr;
        m_channel.reset();
        g_ChannelCount = 0;
        std::filesystem::remove_all(m_folder);
    }
    static void Account(int slot, const char* name, const char* password)
    {
        std::strcpy(g_SystemConfig.username[slot], name);
        std::strcpy(g_SystemConfig.password[slot], password);
    }
    std::string LogText() const
    {
        std::ifstream in(m_folder + "/" + CEventLog::FileName(1), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Frames through the channel's fan-out, as its thread sends what it receives.
    void Feed(const Bytes& frame, bool key)
    {
        m_channel->DistributeFrame(frame.data(), int32_t(frame.size()),
                                   MakeFrameWord(true, 1, DWORD(frame.size()), key, 0, 0));
    }
    size_t CameraMoves() const { return Targets(*m_camera).size(); }

    static std::string MakeFolder()
    {
        char folder[] = "/tmp/hw-h264-log-XXXXXX";
        return mkdtemp(folder);
    }
    std::string m_folder = MakeFolder();
    CEventLog m_log{m_folder};
    std::unique_ptr<FakeCamera> m_camera;
    std::unique_ptr<CChannel> m_channel;
    WORD m_port = 0;
};

TEST_F(H264Server, LoginStartAndFramesReachTheClientByteForByte)
{
    CPeer peer(m_port);
    ASSERT_TRUE(peer.Connected());
    peer.Login("viewer", "pw");
    peer.Start(0);
    const Bytes loginOk = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    const Bytes started = Message(H264_CMD_STREAM_STARTED, {0});
    peer.Read(loginOk.size() + started.size());
    Bytes expected = loginOk;
    expected.insert(expected.end(), started.begin(), started.end());
    ASSERT_EQ(peer.Received(), expected);
    EXPECT_EQ(peer.Session().OnReceive(peer.Received().data(), int32_t(peer.Received().size())),
              int(expected.size()));
    EXPECT_TRUE(peer.Session().IsStreaming());

    // A delta frame before the first key frame is held back; a frame over 256,000 bytes is skipped.
    Bytes wanted;
    Feed(Bytes(100, 0x11), false);
    std::mt19937 random(7);
    const std::vector<std::pair<size_t, bool>> frames = {{5000, true}, {1, false}, {300000, false}, {70000, false}};
    for (const auto& [size, key] : frames) {
        Bytes frame(size);
        for (BYTE& b : frame)
            b = BYTE(random());
        Feed(frame, key);
        if (size > size_t(H264_MAX_FRAME_BYTES))
            continue;
        const DWORD word = MakeFrameWord(true, 1, DWORD(size), key, 0, 0);
        for (int i = 0; i < 4; ++i)
            wanted.push_back(BYTE(word >> (8 * i)));
        wanted.insert(wanted.end(), frame.begin(), frame.end());
    }
    peer.Received().clear();
    peer.Read(wanted.size());
    EXPECT_EQ(peer.Received(), wanted);

    const std::string log = LogText();
    EXPECT_NE(log.find("Station 127.0.0.1 logged in"), std::string::npos);
    EXPECT_NE(log.find("Station 127.0.0.1 watches channel 0"), std::string::npos);
}

// Every pairing of who logs in with what is asked: no stream and no camera move without the right.
TEST_F(H264Server, RightsWithTheLoginOn)
{
    struct Case
    {
        const char* what;
        const char* user; // null: no login
        const char* password;
        bool streams;
        bool moves;
        Bytes reply; // what the server answers first
    } cases[] = {
        {"no login", nullptr, "", false, false, {}},
        {"wrong password", "pilot", "nope", false, false, Message(H264_CMD_LOGIN_FAILED, {})},
        {"no right to channel 0", "other", "pw3", false, false, Message(H264_CMD_NO_RIGHT, {0})},
        {"channel right, no PTZ", "viewer", "pw", true, false, Message(H264_CMD_STREAM_STARTED, {0})},
        {"channel and PTZ right", "pilot", "pw2", true, true, Message(H264_CMD_STREAM_STARTED, {0})},
    };
    const Bytes loginOk = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t movesBefore = CameraMoves();
        CPeer peer(m_port);
        if (c.user != nullptr)
            peer.Login(c.user, c.password);
        peer.Start(0);
        peer.Ptz(1, 5);
        Bytes expected = c.reply;
        if (c.streams || c.reply == Message(H264_CMD_NO_RIGHT, {0}))
            expected.insert(expected.begin(), loginOk.begin(), loginOk.end());
        peer.Read(expected.size() + 1, 800);
        EXPECT_EQ(peer.Received(), expected);
        Feed(Bytes(64, 0x22), true);
        peer.Received().clear();
        peer.Read(68, c.streams ? 5000 : 300);
        EXPECT_EQ(peer.Received().size(), c.streams ? 68u : 0u);
        EXPECT_EQ(CameraMoves() - movesBefore, c.moves ? 1u : 0u);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Login of station 127.0.0.1 as pilot refused"), std::string::npos);
    EXPECT_EQ(log.find("nope"), std::string::npos); // never the password
}

TEST_F(H264Server, RightsWithTheLoginOff)
{
    g_SystemConfig.bH264ServerLogin = 0;
    struct Case
    {
        const char* user;
        const char* password;
        bool moves;
    } cases[] = {{"nobody", "x", false}, {"pilot", "nope", false}, {"viewer", "pw", false}, {"pilot", "pw2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        const size_t movesBefore = CameraMoves();
        CPeer peer(m_port);
        peer.Login(c.user, c.password);
        peer.Start(0);
        peer.Ptz(1, 5);
        const Bytes loginOk = Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0});
        const Bytes started = Message(H264_CMD_STREAM_STARTED, {0});
        peer.Read(loginOk.size() + started.size());
        Bytes expected = loginOk;
        expected.insert(expected.end(), started.begin(), started.end());
        EXPECT_EQ(peer.Received(), expected);
        peer.Read(expected.size() + 1, 500);
        EXPECT_EQ(CameraMoves() - movesBefore, c.moves ? 1u : 0u);
    }
    EXPECT_EQ(LogText().find("refused"), std::string::npos);
}

TEST_F(H264Server, BrokenOrForeignMessagesCloseOthersKeepTheConnection)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool closes;
    } cases[] = {
        {"length 0", Message(H264_CMD_LOGIN, {}, 0), true},
        {"length 1015", Message(H264_CMD_LOGIN, Bytes(1014, 0), 1015), true},
        {"length 65535", Message(H264_CMD_LOGIN, Bytes(2000, 0), 65535), true},
        {"name past the end", Message(H264_CMD_LOGIN, {40, 'a', 'b'}), true},
        {"password past the end", Message(H264_CMD_LOGIN, {1, 'a', 9, 'b'}), true},
        {"a 46 to the server", Message(H264_CMD_STREAM_STARTED, {0}), true},
        {"unknown command", Message(70, {0}), true},
        {"channel equal to the count", Message(H264_CMD_START_STREAM, {2, 0xB5}), true},
        {"a 34", Message(H264_CMD_LOGIN_OK, {2, 0, 0, 0, 0, 0}), false},
        {"start before login", Message(H264_CMD_START_STREAM, {0, 0xB5}), false},
    };
    CPeer bystander(m_port);
    bystander.Login("viewer", "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPeer peer(m_port);
        if (std::string(c.what) == "channel equal to the count")
            peer.Login("viewer", "pw");
        peer.Raw(c.bytes);
        EXPECT_EQ(peer.ClosedWithin(c.closes ? 5000 : 500), c.closes);
    }
    EXPECT_NE(LogText().find("Logged in to station 127.0.0.1"), std::string::npos); // the 34
    bystander.Start(0);
    bystander.Read(29);
    EXPECT_EQ(bystander.Received().size(), 29u); // 34 and 46: served throughout
}

TEST_F(H264Server, StreamingSessionReassemblesPtzAndAnswersASecondStartBusy)
{
    CPeer peer(m_port);
    peer.Login("pilot", "pw2");
    peer.Start(0);
    peer.Read(29);
    ASSERT_EQ(peer.Received().size(), 29u);
    const size_t before = CameraMoves();
    Bytes ptz = Message(H264_CMD_PTZ, {2, 5});
    peer.Raw(Bytes(ptz.begin(), ptz.begin() + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Bytes rest(ptz.begin() + 7, ptz.end());
    const Bytes start = Message(H264_CMD_START_STREAM, {0, 0xB5});
    rest.insert(rest.end(), start.begin(), start.end());
    peer.Raw(rest);
    peer.Received().clear();
    peer.Read(12);
    EXPECT_EQ(peer.Received(), Message(H264_CMD_STREAM_BUSY, {0}));
    EXPECT_EQ(CameraMoves() - before, 1u);
    Feed(Bytes(10, 0x33), true);
    peer.Received().clear();
    peer.Read(14);
    EXPECT_EQ(peer.Received().size(), 14u); // the stream goes on
}

TEST_F(H264Server, SilentSessionClosedAtItsTimeLimitViewerCloseFreesTheQueue)
{
    SetH264IdleLimitMs(1500);
    CPeer silent(m_port);
    auto viewer = std::make_unique<CPeer>(m_port);
    viewer->Login("viewer", "pw");
    viewer->Start(0);
    viewer->Read(29);
    EXPECT_TRUE(silent.ClosedWithin(10000));
    EXPECT_FALSE(viewer->ClosedWithin(300)); // streaming: no time limit
    EXPECT_EQ(m_channel->HasStreamClients(), 1);
    viewer.reset();
    for (int i = 0; i < 500 && m_channel->HasStreamClients() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_channel->HasStreamClients(), 0);
}

TEST_F(H264Server, NineHundredSixtySessionsTheNextClosedAtOnceTheLastServed)
{
    SetH264IdleLimitMs(600000); // a loaded machine may take a while to open them all
    std::vector<std::unique_ptr<CPeer>> peers;
    for (int i = 0; i < MAX_H264_SESSIONS; ++i) {
        peers.push_back(std::make_unique<CPeer>(m_port));
        ASSERT_TRUE(peers.back()->Connected()) << i;
    }
    CPeer extra(m_port);
    EXPECT_TRUE(extra.ClosedWithin(10000));
    CPeer& last = *peers.back();
    last.Login("viewer", "pw");
    last.Start(0);
    last.Read(29, 10000);
    EXPECT_EQ(last.Received().size(), 29u);
    EXPECT_FALSE(last.ClosedWithin(200));
}

TEST_F(H264Server, StopWithAReaderThatStalledEndsWithinTheSendTimeout)
{
    CPeer stalled(m_port);
    stalled.Login("viewer", "pw");
    stalled.Start(0);
    stalled.Read(29);
    ASSERT_EQ(stalled.Received().size(), 29u);
    // Far more than the socket buffers hold: the sender ends up blocked inside a send.
    const Bytes frame(200000, 0x44);
    for (int i = 0; i < 80; ++i) {
        Feed(frame, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto start = std::chrono::steady_clock::now();
    g_Running = 0;
    StopH264Server();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 6.0 + 4.0); // one pass, then the send's time-out at the very most
    EXPECT_EQ(m_channel->HasStreamClients(), 0);
    EXPECT_NE(LogText().find("Station server stopped at "), std::string::npos);
}

} // namespace
