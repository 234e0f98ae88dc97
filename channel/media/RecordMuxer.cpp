#include "channel/media/RecordMuxer.h"

#include "channel/media/H264ParameterSets.h"
#include "channel/media/MediaTypes.h"
#include "channel/media/MuxerOutput.h"
#include "core/ScopedLock.h"
#include "platform/PrivateFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <utility>
#include <vector>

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
    // H.264 carries its parameter sets before each key frame: GStreamer's AVI reader drops a
    // byte-stream configuration from the stream header, and a crashed file has only its stream.
    bool setsInStream;
};

const TRECORD_CONTAINER kRecordContainers[] = {
    {".avi", "avi", false, true},  {".mp4", "mp4", true, false},  {".mov", "mov", true, false},
    {".flv", "flv", false, false}, {".swf", "swf", false, false}, {".asf", "asf", false, false},
    {".wmv", "asf", false, false},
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

struct TRECORD_FILE
{
    const TRECORD_CONTAINER* container;
    AVFormatContext* muxer;  // null once a failed open gave it up
    AVStream* videoStream;
    AVStream* audioStream;
    bool opened;
    bool waitingKey;         // a file with video before its first key frame
    bool based;              // the file's first packet is written
    DWORD baseMs;            // caller's timestamp that is the file's time 0: its first packet's
    int32_t flushedMs;       // file time of the last flush to the file
    std::unique_ptr<CH264ParameterSets> h264Sets; // where the stream carries them itself
    std::vector<BYTE> led;   // a key frame with the parameter sets in front
};

TRECORD_FILE* RecordFileDescribe(TMEDIA_SESSION* session, const char* fileName, double framesPerSecond)
{
    if (session == nullptr || fileName == nullptr)
        return nullptr;
    const TRECORD_CONTAINER* container = ContainerFor(fileName);
    if (container == nullptr)
        return nullptr;
    AVFormatContext* s = MuxerAllocOutput(container->format, fileName);
    if (s == nullptr)
        return nullptr;
    MuxerCountSoundSamples(s);
    if (container->fragmented && !SetFragmented(s)) {
        MuxerFreeOutput(&s);
        return nullptr;
    }
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    bool described;
    {
        // Another thread may open or close the session's transcoders.
        CScopedLock lock(g_MediaLock);
        described = (session->videoContext != nullptr || session->videoTranscoder != nullptr
                     || session->audioContext != nullptr || session->audioTranscoder != nullptr)
                    && MuxerAddSessionStreams(s, session, &video, &audio, framesPerSecond);
    }
    if (!described) {
        MuxerFreeOutput(&s);
        return nullptr;
    }
    auto* file = new TRECORD_FILE{container, s, video, audio, false, video != nullptr, false, 0, 0, nullptr, {}};
    if (container->setsInStream && video != nullptr && video->codecpar->codec_id == AV_CODEC_ID_H264)
        file->h264Sets =
            std::make_unique<CH264ParameterSets>(video->codecpar->extradata, video->codecpar->extradata_size);
    return file;
}

bool RecordFileAccepted(TRECORD_FILE* file)
{
    if (file == nullptr || file->muxer == nullptr || file->opened)
        return false;
    AVFormatContext* s = std::exchange(file->muxer, nullptr);
    const bool accepted = avio_open_dyn_buf(&s->pb) >= 0 && MuxerWriteHeader(s) >= 0 && MuxerWriteTrailer(s) >= 0;
    if (s->pb != nullptr) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(s->pb, &bytes);
        av_free(bytes);
        s->pb = nullptr;
    }
    MuxerFreeOutput(&s);
    return accepted;
}

int RecordFileOpen(TRECORD_FILE* file, const char* fileName)
{
    if (file == nullptr || file->muxer == nullptr || file->opened || fileName == nullptr
        || ContainerFor(fileName) != file->container)
        return 0;
    AVFormatContext* s = file->muxer;
    MuxerSetFileName(s, fileName);
    // Made owner-only before the muxer opens it, which would give it the usual 0644.
    bool created = false;
    if (!PreparePrivateFile(fileName, &created) || avio_open(&s->pb, fileName, AVIO_FLAG_WRITE) < 0) {
        file->muxer = nullptr;
        AbandonOpen(s, fileName, created);
        return 0;
    }
    if (MuxerWriteHeader(s) < 0) {
        file->muxer = nullptr;
        AbandonOpen(s, fileName, true);
        return 0;
    }
    file->opened = true;
    return 1;
}

int RecordFileWrite(TRECORD_FILE* file, const BYTE* data, int length, int video, int key, DWORD timestampMs)
{
    if (file == nullptr || !file->opened)
        return 0;
    AVStream* st = video ? file->videoStream : file->audioStream;
    if (st == nullptr)
        return 0;
    if (video && file->h264Sets)
        file->h264Sets->Note(data, length);
    // Received video is recorded as sent, so a file may open in the middle of a group of
    // pictures: what precedes its first key frame cannot be decoded, and the sound with it is
    // held back too, so that both begin together at the file's start.
    if (file->waitingKey) {
        if (!video || key == 0)
            return 1;
        file->waitingKey = false;
    }
    // The file's time begins with its first packet. Callers stamp packets with the times their
    // camera took them, which may lie a little before the file was opened; sound stamped before
    // the first picture belongs before the file (a camera sends it once its packet is whole).
    if (!file->based) {
        file->baseMs = timestampMs;
        file->based = true;
    }
    if (!video && int32_t(timestampMs - file->baseMs) < 0)
        return 1;
    const int32_t sinceStart = std::max(int32_t(timestampMs - file->baseMs), 0);
    if (video && file->h264Sets) {
        const std::vector<BYTE>& lead = file->h264Sets->LeadFor(data, length);
        if (!lead.empty()) {
            file->led.assign(lead.begin(), lead.end());
            file->led.insert(file->led.end(), data, data + length);
            data = file->led.data();
            length = int(file->led.size());
        }
    }
    AVFormatContext* s = file->muxer;
    if (MuxerWriteFrame(s, st, data, length, key != 0, sinceStart) != 0)
        return 0;
    // A fragment reaches the output buffer whole when it is cut: flushing after each packet
    // costs nothing in between. Other containers write every packet, so they go once a second.
    if (s->pb != nullptr && (file->container->fragmented || sinceStart - file->flushedMs >= int32_t(kRecordFlushMs))) {
        avio_flush(s->pb);
        file->flushedMs = sinceStart;
        MuxerRestateRate(s);
        if (s->pb->error < 0)
            return 0;
    }
    return 1;
}

bool RecordFileHasStream(const TRECORD_FILE* file, int video)
{
    return file != nullptr && (video ? file->videoStream : file->audioStream) != nullptr;
}

bool RecordFileBase(const TRECORD_FILE* file, DWORD* baseMs)
{
    if (file == nullptr || !file->based)
        return false;
    *baseMs = file->baseMs;
    return true;
}

int RecordFileClose(TRECORD_FILE* file)
{
    if (file == nullptr)
        return 1;
    AVFormatContext* s = file->muxer;
    const bool opened = file->opened;
    delete file;
    if (s == nullptr)
        return 1;
    if (!opened) {
        MuxerFreeOutput(&s);
        return 1;
    }
    // A full disk shows at the latest here, when the buffered bytes and the trailer go out.
    const int trailer = MuxerWriteTrailer(s);
    const int closed = MuxerCloseFile(s);
    const bool written = trailer >= 0 && closed >= 0;
    MuxerFreeOutput(&s);
    return written ? 1 : 0;
}

int MediaOpenRecordFile(TMEDIA_SESSION* session, const char* fileName)
{
    if (session == nullptr || fileName == nullptr)
        return 0;
    if (session->recordFile != nullptr)
        MediaCloseRecordFile(session);
    TRECORD_FILE* file = RecordFileDescribe(session, fileName, 0);
    if (file == nullptr)
        return 0;
    if (!RecordFileOpen(file, fileName)) {
        RecordFileClose(file);
        return 0;
    }
    session->recordFile = file;
    return 1;
}

int MediaWriteRecordPacket(TMEDIA_SESSION* session, const BYTE* data, int length, int video,
                           int key, DWORD timestampMs)
{
    if (session == nullptr)
        return 0;
    return RecordFileWrite(session->recordFile, data, length, video, key, timestampMs);
}

int MediaCloseRecordFile(TMEDIA_SESSION* session)
{
    if (session == nullptr)
        return 0;
    TRECORD_FILE* file = session->recordFile;
    session->recordFile = nullptr;
    return RecordFileClose(file);
}
