/*
 * Packs a session's packets as ASF or FLV and pushes the bytes to a caller's callback as they are
 * produced. Opening claims a slot and connects FFmpeg's output to a writer whose opaque pointer is
 * that slot, so header and packets both leave through WriteToCaller. g_MediaLock covers claiming,
 * clearing and counting slots but not the writing; in between, inUse keeps the slot with its
 * owner. Nothing here locks a single muxer, so calls on one must not overlap.
 */
#include "channel/media/LiveMuxer.h"

#include "channel/media/CustomIo.h"
#include "channel/media/MediaTypes.h"
#include "channel/media/MuxerOutput.h"
#include "channel/media/SlotTable.h"
#include "core/ScopedLock.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

TLIVE_MUXER g_LiveMuxers[MEDIA_LIVE_MUXER_SLOTS];

struct TLIVE_MUXER_KIND
{
    BYTE kind;
    const char* format;
    const char* fileName;
};

const TLIVE_MUXER_KIND kKinds[] = {
    {LIVE_MUXER_ASF, "asf_stream", "unknown.asf"},
    {LIVE_MUXER_FLV, "flv", "unknown.flv"},
    {LIVE_MUXER_ASF_PLAIN, "asf_broadcast", "unknown.asf"},
};

const TLIVE_MUXER_KIND* FindKind(int kind)
{
    for (const TLIVE_MUXER_KIND& row : kKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteToCaller(void* opaque, const uint8_t* buffer, int size)
#else
int WriteToCaller(void* opaque, uint8_t* buffer, int size)
#endif
{
    auto* muxer = static_cast<TLIVE_MUXER*>(opaque);
    muxer->writeCallback(muxer->callerValue, buffer, size);
    // Reporting the full size tells FFmpeg the bytes were taken, so a failing callback does not
    // surface as a write error.
    return size;
}

bool IsFreeMuxer(const TLIVE_MUXER& slot)
{
    return !slot.inUse;
}

// Everything but the slot itself, which stays taken; no lock.
void ReleaseMuxer(TLIVE_MUXER* muxer)
{
    MuxerFreeOutput(&muxer->output);
    FreeCustomIo(&muxer->writer, &muxer->outputBuffer);
    // The streams belong to the output and go with it, so these pointers are cleared, not freed.
    muxer->videoStream = nullptr;
    muxer->audioStream = nullptr;
}

void FreeSlot(TLIVE_MUXER* muxer)
{
    CScopedLock lock(g_MediaLock);
    muxer->kind = 0;
    muxer->callerValue = nullptr;
    muxer->writeCallback = nullptr;
    muxer->inUse = false;
}

} // namespace

void InitLiveMuxerSlots()
{
    // The values follow TLIVE_MUXER's field order, so a change to the struct must be matched here.
    // What a slot held is overwritten without being released.
    for (int i = 0; i < MEDIA_LIVE_MUXER_SLOTS; ++i)
        g_LiveMuxers[i] = TLIVE_MUXER{BYTE(i), 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, false, {false, false}, {0, 0}};
}

void CloseAllLiveMuxers()
{
    for (TLIVE_MUXER& slot : g_LiveMuxers)
        if (slot.inUse)
            MediaCloseLiveMuxer(&slot);
}

int CountLiveMuxers()
{
    CScopedLock lock(g_MediaLock);
    int count = 0;
    for (const TLIVE_MUXER& slot : g_LiveMuxers)
        count += slot.inUse ? 1 : 0;
    return count;
}

TLIVE_MUXER* MediaOpenLiveMuxer(int kind, TMEDIA_SESSION* session, void* opaque,
                                MEDIA_WRITE_CALLBACK writeCallback, double framesPerSecond, bool withSound)
{
    const TLIVE_MUXER_KIND* row = FindKind(kind);
    if (row == nullptr || session == nullptr || writeCallback == nullptr)
        return nullptr;

    TLIVE_MUXER* muxer = nullptr;
    bool described = false;
    {
        // The lock guards the slot table and the session's codecs; the header goes to the
        // callback (a socket that may block) after it is released.
        CScopedLock lock(g_MediaLock);
        muxer = FindFreeSlot(g_LiveMuxers, IsFreeMuxer);
        if (muxer == nullptr)
            return nullptr;
        // Allocated before the slot is marked taken, so a failure here can return with nothing to
        // undo.
        muxer->outputBuffer = static_cast<BYTE*>(av_malloc(LIVE_MUXER_BUFFER_BYTES));
        if (muxer->outputBuffer == nullptr)
            return nullptr;
        // From here on the slot is claimed, and a failure has to end in MediaCloseLiveMuxer to
        // give it back.
        muxer->inUse = true;
        // Makes the stamps left by the slot's previous user count for nothing.
        muxer->stamped[0] = muxer->stamped[1] = false;
        muxer->kind = BYTE(kind);
        muxer->callerValue = opaque;
        muxer->writeCallback = writeCallback;
        muxer->output = MuxerAllocOutput(row->format, row->fileName);
        described = muxer->output != nullptr
                    && MuxerAddSessionStreams(muxer->output, session, &muxer->videoStream, &muxer->audioStream,
                                                     0, withSound);
        // Set before the header is written, since the header states it; 12.5 becomes 25/2.
        if (described && muxer->videoStream != nullptr && framesPerSecond > 0)
            muxer->videoStream->avg_frame_rate = av_d2q(framesPerSecond, 1000);
    }

    bool opened = false;
    if (described) {
        muxer->writer = avio_alloc_context(muxer->outputBuffer, LIVE_MUXER_PIECE_BYTES, 1, muxer,
                                           nullptr, WriteToCaller, nullptr);
        if (muxer->writer != nullptr) {
            // The callback can only be sent bytes in order, so the container must not try to go
            // back and patch its header.
            muxer->writer->seekable = 0;
            muxer->output->pb = muxer->writer;
            muxer->output->flags |= AVFMT_FLAG_CUSTOM_IO;
            opened = MuxerWriteHeader(muxer->output) >= 0;
            avio_flush(muxer->writer);
        }
    }
    if (!opened) {
        MediaCloseLiveMuxer(muxer);
        return nullptr;
    }
    return muxer;
}

int MediaWriteLivePacket(TLIVE_MUXER* muxer, const BYTE* data, int length, int video, int key,
                         DWORD timestampMs)
{
    if (muxer == nullptr || muxer->output == nullptr)
        return 0;
    AVStream* st = video ? muxer->videoStream : muxer->audioStream;
    if (st == nullptr)
        return 0;
    const int kindIndex = video ? 0 : 1;
    // The signed difference survives the 32-bit wrap: with 0xFFFFFFFE next, a stamp of 3 is 5
    // ahead and stays; with 5 next, a stamp of 0xFFFFFFFE is 7 behind and is raised to 5.
    if (muxer->stamped[kindIndex] && int32_t(timestampMs - muxer->nextStampMs[kindIndex]) < 0)
        timestampMs = muxer->nextStampMs[kindIndex];
    DWORD lengthMs = 1;
    // 1024 samples at 44100 Hz give 23 ms; without a fixed frame size the step stays 1 ms.
    if (!video && st->codecpar->frame_size > 0 && st->codecpar->sample_rate > 0)
        lengthMs = DWORD(int64_t(st->codecpar->frame_size) * 1000 / st->codecpar->sample_rate);
    const int result = MuxerWriteFrame(muxer->output, st, data, length, key != 0, timestampMs);
    // A refused packet leaves the earliest next stamp where it was.
    if (result == 0) {
        muxer->stamped[kindIndex] = true;
        muxer->nextStampMs[kindIndex] = timestampMs + lengthMs;
    }
    // Sends the packet out now instead of letting it wait for later ones to fill the buffer.
    avio_flush(muxer->writer);
    return result == 0;
}

int MediaCloseLiveMuxer(TLIVE_MUXER* muxer)
{
    if (muxer == nullptr)
        return 0;
    // Must come before FreeSlot: once inUse is false another open may claim the slot, and this
    // would tear down its new output and buffer.
    ReleaseMuxer(muxer);
    FreeSlot(muxer);
    return 1;
}
