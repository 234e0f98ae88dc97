#include "channel/media/MuxerOutput.h"

#include "channel/media/MediaTypes.h"
#include "channel/media/MuxerFormats.h"

#include <algorithm>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kMaxOutputStreams = 2;
constexpr size_t kMaxFileName = 1023;

// What the media layer keeps beside each output context it makes (the context's opaque value).
struct TMUXER_OUTPUT
{
    const TMUXER_FORMAT* own; // null: one of FFmpeg's muxers
    int64_t lastDts[kMaxOutputStreams];
    AVPacket* packet;         // every frame goes out through this one
};

TMUXER_OUTPUT* OutputOf(const AVFormatContext* s)
{
    return static_cast<TMUXER_OUTPUT*>(s->opaque);
}

// Streams carry 1/25 as their codecs do. AVI keeps a frame per time-base tick and fills a gap
// with an empty chunk, so its video gets 1/60: one tick apart for every frame up to 60 fps
// (a 1/25 base would force 30-fps frames apart and stretch the playback by a fifth) while
// the timestamps, and so the duration, stay the real ones.
AVRational VideoTimeBase(const AVFormatContext* s)
{
    if (s->oformat != nullptr && strcmp(s->oformat->name, "avi") == 0)
        return AVRational{1, 60};
    return AVRational{1, 25};
}

bool NeedsIncreasingDts(const AVFormatContext* s)
{
    return s->oformat != nullptr;
}

AVStream* AddStream(AVFormatContext* s, const AVCodecContext* source)
{
    AVStream* st = avformat_new_stream(s, nullptr);
    if (st == nullptr)
        return nullptr;
    if (avcodec_parameters_from_context(st->codecpar, source) < 0)
        return nullptr;
    st->codecpar->codec_tag = 0; // each container picks its own
    return st;
}

} // namespace

AVFormatContext* MuxerAllocOutput(const char* formatName, const char* fileName)
{
    const TMUXER_FORMAT* own = FindOwnMuxer(formatName);
    const AVOutputFormat* format = own ? nullptr : av_guess_format(formatName, nullptr, nullptr);
    if (own == nullptr && format == nullptr)
        return nullptr;

    auto* output = static_cast<TMUXER_OUTPUT*>(av_mallocz(sizeof(TMUXER_OUTPUT)));
    if (output == nullptr)
        return nullptr;
    output->own = own;
    output->packet = av_packet_alloc();
    if (output->packet == nullptr) {
        av_free(output);
        return nullptr;
    }
    std::fill(std::begin(output->lastDts), std::end(output->lastDts), AV_NOPTS_VALUE);

    AVFormatContext* s = nullptr;
    if (own != nullptr) {
        // Our own muxers run on a context without an FFmpeg format; their state is priv_data.
        s = avformat_alloc_context();
        void* state = s != nullptr ? av_mallocz(size_t(own->privateSize)) : nullptr;
        if (state == nullptr) {
            avformat_free_context(s);
            s = nullptr;
        } else {
            s->priv_data = state;
        }
    } else if (avformat_alloc_output_context2(&s, format, nullptr, nullptr) < 0) {
        s = nullptr;
    }
    if (s == nullptr) {
        av_packet_free(&output->packet);
        av_free(output);
        return nullptr;
    }
    s->opaque = output;
    MuxerSetFileName(s, fileName);
    return s;
}

void MuxerSetFileName(AVFormatContext* s, const char* fileName)
{
    const std::string_view name = fileName ? fileName : "";
    av_freep(&s->url);
    s->url = av_strndup(name.data(), std::min(name.size(), kMaxFileName));
}

bool MuxerAddSessionStreams(AVFormatContext* s, const TMEDIA_SESSION* session, AVStream** video,
                            AVStream** audio)
{
    *video = nullptr;
    *audio = nullptr;
    const AVCodecContext* videoSource =
        session->videoTranscoder ? session->videoTranscoder : session->videoContext;
    const AVCodecContext* audioSource =
        session->audioTranscoder ? session->audioTranscoder : session->audioContext;
    if (videoSource != nullptr) {
        if ((*video = AddStream(s, videoSource)) == nullptr)
            return false;
        (*video)->time_base = VideoTimeBase(s);
    }
    if (audioSource != nullptr) {
        if ((*audio = AddStream(s, audioSource)) == nullptr)
            return false;
        (*audio)->time_base = AVRational{1, audioSource->sample_rate > 0 ? audioSource->sample_rate : 1000};
    }
    return true;
}

int MuxerWriteHeader(AVFormatContext* s)
{
    const TMUXER_OUTPUT* output = OutputOf(s);
    if (output->own != nullptr)
        return output->own->writeHeader(s);
    return avformat_write_header(s, nullptr);
}

int MuxerWriteFrame(AVFormatContext* s, AVStream* st, const BYTE* data, int length, bool key,
                    int64_t timestampMs)
{
    TMUXER_OUTPUT* output = OutputOf(s);
    if (st == nullptr || st->index >= kMaxOutputStreams || data == nullptr || length <= 0)
        return AVERROR(EINVAL);
    AVPacket* pkt = output->packet;
    av_packet_unref(pkt);
    if (av_new_packet(pkt, length) < 0)
        return AVERROR(ENOMEM);
    memcpy(pkt->data, data, size_t(length));
    pkt->stream_index = st->index;
    if (key || st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        pkt->flags |= AV_PKT_FLAG_KEY;

    int64_t dts = av_rescale_q(timestampMs, AVRational{1, 1000}, st->time_base);
    int64_t& last = output->lastDts[st->index];
    if (NeedsIncreasingDts(s) && last != AV_NOPTS_VALUE) {
        const bool equalAllowed = (s->oformat->flags & AVFMT_TS_NONSTRICT) != 0;
        dts = std::max(dts, equalAllowed ? last : last + 1);
    }
    pkt->pts = pkt->dts = dts;
    const int result =
        output->own != nullptr ? output->own->writePacket(s, pkt) : av_write_frame(s, pkt);
    if (result >= 0)
        last = dts;
    av_packet_unref(pkt);
    return result < 0 ? result : 0;
}

int MuxerWriteTrailer(AVFormatContext* s)
{
    const TMUXER_OUTPUT* output = OutputOf(s);
    if (output->own != nullptr)
        return output->own->writeTrailer(s);
    return av_write_trailer(s);
}

void MuxerFreeOutput(AVFormatContext** s)
{
    if (s == nullptr || *s == nullptr)
        return;
    TMUXER_OUTPUT* output = OutputOf(*s);
    if (output != nullptr && output->own != nullptr)
        output->own->release(*s);
    if (output != nullptr)
        av_packet_free(&output->packet);
    av_free(output);
    (*s)->opaque = nullptr;
    avformat_free_context(*s);
    *s = nullptr;
}

int MuxerCloseFile(AVFormatContext* s)
{
    if (s->pb == nullptr)
        return 0;
    avio_flush(s->pb);
    const int error = s->pb->error;
    const int closed = avio_closep(&s->pb);
    return error < 0 ? error : closed;
}
