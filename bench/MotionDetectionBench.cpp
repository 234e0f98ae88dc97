// Motion analysis cost per picture: zone means of 4,096 samples plus the comparison.
#include "channel/MotionDetection.h"

#include <benchmark/benchmark.h>

#include <vector>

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
        benchmark::DoNotOptimize(DetectMotion(&motion, region, 40, 10, false, ++second));
    }
}
BENCHMARK(AnalyseOnePicture)->Args({352, 288})->Args({640, 480})->Args({1920, 1080});
