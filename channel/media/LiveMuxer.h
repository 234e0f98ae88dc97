// Live muxers: a codec session's packets packed as streamed ASF (framed or plain) or FLV and handed to a caller's
// write callback (the HTTP server's streaming clients and its ASF header capture). 64 slots;
// a handle is the address of its slot.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct TMEDIA_SESSION;

constexpr BYTE LIVE_MUXER_ASF = 1; // "asf_stream"
constexpr BYTE LIVE_MUXER_FLV = 2; // "flv"
constexpr BYTE LIVE_MUXER_ASF_PLAIN = 3; // "asf_broadcast"
// The web server's live streams (64) and as many ending to make room for others, whose muxers
// close with their threads, and an ASF header built by each of its 8 workers.
constexpr int MEDIA_LIVE_MUXER_SLOTS = 136;
constexpr int LIVE_MUXER_PIECE_BYTES = 2048;       // largest piece the callback receives
constexpr int LIVE_MUXER_BUFFER_BYTES = 2048 + 64; // allocated for it

// Receives the muxer's output in order, in pieces of at most 2048 bytes, on the calling thread:
// inside MediaOpenLiveMuxer (the stream header) and inside MediaWriteLivePacket, never with
// g_MediaLock held. Its result is ignored.
using MEDIA_WRITE_CALLBACK = int (*)(void* opaque, const BYTE* data, int length);

struct TLIVE_MUXER
{
    BYTE index; // slot number, set by MediaInit
    BYTE kind;
    AVFormatContext* output;
    AVStream* videoStream;
    AVStream* audioStream;
    BYTE* outputBuffer;

    AVIOContext* writer; // FFmpeg's byte writer over the callback
    void* callerValue;
    MEDIA_WRITE_CALLBACK writeCallback;
    // Set and cleared under g_MediaLock: the slot's owner opens and releases the muxer outside
    // the lock, and nobody else may take the slot meanwhile.
    bool inUse;

    // The earliest stamp the next packet of each kind may carry (valid once one was written).
    bool stamped[2];
    DWORD nextStampMs[2];
};

// The header reaches the callback before this returns. Null for another kind, no session or
// callback, no free slot, or a container that refuses the session's codecs. `framesPerSecond`:
// the camera's rate, which the header states (FLV's onMetaData) where it is known (above 0).
// Without `withSound` the stream is the picture alone, whatever sound the session has.
TLIVE_MUXER* MediaOpenLiveMuxer(int kind, TMEDIA_SESSION* session, void* opaque,
                                MEDIA_WRITE_CALLBACK writeCallback, double framesPerSecond = 0,
                                bool withSound = true);

// 1, or 0 when the muxer or its stream of that kind is missing or the container refuses the
// packet. Audio packets are always key frames. A writer that falls behind stamps a backlog with
// nearly one time, so a stamp is raised where needed (wrap-safe): a video packet's to 1 ms after
// the one before, an audio packet's to the end of the one before (its samples, whole ms), as
// sound frames stamped inside each other make players overlap them or give up.
int MediaWriteLivePacket(TLIVE_MUXER* muxer, const BYTE* data, int length, int video, int key,
                         DWORD timestampMs);

// Releases the muxer without a trailer (the reader sees the connection end); 1 (0 for none).
int MediaCloseLiveMuxer(TLIVE_MUXER* muxer);

// The slots in use (for tests).
int CountLiveMuxers();

// Slot table upkeep for MediaInit/MediaExit.
void InitLiveMuxerSlots();
void CloseAllLiveMuxers();
