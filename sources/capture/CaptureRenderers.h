// The sinks every device renders into: each hands a sample, untouched, to the capture module's
// callback under the module's lock (video: graph lock; audio: audio lock).
#pragma once

#include "sources/capture/CaptureBackend.h"

class CVideoDataSourceRenderer final : public ICaptureSink
{
public:
    explicit CVideoDataSourceRenderer(BYTE device) : m_device(device) {}
    HRESULT CheckMediaType(const TCAPTURE_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const TCAPTURE_MEDIA_TYPE* type) override;
    HRESULT DoRenderSample(const TCAPTURE_SAMPLE* sample) override;

    // Under the graph lock.
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetStride() const { return m_stride; }
    BYTE GetVideoType() const { return m_videoType; }

private:
    void TakeSubtype(DWORD subtype);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
    BYTE m_device = 0;
    BYTE m_videoType = 0;
};

class CAudioDataSourceRenderer final : public ICaptureSink
{
public:
    explicit CAudioDataSourceRenderer(BYTE device) : m_device(device) {}
    HRESULT CheckMediaType(const TCAPTURE_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const TCAPTURE_MEDIA_TYPE* type) override;
    HRESULT DoRenderSample(const TCAPTURE_SAMPLE* sample) override;

private:
    int32_t m_channels = 0;
    int32_t m_sampleRate = 0;
    int32_t m_bitsPerSample = 0;
    BYTE m_device = 0;
};
