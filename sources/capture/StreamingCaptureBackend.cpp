/*
 * Keeps a format, a sink and a running stream per device handle, and leaves the device specifics
 * to the derived class. A format is set or taken from the device's first capability, Connect
 * settles it with the sink, and Run builds a stream from it for connected handles that have none.
 * The three maps share m_mutex, which is not recursive. Streams are joined after the lock is
 * released, so a delivery in progress cannot hold up other users of the maps.
 */
#include "sources/capture/StreamingCaptureBackend.h"

// Type 3 (YV12), the DV types and unknown codes give "", which callers take as "cannot be
// streamed". The 24 and 32-bit RGB types are blue first in memory, hence the bgr names.
const char* PixelFormatName(DWORD subtype)
{
    switch (VideoTypeFromFourcc(subtype)) {
    case 1:
    case 2:
        return "yuv420p";
    case 4:
    case 5:
        return "yuyv422";
    case 6:
        return "yvyu422";
    case 7:
        return "uyvy422";
    case 8:
        return "bgr24";
    case 9:
        return "bgr0";
    case 10:
        return "rgb565le";
    case 11:
        return "rgb555le";
    default:
        return "";
    }
}

TDEVICE_FORMAT CStreamingCaptureBackend::FormatOf(int32_t handle)
{
    // KindOf and GetVideoCapabilities run under this lock, so an implementation of either must not
    // call FormatOf or anything else that takes m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_formats.find(handle);
    if (found != m_formats.end())
        return found->second;
    // The starting format is computed anew on each call and not stored; a handle enters m_formats
    // through the setters or Connect.
    TDEVICE_FORMAT format;
    format.kind = KindOf(handle);
    if (format.kind == CAPTURE_KIND_VIDEO) {
        const std::vector<TVIDEO_CAPABILITY> caps = GetVideoCapabilities(handle);
        if (!caps.empty()) {
            format.subtype = caps.front().subtype;
            format.width = caps.front().width;
            format.height = caps.front().height;
        }
    }
    return format;
}

bool CStreamingCaptureBackend::SetAudioFormat(int32_t handle, const TAUDIO_CAPABILITY& audio)
{
    if (KindOf(handle) != CAPTURE_KIND_AUDIO)
        return false;
    // FormatOf takes the mutex itself, so it has to return before the lock below is taken.
    TDEVICE_FORMAT format = FormatOf(handle);
    format.audio = audio;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formats[handle] = format;
    return true;
}

bool CStreamingCaptureBackend::SetVideoFormat(int32_t handle, DWORD subtype, int32_t width, int32_t height,
                                              int64_t frameTime)
{
    if (KindOf(handle) != CAPTURE_KIND_VIDEO || *PixelFormatName(subtype) == '\0')
        return false;
    TDEVICE_FORMAT format = FormatOf(handle);
    format.subtype = subtype;
    format.width = width;
    format.height = height;
    // Times are in units of 100 ns, so 400000 is 40 ms, or 25 pictures a second; zero and negative
    // values fall back to it.
    format.frameTime = frameTime > 0 ? frameTime : 400000;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formats[handle] = format;
    return true;
}

// Negotiates without holding the mutex while the sink is called. On refusal it returns false and
// leaves the maps as they were.
bool CStreamingCaptureBackend::Connect(int32_t handle, ICaptureSink* sink)
{
    TDEVICE_FORMAT format = FormatOf(handle);
    TCAPTURE_MEDIA_TYPE type;
    if (format.kind == CAPTURE_KIND_AUDIO) {
        type.major = ECaptureMajor::Audio;
        type.block = ECaptureFormatBlock::Wave;
        type.subtype = kAudioSubtypePcm;
        type.channels = format.audio.channels;
        type.sampleRate = format.audio.sampleRate;
        type.bitsPerSample = format.audio.bitsPerSample;
        if (sink->CheckMediaType(&type) != S_OK)
            return false;
    } else if (format.kind == CAPTURE_KIND_VIDEO) {
        type.major = ECaptureMajor::Video;
        type.block = ECaptureFormatBlock::VideoInfo;
        type.width = format.width;
        type.height = format.height;
        type.subtype = format.subtype;
        if (sink->CheckMediaType(&type) != S_OK) {
            // As a graph would: the device's other formats of the same size.
            bool accepted = false;
            for (const TVIDEO_CAPABILITY& cap : GetVideoCapabilities(handle)) {
                // Only the subtype may change here: size and frame time stay as set, and subtypes
                // without an FFmpeg name are passed over because no stream could be opened for
                // them.
                if (cap.width != format.width || cap.height != format.height || *PixelFormatName(cap.subtype) == '\0')
                    continue;
                type.subtype = cap.subtype;
                if (sink->CheckMediaType(&type) == S_OK) {
                    accepted = true;
                    break;
                }
            }
            if (!accepted)
                return false;
            // Stored below, so that Run opens the device in the subtype the sink accepted and not
            // in the one first asked for.
            format.subtype = type.subtype;
        }
    } else {
        return false;
    }
    sink->SetMediaType(&type);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formats[handle] = format;
    m_connected[handle] = sink;
    return true;
}

void CStreamingCaptureBackend::Disconnect(int32_t handle)
{
    // Declared outside the locked block on purpose: its destructor joins the reading thread, and
    // that happens after the mutex is released.
    std::unique_ptr<CCaptureStream> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected.erase(handle);
        auto found = m_streams.find(handle);
        if (found != m_streams.end()) {
            stream = std::move(found->second);
            m_streams.erase(found);
        }
    }
}

bool CStreamingCaptureBackend::Run()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [handle, sink] : m_connected) {
        // A stream that exists is left alone, so Run can be repeated after connecting another
        // device. A format changed meanwhile takes effect when the stream is next created.
        if (m_streams.count(handle) != 0)
            continue;
        auto stream = std::make_unique<CCaptureStream>(MakeStreamSpec(handle, m_formats[handle]), sink);
        stream->Start();
        m_streams[handle] = std::move(stream);
    }
    return true;
}

bool CStreamingCaptureBackend::Stop()
{
    std::map<int32_t, std::unique_ptr<CCaptureStream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The connections stay in m_connected, so a later Run creates new streams for the same
        // sinks.
        streams.swap(m_streams);
    }
    for (auto& [handle, stream] : streams)
        stream->Stop();
    return true;
}
