// Two devices made by FFmpeg's filter-graph source: a moving test picture and a 440 Hz tone. They
// exist only when a test or HALCYONWATCH_CAPTURE=synthetic asks for them.
#include "sources/capture/StreamingCaptureBackend.h"

#include <string>

namespace
{
// These handles key the base class's maps and are compared directly in the overrides below, so
// they must differ from each other.
constexpr int32_t kVideoHandle = 0;
constexpr int32_t kAudioHandle = 1;
// In units of 100 ns: 10000000 / 400000 gives 25 pictures a second, and 10000000 / 333333 gives 30
// in whole numbers.
constexpr int64_t kFrameTime25 = 400000;
constexpr int64_t kFrameTime30 = 333333;

// Describes two fixed devices and turns their formats into filter-graph strings. Negotiation,
// streams and locking are the base class's work; since these overrides touch no shared state, they
// can be called while it holds its mutex.
class CSyntheticCaptureBackend final : public CStreamingCaptureBackend
{
public:
    bool Enumerate(BYTE kind, std::vector<TCAPTURE_DEVICE_DESC>* devices) override
    {
        // Descriptions are appended, and what the list already holds is kept. Another kind adds
        // nothing and still counts as success.
        if (kind == CAPTURE_KIND_VIDEO)
            devices->push_back({kVideoHandle, "Synthetic Test Camera", "lavfi:testsrc2"});
        else if (kind == CAPTURE_KIND_AUDIO)
            devices->push_back({kAudioHandle, "Synthetic Test Tone", "lavfi:sine"});
        return true;
    }

    std::vector<TVIDEO_CAPABILITY> GetVideoCapabilities(int32_t handle) override
    {
        std::vector<TVIDEO_CAPABILITY> caps;
        if (handle != kVideoHandle)
            return caps;
        // Order matters: the first size with the first type, 320x240 I420, is what FormatOf starts
        // with. Connect tries the other types of a size in the order of the second list.
        static const TFRAME_SIZE sizes[] = {{320, 240}, {352, 288}, {640, 480}, {176, 144}, {160, 120}};
        static const BYTE types[] = {1, 4, 7, 8, 9};
        for (const TFRAME_SIZE& size : sizes)
            for (BYTE type : types) {
                TVIDEO_CAPABILITY cap;
                cap.subtype = kVideoTypes[type].fourcc;
                cap.width = size.width;
                cap.height = size.height;
                cap.averageFrameTime = kFrameTime25;
                cap.minFrameInterval = kFrameTime30;
                cap.minOutputWidth = cap.maxOutputWidth = size.width;
                cap.minOutputHeight = cap.maxOutputHeight = size.height;
                caps.push_back(cap);
            }
        return caps;
    }

    std::vector<TAUDIO_CAPABILITY> GetAudioCapabilities(int32_t handle) override
    {
        if (handle != kAudioHandle)
            return {};
        // A device that was not set starts in TDEVICE_FORMAT's 22050 Hz mono, not in the first
        // entry here.
        return {{44100, 2, 16}, {22050, 1, 16}};
    }

    std::vector<int32_t> GetInputs(int32_t) override { return {}; }
    bool RouteInput(int32_t, int32_t) override { return false; }

    bool GetProcAmpRange(int32_t handle, ECaptureProcAmp, TPROCAMP_RANGE* range) override
    {
        if (handle != kVideoHandle)
            return false;
        *range = TPROCAMP_RANGE{0, 255, 1, 128};
        return true;
    }
    // The value is accepted and dropped, so the test picture stays the same.
    bool SetProcAmp(int32_t handle, ECaptureProcAmp, int32_t) override { return handle == kVideoHandle; }

protected:
    BYTE KindOf(int32_t handle) override
    {
        return handle == kVideoHandle ? CAPTURE_KIND_VIDEO : handle == kAudioHandle ? CAPTURE_KIND_AUDIO : 0;
    }

    TCAPTURE_STREAM_SOURCE MakeStreamSpec(int32_t handle, const TDEVICE_FORMAT& format) override
    {
        TCAPTURE_STREAM_SOURCE source;
        source.inputFormat = "lavfi";
        // A filter graph produces data as fast as it is read; without pacing the sink would be
        // flooded.
        source.paced = true;
        if (handle == kAudioHandle) {
            const int rate = format.audio.sampleRate;
            // A fifteenth of a second per block: 1470 samples at 22050 Hz, 2940 at 44100 Hz. The
            // aformat filter then fixes 16-bit samples and the channel layout, mono for anything
            // but two channels.
            source.url = "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                       ":samples_per_frame=" + std::to_string(rate / 15) +
                       ",aformat=sample_fmts=s16:channel_layouts=" + (format.audio.channels == 2 ? "stereo" : "mono");
            return source;
        }
        const int64_t rate = format.frameTime > 0 ? 10000000 / format.frameTime : 25;
        // The default format gives "testsrc2=size=320x240:rate=25,format=yuv420p". The subtype
        // must have an FFmpeg name, which SetVideoFormat and Connect's fallback check.
        source.url = "testsrc2=size=" + std::to_string(format.width) + "x" + std::to_string(format.height) +
                   ":rate=" + std::to_string(rate) + ",format=" + PixelFormatName(format.subtype);
        const BYTE type = VideoTypeFromFourcc(format.subtype);
        // The filter draws from the top row down. Types 8 to 11 are reversed by the stream; YUV
        // types keep their order, and the row sizes below then go unused.
        source.flipRows = type >= 8 && type <= kLastRgbVideoType;
        source.rowBytes = VideoTypeStride(type, format.width);
        source.rows = format.height;
        return source;
    }
};
} // namespace

// Each call makes a separate backend with its own formats, connections and streams.
std::shared_ptr<ICaptureBackend> CreateSyntheticCaptureBackend()
{
    return std::make_shared<CSyntheticCaptureBackend>();
}
