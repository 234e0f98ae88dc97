// The station stream header as another station sends it: the first 4 bytes are taken as the
// frame's word, the rest as its payload.
#include "core/StreamHeader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const TFRAME_WORD word = ReadFrameWord(data);
    // A copy of exactly the payload, so that any read past it is caught.
    std::vector<BYTE> frame(data + 4, data + size);
    const int length = static_cast<int>(frame.size());
    IsStreamHeaderFrame(word, frame.data(), length);

    TSTREAM_HEADER header;
    if (ParseStreamHeader(frame.data(), length, &header) != 1)
        return 0;
    const int total = kStreamHeaderFixedSize + header.videoConfigLength + header.audioConfigLength;
    if (total > length)
        abort();
    // Written back, the header is the payload's first bytes.
    std::vector<BYTE> again(static_cast<size_t>(total));
    if (WriteStreamHeader(header, again.data(), total) != total || memcmp(again.data(), frame.data(), total) != 0)
        abort();
    return 0;
}
