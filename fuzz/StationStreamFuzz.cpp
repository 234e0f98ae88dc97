// Another station's stream into a channel's parser, in blocks the first byte chooses; the queue
// is emptied as the channel thread would.
#include "channel/Channel.h"
#include "channel/ChannelTestAccess.h"
#include "core/FrameQueue.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {
CChannel& Channel()
{
    static CChannel* channel = new CChannel(0);
    return *channel;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t block = 1 + size_t(data[0]) * 37;
    data += 1, size -= 1;
    CChannel& channel = Channel();
    CChannelTestAccess::ResetParser(channel);
    CChannelTestAccess::Queue(channel).Reset();
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(block, size - at);
        channel.ParseStationStream(data + at, DWORD(n));
        at += n;
    }
    return 0;
}
