// The machine's own devices: video through V4L2 (formats, sizes, frame intervals, controls and
// inputs by ioctl; pictures through libavdevice's v4l2 input), sound through ALSA's capture cards
// (read through libavdevice's alsa input at the fixed format, ALSA's plug layer converting).
#include "sources/capture/StreamingCaptureBackend.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace
{
constexpr int kMaxVideoNodes = 64;
// Video handles are the node numbers 0 to 63, so the base keeps both kinds apart in one number
// space: card 2 is handle 1002.
constexpr int32_t kAudioHandleBase = 1000; // audio handle = base + ALSA card number

// A signal can interrupt the call before it has done its work, so EINTR means try again. Other
// errors come back as a negative result with errno set.
int Ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// Owns a descriptor for the length of one query or setting; the stream opens the device separately
// through libavdevice. A failed open leaves a negative fd, which callers must check before use.
class CVideoNode
{
public:
    explicit CVideoNode(int32_t handle)
        : m_fd(open(("/dev/video" + std::to_string(handle)).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~CVideoNode()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would hold the same descriptor, and the second destructor would close it again.
    CVideoNode(const CVideoNode&) = delete;
    CVideoNode& operator=(const CVideoNode&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

struct TPixelFormatMap
{
    uint32_t v4l2;
    BYTE type;
};
// Matched by byte order in memory, not by name: V4L2's BGR24 is type 8, called RGB24 in
// kVideoTypes and bgr24 by PixelFormatName. Types 2 and 5 are second names for the layouts of 1
// and 4 and do not occur here.
constexpr TPixelFormatMap kPixelFormats[] = {
    {V4L2_PIX_FMT_YUV420, 1}, {V4L2_PIX_FMT_YVU420, 3}, {V4L2_PIX_FMT_YUYV, 4},   {V4L2_PIX_FMT_YVYU, 6},
    {V4L2_PIX_FMT_UYVY, 7},   {V4L2_PIX_FMT_BGR24, 8},  {V4L2_PIX_FMT_BGR32, 9},  {V4L2_PIX_FMT_RGB565, 10},
    {V4L2_PIX_FMT_RGB555, 11},
};

BYTE TypeOfPixelFormat(uint32_t v4l2)
{
    for (const TPixelFormatMap& entry : kPixelFormats)
        if (entry.v4l2 == v4l2)
            return entry.type;
    return 0;
}

// Indexed directly by ECaptureProcAmp, so the order must follow that enum's values.
constexpr uint32_t kProcAmpIds[4] = {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_HUE};

// Returns the first interval the driver lists and puts the smallest into *shortest, both in units
// of 100 ns. Both are 0 when the driver lists none for this format and size.
int64_t FirstFrameTime(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height, int64_t* shortest)
{
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = width;
    interval.height = height;
    int64_t first = 0;
    *shortest = 0;
    for (interval.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        // For a range, min is the shortest interval and so the highest rate; it then serves as
        // both the first and the shortest.
        const v4l2_fract& f = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        if (f.denominator == 0)
            break;
        // Widened before multiplying, since 1001 * 10000000 does not fit in 32 bits. An interval
        // of 1/30 s gives 333333 and 1001/30000 s gives 333666.
        const int64_t time = int64_t(f.numerator) * 10000000 / f.denominator;
        if (first == 0)
            first = time;
        if (*shortest == 0 || time < *shortest)
            *shortest = time;
        // A range is described by a single entry, so there is nothing further to list.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
    return first;
}

// Answers queries by opening the video node afresh each time and keeps no state of its own. The
// handle alone tells video from sound, and the base class's maps hold what has been set.
class CV4l2CaptureBackend final : public CStreamingCaptureBackend
{
public:
    bool Enumerate(BYTE kind, std::vector<TCAPTURE_DEVICE_DESC>* devices) override
    {
        if (kind == CAPTURE_KIND_VIDEO) {
            for (int32_t n = 0; n < kMaxVideoNodes; ++n) {
                CVideoNode node(n);
                v4l2_capability cap{};
                // Node numbers may have gaps, for instance after a device was unplugged, so a
                // missing node is skipped and the search goes on.
                if (node.fd() < 0 || Ioctl(node.fd(), VIDIOC_QUERYCAP, &cap) < 0)
                    continue;
                // One piece of hardware can have several nodes. The capabilities field covers them
                // all, device_caps this node alone; without the distinction a metadata node could
                // be listed as a camera.
                const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0)
                    continue;
                devices->push_back({n, reinterpret_cast<const char*>(cap.card), "/dev/video" + std::to_string(n)});
            }
            return true;
        }
        if (kind != CAPTURE_KIND_AUDIO)
            return false;
        int card = -1;
        // Starting from -1 asks for the first card, and ALSA sets card back to -1 after the last
        // one, which ends the loop.
        while (snd_card_next(&card) == 0 && card >= 0) {
            char* name = nullptr;
            if (snd_card_get_name(card, &name) < 0)
                continue;
            devices->push_back({kAudioHandleBase + card, name, "plughw:" + std::to_string(card)});
            // ALSA allocates the name and leaves freeing it to the caller; the description has to
            // hold its own copy by then.
            free(name);
        }
        return true;
    }

    // Builds one entry per pixel format and discrete size, in the driver's order. That order
    // counts: FormatOf starts the device in the first entry. An audio handle or a node that does
    // not open gives an empty list.
    std::vector<TVIDEO_CAPABILITY> GetVideoCapabilities(int32_t handle) override
    {
        std::vector<TVIDEO_CAPABILITY> caps;
        CVideoNode node(handle);
        if (handle >= kAudioHandleBase || node.fd() < 0)
            return caps;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver refuses the first index past its last format, and that failure is the normal
        // end of the loop. Sizes and inputs are listed the same way.
        for (desc.index = 0; Ioctl(node.fd(), VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
            const BYTE type = TypeOfPixelFormat(desc.pixelformat);
            v4l2_frmsizeenum size{};
            size.pixel_format = desc.pixelformat;
            for (size.index = 0; Ioctl(node.fd(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
                TVIDEO_CAPABILITY cap;
                cap.subtype = type != 0 ? kVideoTypes[type].fourcc : desc.pixelformat;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    cap.width = cap.minOutputWidth = cap.maxOutputWidth = int32_t(size.discrete.width);
                    cap.height = cap.minOutputHeight = cap.maxOutputHeight = int32_t(size.discrete.height);
                } else {
                    const v4l2_frmsize_stepwise& s = size.stepwise;
                    cap.minOutputWidth = int32_t(s.min_width);
                    cap.maxOutputWidth = int32_t(s.max_width);
                    cap.minOutputHeight = int32_t(s.min_height);
                    cap.maxOutputHeight = int32_t(s.max_height);
                    cap.granularityX = int32_t(s.step_width);
                    cap.granularityY = int32_t(s.step_height);
                    cap.width = 320;
                    cap.height = 240;
                }
                // The width and height must be filled in first, as a driver may offer different
                // intervals for each size.
                cap.averageFrameTime = FirstFrameTime(node.fd(), desc.pixelformat, uint32_t(cap.width),
                                                      uint32_t(cap.height), &cap.minFrameInterval);
                caps.push_back(cap);
                // Sizes given as a range come as one entry, so the list ends here.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    break;
            }
        }
        return caps;
    }

    std::vector<TAUDIO_CAPABILITY> GetAudioCapabilities(int32_t handle) override
    {
        // ALSA's plug layer converts to the one format the station takes.
        if (handle < kAudioHandleBase)
            return {};
        // The same values as TDEVICE_FORMAT's default, so a card already starts in this format
        // without a call to SetAudioFormat.
        return {{22050, 1, 16}};
    }

    std::vector<int32_t> GetInputs(int32_t handle) override
    {
        std::vector<int32_t> connectors;
        CVideoNode node(handle);
        if (handle >= kAudioHandleBase || node.fd() < 0)
            return connectors;
        v4l2_input input{};
        for (input.index = 0; Ioctl(node.fd(), VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
            connectors.push_back(input.type == V4L2_INPUT_TYPE_TUNER ? 1 : 2);
        // A single input has nothing to route.
        if (connectors.size() < 2)
            connectors.clear();
        return connectors;
    }

    bool RouteInput(int32_t handle, int32_t input) override
    {
        CVideoNode node(handle);
        // The request takes a pointer to an int, and V4L2 counts inputs from 0, as GetInputs lists
        // them.
        int index = input;
        return node.fd() >= 0 && Ioctl(node.fd(), VIDIOC_S_INPUT, &index) == 0;
    }

    bool GetProcAmpRange(int32_t handle, ECaptureProcAmp property, TPROCAMP_RANGE* range) override
    {
        CVideoNode node(handle);
        v4l2_queryctrl query{};
        query.id = kProcAmpIds[property];
        // The descriptor is tested first so that no request goes to a failed open. A control the
        // driver marks as disabled is treated like one the device lacks, and *range is then left
        // untouched.
        if (node.fd() < 0 || Ioctl(node.fd(), VIDIOC_QUERYCTRL, &query) < 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED))
            return false;
        *range = TPROCAMP_RANGE{query.minimum, query.maximum, query.step, query.default_value};
        return true;
    }

    bool SetProcAmp(int32_t handle, ECaptureProcAmp property, int32_t value) override
    {
        CVideoNode node(handle);
        v4l2_control control{kProcAmpIds[property], value};
        // A control belongs to the device and not to this descriptor, so the setting outlasts the
        // close and also reaches a stream that is already running.
        return node.fd() >= 0 && Ioctl(node.fd(), VIDIOC_S_CTRL, &control) == 0;
    }

protected:
    BYTE KindOf(int32_t handle) override
    {
        // Decided by the number alone, without opening anything: 0 to 999 is video, 1000 and up is
        // sound, and a negative handle is unknown. The device itself may be absent.
        return handle >= kAudioHandleBase ? CAPTURE_KIND_AUDIO : handle >= 0 ? CAPTURE_KIND_VIDEO : 0;
    }

    // Translates a format into libavdevice's option strings. Handle 1002 becomes "plughw:2" with a
    // rate and channel count, handle 0 becomes "/dev/video0" with a size such as "640x480". Pacing
    // stays off, because the hardware itself sets the speed at which packets arrive.
    TCAPTURE_STREAM_SOURCE MakeStreamSpec(int32_t handle, const TDEVICE_FORMAT& format) override
    {
        TCAPTURE_STREAM_SOURCE source;
        if (handle >= kAudioHandleBase) {
            source.inputFormat = "alsa";
            source.url = "plughw:" + std::to_string(handle - kAudioHandleBase);
            source.options["sample_rate"] = std::to_string(format.audio.sampleRate);
            source.options["channels"] = std::to_string(format.audio.channels);
            return source;
        }
        source.inputFormat = "v4l2";
        source.url = "/dev/video" + std::to_string(handle);
        source.options["video_size"] = std::to_string(format.width) + "x" + std::to_string(format.height);
        source.options["pixel_format"] = PixelFormatName(format.subtype);
        // Guards the division; without a frame time the option is left out and the rate is not
        // requested. 400000 gives "25".
        if (format.frameTime > 0)
            source.options["framerate"] = std::to_string(10000000 / format.frameTime);
        const BYTE type = VideoTypeFromFourcc(format.subtype);
        // Types 8 to 11 have their rows reversed by the stream, which takes the buffer size from
        // the next two fields: 640x480 RGB24 needs 1920 * 480 = 921600 bytes.
        source.flipRows = type >= 8 && type <= kLastRgbVideoType;
        source.rowBytes = VideoTypeStride(type, format.width);
        source.rows = format.height;
        return source;
    }
};
} // namespace

// Creating the backend opens no device; nodes and cards are first touched when a method is called.
std::shared_ptr<ICaptureBackend> CreateSystemCaptureBackend()
{
    return std::make_shared<CV4l2CaptureBackend>();
}
