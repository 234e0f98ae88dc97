// The station's own ASF writer, in two variants behind the muxer entries of MuxerFormats.h:
// "asf" writes recording files (.asf, .wmv) with 6400-byte data packets, a simple index and a
// header rewritten with the real sizes at the end; "asf_stream" writes the live stream framed in
// the "$H"/"$D" chunks of Windows Media HTTP streaming; "asf_broadcast" writes the live stream
// as a plain ASF broadcast (sizes unknown, full-size packets, no index) for players that read a
// bare HTTP body. Timestamps are milliseconds.
#pragma once

#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVPacket;

constexpr int ASF_PACKET_SIZE = 6400;
constexpr int ASF_PREROLL_MS = 4000;
constexpr int ASF_MAX_STREAMS = 127; // stream numbers are 7 bits
constexpr uint64_t ASF_INDEX_INTERVAL = 10000000; // one second in 100-ns units
constexpr int ASF_INDEX_GROWTH = 600;

struct TASF_STREAM
{
    int32_t number;      // stream index + 1
    uint8_t mediaObject; // number of the next frame, modulo 256
};

struct TASF_INDEX_ENTRY
{
    uint32_t packetNumber;
    uint16_t packetCount;
};

// Private state of one open ASF muxer (the output context's priv_data).
struct TASF_MUXER
{
    uint32_t chunkSequence;
    int32_t packetSize;
    int32_t streamed; // live: sizes unknown, no index
    int32_t framed;   // in "$H"/"$D" chunks, packets not padded
    TASF_STREAM streams[ASF_MAX_STREAMS];
    uint64_t packetCount;
    uint64_t duration; // largest presentation time seen, 100-ns units

    // The open data packet.
    uint8_t multiPayload;
    int32_t freeSpace;
    int64_t sendTime; // -1: no packet open
    int32_t lastPayloadTime;
    int32_t payloadCount;
    uint8_t packetBuffer[ASF_PACKET_SIZE];
    int32_t packetLength; // payload bytes in packetBuffer

    int64_t dataObjectOffset;

    uint64_t lastIndexedTime;
    TASF_INDEX_ENTRY* index;
    uint32_t indexCount;
    uint32_t indexAllocated;
    uint16_t maxPacketCount;
};

// Muxer operations on an output context whose priv_data is a zeroed TASF_MUXER and whose pb is
// the output. They return 0 or a negative FFmpeg error, the output's write error included (a
// full disk), as FFmpeg's muxers do.
int AsfWriteHeader(AVFormatContext* s);
int AsfStreamWriteHeader(AVFormatContext* s);    // streamed and framed, then AsfWriteHeader
int AsfBroadcastWriteHeader(AVFormatContext* s); // streamed, then AsfWriteHeader
int AsfWritePacket(AVFormatContext* s, AVPacket* pkt);
int AsfWriteTrailer(AVFormatContext* s);
// Ends a muxer without a trailer: frees the index and the state (a live stream simply stops).
void AsfReleaseMuxer(AVFormatContext* s);

// The header block (with the "$H" chunk header in the framed variant), ending with the 50-byte
// head of the data object; *dataHeadOffset receives where that head begins within the block.
// False when a stream cannot be described (an audio codec without a RIFF format tag).
bool AsfBuildHeaderBlock(AVFormatContext* s, TASF_MUXER* asf, uint64_t fileSize,
                         uint64_t dataObjectSize, std::vector<uint8_t>& block,
                         int64_t* dataHeadOffset);

// A file the header can be rewritten in at the end (a live stream or a pipe cannot).
bool AsfOutputCanSeek(const AVFormatContext* s);

// Chunk types of the framed variant.
constexpr uint16_t ASF_CHUNK_HEADER = 0x4824; // "$H"
constexpr uint16_t ASF_CHUNK_DATA = 0x4424;   // "$D"
constexpr uint16_t ASF_CHUNK_END = 0x4524;    // "$E"
constexpr int ASF_CHUNK_HEADER_SIZE = 12;

// A 12-byte chunk header for a payload of payloadLength bytes, into out.
void AsfMakeChunkHeader(uint16_t type, int payloadLength, uint32_t sequence, uint16_t flags,
                        uint8_t* out);
