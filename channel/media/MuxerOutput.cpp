#include "channel/media/MuxerOutput.h"

#include "channel/media/DecodeTimestamps.h"
#include "channel/media/H264ReorderDepth.h"
#include "channel/media/MediaTypes.h"
#include "channel/media/MuxerFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kMaxOutputStreams = 2;
constexpr size_t kMaxFileName = 1023;
// Sound stamped this much later than its samples reach begins at its stamp.
constexpr int64_t kSoundHoleMs = 1000;
// The longest a picture of SWF waits for the sound up to it (see SoundLeadsPictures).
constexpr int64_t kPictureWaitMs = 1000;

// What the media layer keeps beside each output context it makes (the context's opaque value).
struct TMUXER_OUTPUT
{
    const TMUXER_FORMAT* own = nullptr; // null: one of FFmpeg's muxers
    int64_t lastDts[kMaxOutputStreams] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    int64_t lastStep[kMaxOutputStreams] = {}; // a picture's, from the one before it (0: none yet)
    std::optional<CDecodeTimestamps> videoOrder[kMaxOutputStreams]; // once the header is out
    bool depthRead[kMaxOutputStreams] = {}; // an H.264 stream's own parameter set gave its depth
    AVPacket* packet = nullptr;         // every frame goes out through this one
    AVPacket* heldPicture[kMaxOutputStreams] = {}; // see HoldsPictures
    // A constant-rate container's pictures: the first and last presentation times (ms) and how
    // many, from which its rate is stated again when the file is finished.
    int64_t firstVideoMs = 0;
    int64_t lastVideoMs = 0;
    int64_t videoFrames = 0;
    double framesPerSecond = 0;         // the camera's recent rate, 0 when not known
    bool soundBySamples = false;
    int64_t nextSound[kMaxOutputStreams] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE}; // in samples
    std::deque<std::pair<int64_t, AVPacket*>> waitingPictures; // with their ms; see SoundLeadsPictures
};

TMUXER_OUTPUT* OutputOf(const AVFormatContext* s)
{
    return static_cast<TMUXER_OUTPUT*>(s->opaque);
}

bool IsFormat(const AVFormatContext* s, const char* name)
{
    return s->oformat != nullptr && strcmp(s->oformat->name, name) == 0;
}

// SWF has no timestamps: it shows one picture per tick of a rate stated in its header (8.8
// fixed point, so 1/256 to 255 pictures a second), and that rate is its stream's time base.
AVRational ConstantRateTimeBase(double framesPerSecond)
{
    const int q8 = int(std::lround(std::clamp(framesPerSecond * 256, 1.0, 255.0 * 256)));
    return AVRational{256, q8};
}

// AVI keeps a frame per time-base tick and fills a gap with an empty chunk, so its video gets
// 1/60: one tick apart for every frame up to 60 fps (a coarser base would force faster frames
// apart and stretch the playback) while the timestamps, and so the duration, stay the real
// ones. SWF plays at the camera's rate. Every other container keeps the milliseconds as they
// are (MP4 and MOV count them in finer units of their own).
AVRational VideoTimeBase(const AVFormatContext* s, double framesPerSecond)
{
    if (IsFormat(s, "avi"))
        return AVRational{1, 60};
    if (IsFormat(s, "swf"))
        return ConstantRateTimeBase(framesPerSecond > 0 ? framesPerSecond : 25);
    return AVRational{1, 1000};
}

// MP4 and MOV are written in fragments, cut at each key frame and once any of their streams has
// a second in the fragment. A fragment's last picture lasts as long as its packet says, and the
// next fragment may begin no sooner: FFmpeg moves a picture that decodes before that to the
// fragment's end and drops its presentation time, so it is shown out of order. A picture's
// duration is known only with the next picture's decoding time, so each is written when the next
// one comes (the fragment it joins is in memory until it is cut anyway).
bool HoldsPictures(const AVFormatContext* s)
{
    return IsFormat(s, "mp4") || IsFormat(s, "mov");
}

int WritePacket(AVFormatContext* s, TMUXER_OUTPUT* output, AVPacket* pkt)
{
    return output->own != nullptr ? output->own->writePacket(s, pkt) : av_write_frame(s, pkt);
}

// SWF writes its sound only beside a picture, the sound handed in since the one before: each
// picture waits for the sound up to its time (at most kPictureWaitMs), so that the sound of a
// file's last pictures, which the coder gives back after them, still goes in with them.
bool SoundLeadsPictures(const AVFormatContext* s)
{
    if (!IsFormat(s, "swf"))
        return false;
    for (unsigned i = 0; i < s->nb_streams; ++i)
        if (s->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return true;
    return false;
}

// Writes the pictures waiting that are shown up to `uptoMs`: 0 or the first error.
int WriteWaitingPictures(AVFormatContext* s, TMUXER_OUTPUT* output, int64_t uptoMs)
{
    int result = 0;
    while (!output->waitingPictures.empty() && output->waitingPictures.front().first <= uptoMs) {
        AVPacket* picture = output->waitingPictures.front().second;
        output->waitingPictures.pop_front();
        const int written = WritePacket(s, output, picture);
        av_packet_free(&picture);
        if (result >= 0 && written < 0)
            result = written;
    }
    return result;
}

// Writes a held picture, if there is one, and empties its packet.
int WriteHeldPicture(AVFormatContext* s, TMUXER_OUTPUT* output, AVPacket* held)
{
    if (held == nullptr || held->data == nullptr)
        return 0;
    const int written = WritePacket(s, output, held);
    av_packet_unref(held);
    return written;
}

int WriteHeldPictures(AVFormatContext* s, TMUXER_OUTPUT* output)
{
    int result = 0;
    for (AVPacket* held : output->heldPicture) {
        const int written = WriteHeldPicture(s, output, held);
        if (result >= 0 && written < 0)
            result = written;
    }
    return result;
}

bool NeedsIncreasingDts(const AVFormatContext* s)
{
    return s->oformat != nullptr;
}

bool EqualDtsAllowed(const AVFormatContext* s)
{
    return s->oformat != nullptr && (s->oformat->flags & AVFMT_TS_NONSTRICT) != 0;
}

// The header's frame rate follows its frame rectangle, whose size depends on the picture's: a
// field of 5 bits, then four signed numbers of that many bits (the sides in twentieths of a
// pixel), rounded up to whole bytes, after the 8 bytes of signature, version and file size.
int64_t SwfRateOffset(int width, int height)
{
    int bits = 0;
    for (int side : {width * 20, height * 20}) {
        int n = 1;
        for (int v = side; v != 0; v >>= 1)
            ++n;
        if (side != 0 && n > bits)
            bits = n;
    }
    return 8 + (5 + 4 * bits + 7) / 8;
}

// A constant-rate file states the rate its pictures really came at, so that it plays as long as
// they took: the rate at its open was only the camera's recent one.
void RestateSwfRate(AVFormatContext* s, const TMUXER_OUTPUT* output)
{
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < s->nb_streams; ++i)
        if (s->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = s->streams[i];
    if (video == nullptr || s->pb == nullptr || !(s->pb->seekable & AVIO_SEEKABLE_NORMAL) || output->videoFrames < 2
        || output->lastVideoMs <= output->firstVideoMs)
        return;
    const double fps = double(output->videoFrames - 1) * 1000.0 / double(output->lastVideoMs - output->firstVideoMs);
    const AVRational rate = ConstantRateTimeBase(fps);
    const int64_t end = avio_tell(s->pb);
    avio_seek(s->pb, SwfRateOffset(video->codecpar->width, video->codecpar->height), SEEK_SET);
    avio_wl16(s->pb, unsigned(rate.den));
    avio_seek(s->pb, end, SEEK_SET);
}

// A decoder learns how far an H.264 stream reorders only once it has decoded some of it, and not
// at all with low delay: the depth is read from the stream's parameter sets, before its first
// picture needs a decoding time. The configuration a session was opened with may be the station's
// own guess; the parameter set in front of the stream's first key frame is its own.
void ReadReorderDepth(TMUXER_OUTPUT* output, const AVStream* st, const uint8_t* data, int length, bool inBand)
{
    const int i = st->index;
    if (output->depthRead[i] || !output->videoOrder[i] || st->codecpar->codec_id != AV_CODEC_ID_H264)
        return;
    const int depth = H264ReorderDepth(data, length);
    if (depth < 0)
        return;
    output->depthRead[i] = inBand;
    output->videoOrder[i]->RaiseDepth(depth);
}

// The samples of a sound frame of the output that times its sound by them; 0 otherwise or when
// the codec does not tell (the frame is then placed by its stamp).
int SoundSamples(const TMUXER_OUTPUT* output, const AVStream* st, int length)
{
    const AVCodecParameters* par = st->codecpar;
    if (!output->soundBySamples || par->codec_type != AVMEDIA_TYPE_AUDIO || par->sample_rate <= 0)
        return 0;
    return std::max(av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), length), 0);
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

    auto* output = new TMUXER_OUTPUT;
    output->own = own;
    output->packet = av_packet_alloc();
    if (output->packet == nullptr) {
        delete output;
        return nullptr;
    }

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
        delete output;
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
                            AVStream** audio, double framesPerSecond, bool withSound)
{
    *video = nullptr;
    *audio = nullptr;
    const AVCodecContext* videoSource =
        session->videoTranscoder ? session->videoTranscoder : session->videoContext;
    const AVCodecContext* audioSource =
        session->audioTranscoder ? session->audioTranscoder : session->audioContext;
    OutputOf(s)->framesPerSecond = framesPerSecond;
    if (videoSource != nullptr) {
        if ((*video = AddStream(s, videoSource)) == nullptr)
            return false;
        (*video)->time_base = VideoTimeBase(s, framesPerSecond);
    }
    if (audioSource != nullptr && withSound) {
        if ((*audio = AddStream(s, audioSource)) == nullptr)
            return false;
        (*audio)->time_base = AVRational{1, audioSource->sample_rate > 0 ? audioSource->sample_rate : 1000};
    }
    return true;
}

void MuxerCountSoundSamples(AVFormatContext* s)
{
    OutputOf(s)->soundBySamples = true;
}

int MuxerWriteHeader(AVFormatContext* s)
{
    TMUXER_OUTPUT* output = OutputOf(s);
    const int result = output->own != nullptr ? output->own->writeHeader(s) : avformat_write_header(s, nullptr);
    // Pictures a decoder holds back (B-frames) come earlier than they are shown: the decoding
    // times are made from the presentation times, as far back as the decoder reorders.
    for (unsigned i = 0; i < s->nb_streams && i < unsigned(kMaxOutputStreams); ++i) {
        const AVStream* st = s->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const int64_t step = output->framesPerSecond > 0
                                 ? av_rescale_q(std::llround(1000 / output->framesPerSecond), AVRational{1, 1000}, st->time_base)
                                 : 1;
        // No two pictures at one time, even where the container would take it (FLV).
        output->videoOrder[i].emplace(st->codecpar->video_delay, false, step);
        ReadReorderDepth(output, st, st->codecpar->extradata, st->codecpar->extradata_size, false);
    }
    return result;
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

    int64_t pts = av_rescale_q(timestampMs, AVRational{1, 1000}, st->time_base);
    int64_t dts = pts;
    int64_t& last = output->lastDts[st->index];
    if (std::optional<CDecodeTimestamps>& order = output->videoOrder[st->index]) {
        if (key)
            ReadReorderDepth(output, st, data, length, true);
        dts = order->Next(&pts);
        if (output->videoFrames++ == 0)
            output->firstVideoMs = timestampMs;
        output->lastVideoMs = std::max(output->lastVideoMs, timestampMs);
    } else {
        const int samples = SoundSamples(output, st, length);
        if (samples > 0) {
            const AVRational sampleBase{1, st->codecpar->sample_rate};
            int64_t& next = output->nextSound[st->index];
            const int64_t stamped = av_rescale_q(timestampMs, AVRational{1, 1000}, sampleBase);
            if (next == AV_NOPTS_VALUE || stamped - next > av_rescale_q(kSoundHoleMs, AVRational{1, 1000}, sampleBase))
                next = stamped;
            pts = dts = av_rescale_q(next, sampleBase, st->time_base);
            pkt->duration = av_rescale_q(next + samples, sampleBase, st->time_base) - pts;
            next += samples;
        }
        if (NeedsIncreasingDts(s) && last != AV_NOPTS_VALUE) {
            dts = std::max(dts, EqualDtsAllowed(s) ? last : last + 1);
            pts = dts;
        }
    }
    pkt->pts = pts;
    pkt->dts = dts;
    // How long the frame lasts, which containers take for a file's last frame: a picture as
    // long as the step to it, but no longer than the step before that (the camera's usual
    // spacing), or the key frame after a skip would last the whole gap; a sound frame its samples.
    const AVCodecParameters* par = st->codecpar;
    const int64_t step = last != AV_NOPTS_VALUE ? dts - last : 0;
    int64_t& stepBefore = output->lastStep[st->index];
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && last != AV_NOPTS_VALUE)
        pkt->duration = stepBefore > 0 ? std::min(step, stepBefore) : step;
    else if (par->codec_type == AVMEDIA_TYPE_AUDIO && pkt->duration == 0 && par->frame_size > 0 && par->sample_rate > 0)
        pkt->duration = av_rescale_q(par->frame_size, AVRational{1, par->sample_rate}, st->time_base);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && HoldsPictures(s)) {
        AVPacket*& held = output->heldPicture[st->index];
        if (held == nullptr && (held = av_packet_alloc()) == nullptr)
            return AVERROR(ENOMEM);
        // The stream's first picture finds nothing held (and no time to take a step from).
        if (held->data != nullptr)
            held->duration = dts - held->dts;
        const int result = WriteHeldPicture(s, output, held);
        av_packet_move_ref(held, pkt);
        last = dts;
        stepBefore = step;
        return result < 0 ? result : 0;
    }
    if (SoundLeadsPictures(s)) {
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            AVPacket* waiting = av_packet_alloc();
            if (waiting == nullptr)
                return AVERROR(ENOMEM);
            av_packet_move_ref(waiting, pkt);
            output->waitingPictures.emplace_back(timestampMs, waiting);
            last = dts;
            stepBefore = step;
            const int result = WriteWaitingPictures(s, output, timestampMs - kPictureWaitMs);
            return result < 0 ? result : 0;
        }
        const int result = WriteWaitingPictures(s, output, timestampMs);
        if (result < 0) {
            av_packet_unref(pkt);
            return result;
        }
    }
    const int result = WritePacket(s, output, pkt);
    if (result >= 0) {
        last = dts;
        stepBefore = step;
    }
    av_packet_unref(pkt);
    return result < 0 ? result : 0;
}

int MuxerWriteTrailer(AVFormatContext* s)
{
    TMUXER_OUTPUT* output = OutputOf(s);
    // The last picture lasts as long as the step to it.
    const int waited = WriteWaitingPictures(s, output, INT64_MAX);
    const int pictures = WriteHeldPictures(s, output);
    const int held = waited < 0 ? waited : pictures;
    if (output->own != nullptr)
        return output->own->writeTrailer(s);
    const int trailer = av_write_trailer(s);
    const int result = held < 0 ? held : trailer;
    if (result >= 0 && IsFormat(s, "swf"))
        RestateSwfRate(s, output);
    return result;
}

void MuxerRestateRate(AVFormatContext* s)
{
    const TMUXER_OUTPUT* output = OutputOf(s);
    if (output->own == nullptr && IsFormat(s, "swf"))
        RestateSwfRate(s, output);
}

void MuxerFreeOutput(AVFormatContext** s)
{
    if (s == nullptr || *s == nullptr)
        return;
    TMUXER_OUTPUT* output = OutputOf(*s);
    if (output != nullptr && output->own != nullptr)
        output->own->release(*s);
    if (output != nullptr) {
        av_packet_free(&output->packet);
        for (AVPacket*& held : output->heldPicture)
            av_packet_free(&held);
        for (auto& [ms, waiting] : output->waitingPictures)
            av_packet_free(&waiting);
    }
    delete output;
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
