// The live variants of the ASF writer: the same objects, framed in chunks or as a bare broadcast.
#include "channel/media/AsfMuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

void AsfMakeChunkHeader(uint16_t type, int payloadLength, uint32_t sequence, uint16_t flags,
                        uint8_t* out)
{
    const uint32_t length = uint32_t(payloadLength + 8);
    AV_WL16(out, type);
    AV_WL16(out + 2, length);
    AV_WL32(out + 4, sequence);
    AV_WL16(out + 8, flags);
    AV_WL16(out + 10, length);
}

int AsfStreamWriteHeader(AVFormatContext* s)
{
    static_cast<TASF_MUXER*>(s->priv_data)->streamed = 1;
    static_cast<TASF_MUXER*>(s->priv_data)->framed = 1;
    return AsfWriteHeader(s);
}

int AsfBroadcastWriteHeader(AVFormatContext* s)
{
    static_cast<TASF_MUXER*>(s->priv_data)->streamed = 1;
    return AsfWriteHeader(s);
}
