// Colour conversion of one D1 (704 x 576) picture, the vector path against the plain reference.
// The display hand-off converts every shown picture of up to 32 channels: 32 x 25 pictures a
// second is the load to compare with.
#include "core/ColorConvert.h"
#include "core/ColorConvertReference.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

constexpr int W = 704;
constexpr int H = 576;

struct Source
{
    Source() : y(size_t(W) * H), u(size_t(W / 2) * (H / 2)), v(u.size()), rgb(size_t(W) * H * 4), out(size_t(W) * H * 4)
    {
        std::mt19937 rng(1);
        for (auto* plane : {&y, &u, &v, &rgb})
            for (BYTE& b : *plane)
                b = BYTE(rng());
    }
    std::vector<BYTE> y, u, v, rgb, out;
};

Source& Pictures()
{
    static Source s;
    return s;
}

template <typename F>
void Run(benchmark::State& state, F convert)
{
    Source& s = Pictures();
    for (auto _ : state)
    {
        convert(s);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Rgb32Fast(benchmark::State& st)
{
    Run(st, [](Source& s) { Yuv420ToRgb32(s.out.data(), W, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H); });
}
void BM_Rgb32Reference(benchmark::State& st)
{
    Run(st, [](Source& s) {
        ColorConvertReference::Yuv420ToRgb32(s.out.data(), W * 4, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H);
    });
}
void BM_Rgb24Fast(benchmark::State& st)
{
    Run(st, [](Source& s) { Yuv420ToRgb24(s.out.data(), W, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H); });
}
void BM_Rgb24Reference(benchmark::State& st)
{
    Run(st, [](Source& s) {
        ColorConvertReference::Yuv420ToRgb24(s.out.data(), W * 3, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H);
    });
}
void BM_Yuy2Fast(benchmark::State& st)
{
    Run(st, [](Source& s) { Yuv420ToYuy2(s.out.data(), W, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H); });
}
void BM_Yuy2Reference(benchmark::State& st)
{
    Run(st, [](Source& s) {
        ColorConvertReference::Yuv420ToYuy2(s.out.data(), W * 2, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H);
    });
}
void BM_Rgb565(benchmark::State& st)
{
    Run(st, [](Source& s) { Yuv420ToRgb565(s.out.data(), W, s.y.data(), s.u.data(), s.v.data(), W, W / 2, W, H); });
}
void BM_FromRgb32Fast(benchmark::State& st)
{
    Run(st, [](Source& s) { Rgb32ToYuv420(s.out.data(), s.u.data(), s.v.data(), s.rgb.data(), W, H, W); });
}
void BM_FromRgb32Reference(benchmark::State& st)
{
    Run(st, [](Source& s) {
        ColorConvertReference::Rgb32ToYuv420(s.out.data(), s.u.data(), s.v.data(), s.rgb.data(), W, H, W);
    });
}
void BM_FromRgb24Fast(benchmark::State& st)
{
    Run(st, [](Source& s) { Rgb24ToYuv420(s.out.data(), s.u.data(), s.v.data(), s.rgb.data(), W, H, W); });
}
void BM_FromRgb24Reference(benchmark::State& st)
{
    Run(st, [](Source& s) {
        ColorConvertReference::Rgb24ToYuv420(s.out.data(), s.u.data(), s.v.data(), s.rgb.data(), W, H, W);
    });
}

} // namespace

BENCHMARK(BM_Rgb32Fast);
BENCHMARK(BM_Rgb32Reference);
BENCHMARK(BM_Rgb24Fast);
BENCHMARK(BM_Rgb24Reference);
BENCHMARK(BM_Yuy2Fast);
BENCHMARK(BM_Yuy2Reference);
BENCHMARK(BM_Rgb565);
BENCHMARK(BM_FromRgb32Fast);
BENCHMARK(BM_FromRgb32Reference);
BENCHMARK(BM_FromRgb24Fast);
BENCHMARK(BM_FromRgb24Reference);
