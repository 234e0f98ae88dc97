// Decode cost per picture through a decoder session against libavcodec driven directly with the
// same context settings and the same packets. At the end the program prints, per case, how much
// the session adds in CPU time (target: under 5%). Runs are repeated and interleaved at random by
// default, so that a busy machine weighs on both sides alike; flags given on the command line
// come after these defaults and win.
#include "channel/media/Media.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Encodes a short synthetic sequence once per codec and size, then times its packets through a
// decoder session and through a bare libavcodec context. Both benchmarks take their packets from
// Stream's cache, and Cases gives both the same arguments, so RatioReporter can pair the results
// by argument string. Stream opens an encoder during the runs, so main keeps the media layer
// initialised from before the first run until after the last.
constexpr int kPictures = 60; // two GOPs: the sequence loops from a key frame

struct TStream
{
    // One packet per picture in encoding order; both benchmarks refuse to run unless there are
    // exactly kPictures of them.
    std::vector<std::vector<BYTE>> packets;
    // The encoder's codec configuration, cut to its real length; when empty, the decoders are
    // given none.
    std::vector<BYTE> config;
};

// The station's own encoder output for a moving synthetic picture.
const TStream& Stream(int type, int width, int height)
{
    // The key holds type and width but no height, so cases of one type must differ in width.
    // References into a std::map survive later insertions, so a returned stream stays valid.
    static std::map<std::string, TStream> streams;
    const std::string key = std::to_string(type) + "/" + std::to_string(width);
    auto found = streams.find(key);
    if (found != streams.end())
        return found->second;
    // The entry exists before the encoder is opened. If opening fails, the empty stream stays
    // cached and the benchmarks that ask for it skip with an error.
    TStream& stream = streams[key];
    TENCODER_SETTINGS es{};
    es.videoCodec = BYTE(type);
    // 640 x 480 gives 1536 and 1920 x 1080 gives 10368, both within a WORD.
    es.videoKbps = WORD(width * height / 200);
    es.width = WORD(width);
    es.height = WORD(height);
    TMEDIA_SESSION* encoder = MediaOpenEncoder(&es);
    if (encoder == nullptr)
        return stream;
    stream.config.resize(MEDIA_VIDEO_CONFIG_BYTES);
    stream.config.resize(size_t(MediaGetVideoConfig(encoder, stream.config.data(), int(stream.config.size()))));
    std::vector<BYTE> picture(size_t(width * height * 3 / 2)), out(MEDIA_VIDEO_PACKET_BYTES);
    for (int n = 0; n < kPictures; ++n) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                picture[size_t(r * width + c)] = BYTE((c + r + n * 6) / 3 + ((c / 32 + r / 32 + n) % 2) * 40);
        // Both chroma planes at 128 make the picture grey.
        std::memset(picture.data() + width * height, 128, size_t(width * height / 2));
        // Pictures 0 and 30 are requested as key frames. A picture that yields no packet is left
        // out, and the benchmarks notice by the count.
        const int length = MediaEncodeVideo(encoder, picture.data(), out.data(), n % 30 == 0, nullptr);
        if (length > 0)
            stream.packets.emplace_back(out.begin(), out.begin() + length);
    }
    MediaCloseSession(encoder);
    return stream;
}

void SessionDecode(benchmark::State& state)
{
    const int type = int(state.range(0)), width = int(state.range(1)), height = int(state.range(2));
    const TStream& stream = Stream(type, width, height);
    TDECODER_SETTINGS ds{};
    ds.videoCodec = BYTE(type);
    ds.width = WORD(width);
    ds.height = WORD(height);
    ds.videoConfig = stream.config.empty() ? nullptr : stream.config.data();
    ds.videoConfigLength = WORD(stream.config.size());
    TMEDIA_SESSION* decoder = MediaOpenDecoder(&ds);
    if (decoder == nullptr || stream.packets.size() != size_t(kPictures)) {
        state.SkipWithError("no session");
        return;
    }
    TDECODED_PICTURE picture{};
    size_t n = 0;
    for (auto _ : state) {
        // After packet 59 comes packet 0 again, a key frame, so the jump back needs no earlier
        // picture.
        const std::vector<BYTE>& p = stream.packets[n++ % stream.packets.size()];
        if (MediaDecodeVideo(decoder, p.data(), int(p.size()), &picture) != 1) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(picture.yPlane);
    }
    MediaCloseSession(decoder);
}

void DirectDecode(benchmark::State& state)
{
    const int type = int(state.range(0)), width = int(state.range(1)), height = int(state.range(2));
    const TStream& stream = Stream(type, width, height);
    const AVCodec* codec = avcodec_find_decoder_by_name(type == 1 ? "h264" : "mjpeg");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = ctx->coded_width = width;
    ctx->height = ctx->coded_height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 30;
    ctx->time_base = {1, 25};
    ctx->bit_rate = 384000;
    ctx->thread_count = 1;
    // With one thread and low delay the decoder need not hold pictures back.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (!stream.config.empty()) {
        // The context owns extradata and avcodec_free_context frees it, so it must come from
        // libavutil's allocator; the zeroed padding is for reads past the end. It has to be set
        // before avcodec_open2, which reads it.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(stream.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, stream.config.data(), stream.config.size());
        ctx->extradata_size = int(stream.config.size());
    }
    // Packets are built ahead of the loop, so their allocation and copying stay out of the direct
    // figure.
    std::vector<AVPacket*> packets;
    for (const std::vector<BYTE>& p : stream.packets) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, int(p.size()));
        std::memcpy(packet->data, p.data(), p.size());
        packets.push_back(packet);
    }
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0 || packets.size() != size_t(kPictures)) {
        state.SkipWithError("no decoder");
    } else {
        size_t n = 0;
        for (auto _ : state) {
            if (avcodec_send_packet(ctx, packets[n++ % packets.size()]) < 0) {
                state.SkipWithError("decode failed");
                break;
            }
            // Draining until no picture is left ensures that the next send is not turned away for
            // pending output.
            while (avcodec_receive_frame(ctx, frame) == 0)
                benchmark::DoNotOptimize(frame->data[0]);
        }
    }
    for (AVPacket* p : packets)
        av_packet_free(&p);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

void Cases(benchmark::internal::Benchmark* b)
{
    // Two types by two sizes make four cases; the order type, w, h is the one state.range reads.
    for (int type : {1, 10})
        for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}})
            b->Args({type, w, h});
    b->ArgNames({"type", "w", "h"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(DirectDecode)->Apply(Cases);
BENCHMARK(SessionDecode)->Apply(Cases);

// Prints the session's time over libavcodec's for each case after the usual table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Of the aggregates only the median counts. Plain runs are accepted too, since a
            // single repetition produces no median.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name;
            const std::string args = run.run_name.args;
            (name == "SessionDecode" ? m_session : m_direct)[args] = run.GetAdjustedCPUTime();
        }
    }

    // Cases without a direct figure, filtered out or failed, are left out. A session at 105
    // against 100 prints 1.050 (+5.0%).
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nsession / libavcodec, CPU time per picture:\n");
        for (const auto& [args, session] : m_session) {
            auto direct = m_direct.find(args);
            if (direct != m_direct.end() && direct->second > 0)
                std::printf("  %-28s %6.3f  (%+.1f%%)\n", args.c_str(), session / direct->second,
                            (session / direct->second - 1) * 100);
        }
    }

private:
    std::map<std::string, double> m_session;
    std::map<std::string, double> m_direct;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args{argv[0]};
    // Writable arrays, because Initialize takes char** arguments.
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    // Counted before the closing null is added, as argc does not include it.
    int count = int(args.size());
    args.push_back(nullptr);
    MediaInit();
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    MediaExit();
    return 0;
}
