// Another station's stream as a station client's channel takes it: the bytes go through the
// channel's parser into its queue, in blocks the first byte chooses, and after each block the
// channel's processing runs as its thread would (stream headers, codec changes, decoding,
// delivery).
#include "FuzzChannel.h"

#include "channel/media/Media.h"

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        MediaInit();
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)started;
    if (size < 1)
        return 0;
    const size_t block = 1 + size_t(data[0]) * 37;
    data += 1, size -= 1;
    static CFuzzChannel fuzz(0, SOURCE_REMOTE_STATION);
    fuzz.Reset();
    CChannel& channel = fuzz.Channel();
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(block, size - at);
        channel.ParseStationStream(data + at, DWORD(n));
        at += n;
        fuzz.Pump();
    }
    fuzz.Reset();
    return 0;
}
