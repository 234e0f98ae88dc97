// A slow video decoder for tests, loaded with LD_PRELOAD: every packet handed to a video decoder
// (avcodec_send_packet) waits HW_SLOW_DECODE_MS milliseconds first. While it waits, the file named
// by HW_SLOW_DECODE_MARK (when given) holds "<serial> <start>", the decode's number and the
// CLOCK_MONOTONIC nanosecond it began, so a test can tell what happened during one decode.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using SendPacketCall = int (*)(AVCodecContext*, const AVPacket*);

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void WriteMark(const char* path, unsigned serial)
{
    // Written beside and renamed, so a reader never sees half a line.
    const std::string temporary = std::string(path) + ".part";
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(f, "%u %lld\n", serial, MonotonicNs());
        std::fclose(f);
        std::rename(temporary.c_str(), path);
    }
}

} // namespace

extern "C" int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet)
{
    static const auto real = reinterpret_cast<SendPacketCall>(dlsym(RTLD_NEXT, "avcodec_send_packet"));
    static std::atomic<unsigned> serial{0};
    const char* text = std::getenv("HW_SLOW_DECODE_MS");
    const long ms = text != nullptr ? std::atol(text) : 0;
    if (context != nullptr && context->codec_type == AVMEDIA_TYPE_VIDEO && av_codec_is_decoder(context->codec) &&
        packet != nullptr && ms > 0) {
        const char* mark = std::getenv("HW_SLOW_DECODE_MARK");
        if (mark != nullptr && *mark != '\0')
            WriteMark(mark, ++serial);
        const timespec wait{ms / 1000, (ms % 1000) * 1000 * 1000};
        nanosleep(&wait, nullptr);
        if (mark != nullptr && *mark != '\0')
            unlink(mark);
    }
    return real(context, packet);
}
