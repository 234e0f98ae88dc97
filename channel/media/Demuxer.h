// Demuxers: ASF or an MPEG transport stream read from a caller's read callback (the ASF camera
// receiver). 32 slots; a handle is the address of its slot.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

constexpr int DEMUX_TYPE_ASF = 1;
constexpr int DEMUX_TYPE_MPEGTS = 2;
constexpr int MEDIA_DEMUXER_SLOTS = 32;
constexpr int DEMUX_MAX_STREAMS = 16;
constexpr int DEMUX_READ_BYTES = 1024;       // size of each read request
constexpr int DEMUX_BUFFER_BYTES = 1024 + 64; // allocated for it
constexpr int DEMUX_PROBE_BYTES = 1 << 20;    // MPEG-TS: how far ahead the codecs are probed
constexpr int DEMUX_PROBE_MS = 3000;
// FFmpeg's probe counts only the packets its parsers hand out: a stream of bytes that never form
// one would be read without end. The open reads at most this much.
constexpr int DEMUX_OPEN_MAX_BYTES = 4 << 20;

// Stream kinds of TDEMUX_SESSION::streamKinds and MediaReadDemuxPacket.
constexpr BYTE DEMUX_KIND_VIDEO = 0;
constexpr BYTE DEMUX_KIND_AUDIO = 1;
constexpr BYTE DEMUX_KIND_DATA = 2;
constexpr BYTE DEMUX_KIND_SUBTITLE = 3;
constexpr BYTE DEMUX_KIND_NONE = 0xFF;

// Fills the buffer and returns the number of bytes (at most size), or 0 or less at the end of
// the stream. May block until the bytes are there.
using MEDIA_READ_CALLBACK = int (*)(void* opaque, BYTE* buffer, int size);

// What the demuxer found; all zero for a kind it did not find. With several streams of one kind
// the last one's values stand.
struct TDEMUX_STREAM_INFO
{
    BYTE videoCodec; // program codec type
    WORD width;
    WORD height;
    WORD videoConfigLength;
    BYTE* videoConfig; // owned by the demuxer
    BYTE audioCodec;
    WORD sampleRate;
    WORD channels;
    DWORD audioBitRate; // bit/s; the sample rate when the stream states none
    WORD audioConfigLength;
    BYTE* audioConfig;
    WORD audioBlockAlign; // WMA and IMA ADPCM decode only with the stream's own
};

struct TDEMUX_SESSION
{
    int32_t index; // slot number, set by MediaInit
    AVFormatContext* input;
    AVIOContext* reader;
    BYTE* ioBuffer;
    BYTE streamCount;
    BYTE streamKinds[DEMUX_MAX_STREAMS];
    TDEMUX_STREAM_INFO info;

    void* callerValue;
    MEDIA_READ_CALLBACK readCallback;
    AVPacket* packet;
    int64_t openBytesLeft; // what the open may still read; -1 once it is done
    // Set and cleared under g_MediaLock: the header is read and probed outside the lock (the
    // read callback may block for as long as the camera makes it), and nobody else may take the
    // slot meanwhile.
    bool inUse;
};

// Reads the stream's header (an MPEG transport stream is also probed ahead for its codecs'
// parameters, as far as the probe limits below allow). The read callback
// runs on the calling thread without g_MediaLock held. Null for another type, no callback, no
// free slot, input the demuxer refuses, or a stream that shows none within DEMUX_OPEN_MAX_BYTES.
TDEMUX_SESSION* MediaOpenDemuxer(int type, void* opaque, MEDIA_READ_CALLBACK readCallback);

// How far the next opens probe a transport stream ahead. The station keeps the defaults; a test
// harness that opens thousands of short streams may set smaller ones.
struct TDEMUX_PROBE_LIMITS
{
    int64_t bytes = DEMUX_PROBE_BYTES;
    int64_t ms = DEMUX_PROBE_MS;
};
void MediaSetDemuxProbeLimits(const TDEMUX_PROBE_LIMITS& limits);

// Copies the next packet into destination (capacity bytes) and returns its length; a packet
// longer than the capacity is dropped and 0 returned, its length in *dropped when that is given.
// -1 at the end of the stream or on a read error. *kind is the stream kind of the packet's
// stream, *key its key-frame mark, *presentationMs its presentation time in milliseconds of the
// stream's clock (-1 when the packet carries none).
int MediaReadDemuxPacket(TDEMUX_SESSION* demuxer, BYTE* destination, int capacity, BYTE* kind,
                         BYTE* key, int* dropped = nullptr, int64_t* presentationMs = nullptr);

// Null for no demuxer.
TDEMUX_STREAM_INFO* MediaGetDemuxStreamInfo(TDEMUX_SESSION* demuxer);

// 1 (0 for none).
int MediaCloseDemuxer(TDEMUX_SESSION* demuxer);

// Slot table upkeep for MediaInit/MediaExit.
void InitDemuxerSlots();
void CloseAllDemuxers();
