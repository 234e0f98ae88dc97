/*
 * Keeps the table of the station's ASF muxers and finds an entry by its exact, case-sensitive
 * name.
 */
#include "channel/media/MuxerFormats.h"

#include "channel/media/AsfMuxer.h"

#include <cstring>

namespace {

// The three variants differ only in name and header writer; they share the state size, packet
// writer, trailer and release.
const TMUXER_FORMAT kOwnMuxers[] = {
    {"asf", "asf format", "video/x-ms-asf", "asf,wmv,wma", int(sizeof(TASF_MUXER)), AsfWriteHeader,
     AsfWritePacket, AsfWriteTrailer, AsfReleaseMuxer},
    {"asf_stream", "asf format", "video/x-ms-asf", "asf,wmv,wma", int(sizeof(TASF_MUXER)),
     AsfStreamWriteHeader, AsfWritePacket, AsfWriteTrailer, AsfReleaseMuxer},
    {"asf_broadcast", "asf format", "video/x-ms-asf", "asf,wmv,wma", int(sizeof(TASF_MUXER)),
     AsfBroadcastWriteHeader, AsfWritePacket, AsfWriteTrailer, AsfReleaseMuxer},
};

} // namespace

const TMUXER_FORMAT* FindOwnMuxer(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The result points into the static table, so callers must not free it.
    for (const TMUXER_FORMAT& format : kOwnMuxers)
        if (strcmp(format.name, name) == 0)
            return &format;
    return nullptr;
}
