// A network camera's packets as a decoder session takes them: the camera names its codecs, the
// picture size and configuration bytes, then sends what it likes. The first five bytes pick the
// video and audio types, the size, the PCM format and whether the stream brings configuration
// bytes or the session transcodes; the rest is a run of packets, each led by two bytes (top bit:
// audio, then a 15-bit length). Every output goes to a buffer of exactly the documented size.
#include "channel/media/Media.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct TReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    size_t Left() const { return size - at; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    const uint8_t* Take(size_t n, size_t* got)
    {
        *got = std::min(n, Left());
        const uint8_t* p = data + at;
        at += *got;
        return p;
    }
};

// An exact-size copy, so that a read past a packet's end is caught.
std::vector<BYTE> Copy(const uint8_t* p, size_t n)
{
    return std::vector<BYTE>(p, p + n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        MediaInit();
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)started;
    if (size < 5)
        return 0;
    TReader in{data, size};
    static const WORD kRates[] = {8000, 16000, 22050, 44100};
    TDECODER_SETTINGS settings{};
    settings.videoCodec = BYTE(1 + in.Byte() % 13);
    settings.audioCodec = BYTE(in.Byte() % 13);
    settings.width = WORD(16 + in.Byte() % 23 * 16);
    settings.height = WORD(16 + in.Byte() % 18 * 16);
    const uint8_t flags = in.Byte();
    settings.sampleRate = kRates[(flags >> 3) & 3];
    settings.channels = WORD((flags & 0x20) ? 2 : 1);
    settings.audioKbps = WORD(8 + (flags >> 6) * 24);

    std::vector<BYTE> videoConfig, audioConfig;
    size_t got = 0;
    if (flags & 1) {
        const uint8_t* p = in.Take(in.Byte(), &got);
        videoConfig = Copy(p, got);
        settings.videoConfig = videoConfig.data();
        settings.videoConfigLength = WORD(got);
    }
    if (flags & 2) {
        const uint8_t* p = in.Take(in.Byte(), &got);
        audioConfig = Copy(p, got);
        settings.audioConfig = audioConfig.data();
        settings.audioConfigLength = WORD(got);
        settings.audioBlockAlign = WORD(in.Byte() << 4);
    }
    TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
    if (session == nullptr)
        return 0;
    if (flags & 4)
        MediaOpenVideoTranscoder(session, 10, settings.width, settings.height, 500);

    // Filled anew by every call; kept between inputs, as a channel keeps its buffers.
    static std::vector<BYTE> pcm(MEDIA_PCM_BUFFER_BYTES), encoded(MEDIA_VIDEO_PACKET_BYTES);
    for (int packets = 0; in.Left() >= 2 && packets < 64; ++packets) {
        const uint8_t head = in.Byte();
        const size_t length = size_t(head & 0x7F) << 8 | in.Byte();
        const uint8_t* p = in.Take(length, &got);
        const std::vector<BYTE> packet = Copy(p, got);
        if (packet.empty())
            continue;
        if (head & 0x80) {
            MediaDecodeAudio(session, packet.data(), int(packet.size()), pcm.data());
        } else {
            TDECODED_PICTURE picture{};
            if (MediaDecodeVideo(session, packet.data(), int(packet.size()), &picture) == 1 && (flags & 4))
                MediaEncodeVideo(session, nullptr, encoded.data(), 0, nullptr);
        }
    }
    MediaCloseSession(session);
    return 0;
}
