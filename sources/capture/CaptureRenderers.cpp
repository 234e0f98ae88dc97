/*
 * Checks the formats a device offers, remembers the agreed one, and passes each sample with that
 * format to the registered callback. CheckMediaType only judges a format, SetMediaType stores it,
 * and DoRenderSample relies on what was stored. The video renderer also shares state with the
 * device table: it reads the chosen video type there and completes input switches begun by
 * SelectCrossbarInput.
 */
#include "sources/capture/CaptureRenderers.h"

#include "core/ScopedLock.h"
#include "sources/capture/CaptureDevices.h"

#include <cstdlib>

// After ChangeVideoDevMode has chosen an RGB type, only that type passes; otherwise any RGB type
// does.
HRESULT CVideoDataSourceRenderer::CheckMediaType(const TCAPTURE_MEDIA_TYPE* type)
{
    if (type == nullptr)
        return E_POINTER;
    if (type->block != ECaptureFormatBlock::VideoInfo)
        return E_INVALIDARG;
    const BYTE current = m_device < kMaxCaptureDevices ? g_CaptureDevices[m_device].currentVideoType : 0;
    CaptureLog("CheckMediaType ch=%d, vidtype=%d!\n", int(m_device), int(current));
    if (m_device >= kMaxCaptureDevices || type->major != ECaptureMajor::Video || current > kMaxVideoType)
        return E_FAIL;
    const BYTE offered = VideoTypeFromFourcc(type->subtype);
    if (current >= 1 && current <= kLastRgbVideoType)
        return offered == current ? S_OK : E_FAIL;
    return offered >= 1 && offered <= kLastRgbVideoType ? S_OK : E_FAIL;
}

// An unknown subtype leaves type and stride unchanged. The stride comes from m_width, so the width
// must be set before this is called.
void CVideoDataSourceRenderer::TakeSubtype(DWORD subtype)
{
    const BYTE type = VideoTypeFromFourcc(subtype);
    if (type == 0)
        return;
    m_videoType = type;
    m_stride = VideoTypeStride(type, m_width);
}

HRESULT CVideoDataSourceRenderer::SetMediaType(const TCAPTURE_MEDIA_TYPE* type)
{
    CScopedLock lock(CaptureGraphLock());
    m_width = type->width;
    // The sign is dropped because the height is used to compute the picture's byte count.
    m_height = std::abs(type->height);
    if (type->major == ECaptureMajor::Video)
        TakeSubtype(type->subtype);
    CaptureLog("SetMediaType ch=%02d mode= %d, w=%d,h=%d !\n", int(m_device), int(m_videoType), int(m_width),
               int(m_height));
    return S_OK;
}

HRESULT CVideoDataSourceRenderer::DoRenderSample(const TCAPTURE_SAMPLE* sample)
{
    if (sample == nullptr)
        return E_POINTER;
    CScopedLock lock(CaptureGraphLock());
    TCAPTURE_DEVICE& device = g_CaptureDevices[m_device];
    // Reading and clearing in one step means a switch requested at the same moment is either taken
    // now or left for the next sample.
    const BYTE pending = device.pendingInput.exchange(0);
    if (pending != 0) {
        // The picture may still be the old input's: it is dropped.
        device.currentInput.store(pending);
        return S_OK;
    }
    if (sample->mediaType != nullptr) {
        // Cleared first, so an unknown subtype is reported as type 0 and not as the previous type.
        m_videoType = 0;
        TakeSubtype(sample->mediaType->subtype);
    }
    // A sample shorter than its format needs is dropped: the callback reads whole pictures.
    const int64_t needed = m_videoType >= 1 && m_videoType <= 3 ? int64_t(m_width) * m_height * 3 / 2
                                                                  : int64_t(m_stride) * m_height;
    // Types 1 to 3 take one and a half bytes per pixel: 640 x 480 needs 460800 bytes. Other types
    // need stride times height.
    if (sample->data == nullptr || sample->length < needed)
        return S_OK;
    if (CaptureVideoCallback callback = GetCaptureVideoCallback())
        callback(m_device, sample->data, sample->length, m_width, m_height, m_stride, m_videoType,
                 device.currentInput.load());
    return S_OK;
}

HRESULT CAudioDataSourceRenderer::CheckMediaType(const TCAPTURE_MEDIA_TYPE* type)
{
    if (type == nullptr)
        return E_POINTER;
    if (type->block != ECaptureFormatBlock::Wave)
        return E_INVALIDARG;
    if (type->major != ECaptureMajor::Audio || type->subtype != kAudioSubtypePcm)
        return E_FAIL;
    return S_OK;
}

// Taking the audio lock keeps a block from being delivered with a half-changed format.
HRESULT CAudioDataSourceRenderer::SetMediaType(const TCAPTURE_MEDIA_TYPE* type)
{
    CScopedLock lock(CaptureAudioLock());
    m_channels = type->channels;
    m_sampleRate = type->sampleRate;
    m_bitsPerSample = type->bitsPerSample;
    return S_OK;
}

// The format passed on is the one last stored by SetMediaType. Without a callback the block is
// dropped and S_OK still returned.
HRESULT CAudioDataSourceRenderer::DoRenderSample(const TCAPTURE_SAMPLE* sample)
{
    if (sample == nullptr)
        return E_POINTER;
    CScopedLock lock(CaptureAudioLock());
    if (CaptureAudioCallback callback = GetCaptureAudioCallback())
        callback(m_device, sample->data, sample->length, m_channels, m_sampleRate, m_bitsPerSample, 1, 0);
    return S_OK;
}
