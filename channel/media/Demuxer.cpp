/*
 * Splits a byte stream pulled from a caller's callback into packets with FFmpeg, keeping its
 * sessions in a fixed slot table. An open claims a slot under g_MediaLock, reads the header with
 * the lock released, and describes the streams once; packet reads then work on that slot until the
 * close releases its resources and gives it back. The lock guards claiming and clearing a slot and
 * the probe limits, but not packet reads, so a session must not be read and closed at the same
 * time. InitDemuxerSlots has to run before the first open.
 */
#include "channel/media/Demuxer.h"

#include "channel/media/CodecConfig.h"
#include "channel/media/CodecMaps.h"
#include "channel/media/CustomIo.h"
#include "channel/media/MediaTypes.h"
#include "channel/media/SlotTable.h"
#include "core/ScopedLock.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

TDEMUX_SESSION g_Demuxers[MEDIA_DEMUXER_SLOTS];
TDEMUX_PROBE_LIMITS g_probeLimits; // under g_MediaLock

const char* InputFormatName(int type)
{
    switch (type) {
    case DEMUX_TYPE_ASF:
        return "asf";
    case DEMUX_TYPE_MPEGTS:
        return "mpegts";
    default:
        return nullptr;
    }
}

int ReadFromCaller(void* opaque, uint8_t* buffer, int size)
{
    auto* demuxer = static_cast<TDEMUX_SESSION*>(opaque);
    // The budget applies only during the open. With 100 bytes left, a request for 1024 is cut to
    // 100, and once those are used up FFmpeg is told the stream has ended.
    if (demuxer->openBytesLeft >= 0) {
        if (demuxer->openBytesLeft == 0)
            return AVERROR_EOF;
        size = int(std::min<int64_t>(size, demuxer->openBytesLeft));
    }
    // A callback that reports more than it was asked for is cut to size, so FFmpeg does not count
    // bytes beyond its request.
    const int got = std::min(demuxer->readCallback(demuxer->callerValue, buffer, size), size);
    if (got <= 0)
        return AVERROR_EOF;
    if (demuxer->openBytesLeft > 0)
        demuxer->openBytesLeft -= got;
    return got;
}

// Values from the stream's header are the camera's: they are clamped to the record's fields,
// and configuration bytes that do not fit its length field are not taken.
WORD Clamp16(int64_t value)
{
    // Negative values become 0 and 96000 becomes 65535, where a bare cast would wrap to 30464.
    return WORD(std::clamp<int64_t>(value, 0, 0xFFFF));
}

void CopyConfig(const AVCodecParameters* par, BYTE** config, WORD* length)
{
    // A second stream of the same kind comes through here again, so the earlier buffer is freed
    // first. Null and length 0 then stay together on every path that takes no bytes.
    av_freep(config);
    *length = 0;
    if (par->extradata_size > 0xFFFF)
        return;
    *config = CopyCodecConfig(par->extradata, par->extradata_size);
    if (*config != nullptr)
        *length = WORD(par->extradata_size);
}

void DescribeStreams(TDEMUX_SESSION* demuxer)
{
    const AVFormatContext* input = demuxer->input;
    TDEMUX_STREAM_INFO& info = demuxer->info;
    demuxer->streamCount = BYTE(std::min(input->nb_streams, 255u));
    // Streams past the sixteenth count towards streamCount but are not described, and their
    // packets are reported as DEMUX_KIND_NONE.
    const unsigned count = std::min(input->nb_streams, unsigned(DEMUX_MAX_STREAMS));
    for (unsigned i = 0; i < count; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            demuxer->streamKinds[i] = DEMUX_KIND_VIDEO;
            info.videoCodec = CodecIdToVideoType(par->codec_id);
            info.width = Clamp16(par->width);
            info.height = Clamp16(par->height);
            CopyConfig(par, &info.videoConfig, &info.videoConfigLength);
            break;
        case AVMEDIA_TYPE_AUDIO:
            // Leaving before the kind is set keeps DTS at DEMUX_KIND_NONE and preserves what
            // another audio stream has already filled in.
            if (par->codec_id == AV_CODEC_ID_DTS)
                break;
            demuxer->streamKinds[i] = DEMUX_KIND_AUDIO;
            info.audioCodec = CodecIdToAudioType(par->codec_id);
            info.sampleRate = Clamp16(par->sample_rate);
            info.channels = Clamp16(par->ch_layout.nb_channels);
            info.audioBitRate = DWORD(std::clamp<int64_t>(
                par->bit_rate > 0 ? par->bit_rate : par->sample_rate, 0, 0xFFFFFFFF));
            info.audioBlockAlign = Clamp16(par->block_align);
            CopyConfig(par, &info.audioConfig, &info.audioConfigLength);
            break;
        case AVMEDIA_TYPE_DATA:
            demuxer->streamKinds[i] = DEMUX_KIND_DATA;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            demuxer->streamKinds[i] = DEMUX_KIND_SUBTITLE;
            break;
        default:
            break;
        }
    }
}

bool IsFreeDemuxer(const TDEMUX_SESSION& slot)
{
    return !slot.inUse;
}

// Everything the open made; the slot stays taken. No lock: the slot is the caller's.
void ReleaseDemuxer(TDEMUX_SESSION* demuxer)
{
    FreeCodecConfig(demuxer->info.videoConfig);
    FreeCodecConfig(demuxer->info.audioConfig);
    // The format context still points at the reader, so it is closed first. AVFMT_FLAG_CUSTOM_IO
    // makes it leave the reader alone, and FreeCustomIo releases that next.
    avformat_close_input(&demuxer->input);
    FreeCustomIo(&demuxer->reader, &demuxer->ioBuffer);
    av_packet_free(&demuxer->packet);
}

// Drops the pointers without freeing them, so ReleaseDemuxer must come first for a slot that was
// opened. It also resets inUse, which makes the slot available again.
void ClearSlot(TDEMUX_SESSION* demuxer)
{
    const int32_t index = demuxer->index;
    *demuxer = TDEMUX_SESSION{};
    demuxer->index = index;
    // DEMUX_KIND_VIDEO is 0, so kinds that were merely zeroed would pass for video streams.
    std::fill(std::begin(demuxer->streamKinds), std::end(demuxer->streamKinds), DEMUX_KIND_NONE);
}

void FreeSlot(TDEMUX_SESSION* demuxer)
{
    CScopedLock lock(g_MediaLock);
    ClearSlot(demuxer);
}

} // namespace

void MediaSetDemuxProbeLimits(const TDEMUX_PROBE_LIMITS& limits)
{
    CScopedLock lock(g_MediaLock);
    g_probeLimits = limits;
}

void InitDemuxerSlots()
{
    for (int i = 0; i < MEDIA_DEMUXER_SLOTS; ++i) {
        // The index is set first because ClearSlot carries it over the wipe.
        g_Demuxers[i].index = i;
        ClearSlot(&g_Demuxers[i]);
    }
}

void CloseAllDemuxers()
{
    for (TDEMUX_SESSION& slot : g_Demuxers)
        if (slot.inUse)
            MediaCloseDemuxer(&slot);
}

TDEMUX_SESSION* MediaOpenDemuxer(int type, void* opaque, MEDIA_READ_CALLBACK readCallback)
{
    const char* formatName = InputFormatName(type);
    if (formatName == nullptr || readCallback == nullptr)
        return nullptr;
    const AVInputFormat* format = av_find_input_format(formatName);
    if (format == nullptr)
        return nullptr;

    TDEMUX_SESSION* demuxer = nullptr;
    TDEMUX_PROBE_LIMITS probe;
    {
        CScopedLock lock(g_MediaLock);
        probe = g_probeLimits;
        demuxer = FindFreeSlot(g_Demuxers, IsFreeDemuxer);
        if (demuxer == nullptr)
            return nullptr;
        ClearSlot(demuxer);
        // The claim must follow ClearSlot, which resets inUse, and must precede the unlock, or
        // another open could pick the same slot.
        demuxer->inUse = true;
    }
    demuxer->callerValue = opaque;
    demuxer->readCallback = readCallback;
    demuxer->openBytesLeft = DEMUX_OPEN_MAX_BYTES;
    demuxer->ioBuffer = static_cast<BYTE*>(av_malloc(DEMUX_BUFFER_BYTES));
    demuxer->packet = av_packet_alloc();
    AVFormatContext* input = avformat_alloc_context();
    // If an allocation failed, the reader stays null, the open counts as failed, and the close
    // below frees whatever was made.
    if (demuxer->ioBuffer != nullptr && demuxer->packet != nullptr && input != nullptr)
        demuxer->reader = avio_alloc_context(demuxer->ioBuffer, DEMUX_READ_BYTES, 0, demuxer,
                                             ReadFromCaller, nullptr, nullptr);
    bool opened = false;
    if (demuxer->reader != nullptr) {
        // The callback only delivers bytes in order and no seek function is given, so FFmpeg must
        // not try to jump.
        demuxer->reader->seekable = 0;
        input->pb = demuxer->reader;
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A camera decides how long its stream takes to show every codec: the probe stops after
        // this much of it, whatever it found.
        input->probesize = probe.bytes;
        // FFmpeg counts this in microseconds: the default 3000 ms becomes 3000000.
        input->max_analyze_duration = probe.ms * 1000;
        // On failure avformat_open_input frees the context itself.
        opened = avformat_open_input(&input, "", format, nullptr) >= 0;
        if (!opened)
            input = nullptr;
        else if (type == DEMUX_TYPE_MPEGTS && avformat_find_stream_info(input, nullptr) < 0)
            opened = false;
    }
    // Stored even after a failed probe, which unlike a failed avformat_open_input leaves the
    // context alive for MediaCloseDemuxer to free.
    demuxer->input = input;
    // A stream that needed all of the open's bytes showed nothing usable; the reader is at its
    // end anyway.
    if (demuxer->openBytesLeft == 0)
        opened = false;
    // Lifts the limit for the packet reads; a leftover positive budget would end the stream once
    // it ran out.
    demuxer->openBytesLeft = -1;
    if (!opened) {
        MediaCloseDemuxer(demuxer);
        return nullptr;
    }
    DescribeStreams(demuxer);
    return demuxer;
}

// A return of 0 means an empty or a dropped packet, and only *dropped tells them apart. On -1 the
// kind, key and time outputs are left unwritten.
int MediaReadDemuxPacket(TDEMUX_SESSION* demuxer, BYTE* destination, int capacity, BYTE* kind,
                         BYTE* key, int* dropped, int64_t* presentationMs)
{
    if (dropped != nullptr)
        *dropped = 0;
    if (demuxer == nullptr || demuxer->input == nullptr)
        return -1;
    AVPacket* pkt = demuxer->packet;
    if (av_read_frame(demuxer->input, pkt) < 0)
        return -1;
    const int index = pkt->stream_index;
    // Kinds are fixed at the open, so a stream that FFmpeg adds later reads as DEMUX_KIND_NONE.
    if (kind != nullptr)
        *kind = index >= 0 && index < DEMUX_MAX_STREAMS ? demuxer->streamKinds[index]
                                                         : DEMUX_KIND_NONE;
    if (key != nullptr)
        *key = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    if (presentationMs != nullptr) {
        // For example, a pts of 180000 in a 1/90000 time base gives 2000 ms.
        const bool known = pkt->pts != AV_NOPTS_VALUE && index >= 0 && unsigned(index) < demuxer->input->nb_streams;
        *presentationMs =
            known ? av_rescale_q(pkt->pts, demuxer->input->streams[index]->time_base, AVRational{1, 1000}) : -1;
    }
    int length = pkt->size;
    if (length > 0) {
        // A cut frame would reach the decoder as if whole: a packet that does not fit is dropped.
        if (destination == nullptr || length > capacity) {
            if (dropped != nullptr)
                *dropped = length;
            length = 0;
        }
        else
            memcpy(destination, pkt->data, size_t(length));
    }
    // Readies the packet for the next read on every path. It resets pkt->size, which is why the
    // length was saved beforehand.
    av_packet_unref(pkt);
    return length;
}

TDEMUX_STREAM_INFO* MediaGetDemuxStreamInfo(TDEMUX_SESSION* demuxer)
{
    // Points into the slot: the close frees the configuration buffers and zeroes the record, so
    // copy whatever must outlive the session.
    return demuxer != nullptr ? &demuxer->info : nullptr;
}

int MediaCloseDemuxer(TDEMUX_SESSION* demuxer)
{
    if (demuxer == nullptr)
        return 0;
    // Resources go before the slot, since another open may claim it as soon as FreeSlot clears
    // inUse. From then on the old handle may name someone else's session and must not be used.
    ReleaseDemuxer(demuxer);
    FreeSlot(demuxer);
    return 1;
}
