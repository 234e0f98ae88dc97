// Colour conversion of D1 (704 x 576) and 1080p pictures, ours beside libswscale on the same
// pictures, one thread. The display hand-off converts every shown picture of up to 32 channels.
// Then 640x480 pictures converted at grid pane sizes in one pass, beside libswscale's
// nearest-neighbour scaling (SWS_POINT) to the same size. libswscale is called the fast way: every
// plane 64-byte aligned with rows a multiple of 64 bytes apart, even widths, top-down rows,
// SWS_FAST_BILINEAR (SWS_POINT where scaled) without SWS_ACCURATE_RND or SWS_BITEXACT, so its
// SIMD converters are taken. Usage: ColorConvertBench [rounds]; prints medians and the ratio
// ours / libswscale (above 1: we are slower).
#include "bench/PeerTiming.h"
#include "core/ColorConvert.h"
#include "core/SurfaceFormats.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int kSwsFlags = SWS_FAST_BILINEAR;

// Bytes on a 64-byte boundary, as libswscale's SIMD paths want them.
class AlignedBytes
{
public:
    explicit AlignedBytes(size_t n) : m_size(n), m_data(static_cast<BYTE*>(av_malloc(n))) {}
    AlignedBytes(AlignedBytes&& other) noexcept : m_size(other.m_size), m_data(other.m_data) { other.m_data = nullptr; }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    ~AlignedBytes() { av_free(m_data); }
    BYTE* data() { return m_data; }
    size_t size() const { return m_size; }
    BYTE* begin() { return m_data; }
    BYTE* end() { return m_data + m_size; }

private:
    size_t m_size;
    BYTE* m_data;
};

// Row bytes rounded up to 64.
int Stride64(int bytes)
{
    return (bytes + 63) & ~63;
}

struct Pictures
{
    Pictures(int w, int h)
        : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()), rgb(size_t(w) * h * 4),
          out(size_t(Stride64(w * 4)) * h), outU(u.size()), outV(u.size())
    {
        std::mt19937 rng(1);
        for (auto* plane : {&y, &u, &v, &rgb})
            for (BYTE& b : *plane)
                b = BYTE(rng());
    }
    int width, height;
    AlignedBytes y, u, v, rgb, out, outU, outV;
};

// Planar 4:2:0 into a packed layout through libswscale.
struct SwsToPacked
{
    SwsToPacked(Pictures& p, AVPixelFormat format, int bytesPerPixel) : pic(p), bpp(bytesPerPixel)
    {
        ctx = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height, format, kSwsFlags, nullptr,
                             nullptr, nullptr);
    }
    void operator()()
    {
        const uint8_t* src[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
        int srcStride[3] = {pic.width, pic.width / 2, pic.width / 2};
        uint8_t* dst[1] = {pic.out.data()};
        int dstStride[1] = {pic.width * bpp};
        sws_scale(ctx, src, srcStride, 0, pic.height, dst, dstStride);
    }
    Pictures& pic;
    int bpp;
    SwsContext* ctx;
};

// Planar 4:2:0 scaled into a packed layout, sampling the nearest source pixel.
struct SwsToPackedScaled
{
    SwsToPackedScaled(Pictures& p, AVPixelFormat format, int bytesPerPixel, int outW, int outH)
        : pic(p), bpp(bytesPerPixel), outWidth(outW)
    {
        ctx = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, outW, outH, format, SWS_POINT, nullptr, nullptr,
                             nullptr);
    }
    void operator()()
    {
        const uint8_t* src[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
        int srcStride[3] = {pic.width, pic.width / 2, pic.width / 2};
        uint8_t* dst[1] = {pic.out.data()};
        int dstStride[1] = {Stride64(outWidth * bpp)};
        sws_scale(ctx, src, srcStride, 0, pic.height, dst, dstStride);
    }
    Pictures& pic;
    int bpp;
    int outWidth;
    SwsContext* ctx;
};

// A packed picture into planar 4:2:0 through libswscale, read top-down (ours reads a capture
// picture from its last row up; the work is the same, and a negative stride would cost libswscale
// its aligned paths).
struct SwsFromPacked
{
    SwsFromPacked(Pictures& p, AVPixelFormat format, int bytesPerPixel) : pic(p), bpp(bytesPerPixel)
    {
        ctx = sws_getContext(p.width, p.height, format, p.width, p.height, AV_PIX_FMT_YUV420P, kSwsFlags, nullptr,
                             nullptr, nullptr);
    }
    void operator()()
    {
        const uint8_t* src[1] = {pic.rgb.data()};
        int srcStride[1] = {pic.width * bpp};
        uint8_t* dst[3] = {pic.out.data(), pic.outU.data(), pic.outV.data()};
        int dstStride[3] = {pic.width, pic.width / 2, pic.width / 2};
        sws_scale(ctx, src, srcStride, 0, pic.height, dst, dstStride);
    }
    Pictures& pic;
    int bpp;
    SwsContext* ctx;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = RoundsFromArgs(argc, argv);
    PrintTimingHeader("swscale us");
    for (auto [w, h] : {std::pair{704, 576}, std::pair{1920, 1080}})
    {
        Pictures p(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        auto line = [&](const char* what, const PeerTiming& t) { PrintTiming((what + size).c_str(), t); };
        line("YUV->BGRA ", TimeInTurns([&] { Yuv420ToRgb32(p.out.data(), w, p.y.data(), p.u.data(), p.v.data(), w, w / 2, w, h); },
                                      SwsToPacked(p, AV_PIX_FMT_BGRA, 4), rounds));
        line("YUV->BGR24 ", TimeInTurns([&] { Yuv420ToRgb24(p.out.data(), w, p.y.data(), p.u.data(), p.v.data(), w, w / 2, w, h); },
                                       SwsToPacked(p, AV_PIX_FMT_BGR24, 3), rounds));
        line("YUV->YUY2 ", TimeInTurns([&] { Yuv420ToYuy2(p.out.data(), w, p.y.data(), p.u.data(), p.v.data(), w, w / 2, w, h); },
                                      SwsToPacked(p, AV_PIX_FMT_YUYV422, 2), rounds));
        line("BGR24->YUV ", TimeInTurns([&] { Rgb24ToYuv420(p.out.data(), p.outU.data(), p.outV.data(), p.rgb.data(), w, h, w); },
                                       SwsFromPacked(p, AV_PIX_FMT_BGR24, 3), rounds));
        line("BGRA->YUV ", TimeInTurns([&] { Rgb32ToYuv420(p.out.data(), p.outU.data(), p.outV.data(), p.rgb.data(), w, h, w); },
                                      SwsFromPacked(p, AV_PIX_FMT_BGRA, 4), rounds));
    }
    Pictures p(640, 480);
    for (auto [w, h] : {std::pair{212, 158}, std::pair{318, 238}})
    {
        const std::string size = "640x480 to " + std::to_string(w) + "x" + std::to_string(h);
        struct Layout
        {
            const char* name;
            UINT format;
            AVPixelFormat peer;
            int bpp;
        };
        for (const Layout& l : {Layout{"BGRA ", SURFACE_FMT_RGB32, AV_PIX_FMT_BGRA, 4},
                                Layout{"BGR24 ", SURFACE_FMT_RGB24, AV_PIX_FMT_BGR24, 3},
                                Layout{"YUY2 ", SURFACE_FMT_YUY2, AV_PIX_FMT_YUYV422, 2}})
        {
            auto ours = [&] {
                ConvertYuv420ToDisplayScaled(l.format, p.out.data(), Stride64(w * l.bpp), p.y.data(), p.u.data(),
                                             p.v.data(), 640, 320, 640, 480, w, h);
            };
            PrintTiming((l.name + size).c_str(), TimeInTurns(ours, SwsToPackedScaled(p, l.peer, l.bpp, w, h), rounds));
        }
    }
    // As the render pass meets them: 32 channels' pictures in turn, each into its own surface,
    // both written a while ago, so they come from the far cache or memory (both sides take the
    // same pictures in the same turn).
    std::vector<Pictures> channels;
    for (int i = 0; i < 32; ++i)
        channels.emplace_back(640, 480);
    for (auto [w, h] : {std::pair{212, 158}, std::pair{318, 238}})
    {
        const std::string size = "640x480 to " + std::to_string(w) + "x" + std::to_string(h) + " x32";
        size_t ourTurn = 0, peerTurn = 0;
        auto ours = [&] {
            Pictures& c = channels[ourTurn++ % channels.size()];
            ConvertYuv420ToDisplayScaled(SURFACE_FMT_RGB32, c.out.data(), Stride64(w * 4), c.y.data(), c.u.data(),
                                         c.v.data(), 640, 320, 640, 480, w, h);
        };
        SwsContext* ctx = sws_getContext(640, 480, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                         nullptr, nullptr);
        auto peer = [&] {
            Pictures& c = channels[peerTurn++ % channels.size()];
            const uint8_t* src[3] = {c.y.data(), c.u.data(), c.v.data()};
            int srcStride[3] = {640, 320, 320};
            uint8_t* dst[1] = {c.out.data()};
            int dstStride[1] = {Stride64(w * 4)};
            sws_scale(ctx, src, srcStride, 0, 480, dst, dstStride);
        };
        PrintTiming(("BGRA " + size).c_str(), TimeInTurns(ours, peer, rounds));
        sws_freeContext(ctx);
    }
    return 0;
}
