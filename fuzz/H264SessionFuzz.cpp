// Another station's replies to our stream client, cut into blocks the first byte chooses.
#include "servers/h264/H264Session.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t block = 1 + data[0] % 64;
    data += 1, size -= 1;
    CH264Session session(0x7F000001, -1);
    for (size_t at = 0; at < size && !session.IsStreaming();) {
        const size_t n = std::min(block, size - at);
        const int taken = session.OnReceive(data + at, int32_t(n));
        if (taken < 0 || size_t(taken) > n)
            break;
        if (taken == 0)
            break;
        at += size_t(taken);
    }
    return 0;
}
