#include "channel/media/AsfMuxer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
}

namespace {

// Payload headers: 19 bytes, 21 with the length field of a multiple-payload packet. The packet
// keeps at least 12 bytes (13 with several payloads) for its parsing information.
constexpr int kSinglePayloadHeader = 19;
constexpr int kMultiplePayloadHeader = 21;
constexpr int kSingleRoom = 6369;       // payload bytes of a single-payload packet
constexpr int kMultipleRoom = 6365;     // of the first payload of a multiple-payload packet
constexpr int kSingleThreshold = 6366;  // fragments this long take a packet of their own
constexpr int kMultipleOpenRoomReserve = 34; // room in an open packet: free space - 34
constexpr int kMultipleSendFree = 35;        // a packet with this little free space goes out
constexpr int kMaxPayloads = 63;             // the payload count is 6 bits of its flags byte
constexpr uint64_t kFileSizeUnknown = 0x00000000FFFFFFFFull;
constexpr uint64_t kDataSizeUnknown = 0xFEFFFFFFFFFFFFFFull;
constexpr uint8_t kFileId[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr uint8_t kSimpleIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                          0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

TASF_MUXER* State(AVFormatContext* s)
{
    return static_cast<TASF_MUXER*>(s->priv_data);
}

// The output's first write error; avio_write only records it.
int OutputError(const AVFormatContext* s)
{
    return s->pb != nullptr && s->pb->error < 0 ? s->pb->error : 0;
}

// The payload parsing information of the open packet. The padding length field states the zero
// bytes that really follow the payloads in a full-size packet.
int MakeParsingInfo(const TASF_MUXER* asf, uint8_t* out)
{
    const int multiple = asf->multiPayload ? 1 : 0;
    const int p = asf->freeSpace - 12 - multiple;
    const bool wordPadding = p > 255;
    int n = 0;
    out[n++] = 0x82; // error correction present, two bytes of it
    out[n++] = 0x00;
    out[n++] = 0x00;
    out[n++] = uint8_t((wordPadding ? 0x10 : 0x08) | multiple);
    out[n++] = 0x5D; // property flags: byte stream/object numbers, dword offset, byte replicated
    if (wordPadding) {
        AV_WL16(out + n, uint16_t(p - 1));
        n += 2;
    } else {
        out[n++] = uint8_t(std::max(p, 0));
    }
    AV_WL32(out + n, uint32_t(asf->sendTime));
    n += 4;
    AV_WL16(out + n, 0); // duration
    n += 2;
    if (multiple)
        out[n++] = uint8_t(0x80 + asf->payloadCount);
    return n;
}

void SendPacket(AVFormatContext* s, TASF_MUXER* asf)
{
    uint8_t info[16];
    const int infoLength = MakeParsingInfo(asf, info);
    if (asf->framed) {
        uint8_t chunk[ASF_CHUNK_HEADER_SIZE];
        AsfMakeChunkHeader(ASF_CHUNK_DATA, infoLength + asf->packetLength, asf->chunkSequence++, 0,
                           chunk);
        avio_write(s->pb, chunk, sizeof chunk);
    }
    avio_write(s->pb, info, infoLength);
    avio_write(s->pb, asf->packetBuffer, asf->packetLength);
    // A framed packet's reader pads it; any other reader counts on full-size packets.
    if (!asf->framed) {
        static const uint8_t zeros[ASF_PACKET_SIZE] = {};
        avio_write(s->pb, zeros, ASF_PACKET_SIZE - infoLength - asf->packetLength);
    }
    avio_flush(s->pb);
    asf->packetCount++;
    asf->sendTime = -1;
    asf->packetLength = 0;
    asf->payloadCount = 0;
}

void PutPayload(TASF_MUXER* asf, int streamNumber, bool key, const uint8_t* frame, int frameLength,
                int offset, int length)
{
    uint8_t* p = asf->packetBuffer + asf->packetLength;
    p[0] = uint8_t(streamNumber | (key ? 0x80 : 0));
    p[1] = asf->streams[streamNumber - 1].mediaObject;
    AV_WL32(p + 2, uint32_t(offset));
    p[6] = 12; // replicated data: object size, presentation time, 4 more bytes
    AV_WL32(p + 7, uint32_t(frameLength));
    AV_WL32(p + 11, uint32_t(asf->sendTime + ASF_PREROLL_MS));
    AV_WL32(p + 15, 0x00210101);
    int header = kSinglePayloadHeader;
    if (asf->multiPayload) {
        AV_WL16(p + 19, uint16_t(length));
        header = kMultiplePayloadHeader;
    }
    memcpy(p + header, frame + offset, size_t(length));
    asf->packetLength += header + length;
    asf->freeSpace -= header + length;
    asf->payloadCount++;
    asf->lastPayloadTime = int32_t(asf->sendTime);
}

// Splits one frame over as many packets as it needs; audio frames are not split across an open
// packet that lacks the room.
void PlaceFrame(AVFormatContext* s, TASF_MUXER* asf, int streamNumber, bool audio, bool key,
                const uint8_t* frame, int length, uint32_t sendTime)
{
    int offset = 0;
    while (offset < length) {
        const int left = length - offset;
        int room;
        if (asf->sendTime < 0) {
            asf->multiPayload = left < kSingleThreshold ? 1 : 0;
            asf->freeSpace = ASF_PACKET_SIZE;
            asf->sendTime = sendTime;
            room = asf->multiPayload ? kMultipleRoom : kSingleRoom;
        } else {
            // The packet goes out with the send time of the last frame that reached it.
            asf->sendTime = sendTime;
            room = asf->freeSpace - kMultipleOpenRoomReserve;
            if (room < left && audio) {
                SendPacket(s, asf);
                continue;
            }
        }

        int part = 0;
        if (room > 0) {
            part = left;
            if (left > room)
                part = room;
            else if (left == room - 1)
                part = room - 2;
            PutPayload(asf, streamNumber, key, frame, length, offset, part);
        }
        offset += part;
        if (!asf->multiPayload || asf->freeSpace <= kMultipleSendFree ||
            asf->payloadCount >= kMaxPayloads)
            SendPacket(s, asf);
    }
    asf->streams[streamNumber - 1].mediaObject++;
}

// Index entries up to the key frame's second point at the packets that carried it.
void IndexKeyFrame(TASF_MUXER* asf, uint64_t time, uint64_t packetsBefore)
{
    const uint64_t second = time / ASF_INDEX_INTERVAL;
    if (second == asf->lastIndexedTime / ASF_INDEX_INTERVAL)
        return;
    const uint16_t count = uint16_t(asf->packetCount - packetsBefore);
    for (uint64_t i = asf->indexCount; i < second; ++i) {
        if (i >= asf->indexAllocated) {
            const uint32_t grown = asf->indexAllocated + ASF_INDEX_GROWTH;
            auto* index = static_cast<TASF_INDEX_ENTRY*>(
                av_realloc_array(asf->index, grown, sizeof(TASF_INDEX_ENTRY)));
            if (index == nullptr)
                return;
            asf->index = index;
            asf->indexAllocated = grown;
        }
        asf->index[i].packetNumber = uint32_t(packetsBefore);
        asf->index[i].packetCount = count;
        asf->maxPacketCount = std::max(asf->maxPacketCount, count);
    }
    asf->indexCount = uint32_t(second);
    asf->lastIndexedTime = time;
}

void WriteSimpleIndex(AVFormatContext* s, const TASF_MUXER* asf)
{
    AVIOContext* pb = s->pb;
    avio_write(pb, kSimpleIndexGuid, sizeof kSimpleIndexGuid);
    avio_wl64(pb, 56 + 6 * uint64_t(asf->indexCount));
    avio_write(pb, kFileId, sizeof kFileId);
    avio_wl64(pb, ASF_INDEX_INTERVAL);
    avio_wl32(pb, asf->maxPacketCount);
    avio_wl32(pb, asf->indexCount);
    for (uint32_t i = 0; i < asf->indexCount; ++i) {
        avio_wl32(pb, asf->index[i].packetNumber);
        avio_wl16(pb, asf->index[i].packetCount);
    }
}

int WriteHeaderBlock(AVFormatContext* s, TASF_MUXER* asf, uint64_t fileSize, uint64_t dataSize)
{
    std::vector<uint8_t> block;
    int64_t dataHead = 0;
    const int64_t start = avio_tell(s->pb);
    if (!AsfBuildHeaderBlock(s, asf, fileSize, dataSize, block, &dataHead))
        return AVERROR(EINVAL);
    avio_write(s->pb, block.data(), int(block.size()));
    asf->dataObjectOffset = start + dataHead;
    return 0;
}

} // namespace

int AsfWriteHeader(AVFormatContext* s)
{
    TASF_MUXER* asf = State(s);
    asf->packetSize = ASF_PACKET_SIZE;
    asf->packetCount = 0;
    asf->duration = 0;
    asf->lastIndexedTime = 0;
    asf->index = static_cast<TASF_INDEX_ENTRY*>(
        av_malloc_array(ASF_INDEX_GROWTH, sizeof(TASF_INDEX_ENTRY)));
    if (asf->index == nullptr)
        return AVERROR(ENOMEM);
    asf->indexAllocated = ASF_INDEX_GROWTH;
    asf->indexCount = 0;
    asf->maxPacketCount = 0;
    for (unsigned i = 0; i < s->nb_streams && i < unsigned(ASF_MAX_STREAMS); ++i) {
        s->streams[i]->time_base = AVRational{1, 1000};
        asf->streams[i].mediaObject = 1;
    }

    const int result = WriteHeaderBlock(s, asf, kFileSizeUnknown, kDataSizeUnknown);
    if (result < 0)
        return result;
    avio_flush(s->pb);
    asf->sendTime = -1;
    asf->packetLength = 0;
    asf->payloadCount = 0;
    return OutputError(s);
}

int AsfWritePacket(AVFormatContext* s, AVPacket* pkt)
{
    TASF_MUXER* asf = State(s);
    if (pkt->stream_index < 0 || unsigned(pkt->stream_index) >= s->nb_streams ||
        pkt->stream_index >= ASF_MAX_STREAMS)
        return AVERROR(EINVAL);
    const AVStream* st = s->streams[pkt->stream_index];
    const int64_t t = std::max<int64_t>(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, 0);
    const uint64_t time = uint64_t(t) * 10000;
    // The file plays to the end of its last frame.
    asf->duration = std::max(asf->duration, uint64_t(t + std::max<int64_t>(pkt->duration, 0)) * 10000);

    const bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const bool key = !audio && (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    const uint64_t packetsBefore = asf->packetCount;
    const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : t;
    PlaceFrame(s, asf, pkt->stream_index + 1, audio, key, pkt->data, pkt->size, uint32_t(dts));

    if (!asf->streamed && key)
        IndexKeyFrame(asf, time, packetsBefore);
    return OutputError(s);
}

int AsfWriteTrailer(AVFormatContext* s)
{
    TASF_MUXER* asf = State(s);
    if (asf->sendTime >= 0 && asf->payloadCount > 0)
        SendPacket(s, asf);
    const int64_t endOfData = avio_tell(s->pb);
    if (!asf->streamed && asf->indexCount > 0)
        WriteSimpleIndex(s, asf);
    avio_flush(s->pb);

    int result = 0;
    if (asf->framed || (!asf->streamed && !AsfOutputCanSeek(s))) {
        uint8_t chunk[ASF_CHUNK_HEADER_SIZE];
        AsfMakeChunkHeader(ASF_CHUNK_END, 0, asf->chunkSequence++, 0, chunk);
        avio_write(s->pb, chunk, sizeof chunk);
    } else if (!asf->streamed) {
        const int64_t fileSize = avio_tell(s->pb);
        avio_seek(s->pb, 0, SEEK_SET);
        result = WriteHeaderBlock(s, asf, uint64_t(fileSize),
                                  uint64_t(endOfData - asf->dataObjectOffset));
        avio_seek(s->pb, fileSize, SEEK_SET);
    }
    avio_flush(s->pb);
    av_freep(&asf->index);
    asf->indexAllocated = 0;
    return result < 0 ? result : OutputError(s);
}

void AsfReleaseMuxer(AVFormatContext* s)
{
    TASF_MUXER* asf = State(s);
    if (asf == nullptr)
        return;
    av_freep(&asf->index);
    av_freep(&s->priv_data);
}
