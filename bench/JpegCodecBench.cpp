// JPEG q80 4:2:0 at 640 x 480 and 1280 x 720: ours beside TurboJPEG on the same planes and the same
// JPEG, one thread. Every browser viewer costs a compress per picture, every MJPEG camera a
// decompress. Usage: JpegCodecBench [rounds]; prints medians and the ratio ours / TurboJPEG.
#include "bench/PeerTiming.h"
#include "core/JpegCodec.h"

#include <turbojpeg.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// A camera-like picture: smooth shading, edges and a little sensor noise.
struct Planes
{
    Planes(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size())
    {
        std::mt19937 rng(5);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
            {
                int edge = ((c / 40 + r / 30) % 2) * 60;
                y[size_t(r) * w + c] = BYTE(30 + (c + r) % 120 + edge + rng() % 6);
            }
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c)
            {
                u[size_t(r) * (w / 2) + c] = BYTE(100 + (c / 20) % 3 * 20 + rng() % 3);
                v[size_t(r) * (w / 2) + c] = BYTE(110 + (r / 15) % 3 * 15 + rng() % 3);
            }
    }
    int width, height;
    std::vector<BYTE> y, u, v;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = RoundsFromArgs(argc, argv);
    PrintTimingHeader("turbo us");
    tjhandle compressor = tjInitCompress();
    tjhandle decompressor = tjInitDecompress();
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}})
    {
        Planes p(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        std::vector<BYTE> ours(JPEG_OUTPUT_LIMIT);
        std::vector<BYTE> theirs(tjBufSize(w, h, TJSAMP_420));
        int oursLength = 0;
        unsigned long theirsLength = 0;
        const unsigned char* srcPlanes[3] = {p.y.data(), p.u.data(), p.v.data()};
        int strides[3] = {w, w / 2, w / 2};
        PeerTiming compress = TimeInTurns(
            [&] { oursLength = EncodeJpegYuv420(ours.data(), p.y.data(), p.u.data(), p.v.data(), w, h, w, w / 2, 80); },
            [&] {
                unsigned char* buf = theirs.data();
                theirsLength = theirs.size();
                tjCompressFromYUVPlanes(compressor, srcPlanes, w, strides, h, TJSAMP_420, &buf, &theirsLength, 80,
                                        TJFLAG_NOREALLOC);
            },
            rounds);
        if (oursLength <= 0 || theirsLength == 0)
        {
            std::fprintf(stderr, "compress failed at %s\n", size.c_str());
            return 1;
        }
        PrintTiming(("compress " + size).c_str(), compress);

        std::vector<BYTE> decoded(size_t(w) * h * 3 / 2), peerDecoded(decoded.size());
        unsigned char* dstPlanes[3] = {peerDecoded.data(), peerDecoded.data() + size_t(w) * h,
                                       peerDecoded.data() + size_t(w) * h * 5 / 4};
        int ow = 0, oh = 0;
        PeerTiming decompress = TimeInTurns(
            [&] { JpegDecompressToYuv420(decoded.data(), decoded.size(), ours.data(), size_t(oursLength), &ow, &oh); },
            [&] {
                tjDecompressToYUVPlanes(decompressor, ours.data(), (unsigned long)oursLength, dstPlanes, w, strides, h, 0);
            },
            rounds);
        PrintTiming(("decompress " + size).c_str(), decompress);
    }
    tjDestroy(compressor);
    tjDestroy(decompressor);
    return 0;
}
