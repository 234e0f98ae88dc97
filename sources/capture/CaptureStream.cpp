/*
 * Runs one libavdevice input on its own thread and feeds its packets to a sink. Start launches
 * Run, which finds and opens the input, then loops: read a packet, wait until it is due if the
 * source is paced, reverse its rows if asked, deliver it. The two threads share m_stop: Stop sets
 * it and joins, while the read loop and FFmpeg's interrupt callback poll it. A failed open or read
 * ends the thread without telling the sink.
 */
#include "sources/capture/CaptureStream.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{
void RegisterDevicesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// Lets a blocked read end when the stream is stopped.
int InterruptCallback(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}
} // namespace

CCaptureStream::CCaptureStream(TCAPTURE_STREAM_SOURCE source, ICaptureSink* sink) : m_source(std::move(source)), m_sink(sink)
{
    // An empty m_flipped is what tells Run not to flip, so a size of zero in either direction
    // turns flipping off.
    if (m_source.flipRows && m_source.rowBytes > 0 && m_source.rows > 0)
        m_flipped.resize(size_t(m_source.rowBytes) * size_t(m_source.rows));
}

CCaptureStream::~CCaptureStream()
{
    Stop();
}

void CCaptureStream::Start()
{
    // A thread that has ended by itself stays joinable until joined, so Stop must come before a
    // stream can be started again.
    if (m_thread.joinable())
        return;
    m_stop.store(false);
    m_thread = std::thread([this] { Run(); });
}

void CCaptureStream::Stop()
{
    // The flag must be set before the join, or Run would go on reading. The sink must not call
    // this from DoRenderSample, as the thread would then join itself.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void CCaptureStream::Run()
{
    RegisterDevicesOnce();
    const AVInputFormat* format = av_find_input_format(m_source.inputFormat.c_str());
    if (format == nullptr)
        return;
    // Allocated here rather than by avformat_open_input so that the interrupt callback is already
    // in place while the device is being opened.
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr)
        return;
    context->interrupt_callback.callback = InterruptCallback;
    context->interrupt_callback.opaque = &m_stop;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : m_source.options)
        av_dict_set(&options, key.c_str(), value.c_str(), 0);
    const int opened = avformat_open_input(&context, m_source.url.c_str(), format, &options);
    av_dict_free(&options);
    if (opened < 0)
        return; // the context was freed by the failed open
    AVPacket* packet = av_packet_alloc();
    const int64_t startMicros = av_gettime_relative();
    int64_t firstPts = AV_NOPTS_VALUE;
    while (!m_stop.load() && packet != nullptr && av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        if (m_source.paced && packet->pts != AV_NOPTS_VALUE) {
            if (firstPts == AV_NOPTS_VALUE)
                firstPts = packet->pts;
            // A sound card hands a block on once its last sample is taken, a camera a picture as
            // it is taken.
            const bool sound = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            // Example: a first block of 1470 samples with a time base of 1/22050 is due 66667
            // microseconds after startMicros, a first picture at once.
            const int64_t end = sound ? std::max<int64_t>(packet->duration, 0) : 0;
            const int64_t due =
                startMicros + av_rescale_q(packet->pts + end - firstPts, stream->time_base, AVRational{1, 1000000});
            while (!m_stop.load() && av_gettime_relative() < due)
                av_usleep(unsigned(std::min<int64_t>(due - av_gettime_relative(), 20000)));
        }
        TCAPTURE_SAMPLE sample;
        sample.data = packet->data;
        sample.length = packet->size;
        // At 320x240 RGB24 a row has 960 bytes, so row 0 goes to offset 239 * 960 = 229440. A
        // packet shorter than the whole picture is passed on as it came.
        if (!m_flipped.empty() && size_t(packet->size) >= m_flipped.size()) {
            for (int32_t row = 0; row < m_source.rows; ++row)
                memcpy(m_flipped.data() + size_t(m_source.rows - 1 - row) * size_t(m_source.rowBytes),
                       packet->data + size_t(row) * size_t(m_source.rowBytes), size_t(m_source.rowBytes));
            sample.data = m_flipped.data();
            sample.length = int32_t(m_flipped.size());
        }
        // Stop may have been called during the pacing wait. The sample borrows the packet's or
        // m_flipped's memory, which the next round reuses, so it is valid only during the call.
        if (!m_stop.load())
            m_sink->DoRenderSample(&sample);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
}
