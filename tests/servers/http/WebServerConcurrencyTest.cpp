// Many clients against the one listen thread while the channels' pictures change under it.
#include "WebServerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace webtest;

namespace {

// Everything the server reads is set before it starts: the clients' sockets are the only link
// between the test's threads and the server's afterwards.
class WebServerConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetClock(&m_clock);
        SetWebChannels(&m_channels);
        g_Running.store(1);
        g_ChannelCount = 4;
        g_LanguageIndex = 1;
        SetUpAccounts();
        ASSERT_EQ(StartWebServer(0), 1);
        for (int i = 0; i < 500 && GetWebServerPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(GetWebServerPort(), 0);
    }
    void TearDown() override
    {
        g_Running.store(0);
        StopWebServer();
        g_Running.store(1);
        SetWebChannels(nullptr);
        SetClock(nullptr);
    }

    FixedClock m_clock;
    TestWebChannels m_channels;
};

} // namespace

TEST_F(WebServerConcurrency, ThousandRequestsWhilePicturesRefreshThenStop)
{
    std::vector<Bytes> pictures;
    std::vector<std::string> texts;
    for (int phase = 0; phase < 8; ++phase) {
        pictures.push_back(MakeJpeg(320, 240, phase));
        texts.emplace_back(pictures.back().begin(), pictures.back().end());
    }
    for (DWORD ch = 0; ch < 4; ++ch)
        m_channels.SetPicture(ch, pictures[ch]);

    std::atomic<bool> refreshing{true};
    std::thread refresher([&] {
        for (size_t i = 0; refreshing.load(); ++i) {
            m_channels.SetPicture(static_cast<DWORD>(i % 4), pictures[i % pictures.size()]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    constexpr int kClients = 4;
    constexpr int kRequestsEach = 250;
    const WORD port = GetWebServerPort();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kRequestsEach; ++i) {
                const std::string path = "/video.jpg?ch=" + std::to_string((c + i) % 4 + 1);
                const std::string reply = RawExchange(port, "GET " + path + " HTTP/1.1\r\n\r\n");
                const size_t end = reply.find("\r\n\r\n");
                if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || end == std::string::npos)
                    continue;
                const std::string body = reply.substr(end + 4);
                if (std::find(texts.begin(), texts.end(), body) != texts.end())
                    ++good;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    refreshing.store(false);
    refresher.join();
    EXPECT_EQ(good.load(), kClients * kRequestsEach);
    EXPECT_GE(m_channels.Asked(), kClients * kRequestsEach);
}
