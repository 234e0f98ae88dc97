// Live slots between the channels and the RTSP server: each open slot owns a ring registered with
// a channel, and the server's sources pull deliveries from it, video cut into NAL units or joined
// start-code pieces, every delivery with the tick its frame was taken at.
#pragma once

#include "core/RecentPeak.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CRtspAudioQueue;
class CRtspVideoQueue;

constexpr int LIVE_SLOTS = 32;
constexpr int LIVE_AUDIO_FRAME_BYTES = 3200;
constexpr int LIVE_MAX_NAME = 30;          // longer stream names name no channel
constexpr int LIVE_NAMED_CHANNELS = 16;    // "live.sdp?ch=1" to "?ch=16"
constexpr int LIVE_MPEG_JOIN_BYTES = 800;
constexpr int LIVE_MPEG_JOIN_PIECES = 16;
constexpr int LIVE_DRAIN_FRAMES = 800;
constexpr int32_t LIVE_DELIVERY_LEAST = 196000;

struct TLIVE_VIDEO_INFO
{
    WORD slot = 0;
    WORD kbps = 0;
    BYTE codec = 0;        // 1 H.264, 4 MPEG-4, 5 MPEG-2, 6 MPEG-1
    BYTE* config = nullptr; // length + 3 bytes
    WORD configLength = 0;
};

struct TLIVE_AUDIO_INFO
{
    WORD slot = 0;
    WORD kbps = 0;
    BYTE codec = 0;        // 1 MP3, 3 MP2, 4 AAC
    WORD sampleRate = 0;
    WORD channels = 0;
    BYTE* config = nullptr;
    WORD configLength = 0;
};

struct TLIVE_VIDEO_SLOT
{
    BYTE channel = 0;
    std::vector<BYTE> frame; // the frame being delivered; grows to the channel's pictures
    DWORD length = 0;    // 0: no frame received yet
    DWORD position = 0;
    DWORD tick = 0; // when the current frame was taken
    CRecentPeak pieces; // the longest pieces delivered lately, which the destination keeps room for
    TLIVE_VIDEO_INFO* info = nullptr;
    CRtspVideoQueue* ring = nullptr;
    // Held by the source that reads the slot and by the close that frees it.
    std::mutex lock;
};

struct TLIVE_AUDIO_SLOT
{
    BYTE channel = 0;
    BYTE drained = 0;
    BYTE* frame = nullptr;
    DWORD length = 0;
    DWORD tick = 0;
    TLIVE_AUDIO_INFO* info = nullptr;
    CRtspAudioQueue* ring = nullptr;
    std::mutex lock;
};

extern TLIVE_VIDEO_SLOT g_LiveVideoSlots[LIVE_SLOTS];
extern TLIVE_AUDIO_SLOT g_LiveAudioSlots[LIVE_SLOTS];
// Around the search for a free slot and the release of a slot (then the slot's own lock).
extern std::recursive_mutex g_RtspLiveLock;
// The RTSP login switch as the server was started with it; the opens ask the rights with it.
extern std::atomic<int> g_RtspLiveLogin;
// Pieces longer than the space a source offered, dropped.
extern std::atomic<uint32_t> g_RtspDroppedPieces;

// Channel 0-15 named by a stream name, or -1.
int ParseLiveStreamName(const char* name);

// The slots of a live name: null when it has no such stream for the user, or every slot is taken
// (then *slotsFull, when given, is set, so a caller waits for a slot only where one can serve).
TLIVE_VIDEO_INFO* OpenLiveVideo(const char* name, const char* user, bool* slotsFull = nullptr);
void CloseLiveVideo(TLIVE_VIDEO_INFO* info);
TLIVE_AUDIO_INFO* OpenLiveAudio(const char* name, const char* user, bool* slotsFull = nullptr);
void CloseLiveAudio(TLIVE_AUDIO_INFO* info);

// Waits up to waitMs for the channel's first audio frame in the slot. False when none came (a
// camera may announce sound it never sends) or the slot was closed.
bool WaitForLiveAudio(const TLIVE_AUDIO_INFO* info, int waitMs);

// The next delivery into destination, which grows to the piece up to `capacity` bytes (and gives
// back what it grew beyond the longest pieces of late, LIVE_DELIVERY_LEAST at least), the tick
// its frame was taken at into *tick. A frame is delivered once: a player takes a repeated picture
// for an error. Returns the bytes delivered, 0 only when the info is not (or no longer) in its
// slot (the end of the stream), or -1 when nothing is delivered this time: no new frame came, the
// rest of the frame holds only empty H.264 units (start codes with nothing behind them, passed
// over), or the piece was longer than capacity (dropped and counted). The caller holds the slot's
// lock.
int32_t GetLiveVideoFrame(TLIVE_VIDEO_INFO* info, std::vector<BYTE>& destination, int32_t capacity, DWORD* tick);
// The next sound frame, as for video; a new client starts with the newest frame queued.
int32_t GetLiveAudioFrame(TLIVE_AUDIO_INFO* info, BYTE* destination, int32_t capacity, DWORD* tick);
// The length of a sound frame of the slot's codec in µs: AAC 1024 samples at the slot's rate, MPEG
// audio as its header says (0 for bytes that are no MPEG audio frame).
int32_t LiveAudioFrameMicros(const TLIVE_AUDIO_INFO* info, const BYTE* frame, int32_t length);

// Offset of the next 00 00 01 xx at or after byte 1, or length.
int32_t FindMpegStartCode(const BYTE* data, int32_t length);
int32_t FindMpeg4StartCode(const BYTE* data, int32_t length);
// Offset of the next NAL start code at or after byte 1, or length: 00 00 00 01, or a three-byte
// 00 00 01 that encoders also write between the units of one picture.
int32_t FindNalStartCode(const BYTE* data, int32_t length);

// Length of the H.264 start code (00 00 00 01 or 00 00 01) that begins data, or 0.
int32_t NalStartCodeLength(const BYTE* data, int32_t length);
// Bytes at the front of data that are empty units: start codes followed at once by another start
// code or by the end.
int32_t EmptyNalBytes(const BYTE* data, int32_t length);

// Takes up to LIVE_DRAIN_FRAMES frames from the ring, keeping the last as the current frame.
bool DrainLiveAudioQueue(TLIVE_AUDIO_SLOT& slot);
