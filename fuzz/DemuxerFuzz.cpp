// A camera's ASF or MPEG transport stream as the demuxer reads it: the first byte picks the
// container, the second the size of each read; the rest is the stream. Packets are read into a
// buffer of exactly its capacity, so that a length the demuxer trusts too far is caught.
#include "channel/media/Demuxer.h"
#include "channel/media/Media.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct TInput
{
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t step;
};

int Read(void* opaque, BYTE* buffer, int size)
{
    auto* input = static_cast<TInput*>(opaque);
    const size_t n = std::min({input->size - input->at, input->step, size_t(size)});
    memcpy(buffer, input->data + input->at, n);
    input->at += n;
    return int(n);
}

BYTE Touch(const BYTE* bytes, int length)
{
    BYTE sum = 0;
    for (int i = 0; i < length; ++i)
        sum ^= bytes[i];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        MediaInit();
        av_log_set_level(AV_LOG_QUIET);
        // Inputs are at most tens of KB: a probe past that only reads to their end.
        MediaSetDemuxProbeLimits({8192, 500});
        return true;
    }();
    (void)started;
    if (size < 2)
        return 0;
    TInput input{data + 2, size - 2, 0, size_t(data[1]) + 1};
    const int type = (data[0] & 1) ? DEMUX_TYPE_MPEGTS : DEMUX_TYPE_ASF;
    TDEMUX_SESSION* demuxer = MediaOpenDemuxer(type, &input, Read);
    if (demuxer == nullptr)
        return 0;
    const TDEMUX_STREAM_INFO* info = MediaGetDemuxStreamInfo(demuxer);
    volatile BYTE sink = Touch(info->videoConfig, info->videoConfigLength) ^
                         Touch(info->audioConfig, info->audioConfigLength);
    (void)sink;

    std::vector<BYTE> buffer(4096);
    for (int i = 0; i < 2000; ++i) {
        BYTE kind = 0, key = 0;
        const int length = MediaReadDemuxPacket(demuxer, buffer.data(), int(buffer.size()), &kind, &key);
        if (length < 0)
            break;
        if (length > int(buffer.size()) || (kind > 3 && kind != DEMUX_KIND_NONE) || key > 1)
            abort();
    }
    MediaCloseDemuxer(demuxer);
    return 0;
}
