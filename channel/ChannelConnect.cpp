// Starting, watching and stopping a network source, on the channel thread.
//
// The channel owns the handle of the receive thread it starts; the thread never releases its own,
// and the stop waits for it before it closes anything. The camera's own settings are read on the
// channel's command worker, which the stop does not wait for.
#include "channel/Channel.h"
#include "channel/ChannelLinks.h"
#include "channel/ChannelSources.h"
#include "channel/RecordWriter.h"
#include "channel/media/Media.h"

#include "core/AudioRingBuffer.h"
#include "core/EventLog.h"
#include "core/FrameQueue.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/PreRecordBuffer.h"
#include "core/ScopedLock.h"
#include "core/StreamQueue.h"
#include "platform/Clock.h"
#include "platform/KernelObject.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoDecoder = 219;
constexpr UINT kTextNoReceiveThread = 220;
constexpr UINT kTextAttemptsRepeated = 722;
constexpr UINT kTextReceivingAgain = 723;
constexpr UINT kTextRetryingQuietly = 725;
constexpr UINT kTextConnectionCounts = 684;
constexpr BYTE STREAM_KIND_H264 = 6;
constexpr int32_t kStartWidth = 352;
constexpr int32_t kStartHeight = 288;
constexpr int32_t kStartStride = 384;
constexpr int32_t kStartSlotBytes = 165888;

void CutConnectionStrings(TCHANNEL_CONFIG& config)
{
    config.netipaddr[79] = '\0';
    config.username[30] = '\0';
    config.passwd[30] = '\0';
}

// How a camera model's stream is read (no scheme: a model with none), its stream kind and path
// set in `connection`.
struct TCAMERA_STREAM
{
    BYTE codec = 0;
    int thread = 0;
    int32_t type = SOURCE_NONE;
    const char* scheme = nullptr;
};

TCAMERA_STREAM ChooseCameraStream(TCHANNEL_CONFIG& connection)
{
    IChannelSources& sources = GetChannelSources();
    const WORD model = connection.ipcammodel;
    if (sources.IsHttpH264Model(model) || connection.audioasf != 0) {
        connection.accessmode = STREAM_KIND_H264;
        if (GetChannelLinks().IsCameraBrand(model, "KORVEX") && (model & 0xFF) >= 2)
            std::snprintf(connection.accessname, sizeof connection.accessname, "%s", "videostream.asf");
        return {4, SOURCE_THREAD_ASF, SOURCE_HTTP_H264, "GetAsf"};
    }
    if (sources.IsHttpJpegModel(model)) {
        connection.accessmode = sources.GetModelStreamKind(model);
        return {10, SOURCE_THREAD_JPEG, SOURCE_HTTP_JPEG, "GetJpg"};
    }
    return {};
}

} // namespace

void CChannel::SetSourceType(int32_t type)
{
    if (m_sourceType.exchange(type) == type)
        return;
    if (type != SOURCE_NONE)
        PostMessage(GetMainWindowHandle(), UM_SOURCE_STARTED, static_cast<WPARAM>(m_channelIndex), 0);
    PostMessage(GetMainWindowHandle(), UM_UPDATE_CONTROLS, 0, 0);
}

int CChannel::SetConnectionSettings(TCHANNEL_CONFIG config)
{
    CutConnectionStrings(config);
    std::lock_guard<std::mutex> hold(m_connectionLock);
    m_connection = config;
    return 1;
}

TCHANNEL_CONFIG CChannel::GetConnectionSettings() const
{
    std::lock_guard<std::mutex> hold(m_connectionLock);
    return m_connection;
}

TCHANNEL_CONFIG CChannel::GetSourceSettings() const
{
    std::lock_guard<std::mutex> hold(m_connectionLock);
    return m_sourceConnection;
}

bool CChannel::NeedsReconnect() const
{
    const int32_t type = m_sourceType.load();
    if (type != SOURCE_REMOTE_STATION && type != SOURCE_HTTP_H264 && type != SOURCE_HTTP_JPEG)
        return false;
    if (m_receiveRunning.load())
        return false;
    std::lock_guard<std::mutex> retry(m_retryLock);
    return m_retry.IsDue(GetTickCount());
}

bool CChannel::IsAttemptQuiet() const
{
    std::lock_guard<std::mutex> retry(m_retryLock);
    return m_retry.IsQuiet();
}

void CChannel::PostConnectionStatus(WPARAM code)
{
    bool quiet = false;
    {
        std::lock_guard<std::mutex> retry(m_retryLock);
        m_retry.Note(code);
        quiet = m_retry.IsQuiet();
    }
    PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, code, m_channelIndex | (quiet ? kChannelStatusQuiet : 0));
}

void CChannel::BeginConnectionAttempt()
{
    std::lock_guard<std::mutex> retry(m_retryLock);
    m_retry.Begin(GetDecodedPictureCount(), GetTickCount());
}

void CChannel::AbandonConnectionAttempt()
{
    std::lock_guard<std::mutex> retry(m_retryLock);
    m_retry.Abandon();
}

bool CChannel::ReportConnectionAttemptEnd(WPARAM who, LPARAM reason)
{
    TSourceAttemptEnd end;
    {
        std::lock_guard<std::mutex> retry(m_retryLock);
        end = m_retry.End(who, reason, GetDecodedPictureCount(), GetTickCount());
    }
    const int32_t channel = m_channelIndex + 1;
    if (end.repeats > 0)
        ::WriteEventLog(EVENTLOG_NETWORK, channel, FormatLangString(kTextAttemptsRepeated, channel, int32_t(end.repeats)));
    // A quiet attempt that ended otherwise than the ones before: what it posted quietly is news.
    if (end.outcome != 0)
        PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, end.outcome, m_channelIndex);
    if (end.runStarts)
        ::WriteEventLog(EVENTLOG_NETWORK, channel,
                        FormatLangString(kTextRetryingQuietly, channel,
                                         int32_t(GetSourceRetryTimings().longestPauseMs / 1000)));
    return end.quiet;
}

int CChannel::StopRecordFile()
{
    CScopedLock lock(m_lock);
    const int32_t type = m_sourceType.load();
    TMEDIA_SESSION* session = type == SOURCE_LOCAL_DEVICE ? m_encoderSession.load()
                              : type >= SOURCE_REMOTE_STATION ? m_decoderSession.load()
                                                               : nullptr;
    if (session == nullptr)
        return 0;
    // The pre-record buffer goes on: it holds the window up to now for a file opened next.
    // A camera's sound stamped before the stop is still in its packets and the transcoder.
    const bool lateSound = type != SOURCE_LOCAL_DEVICE && m_soundTail.TakesTail();
    CloseRecordFile(lateSound);
    const double fps = m_recordRate.FramesPerSecond();
    if (lateSound)
        m_soundTail.Begin(GetTickCount(), fps > 0 ? DWORD(std::lround(1000 / fps)) : 0, CRecordWriter::kLateSoundMs);
    return 1;
}

void CChannel::CloseDecoderSession()
{
    m_unslottedNewest = false;
    // The pictures kept for new viewers were described by this session: a viewer starting before
    // the next one's first picture would be told this session's format and be sent another; so
    // would a viewer whose stream has not begun yet, judging by the pictures it was given.
    m_keyFrameGroup.Clear();
    m_recentSound.Clear();
    for (CStreamQueue* ring : m_streamClients)
        if (ring != nullptr)
            ring->ForgetTakenFrames();
    if (TMEDIA_SESSION* session = m_decoderSession.exchange(nullptr)) {
        CloseRecordFile();
        MediaCloseSession(session);
    }
}

// The decoder a connection starts with and the slots it decodes into; false (told) when none opens.
bool CChannel::OpenConnectionDecoder(BYTE codec)
{
    m_decoderSettings.videoCodec = codec;
    m_decoderSettings.audioCodec = 0;
    m_decoderSettings.width = kStartWidth;
    m_decoderSettings.height = kStartHeight;
    m_decoderSettings.sampleRate = 22050;
    m_decoderSettings.channels = 1;
    m_decoderSettings.container = RecordConfigField(m_channelIndex, &TRECORD_CONFIG::recfile);
    CloseDecoderSession();
    TMEDIA_SESSION* session = MediaOpenDecoder(&m_decoderSettings);
    if (session == nullptr) {
        ShowMessageBox(kCaptionError, kTextNoDecoder);
        return false;
    }
    m_decoderSession.store(session);
    AllocSlots(kStartWidth, kStartHeight, kStartSlotBytes, kStartStride);
    m_captureSlot.store(0);
    m_renderSlot.store(0);
    m_lastShownSlot.store(0);
    return true;
}

// The receive thread of `kind`, one attempt of the source; false (told) when it does not start.
bool CChannel::StartReceiving(int kind, int32_t type)
{
    m_receiveStop.store(0);
    BeginConnectionAttempt();
    DWORD id = 0;
    if (LPTHREAD_START_ROUTINE proc = GetChannelSources().GetThreadProc(ESourceThread(kind)))
        m_receiveThread = CreateThread(nullptr, 0, proc, this, 0, &id);
    const bool started = m_receiveThread != nullptr;
    m_receiveRunning.store(started);
    if (!started) {
        AbandonConnectionAttempt();
        // Nothing will use the session or the slots: give them back, or every retry keeps one.
        m_receiveStop.store(1);
        CloseDecoderSession();
        FreeSlots();
        ShowMessageBox(kCaptionError, kTextNoReceiveThread);
        return false;
    }
    SetSourceType(type);
    MessageBoxFailureEnded(kCaptionError, kTextNoDecoder);
    MessageBoxFailureEnded(kCaptionError, kTextNoReceiveThread);
    return true;
}

void CChannel::OnConnectStation(WPARAM, LPARAM)
{
    CScopedLock lock(m_lock);
    if (m_receiveThread != nullptr)
        return;
    if (m_sourceType.load() == SOURCE_LOCAL_DEVICE)
        StopCaptureDevice();
    m_audioRing->Clear();
    m_frameQueue->Reset();
    ForgetHeldSizeChangeKey();

    m_audioPresent.store(0);
    m_videoPresent.store(0);
    m_framesSinceTick.store(0);
    m_dataSeen.store(0);
    m_intake.ResetConnection();
    m_pendingCameraCommands.store(0);
    if (!OpenConnectionDecoder(1))
        return;

    m_sourceText.clear();
    m_audioTranscodeTarget = 0;
    m_soundStretched.store(false);
    m_videoTranscodeTarget = 0;
    {
        std::lock_guard<std::mutex> hold(m_connectionLock);
        m_sourceConnection = m_connection;
    }
    StartReceiving(SOURCE_THREAD_STATION, SOURCE_REMOTE_STATION);
}

void CChannel::OnConnectCamera(WPARAM, LPARAM)
{
    m_tourPosition = 0;
    m_tourDwellSince.store(GetTickCount());
    CScopedLock lock(m_lock);
    TCHANNEL_CONFIG connection = GetConnectionSettings();
    if (m_receiveThread != nullptr || connection.ipcamera == 0)
        return;

    m_audioRing->Clear();
    m_frameQueue->Reset();
    ForgetHeldSizeChangeKey();
    m_audioTranscodeTarget = 0;
    m_soundStretched.store(false);
    m_videoTranscodeTarget = 0;
    if (m_sourceType.load() == SOURCE_LOCAL_DEVICE)
        StopCaptureDevice();
    m_audioPresent.store(0);
    m_dataSeen.store(0);
    m_intake.ResetConnection();
    m_lastHeardTick.store(GetTickCount());
    m_videoPresent.store(0);
    m_framesSinceTick.store(0);
    m_pendingCameraCommands.store(0);
    m_sizeLocked.store(0);

    const TCAMERA_STREAM stream = ChooseCameraStream(connection);
    if (stream.scheme != nullptr) {
        KeepCameraSource(connection, stream.scheme);
        if (!OpenConnectionDecoder(stream.codec) || !StartReceiving(stream.thread, stream.type))
            return;
    }
    QueueCameraSettingsReads(connection.ipcammodel);
}

// The receive thread reads these settings, stream kind and path as derived for the connect.
void CChannel::KeepCameraSource(const TCHANNEL_CONFIG& connection, const char* scheme)
{
    {
        std::lock_guard<std::mutex> hold(m_connectionLock);
        m_connection.accessmode = connection.accessmode;
        std::memcpy(m_connection.accessname, connection.accessname, sizeof m_connection.accessname);
        m_sourceConnection = connection;
    }
    char text[320];
    std::snprintf(text, sizeof text, "%s://%s:%d/%s", scheme, connection.netipaddr, int(connection.netport),
                  connection.accessname);
    m_sourceText = text;
}

// The camera's own settings are read by the command worker once the stream has brought data; a
// model's numbered presets are named here.
void CChannel::QueueCameraSettingsReads(WORD model)
{
    IChannelSources& sources = GetChannelSources();
    BYTE reads = 0;
    if (sources.HasPresetNameReader(model)) {
        reads |= kConnectReadPresetNames;
    } else {
        const int count = sources.GetPresetCount(model);
        if (count > 0) {
            const int presets = count > 255 ? 255 : count;
            std::lock_guard<std::mutex> hold(m_presetLock);
            std::memset(m_presetNames, 0, sizeof m_presetNames);
            size_t at = 0;
            for (int i = 1; i <= presets; ++i) {
                const int n = std::snprintf(m_presetNames + at, sizeof m_presetNames - at, "%02d", i);
                at += size_t(n) + 1; // each name keeps its NUL
            }
            m_presetCount = BYTE(presets);
        }
    }
    if (sources.HasImageParamReader(model))
        reads |= kConnectReadImageSettings;
    if (reads != 0)
        m_cameraWorker->QueueConnectReads(m_connectionSerial.load(), reads);
}

void CChannel::OnDisconnect(WPARAM who, LPARAM reason)
{
    m_receiveStop.store(1);
    m_synced.store(0);
    // Decoding runs on this thread, so the attempt's pictures are all counted by now.
    bool quiet = false;
    if ((reason & 0xFF) != 0) {
        quiet = ReportConnectionAttemptEnd(who, reason);
    } else {
        std::lock_guard<std::mutex> retry(m_retryLock);
        m_retry.Reset();
    }
    PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusStopping,
                LPARAM(DWORD(m_channelIndex) << 24 | (DWORD(who) & 0xFF) << 8 | (DWORD(reason) & 0xFF)) |
                    (quiet ? kChannelStatusQuiet : 0));

    // The connection's reads are not waited for: what they read after this is not kept.
    m_cameraWorker->DropConnectReads();
    {
        std::lock_guard<std::mutex> hold(m_presetLock);
        m_connectionSerial.fetch_add(1);
        std::memset(m_presetNames, 0, sizeof m_presetNames);
        m_presetCount = 0;
    }
    // The receive thread takes the channel lock itself: wait for it without it.
    if (HANDLE receive = m_receiveThread) {
        WaitForSingleObject(receive, INFINITE);
        m_receiveThread = nullptr;
        m_receiveRunning.store(false);
        CloseHandle(receive);
    }
    DrainQueue();
    LogConnectionCounts();

    m_wordBytesCollected = 0;
    std::memset(m_wordBytes, 0, sizeof m_wordBytes);
    m_payloadToCome = 0;
    m_synced.store(0);
    m_decodedKey.store(0);
    m_frameQueue->Reset();
    ForgetHeldSizeChangeKey();

    CScopedLock lock(m_lock);
    if (TMEDIA_SESSION* session = m_encoderSession.exchange(nullptr)) {
        CloseRecordFile();
        MediaCloseSession(session);
    }
    CloseDecoderSession();
    if ((reason & 0xFF) == 0) {
        SetSourceType(SOURCE_NONE);
        PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusStopped, m_channelIndex);
    }
    m_sourceText.clear();
    m_audioPresent.store(0);
    m_dataSeen.store(0);
    m_intake.ResetConnection();
    m_lastHeardTick.store(GetTickCount());

    FreeSlots();
    m_captureSlot.store(0);
    m_renderSlot.store(0);
    m_lastShownSlot.store(0);
    m_framesSinceTick.store(0);
    m_sizeLocked.store(0);
    SetVideoCodecConfig(nullptr, 0);
    SetAudioCodecConfig(nullptr, 0, 0, 0);
    GetChannelLinks().ClearPane(m_channelIndex);
    m_preRecord.reset();
    m_resampler = TAUDIO_RESAMPLER{};
    m_soundTimeline.Reset();
    m_catchUp.Reset();
}

// The main window's health check asks every 8 s; the camera is given up once it has said nothing
// for longer than three of them, however late or few the asks came.
void CChannel::LogConnectionCounts()
{
    const TCONNECTION_COUNTS n = m_intake.TakeConnectionCounts();
    if (n.refused == 0 && n.dropped == 0 && n.lying == 0 && n.damaged == 0 && n.skipped == 0)
        return;
    const int32_t channel = m_channelIndex + 1;
    ::WriteEventLog(EVENTLOG_NETWORK, channel,
                    FormatLangString(kTextConnectionCounts, channel, int32_t(n.refused), int32_t(n.dropped),
                                     int32_t(n.lying), int32_t(n.damaged), int32_t(n.skipped)));
}

void CChannel::OnKeepAliveTick(WPARAM, LPARAM)
{
    TSourceRecovery recovery;
    {
        std::lock_guard<std::mutex> retry(m_retryLock);
        recovery = m_retry.OnTick(GetDecodedPictureCount(), GetTickCount());
    }
    if (recovery.recovered) {
        const int32_t channel = m_channelIndex + 1;
        if (recovery.repeats > 0)
            ::WriteEventLog(EVENTLOG_NETWORK, channel,
                            FormatLangString(kTextAttemptsRepeated, channel, int32_t(recovery.repeats)));
        ::WriteEventLog(EVENTLOG_NETWORK, channel, FormatLangString(kTextReceivingAgain, channel));
    }
    if (m_sourceType.load() != SOURCE_HTTP_H264 || m_dataSeen.load() == 0)
        return;
    // Silent only once two checks in a row found nothing new: the first check after the station
    // stood still (stopped, its machine stalled) comes before the receive thread has taken what
    // the camera sent meanwhile, and a cut there took those pictures with the connection.
    const DWORD now = GetTickCount();
    const DWORD heard = m_lastHeardTick.load();
    m_keepAliveQuietChecks = heard == m_keepAliveHeard ? m_keepAliveQuietChecks + 1 : 0;
    m_keepAliveHeard = heard;
    if (m_keepAliveQuietChecks < 2 || TickWithin(now, heard, kKeepAliveSilenceMs + 1))
        return;
    m_lastHeardTick.store(now);
    PostThreadMessage(m_threadId, UM_DISCONNECT, kDisconnectH264Camera, kReasonKeepAlive);
}
