// The channel's side of motion detection: its settings and clock around the analysis, and the
// motion step that turns the decision into alarm starts and ends.
#include "channel/AlarmSenders.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/EventLog.h"
#include "core/SettingsRecords.h"
#include "platform/LangStrings.h"

#include <cstring>

namespace {

constexpr UINT kTextMotionEnded = 366;
constexpr UINT kTextMotionStarted = 367;

} // namespace

int CChannel::DetectMotion()
{
    // The decision works on a local copy, so its three settings come from one reading even if they
    // are changed meanwhile.
    const TMOTION_CONFIG config = MotionConfigCopy(m_channelIndex);
    return ::DetectMotion(&m_motion, config.motregion, config.motsmart, config.rectime,
                          m_sourceType.load() == SOURCE_REMOTE_STATION, g_SecondCount.load());
}

void CChannel::SetMotionPreview(IMotionPreview* preview)
{
    // PushMotionPreview calls the preview under this same lock, so once a call with null returns,
    // the old preview gets no more frames. The mutex is not recursive: a preview must not call
    // back here from PushPreviewFrame.
    std::lock_guard<std::mutex> hold(m_previewLock);
    m_motionPreview = preview;
    m_previewAttached.store(preview != nullptr);
}

void CChannel::PushMotionPreview(const BYTE* y, const BYTE* u, const BYTE* v, int yPitch, int uvPitch, int width,
                                 int height)
{
    std::lock_guard<std::mutex> hold(m_previewLock);
    if (m_motionPreview != nullptr)
        m_motionPreview->PushPreviewFrame(y, u, v, yPitch, uvPitch, width, height);
}

int CChannel::GetMotionValues(BYTE out[MOTION_ZONES])
{
    // Each zone is loaded on its own, so a reader may see values of two successive analyses mixed.
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
        out[zone] = m_shownZoneValues[zone].load(std::memory_order_relaxed);
    return 1;
}

void CChannel::RunMotionStep(const TDECODED_PICTURE& picture, const BYTE* luma, int32_t width, int32_t height)
{
    RunMotionStep(luma, picture.yStride, width, height);
}

void CChannel::AnalyseMotion(const BYTE* luma, int32_t stride, int32_t width, int32_t height, int shift)
{
    ::AnalyseMotion(&m_motion, luma, stride, width, height, shift);
    // The settings dialog shows them from the window's thread, which must not wait for a step.
    for (int zone = 0; zone < MOTION_ZONES; ++zone)
        m_shownZoneValues[zone].store(m_motion.zoneValues[zone], std::memory_order_relaxed);
}

void CChannel::RunMotionStep(const BYTE* luma, int32_t stride, int32_t width, int32_t height, int shift)
{
    // Held for the whole step, so analysis, decision and alarm change of one picture are not
    // interleaved with another's.
    std::lock_guard<std::mutex> hold(m_motionLock);
    // Log texts count channels from 1, the alarm senders from 0: index 3 is logged as channel 4.
    const int channelNumber = m_channelIndex + 1;
    if (m_motionDetection.load() != 0) {
        AnalyseMotion(luma, stride, width, height, shift);
        const int active = DetectMotion();
        // Only a change is reported: for results 0, 1, 1, 0 the second step logs the start and
        // calls the senders, the third does nothing and the fourth logs the end.
        if (active != m_motionAlarm.load()) {
            if (active != 0) {
                WriteEventLog(EVENTLOG_ALARM, channelNumber, FormatLangString(kTextMotionStarted, channelNumber));
                GetAlarmSenders().NotifyAlarmSenders(m_channelIndex);
                GetAlarmSenders().PostRunProgram(m_channelIndex);
            } else {
                WriteEventLog(EVENTLOG_ALARM, channelNumber, FormatLangString(kTextMotionEnded, channelNumber));
            }
        }
        // Stored after the senders were called, so during those calls the flag still has its
        // previous value.
        m_motionAlarm.store(active);
        return;
    }
    // Detection was turned off during an alarm: the next picture logs the end, once, as the flag
    // is cleared right after.
    if (m_motionAlarm.load() != 0)
        WriteEventLog(EVENTLOG_ALARM, channelNumber, FormatLangString(kTextMotionEnded, channelNumber));
    m_motionAlarm.store(0);
    // Without detection the analysis runs only while its zone values are wanted; otherwise the
    // kept count is zeroed, so a later analysis does not go on from the old one.
    if (m_motionValuesWanted.load() != 0)
        AnalyseMotion(luma, stride, width, height, shift);
    else
        m_motion.keptSetCount = 0;
}
