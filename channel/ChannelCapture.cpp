// A local capture device in the channel: attaching and detaching it, the local encoder kept in
// step with the capture size and the recording settings, and the capture callbacks' intake. The
// intake runs on the capture threads under the capture module's lock and never takes the channel
// lock: the picture ring is handed over by slot states, the audio ring has one writer.
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "channel/media/RecordMuxer.h"
#include "channel/media/MediaSession.h"
#include "core/AudioRingBuffer.h"
#include "core/LiveAudioRing.h"
#include "core/ColorConvert.h"
#include "core/EventLog.h"
#include "core/FrameQueue.h"
#include "core/FrameUtils.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/PreRecordBuffer.h"
#include "core/ScopedLock.h"
#include "core/StationGlobals.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "sources/capture/CaptureDevices.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoEncoder = 217;
constexpr UINT kTextCaptureFormat = 372;
constexpr WPARAM kStatusDeviceAttached = 35;
constexpr WPARAM kStatusNoDevice = 37;
constexpr WPARAM kStatusPictures = 38;
constexpr int32_t kFirstSlotWidth = 320;
constexpr int32_t kFirstSlotHeight = 240;
constexpr BYTE kAudioCodecMp3 = 1;
constexpr BYTE kAudioCodecWma = 5;
constexpr WORD kFixedAudioKbps = 32;

// One per program run: only the first unknown picture format is logged.
std::atomic<bool> s_formatErrorReported{false};

void PostStatus(WPARAM code, int32_t index)
{
    PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, code, LPARAM(index));
}
} // namespace

int CChannel::SetEncoderSettings(DWORD a, DWORD b, DWORD c, DWORD d)
{
    TENCODER_SETTINGS& s = m_encoderSettings;
    s.videoCodec = BYTE(a);
    s.audioCodec = BYTE(a >> 8);
    s.videoKbps = WORD(a >> 16);
    s.audioKbps = WORD(b);
    s.width = WORD(b >> 16) != 0 ? WORD(b >> 16) : 352;
    s.height = WORD(c) != 0 ? WORD(c) : 288;
    s.sampleRate = WORD(c >> 16);
    s.channels = WORD(d);
    s.container = BYTE(d >> 16);
    return 1;
}

void CChannel::OpenLocalEncoder()
{
    m_audioFrameBytes = 0;
    if (m_encoderSettings.audioCodec == kAudioCodecMp3 || m_encoderSettings.audioCodec == kAudioCodecWma)
        m_encoderSettings.audioKbps = kFixedAudioKbps;
    TENCODER_SETTINGS copy = m_encoderSettings;
    if (m_audioPresent.load() == 0)
        copy.audioCodec = 0;
    TMEDIA_SESSION* session = OpenEncoderOrFallback(&copy);
    if (session == nullptr)
        ShowMessageBox(kCaptionError, kTextNoEncoder);
    // The settings keep the codec chosen (an unchanged setting reopens nothing); the frames carry
    // the one encoded.
    m_videoWord = SetFrameCodec(m_videoWord, copy.videoCodec);
    m_codedSize.store(DWORD(copy.width) << 16 | copy.height);
    m_encoderSession.store(session);
    m_audioFrameBytes = MediaGetAudioFrameBytes(session);
    m_capturedSound.Start(m_encoderSettings.sampleRate, m_encoderSettings.channels, m_audioFrameBytes,
                          MediaGetAudioCoderDelay(session));
}

void CChannel::CloseLocalEncoder()
{
    TMEDIA_SESSION* session = m_encoderSession.load();
    CloseRecordFile();
    m_encoderSession.store(nullptr);
    MediaCloseSession(session);
}

void CChannel::StartCaptureDevice(int32_t videoDevice, int32_t audioDevice, int32_t sharedInput)
{
    if (IsNetworkSource())
        OnDisconnect(0, 0);
    m_audioPresent.store(0);
    m_videoPresent.store(0);
    m_framesSinceTick.store(0);
    CScopedLock lock(m_lock);
    m_audioRing->Clear();
    m_frameQueue->Reset();
    m_audioCaptureDevice.store(audioDevice);
    if (audioDevice >= 0) {
        m_audioWord = SetFrameCodec(m_audioWord, m_encoderSettings.audioCodec);
        m_audioPresent.store(1);
    }
    if (videoDevice < 0) {
        m_captureDevice.store(-1);
        m_audioCaptureDevice.store(-1);
        GetChannelLinks().ClearPane(m_channelIndex);
        PostStatus(kStatusNoDevice, m_channelIndex);
    } else {
        if (m_encoderSession.load() != nullptr) {
            PostThreadMessage(m_threadId, UM_REOPEN_ENCODER, 0, 0);
        } else {
            m_videoWord = SetFrameCodec(m_videoWord, m_encoderSettings.videoCodec);
            m_videoWord = SetFrameResolution(m_videoWord, GetResolutionCode(m_encoderSettings.width, m_encoderSettings.height));
            OpenLocalEncoder();
            AllocSlots(kFirstSlotWidth, kFirstSlotHeight, kFirstSlotWidth * kFirstSlotHeight * 3 / 2, kFirstSlotWidth);
            m_captureSlot.store(0);
            m_renderSlot.store(0);
            m_lastShownSlot.store(0);
        }
        m_captureDevice.store(videoDevice);
        m_sharedInput.store(sharedInput);
        // The picture panel writes the record's value on the UI thread.
        std::atomic_ref<DWORD> stored(g_RecordConfig[m_channelIndex].videocolor);
        const DWORD wanted = stored.load();
        const DWORD applied = wanted != 0 ? SetVideoProcAmp(videoDevice, wanted) : ResetVideoProcAmp(videoDevice);
        m_imageValue.store(applied);
        stored.store(applied);
        PostStatus(kStatusDeviceAttached, m_channelIndex);
    }
    SetSourceType(SOURCE_LOCAL_DEVICE);
}

void CChannel::StopCaptureDevice()
{
    CScopedLock lock(m_lock);
    m_captureDevice.store(-1);
    m_audioCaptureDevice.store(-1);
    if (m_encoderSession.load() != nullptr)
        CloseLocalEncoder();
    SetSourceType(SOURCE_NONE);
    m_audioPresent.store(0);
    GetChannelLinks().ClearPane(m_channelIndex);
    m_preRecord.reset();
    FreeSlots();
    m_captureSlot.store(0);
    m_renderSlot.store(0);
    m_lastShownSlot.store(0);
}

void CChannel::OnCaptureSizeChanged(WPARAM wParam, LPARAM lParam)
{
    const WORD width = WORD(wParam);
    const WORD height = WORD(lParam);
    CScopedLock lock(m_lock);
    if (m_encoderSettings.width == width && m_encoderSettings.height == height)
        return;
    if (m_encoderSession.load() != nullptr)
        CloseLocalEncoder();
    m_encoderSettings.width = width;
    m_encoderSettings.height = height;
    m_videoWord = SetFrameResolution(m_videoWord, GetResolutionCode(width, height));
    OpenLocalEncoder();
    if (m_preRecord)
        m_preRecord->Reset();
}

void CChannel::OnRecordSettingsChanged(WPARAM wParam, LPARAM lParam)
{
    const BYTE videoCodec = BYTE(wParam);
    const BYTE audioCodec = BYTE(wParam >> 8);
    const BYTE container = BYTE(wParam >> 16);
    const WORD videoKbps = WORD(DWORD(lParam));
    const WORD audioKbps = WORD(DWORD(lParam) >> 16);
    CScopedLock lock(m_lock);
    if (IsNetworkSource()) {
        const bool jpegTargetChanged = m_sourceType.load() == SOURCE_HTTP_JPEG && videoCodec != m_videoTranscodeTarget;
        if (container == m_decoderSettings.container && !jpegTargetChanged)
            return;
        m_decoderSettings.container = container;
        if (m_decoderSession.load() != nullptr)
            CloseRecordFile();
        if (m_preRecord)
            m_preRecord->Reset();
        SetupTranscoding();
        return;
    }
    TENCODER_SETTINGS& s = m_encoderSettings;
    if (s.videoCodec == videoCodec && s.audioCodec == audioCodec && s.videoKbps == videoKbps &&
        s.container == container && s.audioKbps == audioKbps)
        return;
    s.videoCodec = videoCodec;
    s.audioCodec = audioCodec;
    s.videoKbps = videoKbps;
    s.container = container;
    s.audioKbps = audioKbps;
    if (m_sourceType.load() != SOURCE_LOCAL_DEVICE || m_encoderSession.load() == nullptr)
        return;
    CloseLocalEncoder();
    m_videoWord = SetFrameCodec(m_videoWord, videoCodec);
    m_audioWord = SetFrameCodec(m_audioWord, audioCodec);
    OpenLocalEncoder();
    if (m_preRecord)
        m_preRecord->Reset();
}

void CChannel::OnReopenEncoder(WPARAM, LPARAM)
{
    CScopedLock lock(m_lock);
    TMEDIA_SESSION* session = m_encoderSession.load();
    if (session == nullptr || MediaHasAudio(session) == m_audioPresent.load())
        return;
    CloseLocalEncoder();
    OpenLocalEncoder();
    if (m_preRecord)
        m_preRecord->Reset();
}

void CChannel::OnCaptureNextInput(WPARAM, LPARAM)
{
    const int32_t device = m_captureDevice.load();
    const int32_t ownInput = m_sharedInput.load();
    if (device < 0)
        return;
    const int count = g_ChannelCount;
    for (int step = 1; step < count; ++step) {
        CChannel* other = g_Channels[(m_channelIndex + step) % count].load();
        if (other == nullptr || other == this || other->GetCaptureDevice() != device)
            continue;
        const int32_t input = other->GetSharedInput();
        if (input > 0 && input != ownInput) {
            SelectCrossbarInput(device, input - 1, 1);
            return;
        }
    }
}

void CChannel::OnCaptureFormatError(WPARAM, LPARAM)
{
    WriteEventLog(0, m_channelIndex + 1, FormatLangString(kTextCaptureFormat, int(m_channelIndex + 1)));
}

BYTE CChannel::NextCaptureDuration(DWORD clock)
{
    int32_t d = int32_t(clock - m_captureClock) / 4;
    if (d > 15)
        d = 1;
    if (m_captureCarry >= -5) {
        d += m_captureCarry;
        m_captureCarry = 0;
        if (d < 1) {
            m_captureCarry = d - 1;
            d = 1;
        }
    } else {
        ++m_captureCarry;
        d = 0;
    }
    return BYTE(d);
}

// Reads only what the sample holds: a sample shorter than its format needs is refused.
bool CChannel::ConvertCapturedPicture(TFRAME_SLOT& slot, const BYTE* p1, const BYTE* p2, const BYTE* p3, int32_t w,
                                      int32_t h, int32_t stride, int32_t size, BYTE code)
{
    const int64_t pixels = int64_t(w) * h;
    BYTE* y = slot.buffer;
    BYTE* u = y + pixels;
    BYTE* v = y + pixels * 5 / 4;
    auto viaConvertBuffer = [&](int64_t bytes) -> const BYTE* {
        if (size < bytes)
            return nullptr;
        if (m_convertBufferSize < bytes) {
            m_convertBuffer = std::make_unique<BYTE[]>(size_t(bytes));
            m_convertBufferSize = int32_t(bytes);
        }
        memcpy(m_convertBuffer.get(), p1, size_t(bytes));
        return m_convertBuffer.get();
    };
    switch (code) {
    case 1:
    case 2:
        if (size < pixels * 3 / 2)
            return false;
        memcpy(y, p1, size_t(pixels * 3 / 2));
        return true;
    case 3:
        if (size < pixels * 3 / 2)
            return false;
        memcpy(y, p1, size_t(pixels));
        memcpy(u, p3, size_t(pixels / 4));
        memcpy(v, p2, size_t(pixels / 4));
        return true;
    case 4:
    case 5:
    case 6:
    case 7:
        if (stride < w * 2 || size < int64_t(stride) * h)
            return false;
        if (code == 7)
            UyvyToYuv420(y, u, v, p1, w, h, stride);
        else if (code == 6)
            YuyvToYuv420(y, v, u, p1, w, h, stride);
        else
            YuyvToYuv420(y, u, v, p1, w, h, stride);
        return true;
    case 8:
    case 9:
    case 10:
    case 11: {
        const int bytesPerPixel = code == 8 ? 3 : code == 9 ? 4 : 2;
        const BYTE* rgb = viaConvertBuffer(pixels * bytesPerPixel);
        if (rgb == nullptr)
            return false;
        if (code == 8)
            Rgb24ToYuv420(y, u, v, rgb, w, h, w);
        else if (code == 9)
            Rgb32ToYuv420(y, u, v, rgb, w, h, w);
        else if (code == 10)
            Rgb565ToYuv420(y, u, v, rgb, w, h, w);
        else
            Rgb555ToYuv420(y, u, v, rgb, w, h, w);
        return true;
    }
    default:
        return false;
    }
}

int CChannel::PutCapturedVideo(const BYTE* p1, const BYTE* p2, const BYTE* p3, int32_t w, int32_t h, int32_t stride,
                               int32_t chromaStride, int32_t size, BYTE code, DWORD clock)
{
    (void)chromaStride;
    if (m_captureDevice.load() < 0)
        return 0;
    const DWORD takenAt = GetTickCount();
    m_framesSinceTick.fetch_add(1);
    if (m_lastPaneStatus.load() != kPaneStatusShown)
        PostStatus(kStatusPictures, m_channelIndex);
    const BYTE index = m_captureSlot.load();
    TFRAME_SLOT& slot = m_slots[index];
    if (slot.state.load(std::memory_order_acquire) != FRAME_SLOT_FREE)
        return 0;
    if (code == 0 || code > 11) {
        if (!s_formatErrorReported.exchange(true))
            PostThreadMessage(m_threadId, UM_CAPTURE_FORMAT_ERROR, 0, 0);
        return 0;
    }
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || p1 == nullptr)
        return 0;
    {
        CScopedLock guard(m_slotGuard);
        const int32_t needed = w * h * 3 / 2;
        if (slot.buffer == nullptr)
            return 0; // detached meanwhile
        if (slot.capacity < needed)
            ResizeSlot(index, w, h, needed, w);
        if (!ConvertCapturedPicture(slot, p1, p2, p3, w, h, stride, size, code))
            return 0;
        slot.duration = NextCaptureDuration(clock);
        slot.takenAt = takenAt;
        slot.width = w;
        slot.height = h;
        slot.stride = w;
    }
    slot.state.store(FRAME_SLOT_READY, std::memory_order_release);
    m_captureSlot.store(BYTE((index + 1) % kFrameSlotCount));
    m_captureClock = clock;
    if (m_sharedInput.load() > 0)
        PostThreadMessage(m_threadId, UM_CAPTURE_NEXT_INPUT, 0, 0);
    return 1;
}

int CChannel::PutCapturedAudio(const BYTE* data, int32_t length)
{
    if (m_audioCaptureDevice.load() < 0)
        return 0;
    const DWORD takenAt = GetTickCount(); // a block comes once its last sample is taken
    if (bMuteAudOut == 0 && GetChannelLinks().GetSelectedChannel() == m_channelIndex) {
        const WORD rate = m_encoderSettings.sampleRate;
        const WORD channels = m_encoderSettings.channels;
        if (!WriteLiveAudio(data, length, rate, channels))
            PostMessage(GetMainWindowHandle(), UM_AUDIO_FORMAT, rate, channels);
    }
    m_capturedSound.Write(*m_audioRing, data, length, takenAt);
    if (m_threadId != 0)
        PostThreadMessage(m_threadId, UM_ENCODE_AUDIO, WPARAM(length), LPARAM(length));
    return 1;
}
