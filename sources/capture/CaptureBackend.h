// What the capture module needs of the system's devices: enumeration, the formats a device
// offers, its picture controls and inputs, setting a format, and a stream that delivers samples
// into a renderer. The Linux backend speaks V4L2 and ALSA; the synthetic backend is FFmpeg's
// test source and tone; tests install a scripted one.
#pragma once

#include "sources/capture/CaptureTypes.h"

#include <memory>
#include <string>
#include <vector>

enum class ECaptureMajor : BYTE
{
    None = 0,
    Video = 1,
    Audio = 2,
};
enum class ECaptureFormatBlock : BYTE
{
    None = 0,
    VideoInfo = 1,
    Wave = 2,
};

// A connection's media type, as a renderer is asked to accept it.
struct TCAPTURE_MEDIA_TYPE
{
    ECaptureMajor major = ECaptureMajor::None;
    ECaptureFormatBlock block = ECaptureFormatBlock::None;
    DWORD subtype = 0;     // video: four-character code; audio: 1 for PCM
    int32_t width = 0;
    int32_t height = 0;    // negative: rows from the top
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
};
constexpr DWORD kAudioSubtypePcm = 1;

// One sample. A backend that switches format mid-stream sets `mediaType` on the first sample in
// the new format.
struct TCAPTURE_SAMPLE
{
    const BYTE* data = nullptr;
    int32_t length = 0;
    const TCAPTURE_MEDIA_TYPE* mediaType = nullptr;
};

// The target a stream delivers into (the device's renderer).
class ICaptureSink
{
public:
    virtual ~ICaptureSink() = default;
    virtual HRESULT CheckMediaType(const TCAPTURE_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const TCAPTURE_MEDIA_TYPE* type) = 0;
    virtual HRESULT DoRenderSample(const TCAPTURE_SAMPLE* sample) = 0;
};

struct TCAPTURE_DEVICE_DESC
{
    int32_t handle = -1;
    std::string name;
    std::string path;
};

// One capability of a video device. Frame times are in 100 ns units; 0 for none.
struct TVIDEO_CAPABILITY
{
    ECaptureMajor major = ECaptureMajor::Video;
    ECaptureFormatBlock block = ECaptureFormatBlock::VideoInfo;
    DWORD subtype = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t averageFrameTime = 0;
    int64_t minFrameInterval = 0;
    int32_t minOutputWidth = 0, minOutputHeight = 0;
    int32_t maxOutputWidth = 0, maxOutputHeight = 0;
    int32_t granularityX = 0, granularityY = 0;
};

struct TAUDIO_CAPABILITY
{
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

// The four picture controls, in this order.
enum ECaptureProcAmp : int
{
    PROCAMP_BRIGHTNESS = 0,
    PROCAMP_CONTRAST = 1,
    PROCAMP_SATURATION = 2,
    PROCAMP_HUE = 3,
};
struct TPROCAMP_RANGE
{
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 0;
    int32_t defaultValue = 0;
};

class ICaptureBackend
{
public:
    virtual ~ICaptureBackend() = default;
    // false: the category cannot be enumerated. An empty category is no error.
    virtual bool Enumerate(BYTE kind, std::vector<TCAPTURE_DEVICE_DESC>* devices) = 0;
    virtual std::vector<TVIDEO_CAPABILITY> GetVideoCapabilities(int32_t handle) = 0;
    virtual std::vector<TAUDIO_CAPABILITY> GetAudioCapabilities(int32_t handle) = 0;
    virtual bool SetAudioFormat(int32_t handle, const TAUDIO_CAPABILITY& format) = 0;
    // The connector types of the device's analogue inputs; empty without any to route.
    virtual std::vector<int32_t> GetInputs(int32_t handle) = 0;
    virtual bool RouteInput(int32_t handle, int32_t input) = 0;
    virtual bool GetProcAmpRange(int32_t handle, ECaptureProcAmp property, TPROCAMP_RANGE* range) = 0;
    virtual bool SetProcAmp(int32_t handle, ECaptureProcAmp property, int32_t value) = 0;
    // The capture format: subtype, size and average frame time (100 ns units).
    virtual bool SetVideoFormat(int32_t handle, DWORD subtype, int32_t width, int32_t height, int64_t frameTime) = 0;
    // Negotiates the device's format with the sink (CheckMediaType, then SetMediaType); false when
    // the sink accepts none.
    virtual bool Connect(int32_t handle, ICaptureSink* sink) = 0;
    virtual void Disconnect(int32_t handle) = 0;
    // Runs every connected stream (samples arrive on the backend's threads) or stops them all;
    // Stop returns once no delivery is in progress.
    virtual bool Run() = 0;
    virtual bool Stop() = 0;
};

// The backend the module uses; null restores the default (V4L2/ALSA, or the synthetic devices when
// HALCYONWATCH_CAPTURE=synthetic). Call before InitAVCaptureDevices.
void SetCaptureBackend(std::shared_ptr<ICaptureBackend> backend);
std::shared_ptr<ICaptureBackend> GetCaptureBackend();
std::shared_ptr<ICaptureBackend> CreateSystemCaptureBackend();
std::shared_ptr<ICaptureBackend> CreateSyntheticCaptureBackend();
