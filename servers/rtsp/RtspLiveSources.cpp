/*
 * Connects channels to RTSP clients through two fixed tables of slots, one for picture and one for
 * sound. Opening checks the name and the user's right, registers a new frame queue with the
 * channel and puts it into the first free slot; reading pulls frames from that queue, and closing
 * unregisters and frees everything. The info pointer handed out is the client's handle: later
 * calls compare it with the slot's own to see whether the slot is still theirs. Opening and
 * closing take g_RtspLiveLock first and the slot's lock second.
 */
#include "servers/rtsp/RtspLiveSources.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/MediaSession.h"
#include "core/FrameWord.h"
#include "core/LiveSoundStart.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"
#include "core/StationGlobals.h"
#include "core/UserAccounts.h"
#include "platform/Clock.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A slot is free exactly when its info is null, and info->slot is the index into the table.
TLIVE_VIDEO_SLOT g_LiveVideoSlots[LIVE_SLOTS];
TLIVE_AUDIO_SLOT g_LiveAudioSlots[LIVE_SLOTS];
std::recursive_mutex g_RtspLiveLock;
std::atomic<int> g_RtspLiveLogin{0};
// Counts video pieces and sound frames left out because they exceeded the reader's capacity.
std::atomic<uint32_t> g_RtspDroppedPieces{0};

namespace {

constexpr int32_t kAacFrameSamples = 1024;

// The channel a live name may open, or null: in range, present, with the user's right.
CChannel* LiveChannel(const char* name, const char* user, int* channel)
{
    const int ch = ParseLiveStreamName(name);
    // A refused name arrives here as -1, so one test covers bad names and channels beyond the
    // present count.
    if (ch < 0 || ch >= g_ChannelCount)
        return nullptr;
    CChannel* c = g_Channels[ch].load();
    if (c == nullptr)
        return nullptr;
    if (!IsRemoteAccessAllowed(RemoteServer::Rtsp, g_RtspLiveLogin.load(), user, RemoteRight::ViewChannel,
                               DWORD(ch)))
        return nullptr;
    *channel = ch;
    return c;
}

// The configuration as it is now (length + 3 bytes, zero-filled); a configuration that changed
// between the length and the copy is asked for again.
BYTE* CopyConfig(const TMEDIA_SESSION* session, int (*get)(const TMEDIA_SESSION*, BYTE*, int), WORD* stored)
{
    // A copied size outside 0..length is taken as a change in between: the buffer is freed and the
    // length asked for again, four times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int length = get(session, nullptr, 0);
        // The length is stored in a WORD, hence the upper bound; an empty configuration ends the
        // attempts at once.
        if (length <= 0 || length > 0xFFFF)
            break;
        BYTE* bytes = new BYTE[size_t(length) + 3]();
        const int copied = get(session, bytes, length);
        if (copied >= 0 && copied <= length) {
            *stored = WORD(copied);
            return bytes;
        }
        delete[] bytes;
    }
    *stored = 0;
    // Never null: without a configuration the caller gets three zero bytes and length 0, so it can
    // delete[] the result without a test.
    return new BYTE[3]();
}

} // namespace

// Gives the zero-based channel or -1, ignoring case. "live.sdp" gives 0 and "live.sdp?ch=2" gives
// 1, while "live.sdp?ch=0" and "live.sdp?ch=x" give -1, since atoi yields 0 for both. A name with
// something other than '?' after "live.sdp" also gives 0.
int ParseLiveStreamName(const char* name)
{
    if (name == nullptr || std::strlen(name) > size_t(LIVE_MAX_NAME))
        return -1;
    if (strncasecmp(name, "live.sdp", 8) != 0)
        return -1;
    if (name[8] != '?')
        return 0;
    if (strncasecmp(name + 9, "ch=", 3) != 0)
        return -1;
    const int n = std::atoi(name + 12);
    return n >= 1 && n <= LIVE_NAMED_CHANNELS ? n - 1 : -1;
}

// Null means no picture for this request; slotsFull becomes true only when the table was the
// reason. The info, its configuration and the queue belong to the slot afterwards, so they are
// released through CloseLiveVideo and not by the caller.
TLIVE_VIDEO_INFO* OpenLiveVideo(const char* name, const char* user, bool* slotsFull)
{
    if (slotsFull != nullptr)
        *slotsFull = false;
    int ch = -1;
    CChannel* channel = LiveChannel(name, user, &ch);
    if (channel == nullptr)
        return nullptr;
    const TMEDIA_SESSION* session = channel->GetCodecSession();
    if (session == nullptr || !channel->HasVideo())
        return nullptr;

    auto* info = new TLIVE_VIDEO_INFO;
    info->codec = MediaGetVideoCodec(session, &info->kbps);
    // Codec 11 is treated as 4 from here on, so readers of the info never meet 11.
    if (info->codec == 11)
        info->codec = 4;
    if (info->codec != 1 && info->codec != 4 && info->codec != 5 && info->codec != 6) {
        delete info;
        return nullptr;
    }
    info->kbps = std::max<WORD>(info->kbps, 64);
    info->config = CopyConfig(session, MediaGetVideoConfig, &info->configLength);

    auto* ring = new CRtspVideoQueue;
    // The queue is registered before a slot is found, so frames may already be arriving in it;
    // every later failure must unregister it before deleting it.
    if (!channel->AddRtspVideoClient(ring)) {
        delete[] info->config;
        delete info;
        delete ring;
        return nullptr;
    }
    std::lock_guard live(g_RtspLiveLock);
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[i];
        std::lock_guard guard(slot.lock);
        if (slot.info != nullptr)
            continue;
        slot.channel = BYTE(ch);
        slot.frame.clear();
        // Equal length and position make the first read fetch a frame instead of continuing the
        // previous client's.
        slot.length = 0;
        slot.position = 0;
        slot.tick = 0;
        // Starts afresh so that the previous client's piece sizes do not set this client's buffer
        // size.
        slot.pieces = CRecentPeak();
        info->slot = WORD(i);
        slot.info = info;
        slot.ring = ring;
        return info;
    }
    channel->RemoveRtspVideoClient(ring);
    delete[] info->config;
    delete info;
    delete ring;
    if (slotsFull != nullptr)
        *slotsFull = true;
    return nullptr;
}

// Works like OpenLiveVideo, but the channel must have both picture and sound. Sample rate and
// channel count are set to fixed values here, not read from the session.
TLIVE_AUDIO_INFO* OpenLiveAudio(const char* name, const char* user, bool* slotsFull)
{
    if (slotsFull != nullptr)
        *slotsFull = false;
    int ch = -1;
    CChannel* channel = LiveChannel(name, user, &ch);
    if (channel == nullptr)
        return nullptr;
    const TMEDIA_SESSION* session = channel->GetCodecSession();
    if (session == nullptr || !channel->HasVideo() || !channel->HasAudio())
        return nullptr;

    auto* info = new TLIVE_AUDIO_INFO;
    info->codec = MediaGetAudioCodec(session, &info->kbps);
    if (info->codec != 4 && info->codec != 1 && info->codec != 3) {
        delete info;
        return nullptr;
    }
    info->kbps = std::max<WORD>(info->kbps, 12);
    info->sampleRate = 22050;
    info->channels = 1;
    info->config = CopyConfig(session, MediaGetAudioConfig, &info->configLength);

    auto* ring = new CRtspAudioQueue;
    if (!channel->AddRtspAudioClient(ring)) {
        delete[] info->config;
        delete info;
        delete ring;
        return nullptr;
    }
    std::lock_guard live(g_RtspLiveLock);
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        TLIVE_AUDIO_SLOT& slot = g_LiveAudioSlots[i];
        std::lock_guard guard(slot.lock);
        if (slot.info != nullptr)
            continue;
        slot.channel = BYTE(ch);
        slot.frame = new BYTE[LIVE_AUDIO_FRAME_BYTES];
        slot.length = 0;
        // Makes the first GetLiveAudioFrame skip the backlog.
        slot.drained = 0;
        info->slot = WORD(i);
        slot.info = info;
        slot.ring = ring;
        return info;
    }
    channel->RemoveRtspAudioClient(ring);
    delete[] info->config;
    delete info;
    delete ring;
    if (slotsFull != nullptr)
        *slotsFull = true;
    return nullptr;
}

void CloseLiveVideo(TLIVE_VIDEO_INFO* info)
{
    std::lock_guard live(g_RtspLiveLock);
    for (TLIVE_VIDEO_SLOT& slot : g_LiveVideoSlots) {
        std::lock_guard guard(slot.lock);
        // The null test matters because free slots hold a null info: without it, closing null
        // would match the first free slot and use its null queue.
        if (slot.info != info || info == nullptr)
            continue;
        // The channel must let go of the queue before it is deleted below.
        if (slot.channel < g_ChannelCount)
            if (CChannel* c = g_Channels[slot.channel].load())
                c->RemoveRtspVideoClient(slot.ring);
        slot.ring->Arrival()->Notify(); // its reader, waiting for the next frame, sees the end
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<BYTE>().swap(slot.frame);
        delete[] info->config;
        delete info;
        delete slot.ring;
        slot.ring = nullptr;
        slot.length = 0;
        slot.info = nullptr;
        return;
    }
}

// The counterpart of CloseLiveVideo; here the frame buffer is a plain array allocated at opening,
// so it is deleted and nulled.
void CloseLiveAudio(TLIVE_AUDIO_INFO* info)
{
    std::lock_guard live(g_RtspLiveLock);
    for (TLIVE_AUDIO_SLOT& slot : g_LiveAudioSlots) {
        std::lock_guard guard(slot.lock);
        if (slot.info != info || info == nullptr)
            continue;
        if (slot.channel < g_ChannelCount)
            if (CChannel* c = g_Channels[slot.channel].load())
                c->RemoveRtspAudioClient(slot.ring);
        slot.ring->Arrival()->Notify();
        delete[] slot.frame;
        delete[] info->config;
        delete info;
        delete slot.ring;
        slot.frame = nullptr;
        slot.ring = nullptr;
        slot.length = 0;
        slot.drained = 0;
        slot.info = nullptr;
        return;
    }
}

bool WaitForLiveAudio(const TLIVE_AUDIO_INFO* info, int waitMs)
{
    if (info == nullptr || info->slot >= LIVE_SLOTS)
        return false;
    TLIVE_AUDIO_SLOT& slot = g_LiveAudioSlots[info->slot];
    return WaitForLiveFrame(
        [&] {
            // Locked for one check only, so CloseLiveAudio can take the slot between checks.
            std::lock_guard guard(slot.lock);
            if (slot.info != info || slot.ring == nullptr)
                return ELiveFrame::Gone;
            // Only looks at the queue's count, so the frame that ends the wait is still there for
            // the reader.
            return slot.length > 0 || slot.ring->GetFrameCount() > 0 ? ELiveFrame::Shown : ELiveFrame::NotYet;
        },
        waitMs);
}

// Offset of the next 00 00 01 after position 0, or length when there is none. Starting at 1 passes
// over the code that begins the current piece. A code needs a byte behind it to count: one in the
// last three bytes is not found.
int32_t FindMpegStartCode(const BYTE* data, int32_t length)
{
    for (int32_t i = 1; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return length;
}

int32_t FindMpeg4StartCode(const BYTE* data, int32_t length)
{
    return FindMpegStartCode(data, length);
}

int32_t FindNalStartCode(const BYTE* data, int32_t length)
{
    // The search starts behind a leading start code, whose last three bytes are a code as well.
    int32_t from = 1;
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        from = 4;
    else if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        from = 3;
    // Unlike FindMpegStartCode, this also finds a code that ends the data, which is how a trailing
    // empty unit is split off.
    for (int32_t i = from; i + 2 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0)
            continue;
        if (data[i + 2] == 1)
            return i;
        // Returns the first of the three zeros, so the extra zero goes with the next unit rather
        // than the end of this one.
        if (data[i + 2] == 0 && i + 3 < length && data[i + 3] == 1)
            return i;
    }
    return length;
}

int32_t NalStartCodeLength(const BYTE* data, int32_t length)
{
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        return 4;
    if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        return 3;
    return 0;
}

// Counts the leading bytes made up of units with a start code and nothing behind it. For 00 00 00
// 01 00 00 01 65 the first unit is 4 bytes with a 4-byte code, so it is passed; the next has 4
// bytes with a 3-byte code, so the result is 4. Equal to length when all units are empty.
int32_t EmptyNalBytes(const BYTE* data, int32_t length)
{
    int32_t at = 0;
    while (at < length) {
        const int32_t piece = FindNalStartCode(data + at, length - at);
        if (piece > NalStartCodeLength(data + at, piece))
            break;
        at += piece;
    }
    return at;
}

// Returns the bytes delivered, -1 when there is nothing to deliver this time, and 0 when the slot
// is no longer this client's. One frame may take several calls, with slot.position keeping the
// place and all its pieces sharing one tick. The capacity is an upper limit, not the vector's
// present size.
int32_t GetLiveVideoFrame(TLIVE_VIDEO_INFO* info, std::vector<BYTE>& destination, int32_t capacity, DWORD* tick)
{
    if (info == nullptr || info->slot >= LIVE_SLOTS)
        return 0;
    TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[info->slot];
    if (slot.info != info || slot.ring == nullptr)
        return 0;

    if (slot.position >= slot.length) {
        DWORD word = 0;
        const int32_t got = slot.ring->GetFrame(slot.frame, &word, &slot.tick);
        if (got <= 0)
            return -1;
        slot.length = DWORD(got);
        slot.position = 0;
    }
    *tick = slot.tick;

    const BYTE* rest = slot.frame.data() + slot.position;
    const int32_t restLength = int32_t(slot.length - slot.position);
    // Bytes taken from the frame: the piece's start code and, for H.264, the empty units around it.
    int32_t skip = 0;
    int32_t piece = 0;
    int32_t consumed = 0;
    if (info->codec == 1) {
        // An empty unit is no delivery: an empty piece would be taken for the end of the stream.
        // Those after the piece go with it, so that its caller sees the frame's last unit as last.
        const int32_t empty = EmptyNalBytes(rest, restLength);
        if (empty == restLength) {
            slot.position += DWORD(empty);
            return -1;
        }
        const BYTE* unit = rest + empty;
        const int32_t unitLength = FindNalStartCode(unit, restLength - empty);
        // Take 00 00 01, then 00 00 00 01 65 88, then 00 00 01. The first unit is empty (3), the
        // second is 6 long with a 4-byte code, so skip is 7 and piece 9; the trailing empty unit
        // makes consumed 12, and 2 bytes are delivered.
        skip = empty + NalStartCodeLength(unit, unitLength);
        piece = empty + unitLength;
        consumed = piece + EmptyNalBytes(rest + piece, restLength - piece);
    } else {
        int32_t pieces = 0;
        // Joins several short pieces into one delivery, start codes included. The byte limit is
        // tested before each addition, so the last piece joined may go past it.
        while (piece < restLength && pieces < LIVE_MPEG_JOIN_PIECES && piece <= LIVE_MPEG_JOIN_BYTES) {
            piece += FindMpegStartCode(rest + piece, restLength - piece);
            ++pieces;
        }
        consumed = piece;
    }
    // Advanced before the capacity test, so an oversized piece is passed over instead of being met
    // again on the next call.
    slot.position += DWORD(consumed);
    const int32_t delivered = piece - skip;
    if (delivered > capacity) {
        g_RtspDroppedPieces.fetch_add(1);
        return -1;
    }
    const DWORD now = GetTickCount();
    slot.pieces.Note(delivered, now);
    const size_t fitted = size_t(std::max<int64_t>(slot.pieces.Peak(now), LIVE_DELIVERY_LEAST));
    // Shrinks a buffer that outgrew the recent peak, so one large picture does not hold its memory
    // for good. The old contents may go, as the copy below rewrites what is delivered.
    if (destination.capacity() > fitted)
        std::vector<BYTE>(fitted).swap(destination);
    if (destination.size() < size_t(delivered))
        destination.resize(size_t(delivered));
    std::memcpy(destination.data(), rest + skip, size_t(delivered));
    return delivered;
}

bool DrainLiveAudioQueue(TLIVE_AUDIO_SLOT& slot)
{
    // Each frame overwrites the one before, so the last one read remains. The bound keeps a queue
    // that is being filled meanwhile from holding the reader here.
    for (int i = 0; i < LIVE_DRAIN_FRAMES; ++i) {
        DWORD word = 0;
        const int32_t got = slot.ring->GetFrame(slot.frame, &word, LIVE_AUDIO_FRAME_BYTES, &slot.tick);
        if (got <= 0)
            break;
        slot.length = DWORD(got);
    }
    return true;
}

// Uses the same results as GetLiveVideoFrame, but a sound frame is delivered whole, and the
// destination must already hold capacity bytes.
int32_t GetLiveAudioFrame(TLIVE_AUDIO_INFO* info, BYTE* destination, int32_t capacity, DWORD* tick)
{
    if (info == nullptr || info->slot >= LIVE_SLOTS)
        return 0;
    TLIVE_AUDIO_SLOT& slot = g_LiveAudioSlots[info->slot];
    if (slot.info != info || slot.ring == nullptr)
        return 0;

    if (slot.drained == 0) {
        // A new client starts with the newest frame, not with a backlog.
        DrainLiveAudioQueue(slot);
        // Set even when the queue was empty; from then on frames are taken one by one in queue
        // order.
        slot.drained = 1;
        if (slot.length == 0)
            return -1;
    } else {
        DWORD word = 0;
        const int32_t got = slot.ring->GetFrame(slot.frame, &word, LIVE_AUDIO_FRAME_BYTES, &slot.tick);
        if (got <= 0)
            return -1;
        slot.length = DWORD(got);
    }
    *tick = slot.tick;
    if (int32_t(slot.length) > capacity) {
        g_RtspDroppedPieces.fetch_add(1);
        return -1;
    }
    std::memcpy(destination, slot.frame, slot.length);
    return int32_t(slot.length);
}

// The playing time of one frame in microseconds, or 0 when it can't be told. For codec 4 it comes
// from the info alone: 1024 samples at 22050 Hz give 46439.
int32_t LiveAudioFrameMicros(const TLIVE_AUDIO_INFO* info, const BYTE* frame, int32_t length)
{
    if (info->codec == 4)
        return info->sampleRate > 0 ? int32_t(int64_t(kAacFrameSamples) * 1000000 / info->sampleRate) : 0;
    // MPEG audio header: 11 sync bits, version, layer, ..., sampling rate index.
    if (length < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (frame[1] >> 3) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layer = (frame[1] >> 1) & 3;   // 1 III, 2 II, 3 I
    const int rateIndex = (frame[2] >> 2) & 3;
    // These are the reserved header values; rate index 3 would also read past the end of kRates.
    if (version == 1 || layer == 0 || rateIndex == 3)
        return 0;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    // The table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, as in
    // 44100, 22050, 11025.
    const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int samples = layer == 3 ? 384 : layer == 2 || version == 3 ? 1152 : 576;
    return int32_t(int64_t(samples) * 1000000 / rate);
}
