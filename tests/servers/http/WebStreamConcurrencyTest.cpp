// Viewers coming and going by the thousand while two channels fed by the synthetic capture device
// stream: the listen thread, the client threads, the channels' fan-out and the live muxers meet.
#include "WebStreamTestSupport.h"
#include "channel/ChannelTestAccess.h"
#include "channel/media/LiveMuxer.h"

#include <atomic>
#include <filesystem>

using namespace webtest;

namespace {

class WebStreamConcurrency : public WebStreamFixture
{
};

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// What a visitor is told when its address has made room for itself too often of late.
const std::string kBusyHead = "HTTP/1.1 503 Service Unavailable\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
                              "Content-Type: text/plain\r\nRetry-After: 10\r\nContent-Length: 63\r\n\r\n";

// One viewer's visit: how it leaves is picked by `way`. A visit told busy counts in `busy`.
void Visit(int way, std::atomic<int>& busy)
{
    switch (way % 4) {
    case 0: { // asks, then leaves before the answer
        CViewer viewer(GetWebServerPort(), "GET /video.flv?ch=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        break;
    }
    case 1: { // watches a little
        CViewer viewer(GetWebServerPort(), "GET /video.flv?ch=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string head = viewer.Head();
        if (head == kBusyHead) {
            ++busy;
            break;
        }
        EXPECT_EQ(head, kFlvHead);
        viewer.Read(30);
        break;
    }
    case 2: { // the framed ASF stream, left after its head
        CViewer viewer(GetWebServerPort(),
                       "GET /video.asf?ch=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nPragma: client-id=1234567891\r\n\r\n");
        const std::string head = viewer.Head();
        if (head == kBusyHead)
            ++busy;
        else
            EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
        break;
    }
    default: { // the ASF header request, read to its close
        CViewer viewer(GetWebServerPort(),
                       "GET /video.asf?ch=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kMediaPlayerLines) + "\r\n");
        EXPECT_TRUE(viewer.WaitClosed(15000));
        break;
    }
    }
}

} // namespace

// 1,000 visits from four threads beside a viewer that watches throughout from an address of its
// own (the visitors' streams take each other's places): afterwards the slots, the channels' client
// lists, the live muxers and the open descriptors are back where they started. Visits that come
// faster than their streams end make their address take its own places more often than its
// share a second; such a visit is told busy, and every busy answer is one of those refusals.
TEST_F(WebStreamConcurrency, ThousandVisitsWhileStreamingLeaveNothingBehind)
{
    Capture({{0, 1, 4}, {1, 4, 1}});
    const int descriptors = OpenDescriptors();
    const int muxers = CountLiveMuxers();
    {
        CViewer steady(Port(), Get("/video.flv?ch=1"), 0, LoopbackClientAddress(9));
        ASSERT_EQ(steady.Head(), kFlvHead);
        std::atomic<int> next{0}, busy{0};
        const uint64_t refused = GetWebStreamPlacesByAddress()->Refused();
        const uint64_t refusedForTaking = GetWebStreamPlacesByAddress()->RefusedForTaking();
        std::vector<std::thread> visitors;
        for (int t = 0; t < 4; ++t)
            visitors.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < 1000;)
                    Visit(i, busy);
            });
        while (next.load() < 1000) {
            ASSERT_TRUE(steady.Drain());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (std::thread& visitor : visitors)
            visitor.join();
        const uint64_t refusals = GetWebStreamPlacesByAddress()->Refused() - refused;
        EXPECT_EQ(GetWebStreamPlacesByAddress()->RefusedForTaking() - refusedForTaking, refusals)
            << "a visit was refused for want of room, not for taking too often";
        EXPECT_LE(uint64_t(busy.load()), refusals);
        ASSERT_TRUE(steady.Read(1000));
        const TFlvTags tags = ReadFlvTags(steady.Data());
        EXPECT_FALSE(tags.broken);
        EXPECT_GT(tags.pictures, 25);
        EXPECT_TRUE(tags.increasing);
    }
    // A visitor that left before its answer may be served only once a worker gets to it; its stream
    // then starts and ends on its own, after the slots were seen empty.
    const auto nothingLeft = [] {
        return CountWebStreamClients() == 0 && CChannelTestAccess::StreamClientCount(*g_Channels[0].load()) == 0
               && CChannelTestAccess::StreamClientCount(*g_Channels[1].load()) == 0;
    };
    for (int waited = 0; waited < 30000 && !nothingLeft(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(WaitForClients(0, 30000));
    EXPECT_EQ(CChannelTestAccess::StreamClientCount(*g_Channels[0].load()), 0);
    EXPECT_EQ(CChannelTestAccess::StreamClientCount(*g_Channels[1].load()), 0);
    EXPECT_EQ(CountLiveMuxers(), muxers);
    for (int i = 0; i < 100 && OpenDescriptors() != descriptors; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(OpenDescriptors(), descriptors);
}
