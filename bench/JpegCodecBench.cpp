// JPEG q80 4:2:0 at 640 x 480 and 1280 x 720: ours beside TurboJPEG on the same planes and the same
// JPEG, one thread. Every browser viewer costs a compress per picture, every MJPEG camera a
// decompress. Then the road of an MJPEG camera's picture at 640 x 480 against libavcodec's bare
// decode: decode + OSD + RGB32 for a pane, and a JPEG re-encode for a browser viewer.
// Usage: JpegCodecBench [rounds]; prints medians and the ratios.
#include "bench/PeerTiming.h"
#include "core/ColorConvert.h"
#include "core/JpegCodec.h"
#include "core/OsdText.h"

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// A camera-like picture: smooth shading, edges and a little sensor noise.
struct Planes
{
    // Width and height must be even, since the chroma planes are sized and filled by w / 2 and h /
    // 2.
    Planes(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size())
    {
        // The fixed seed yields the same noise on each run, so the JPEG and the timings stay
        // comparable between runs.
        std::mt19937 rng(5);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
            {
                // A checkerboard of 40 x 30 blocks, 0 or 60 brighter. Luma then stays within 30 +
                // 0 + 0 + 0 and 30 + 119 + 60 + 5 = 214, so the cast to BYTE cannot wrap.
                int edge = ((c / 40 + r / 30) % 2) * 60;
                y[size_t(r) * w + c] = BYTE(30 + (c + r) % 120 + edge + rng() % 6);
            }
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c)
            {
                // U changes in vertical stripes and V in horizontal bands; both stay between 100
                // and 142.
                u[size_t(r) * (w / 2) + c] = BYTE(100 + (c / 20) % 3 * 20 + rng() % 3);
                v[size_t(r) * (w / 2) + c] = BYTE(110 + (r / 15) % 3 * 15 + rng() % 3);
            }
    }
    int width, height;
    // The order matters: the constructor sizes v from u.size(), so u has to be declared, and thus
    // initialised, before v.
    std::vector<BYTE> y, u, v;
};

// libavcodec's MJPEG decoder on one JPEG, the picture kept in `frame`.
struct MjpegDecoder
{
    explicit MjpegDecoder(const std::vector<BYTE>& jpeg)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        packet = av_packet_alloc();
        // av_new_packet adds the zeroed padding that libavcodec's bit readers may run into; the
        // caller's vector has none, hence the copy.
        av_new_packet(packet, int(jpeg.size()));
        std::copy(jpeg.begin(), jpeg.end(), packet->data);
        frame = av_frame_alloc();
    }
    ~MjpegDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    // Decodes the same packet again on each call, as sending does not use it up. Receiving first
    // releases what the frame held, so plane pointers from an earlier call are no longer valid.
    bool operator()()
    {
        return avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, frame) == 0;
    }
    AVCodecContext* ctx;
    AVPacket* packet;
    AVFrame* frame;
};

// The camera's road at 640 x 480: decode + OSD + RGB32, and decode + re-encode, over the bare decode.
void CameraRoad(int rounds)
{
    const int w = 640, h = 480;
    Planes p(w, h);
    std::vector<BYTE> jpeg(JPEG_OUTPUT_LIMIT);
    // The buffer starts at the output limit and is cut to the returned length, so the decoders'
    // packets hold just the JPEG.
    jpeg.resize(size_t(EncodeJpegYuv420(jpeg.data(), p.y.data(), p.u.data(), p.v.data(), w, h, w, w / 2, 80)));
    InitOsdFont();
    // Two decoders, because the pane road draws into its decoded frame while the bare one runs in
    // turns with it.
    MjpegDecoder bare(jpeg), road(jpeg);
    // This untimed first decode proves the picture readable, which lets the timed lambdas ignore
    // the result.
    if (!bare() || !road())
    {
        std::fprintf(stderr, "libavcodec cannot decode the camera picture\n");
        return;
    }
    std::vector<BYTE> rgb(size_t(w) * h * 4), out(JPEG_OUTPUT_LIMIT);
    // The text goes straight into the decoded luma plane, so each round needs a fresh decode to
    // start from an unmarked picture. Strides come from linesize, which libavcodec may pad beyond
    // the width.
    auto pane = [&] {
        road();
        AVFrame* f = road.frame;
        DrawOsdText(f->data[0], "2026-12-12 16:20:00 Camera 01", 8, 8, f->linesize[0], w, h);
        Yuv420ToRgb32(rgb.data(), w, f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], w, h);
    };
    auto viewer = [&] {
        road();
        AVFrame* f = road.frame;
        // One chroma stride serves both planes, so this relies on U and V having the same
        // linesize.
        EncodeJpegYuv420(out.data(), f->data[0], f->data[1], f->data[2], w, h, f->linesize[0], f->linesize[1], 80);
    };
    std::printf("\n%-28s %10s %10s %8s\n", "camera road 640x480", "road us", "decode us", "ratio");
    PrintTiming("decode+OSD+RGB32", TimeInTurns(pane, [&] { bare(); }, rounds));
    PrintTiming("decode+JPEG re-encode", TimeInTurns(viewer, [&] { bare(); }, rounds));
}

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
        // tjBufSize gives the worst-case JPEG size, which is what allows TJFLAG_NOREALLOC below.
        std::vector<BYTE> theirs(tjBufSize(w, h, TJSAMP_420));
        int oursLength = 0;
        unsigned long theirsLength = 0;
        const unsigned char* srcPlanes[3] = {p.y.data(), p.u.data(), p.v.data()};
        int strides[3] = {w, w / 2, w / 2};
        PeerTiming compress = TimeInTurns(
            [&] { oursLength = EncodeJpegYuv420(ours.data(), p.y.data(), p.u.data(), p.v.data(), w, h, w, w / 2, 80); },
            [&] {
                unsigned char* buf = theirs.data();
                // The length is both input and output: it must hold the buffer's size before each
                // call, and the previous round left the JPEG's length in it.
                theirsLength = theirs.size();
                tjCompressFromYUVPlanes(compressor, srcPlanes, w, strides, h, TJSAMP_420, &buf, &theirsLength, 80,
                                        TJFLAG_NOREALLOC);
            },
            rounds);
        // Our JPEG is the input of both decompressors below, so there is nothing to time without
        // it.
        if (oursLength <= 0 || theirsLength == 0)
        {
            std::fprintf(stderr, "compress failed at %s\n", size.c_str());
            return 1;
        }
        PrintTiming(("compress " + size).c_str(), compress);

        std::vector<BYTE> decoded(size_t(w) * h * 3 / 2), peerDecoded(decoded.size());
        // The planes lie one after another: at 640 x 480, Y starts at 0, U at 307200 and V at
        // 384000, in 460800 bytes.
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
    CameraRoad(rounds);
    return 0;
}
