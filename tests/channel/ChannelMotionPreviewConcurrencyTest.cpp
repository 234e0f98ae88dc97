#include "channel/Channel.h"
#include "channel/MotionPreview.h"
#include "channel/media/Media.h"
#include "core/StationGlobals.h"
#include "support/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

// Reads every byte of the planes it is handed, so a plane that is not all there shows under
// AddressSanitizer; keeps the sizes and whether the pictures change.
class CCapturedPreview : public IMotionPreview
{
public:
    void PushPreviewFrame(const BYTE* y, const BYTE* u, const BYTE* v, int yPitch, int uvPitch, int width,
                          int height) override
    {
        if (released.load())
            ++lateCalls;
        uint32_t hash = 2166136261u;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                hash = (hash ^ y[size_t(row) * size_t(yPitch) + size_t(x)]) * 16777619u;
        uint32_t chroma = 0;
        for (int row = 0; row < height / 2; ++row)
            for (int x = 0; x < width / 2; ++x)
                chroma += u[size_t(row) * size_t(uvPitch) + size_t(x)] + v[size_t(row) * size_t(uvPitch) + size_t(x)];
        chromaSum += chroma;
        if (calls.load() > 0 && hash != lastHash.load())
            ++changes;
        lastHash = hash;
        lastWidth = width;
        lastHeight = height;
        ++calls;
    }
    std::atomic<bool> released{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    std::atomic<int> changes{0};
    std::atomic<uint32_t> lastHash{0};
    std::atomic<uint32_t> chromaSum{0};
    std::atomic<int> lastWidth{0};
    std::atomic<int> lastHeight{0};
};

} // namespace

// A channel on the synthetic capture device: the render thread hands its pictures to the sink
// after the slot guard, from a copy, while the sink is set and cleared; once cleared, no call.
TEST(ChannelMotionPreviewConcurrency, CapturedPicturesReachTheSinkUntilItIsCleared)
{
    ASSERT_EQ(MediaInit(), 1);
    g_ChannelCount = 1;
    {
        CSyntheticCapture capture(352, 288);
        CChannel& channel = capture.AddChannel(0, 4, 0);
        capture.Start();
        int moving = 0;
        for (int round = 0; round < 12; ++round) {
            auto sink = std::make_unique<CCapturedPreview>();
            channel.SetMotionPreview(sink.get());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (sink->calls.load() < (round % 4 == 0 ? 4 : 1) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            channel.SetMotionPreview(nullptr);
            sink->released = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            ASSERT_GE(sink->calls.load(), 1) << "round " << round;
            EXPECT_EQ(sink->lateCalls.load(), 0) << "round " << round;
            EXPECT_EQ(sink->lastWidth.load(), 352);
            EXPECT_EQ(sink->lastHeight.load(), 288);
            EXPECT_NE(sink->chromaSum.load(), 0u);
            moving += sink->changes.load();
        }
        EXPECT_GT(moving, 0) << "the pictures move";
    }
    g_ChannelCount = 0;
    MediaExit();
}
