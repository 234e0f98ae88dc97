#include "channel/Channel.h"
#include "channel/MotionPreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A sink that knows when it has been let go: a call after that is the fault the lock prevents.
class CCountingPreview : public IMotionPreview
{
public:
    void PushPreviewFrame(const BYTE* y, const BYTE*, const BYTE*, int, int, int, int) override
    {
        if (released.load())
            ++lateCalls;
        ++calls;
        sum += y[0];
    }
    std::atomic<bool> released{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    std::atomic<int> sum{0};
};

// Pictures pushed from two threads while the sink is set and cleared: once SetMotionPreview(null)
// has returned, no call reaches the old sink.
TEST(ChannelMotionPreviewConcurrency, NoCallReachesASinkAfterItWasCleared)
{
    CChannel channel(0);
    std::atomic<bool> stop{false};
    std::vector<BYTE> y(64 * 48, 7), uv(32 * 24, 128);
    std::thread pushers[2];
    for (auto& t : pushers) {
        t = std::thread([&] {
            while (!stop)
                channel.PushMotionPreview(y.data(), uv.data(), uv.data(), 64, 32, 64, 48);
        });
    }
    int reached = 0;
    for (int round = 0; round < 500; ++round) {
        auto sink = std::make_unique<CCountingPreview>();
        channel.SetMotionPreview(sink.get());
        while (sink->calls.load() == 0 && round % 50 == 0)
            std::this_thread::yield();
        channel.SetMotionPreview(nullptr);
        sink->released = true;
        std::this_thread::yield();
        EXPECT_EQ(sink->lateCalls.load(), 0);
        reached += sink->calls.load() > 0 ? 1 : 0;
    }
    stop = true;
    for (auto& t : pushers)
        t.join();
    EXPECT_GE(reached, 10);
}

} // namespace
