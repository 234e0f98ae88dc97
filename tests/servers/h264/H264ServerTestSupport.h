// What the station-protocol server tests share: connections spoken through the station's own
// client session, message builders, and the server on a free loopback port with channel 0 on the
// fake camera and the accounts of the rights tests.
#pragma once

#include "servers/h264/H264Server.h"

#include "channel/Channel.h"
#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/FrameWord.h"
#include "core/LoginThrottle.h"
#include "core/StationGlobals.h"
#include "platform/Sockets.h"
#include "servers/h264/H264Session.h"
#include "servers/h264/H264StreamSender.h"
#include "support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace h264test {

using Bytes = std::vector<BYTE>;

inline Bytes Message(BYTE command, const Bytes& payload, int lengthField = -1)
{
    const int field = lengthField >= 0 ? lengthField : int(payload.size() + 1);
    Bytes m = {'V', 'S', 'M', 'X', 0, 0, 0, 0, BYTE(field), BYTE(field >> 8), command};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

inline Bytes LoginPayload(const std::string& user, const std::string& password)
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
    // `source`: the loopback address it connects from (host order).
    explicit CPeer(WORD port, int receiveBuffer = 0, uint32_t source = INADDR_LOOPBACK) : m_fd(CreateTcpSocket())
    {
        if (receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        m_connected = (source == INADDR_LOOPBACK || BindLoopbackSource(m_fd, source))
                      && ConnectWithTimeout(m_fd, MakeAddress(INADDR_LOOPBACK, port), 5000);
        SetRecvTimeout(m_fd, 200);
        m_session = std::make_unique<CH264Session>(0x7F000001, m_fd);
    }
    ~CPeer()
    {
        m_session.reset();
        CloseSocket(m_fd);
    }
    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }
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

class H264ServerFixture : public ::testing::Test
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
        // Every client of a test is the same address: no refusal of an earlier test slows it, and
        // its first login and stream are logged as lines, not counted with an earlier test's.
        GetLoginThrottle(RemoteServer::Station).Reset();
        ForgetStationServerCounts();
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
    // The log once it holds every one of `lines` (or after 10 s without): the server thread logs a
    // stream's start after the sender thread may already have sent its first frames.
    std::string LogTextHolding(std::initializer_list<const char*> lines) const
    {
        std::string log = LogText();
        const auto complete = [&] {
            return std::all_of(lines.begin(), lines.end(),
                               [&](const char* line) { return log.find(line) != std::string::npos; });
        };
        for (int i = 0; i < 200 && !complete(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = LogText();
        }
        return log;
    }
    // Frames through the channel's fan-out, as its thread sends what it receives.
    void Feed(const Bytes& frame, bool key)
    {
        m_channel->DistributeFrame(frame.data(), int32_t(frame.size()),
                                   MakeFrameWord(true, 1, DWORD(frame.size()), key, 0, 0));
    }
    size_t CameraMoves() const { return Targets(*m_camera).size(); }
    // The moves that reached the camera since `before`, once `expected` have (the channel's command
    // worker sends them) or 10 s have passed.
    size_t MovesSince(size_t before, size_t expected) const
    {
        for (int i = 0; i < 200 && CameraMoves() - before < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return CameraMoves() - before;
    }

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

} // namespace h264test
