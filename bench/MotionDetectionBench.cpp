// Motion analysis cost per picture: zone means of 4,096 samples plus the comparison.
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/MotionDetection.h"
#include "core/SettingsRecords.h"

#include <benchmark/benchmark.h>

#include <vector>

// Times motion analysis at three picture sizes, first on a bare state object and then through a
// CChannel that reads its settings from g_MotionConfig. Both loops hand over two flat pictures in
// turn, one all 90 and one all 140, so every sample differs by 50 from the picture before. Both
// also advance a second counter by one per picture before asking for the verdict.
static void AnalyseOnePicture(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::vector<BYTE> a(size_t(width) * height, 90), b(size_t(width) * height, 140);
    TMotionState motion;
    BYTE region[8][8];
    std::fill(&region[0][0], &region[0][0] + 64, 1);
    int32_t second = 0;
    bool flip = false;
    for (auto _ : state)
    {
        const std::vector<BYTE>& luma = flip ? a : b;
        flip = !flip;
        AnalyseMotion(&motion, luma.data(), width, width, height);
        // DoNotOptimize keeps the compiler from dropping a result nobody reads.
        benchmark::DoNotOptimize(DetectMotion(&motion, region, 40, 10, false, ++second));
    }
}
BENCHMARK(AnalyseOnePicture)->Args({352, 288})->Args({640, 480})->Args({1920, 1080});

// The same through a channel: its zones, threshold and hold from the settings, the second count.
static void ChannelMotionOnePicture(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::vector<BYTE> a(size_t(width) * height, 90), b(size_t(width) * height, 140);
    std::fill(&g_MotionConfig[0].motregion[0][0], &g_MotionConfig[0].motregion[0][0] + 64, 1);
    // The same 40 and 10 that the direct call passes, so the two timings can be compared.
    g_MotionConfig[0].motsmart = 40;
    g_MotionConfig[0].rectime = 10;
    CChannel channel(0);
    bool flip = false;
    for (auto _ : state)
    {
        const std::vector<BYTE>& luma = flip ? a : b;
        flip = !flip;
        // Counted by hand, so the seconds advance per picture and not with real time.
        g_SecondCount.fetch_add(1);
        channel.AnalyseMotion(luma.data(), width, width, height);
        benchmark::DoNotOptimize(channel.DetectMotion());
    }
}
BENCHMARK(ChannelMotionOnePicture)->Args({352, 288})->Args({640, 480})->Args({1920, 1080});
