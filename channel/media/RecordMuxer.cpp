#include "channel/media/RecordMuxer.h"

#include "channel/media/MediaTypes.h"
#include "channel/media/MuxerOutput.h"
#include "core/ScopedLock.h"
#include "platform/PrivateFiles.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

// A crash (or kill -9) loses at most about this much of an open recording: the bytes held in the
// output buffer go to the file at least this often, and MP4/MOV cut a fragment at least this
// often, since their index would otherwise only be written at the close.
constexpr DWORD kRecordFlushMs = 1000;

struct TRECORD_CONTAINER
{
    const char* extension;
    const char* format;
    bool fragmented;
};

const TRECORD_CONTAINER kRecordContainers[] = {
    {".avi", "avi", false}, {".mp4", "mp4", true},  {".mov", "mov", true},   {".flv", "flv", false},
    {".swf", "swf", false}, {".asf", "asf", false}, {".wmv", "asf", false},
};

const TRECORD_CONTAINER* ContainerFor(const char* fileName)
{
    const char* dot = strrchr(fileName, '.');
    if (dot == nullptr || strchr(dot, '/') != nullptr)
        return nullptr;
    for (const TRECORD_CONTAINER& row : kRecordContainers)
        if (strcasecmp(dot, row.extension) == 0)
            return &row;
    return nullptr;
}

// A fragment at each video key frame and at least every kRecordFlushMs. The moov is written once
// the first fragment is known, so that codec configuration found in the first packets (H.264
// parameter sets of a camera) still reaches it.
bool SetFragmented(AVFormatContext* s)
{
    return av_opt_set(s->priv_data, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0) >= 0
           && av_opt_set_int(s->priv_data, "frag_duration", int64_t(kRecordFlushMs) * 1000, 0) >= 0;
}

void ClearRecordFields(TMEDIA_SESSION* session)
{
    session->recordMuxer = nullptr;
    session->recordVideoStream = nullptr;
    session->recordAudioStream = nullptr;
    session->recordWaitingKey = 0;
    session->recordBaseMs = 0;
    session->recordFlushedMs = 0;
    session->recordFragmented = 0;
}

// Undoes a failed open. The file was created by this open (recordings never reuse a name), so a
// half-written one is removed rather than left for the next attempt to add to.
void AbandonOpen(AVFormatContext* s, const char* fileName, bool created)
{
    MuxerCloseFile(s);
    MuxerFreeOutput(&s);
    if (created)
        remove(fileName);
}

} // namespace

int MediaOpenRecordFile(TMEDIA_SESSION* session, const char* fileName)
{
    if (session == nullptr || fileName == nullptr)
        return 0;
    const TRECORD_CONTAINER* container = ContainerFor(fileName);
    if (container == nullptr)
        return 0;
    if (session->recordMuxer != nullptr)
        MediaCloseRecordFile(session);

    AVFormatContext* s = MuxerAllocOutput(container->format, fileName);
    if (s == nullptr)
        return 0;
    if (container->fragmented && !SetFragmented(s)) {
        MuxerFreeOutput(&s);
        return 0;
    }
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    bool described;
    {
        // Only the reading of the session's codecs is locked (another thread may open or close
        // its transcoders); creating the file and writing the header are not.
        CScopedLock lock(g_MediaLock);
        described = (session->videoContext != nullptr || session->videoTranscoder != nullptr
                     || session->audioContext != nullptr || session->audioTranscoder != nullptr)
                    && MuxerAddSessionStreams(s, session, &video, &audio);
    }
    // Made owner-only before the muxer opens it, which would give it the usual 0644.
    bool created = false;
    if (!described || !PreparePrivateFile(fileName, &created) || avio_open(&s->pb, fileName, AVIO_FLAG_WRITE) < 0) {
        AbandonOpen(s, fileName, created);
        return 0;
    }
    if (MuxerWriteHeader(s) < 0) {
        AbandonOpen(s, fileName, true);
        return 0;
    }
    session->recordMuxer = s;
    session->recordVideoStream = video;
    session->recordAudioStream = audio;
    session->recordWaitingKey = video != nullptr ? 1 : 0;
    session->recordBaseMs = 0;
    session->recordFlushedMs = 0;
    session->recordFragmented = container->fragmented ? 1 : 0;
    return 1;
}

int MediaWriteRecordPacket(TMEDIA_SESSION* session, const BYTE* data, int length, int video,
                           int key, DWORD timestampMs)
{
    if (session == nullptr || session->recordMuxer == nullptr)
        return 0;
    AVStream* st = video ? session->recordVideoStream : session->recordAudioStream;
    if (st == nullptr)
        return 0;
    // Received video is recorded as sent, so a file may open in the middle of a group of
    // pictures: what precedes its first key frame cannot be decoded, and the sound with it is
    // held back too, so that both begin together at the file's start. When packets were dropped,
    // the key frame becomes the file's time 0.
    if (session->recordWaitingKey != 0) {
        if (!video || key == 0) {
            session->recordWaitingKey = 2;
            return 1;
        }
        session->recordBaseMs = session->recordWaitingKey == 2 ? timestampMs : 0;
        session->recordWaitingKey = 0;
    }
    const DWORD sinceStart = timestampMs - session->recordBaseMs;
    AVFormatContext* s = session->recordMuxer;
    if (MuxerWriteFrame(s, st, data, length, key != 0, sinceStart) != 0)
        return 0;
    // A fragment reaches the output buffer whole when it is cut: flushing after each packet
    // costs nothing in between. Other containers write every packet, so they go once a second.
    if (s->pb != nullptr &&
        (session->recordFragmented != 0 || sinceStart - session->recordFlushedMs >= kRecordFlushMs)) {
        avio_flush(s->pb);
        session->recordFlushedMs = sinceStart;
        if (s->pb->error < 0)
            return 0;
    }
    return 1;
}

int MediaCloseRecordFile(TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    AVFormatContext* s = session->recordMuxer;
    ClearRecordFields(session);
    if (s == nullptr)
        return 1;
    // A full disk shows at the latest here, when the buffered bytes and the trailer go out.
    const int trailer = MuxerWriteTrailer(s);
    const int closed = MuxerCloseFile(s);
    const bool written = trailer >= 0 && closed >= 0;
    MuxerFreeOutput(&s);
    return written ? 1 : 0;
}
