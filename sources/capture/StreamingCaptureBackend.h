// The part the V4L2/ALSA and synthetic backends share: the format each device is set to, the
// negotiation with the renderer and one libavdevice stream per connected device.
#pragma once

#include "sources/capture/CaptureBackend.h"
#include "sources/capture/CaptureStream.h"

#include <map>
#include <memory>
#include <mutex>

struct TDEVICE_FORMAT
{
    BYTE kind = 0;
    DWORD subtype = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t frameTime = 400000; // 25 pictures a second
    TAUDIO_CAPABILITY audio{22050, 1, 16};
};

class CStreamingCaptureBackend : public ICaptureBackend
{
public:
    bool SetAudioFormat(int32_t handle, const TAUDIO_CAPABILITY& format) override;
    bool SetVideoFormat(int32_t handle, DWORD subtype, int32_t width, int32_t height, int64_t frameTime) override;
    bool Connect(int32_t handle, ICaptureSink* sink) override;
    void Disconnect(int32_t handle) override;
    bool Run() override;
    bool Stop() override;

protected:
    // The device's kind (0 for an unknown handle) and the format it starts in.
    virtual BYTE KindOf(int32_t handle) = 0;
    virtual TCAPTURE_STREAM_SOURCE MakeStreamSpec(int32_t handle, const TDEVICE_FORMAT& format) = 0;
    TDEVICE_FORMAT FormatOf(int32_t handle);

private:
    std::mutex m_mutex;
    std::map<int32_t, TDEVICE_FORMAT> m_formats;
    std::map<int32_t, ICaptureSink*> m_connected;
    std::map<int32_t, std::unique_ptr<CCaptureStream>> m_streams;
};

// The libavdevice pixel format name of a video subtype, "" when none; RGB types are written
// bottom-up by the device and flipped.
const char* PixelFormatName(DWORD subtype);
