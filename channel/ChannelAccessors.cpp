// What other threads ask a channel, the one-second frame counter and the render entry.
#include "channel/Channel.h"

#include "channel/ChannelLinks.h"
#include "core/AudioRingBuffer.h"
#include "core/FrameQueue.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"

namespace {

// The size and sample-rate getters answer with these when the stored value falls outside the range
// they accept, so a record still holding zeros yields a usable number.
constexpr int32_t kFallbackWidth = 320;
constexpr int32_t kFallbackHeight = 240;
constexpr int32_t kFallbackSampleRate = 22050;

bool IsNetworkType(int32_t type)
{
    return type == SOURCE_REMOTE_STATION || type == SOURCE_HTTP_H264 || type == SOURCE_HTTP_JPEG;
}

} // namespace

// An open record file comes first: without one the answer is 0 whatever the flags say. After that
// the order of the tests is the priority, so motion (3) hides a schedule (2), which hides a manual
// recording (1). With both the manual and motion flags set the answer is 3.
BYTE CChannel::GetStatus() const
{
    if (m_recordFileOpen.load() == 0)
        return 0;
    if (m_motionAlarm.load() != 0)
        return 3;
    if (m_scheduledRecording.load() != 0)
        return 2;
    if (m_manualRecording.load() != 0)
        return 1;
    return 0;
}

int CChannel::IsKorvexModel4()
{
    // One copy of the key serves both tests: the brand lookup takes it whole, the model number is
    // its low byte.
    const WORD key = GetConnectionSettings().ipcammodel;
    return GetChannelLinks().IsCameraBrand(key, "KORVEX") && (key & 0xFF) == 4 ? 1 : 0;
}

int CChannel::IsNetworkSource() const
{
    return IsNetworkType(m_sourceType.load()) ? 1 : 0;
}

WORD CChannel::GetSnapshotGap() const
{
    return MotionConfigField(m_channelIndex, &TMOTION_CONFIG::snpGap);
}

// Callers must expect null: a type that is neither the local device nor a network source has no
// session here.
TMEDIA_SESSION* CChannel::GetCodecSession() const
{
    const int32_t type = m_sourceType.load();
    if (type == SOURCE_LOCAL_DEVICE)
        return m_encoderSession.load();
    if (IsNetworkType(type))
        return m_decoderSession.load();
    return nullptr;
}

// The settings records change on the channel thread under the lock; reading them under it too
// keeps a half-written record out of the answer.
int32_t CChannel::GetVideoWidth()
{
    CScopedLock lock(m_lock);
    const int32_t width = IsLocalDevice() ? m_encoderSettings.width : m_decoderSettings.width;
    // Both bounds are exclusive: 101 to 1799 pass, while 0 or 100 answers 320.
    return width > 100 && width < 1800 ? width : kFallbackWidth;
}

int32_t CChannel::GetVideoHeight()
{
    CScopedLock lock(m_lock);
    const int32_t height = IsLocalDevice() ? m_encoderSettings.height : m_decoderSettings.height;
    // Tested apart from the width, so one of the two can fall back while the other stays as
    // recorded.
    return height > 80 && height < 1500 ? height : kFallbackHeight;
}

int32_t CChannel::GetAudioSampleRate()
{
    CScopedLock lock(m_lock);
    int32_t rate;
    // While audio is transcoded the decoder's own rate is passed over for the fixed 22050, just as
    // GetAudioChannels then answers 1.
    if (IsLocalDevice())
        rate = m_encoderSettings.sampleRate;
    else if (m_audioTranscodeTarget != 0)
        rate = kFallbackSampleRate;
    else
        rate = m_decoderSettings.sampleRate;
    // Here both ends are included: 4000 and 44100 pass, 0 becomes 22050.
    return rate >= 4000 && rate <= 44100 ? rate : kFallbackSampleRate;
}

int32_t CChannel::GetAudioChannels()
{
    CScopedLock lock(m_lock);
    if (IsLocalDevice())
        return m_encoderSettings.channels;
    if (m_audioTranscodeTarget != 0)
        return 1;
    return m_decoderSettings.channels;
}

int32_t CChannel::GetCameraModelId()
{
    const int32_t type = m_sourceType.load();
    // A remote station counts as a network source elsewhere but gets -1 here, since only the two
    // HTTP types answer with a model key.
    if (type != SOURCE_HTTP_H264 && type != SOURCE_HTTP_JPEG)
        return -1;
    return GetConnectionSettings().ipcammodel;
}

void CChannel::RequestFtpUpload()
{
    GetChannelLinks().NotifyFtpUploader(m_channelIndex);
}

void CChannel::TakeFrameCount()
{
    // Reading and zeroing in one atomic step keeps a frame counted at that moment from being lost
    // between the two. The low byte is kept, so the rate fits its BYTE.
    m_frameRate.store(static_cast<BYTE>(m_framesSinceTick.exchange(0) & 0xFF));
}

// The counters are read one after another while other threads may raise them, so the record is no
// exact snapshot of one moment.
TCHANNEL_DROPS CChannel::GetDropCounts() const
{
    TCHANNEL_DROPS drops;
    drops.queueRefused = m_frameQueue->GetRefusedCount();
    drops.catchUpSkipped = m_frameQueue->GetSkippedCount();
    drops.slotsOverrun = m_slotOverruns.load(std::memory_order_relaxed);
    drops.intakeDropped = m_intake.Dropped();
    drops.audioOverflows = m_audioRing ? m_audioRing->GetOverflowCount() : 0;
    drops.preRecordDropped = m_preRecordDropped.load(std::memory_order_relaxed);
    drops.lyingLengths = m_intake.LyingLengths();
    drops.damaged = m_intake.Damaged();
    drops.transcodeSkipped = m_intake.TranscodeSkipped();
    return drops;
}

bool CChannel::PictureWaiting()
{
    if (!IsNetworkType(m_sourceType.load()))
        return true;
    // Asked before the slot is looked at, so queued data gets a processing request even when the
    // answer is still false.
    RequestProcessingIfQueued();
    return m_slots[m_renderSlot.load()].state.load(std::memory_order_acquire) == FRAME_SLOT_READY;
}

int CChannel::RenderFrame(BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height, int32_t pitch,
                          TPANE_SHOW_SIZE* show)
{
    const int32_t type = m_sourceType.load();
    if (type == SOURCE_LOCAL_DEVICE)
        return ProcessCapturedFrame(surface, displayFormat, width, height, pitch, show);
    if (IsNetworkType(type))
        return ShowDecodedPicture(surface, displayFormat, width, height, pitch, show);
    // The caller's size record is cleared for a source that draws nothing, so no values of an
    // earlier picture stay in it.
    if (show != nullptr)
        *show = TPANE_SHOW_SIZE{};
    return 0;
}
