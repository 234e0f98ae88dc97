// Search replies arrive from anyone on the LAN: both parsers must stay inside the datagram.
#include "sources/CameraDiscovery.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so a read past the datagram is caught.
    std::vector<BYTE> datagram(data, data + size);
    TDISCOVERED_CAMERA camera{};
    if (ParseMoSearchReply(datagram.data(), datagram.size(), 0, &camera))
        FormatDiscoveryResultLine("KORVEX MJPEG", camera);
    camera = {};
    if (ParseHdsSearchReply(datagram.data(), datagram.size(), 0, &camera))
        FormatDiscoveryResultLine("KORVEX HD", camera);
    return 0;
}
