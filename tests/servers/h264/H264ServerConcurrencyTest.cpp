// Station-protocol clients coming and going while the channel fans frames out: the listen thread,
// the sender threads, the reaper and the channel's fan-out meet; then a stop with 200 sessions.
#include "H264ServerTestSupport.h"

#include <atomic>

using namespace h264test;

namespace {

class H264ServerConcurrency : public H264ServerFixture
{
protected:
    // Frames of 1-20 KB, a key frame every tenth, every 10 ms until stopped.
    void StartFeeding()
    {
        m_feeder = std::thread([this] {
            std::mt19937 random(3);
            Bytes frame(20000);
            for (int i = 0; m_feeding.load(); ++i) {
                frame.resize(1 + random() % 20000);
                frame[0] = BYTE(i);
                Feed(frame, i % 10 == 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void StopFeeding()
    {
        m_feeding = false;
        if (m_feeder.joinable())
            m_feeder.join();
    }
    void TearDown() override
    {
        StopFeeding();
        GetLoginThrottle(RemoteServer::Station).SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
        H264ServerFixture::TearDown();
    }
    bool WaitNoStreamClients(int ms)
    {
        for (int waited = 0; waited < ms && CChannelTestAccess::StreamClientCount(*m_channel) != 0; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return CChannelTestAccess::StreamClientCount(*m_channel) == 0;
    }

    std::atomic<bool> m_feeding{true};
    std::thread m_feeder;
};

// One client's visit; how it goes is picked by `way`.
void Visit(WORD port, int way)
{
    CPeer peer(port);
    switch (way % 6) {
    case 0: // watches a few frames
        peer.Login("viewer", "pw");
        peer.Start(0);
        peer.Read(29 + 2000, 3000);
        EXPECT_GE(peer.Received().size(), 29u);
        break;
    case 1: // starts and leaves at once
        peer.Login("viewer", "pw");
        peer.Start(0);
        break;
    case 2: // says nothing
        break;
    case 3: // steers now and then, then leaves
        peer.Login("pilot", "pw2");
        peer.Start(0);
        if (way % 30 == 3)
            peer.Ptz(0, 0);
        peer.Read(29, 3000);
        break;
    case 4: // breaks the framing while streaming
        peer.Login("viewer", "pw");
        peer.Start(0);
        peer.Read(29, 3000);
        peer.Raw(Message(H264_CMD_LOGIN, {}, 0));
        EXPECT_TRUE(peer.ClosedWithin(10000));
        break;
    default: // refused
        peer.Login("pilot", "wrong");
        peer.Start(0);
        EXPECT_TRUE(peer.ClosedWithin(10000));
        break;
    }
}

} // namespace

TEST_F(H264ServerConcurrency, ClientsComeAndGoWhileFramesFlowThenStopWithTwoHundred)
{
    SetH264IdleLimitMs(1000);
    // All clients share one address: the refused ones must not slow the others here.
    GetLoginThrottle(RemoteServer::Station).SetDelays(0, 0);
    StartFeeding();
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t)
        clients.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < 300;)
                Visit(m_port, i);
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(WaitNoStreamClients(15000));

    // 200 sessions from four addresses (each within its bound): 150 logged in and idle, 49
    // streaming, one streaming to a reader that stopped reading; the stop ends them all within the
    // send time-out.
    SetH264IdleLimitMs(600000);
    std::vector<std::unique_ptr<CPeer>> peers;
    for (int i = 0; i < 199; ++i) {
        peers.push_back(std::make_unique<CPeer>(m_port, 0, LoopbackClientAddress(i % 4)));
        peers.back()->Login("viewer", "pw");
        if (i < 49)
            peers.back()->Start(0);
    }
    CPeer stalled(m_port, 4096);
    stalled.Login("viewer", "pw");
    stalled.Start(0);
    stalled.Read(29, 10000);
    // Its start answered; frames may come in the same read on a busy machine.
    ASSERT_GE(stalled.Received().size(), 29u);
    for (int i = 0; i < 49; ++i)
        peers[size_t(i)]->Read(29, 10000);
    StopFeeding();
    const Bytes big(200000, 0x55);
    for (int i = 0; i < 40; ++i) {
        Feed(big, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto start = std::chrono::steady_clock::now();
    g_Running = 0;
    StopH264Server();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stop with 200 sessions took %.2f s\n", seconds);
    // One pass and the send time-out (6 s); a sender the stop could not end would hold it 25 s.
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(CChannelTestAccess::StreamClientCount(*m_channel), 0);
    for (auto& peer : peers)
        EXPECT_TRUE(peer->ClosedWithin(5000));
}
