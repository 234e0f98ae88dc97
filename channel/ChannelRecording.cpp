// Recording files: the channel thread decides before each packet when a file opens, rotates (at
// the recording's next key frame) or closes, names it by the local time and picks a container that suits the recorded codecs; the
// channel's record writer does the file I/O and reports a failing open or write (once per run).
#include "channel/Channel.h"
#include "channel/ChannelLinks.h"
#include "channel/RecordFileList.h"
#include "channel/RecordRules.h"
#include "channel/RecordWriter.h"
#include "channel/media/Media.h"
#include "channel/media/RecordMuxer.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/PreRecordBuffer.h"
#include "core/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/PrivateFiles.h"
#include "platform/ui/MessageBox.h"

#include <cctype>
#include <cstdio>

#include <sys/stat.h>

namespace {

constexpr UINT kUnrecordableText = 560;

constexpr BYTE kRecordChangeNone = 0;
constexpr BYTE kRecordChangeSegment = 1;
constexpr BYTE kRecordChangeFolder = 2;
constexpr BYTE kRecordChangeDay = 3;
// A file change waits no longer for a key frame than this: a stream whose pictures stopped while
// its sound goes on still gets its new file.
constexpr DWORD kRecordChangeWaitMs = 60000;
// A file the drive would not take is tried again after the drive check has had its turn (every
// 8 s), or at once when the check decides anew: a full drive then gets room, not a new file a
// packet.
constexpr DWORD kRecordRetryMs = 10000;

} // namespace

void CChannel::EnsureFolder(const std::string& path)
{
    std::string local;
    struct stat info{};
    if (DrivePathToLocal(path, &local) && lstat(local.c_str(), &info) != 0)
        MakePrivateFolder(local.c_str());
}

int32_t CChannel::GetSegmentClock() const
{
    return int32_t((GetTickCount() - m_segmentStartTick.load()) / 1000);
}

void CChannel::SetSegmentClock(int32_t seconds)
{
    m_segmentStartTick.store(GetTickCount() - DWORD(seconds) * 1000);
}

void CChannel::CheckRecordSegment()
{
    NoteLostRecordFile();
    const bool wanted = m_manualRecording.load() != 0 || m_scheduledRecording.load() != 0 || m_motionAlarm.load() != 0;
    const bool open = m_recordFileOpen.load() != 0;
    if (wanted && open) {
        const BYTE gap = RecordConfigField(m_channelIndex, &TRECORD_CONFIG::switchrecgap);
        if (GetSegmentClock() > RecordSegmentSeconds(gap))
            RequestRecordFileChange(kRecordChangeSegment);
    } else if (wanted) {
        if (m_recordRetryWaits && int32_t(GetTickCount() - m_recordRetryAt) < 0)
            return;
        m_recordRetryWaits = false;
        m_recordFileOpen.store(StartRecordFile());
    } else if (open) {
        StopRecordFile();
    }
}

void CChannel::RequestRecordFileChange(BYTE change)
{
    const BYTE waiting = m_recordChange.load();
    if (waiting == kRecordChangeNone) {
        m_recordChangeSince = GetTickCount();
        m_forceKey.store(1); // an encoder makes the key frame the change waits for
    }
    if (change > waiting) // the day's end also tells the recording-file list
        m_recordChange.store(change);
}

void CChannel::ChangeRecordFileBefore(bool video, bool key)
{
    const BYTE change = m_recordChange.load();
    if (change == kRecordChangeNone || m_recordFileOpen.load() == 0)
        return;
    if (m_recordFileHasVideo && !(video && key) && GetTickCount() - m_recordChangeSince < kRecordChangeWaitMs)
        return;
    CScopedLock lock(m_lock);
    if (change == kRecordChangeDay)
        g_RecordFiles.OnChannelStopped(m_channelIndex);
    // The writer's open of the next file retires this one, which still takes the sound that
    // comes for it after the key frame that begins the next.
    const int started = StartRecordFile();
    if (!started)
        CloseRecordFile();
    m_recordFileOpen.store(started);
    m_preRecordToFlush = false; // the new file goes on where the old one ended
}

void CChannel::NoteLostRecordFile()
{
    const uint32_t lost = m_recordWriter ? m_recordWriter->TakeLostFile() : 0;
    if (lost == 0 || lost != m_recordFileNumber || m_recordFileOpen.load() == 0)
        return;
    // The writer gave the file up (and reported it): another opens once the drive had its check.
    CScopedLock lock(m_lock);
    m_recordFileOpen.store(0);
    m_recordRetryWaits = true;
    m_recordRetryAt = GetTickCount() + kRecordRetryMs;
    if (m_preRecord)
        m_preRecord->Reset();
}

int CChannel::StartRecordFile()
{
    CScopedLock lock(m_lock);
    const BYTE configured = RecordConfigField(m_channelIndex, &TRECORD_CONFIG::recfile);
    const int32_t type = m_sourceType.load();
    TMEDIA_SESSION* session = nullptr;
    TRECORD_CODECS codecs{};
    if (type == SOURCE_LOCAL_DEVICE) {
        session = m_encoderSession.load();
        // The codec encoded, which is another than the one chosen where that does not open.
        codecs.video = session != nullptr ? MediaGetVideoCodec(session, nullptr) : m_encoderSettings.videoCodec;
        codecs.audio = m_encoderSettings.audioCodec;
    } else if (type >= SOURCE_REMOTE_STATION) {
        session = m_decoderSession.load();
        codecs.video = m_decoderSettings.videoCodec;
        codecs.audio = m_decoderSettings.audioCodec;
    } else {
        return 0;
    }
    codecs.videoTarget = m_videoTranscodeTarget;
    codecs.audioTarget = m_audioTranscodeTarget;
    codecs.hasAudio = m_audioPresent.load() != 0;
    const BYTE container = ChooseRecordContainer(configured, codecs);
    // A file nothing would be written into stays a bare header: a local device without an
    // encoder, or a camera's transcoder that did not open for its picture size (its size is not
    // known yet, or no codec could be encoded at it).
    const BYTE wantedVideo = codecs.videoTarget != 0 ? codecs.videoTarget : codecs.video;
    if (session == nullptr || (codecs.videoTarget != 0 && MediaGetVideoCodec(session, nullptr) != codecs.videoTarget)) {
        const bool local = type == SOURCE_LOCAL_DEVICE;
        const int32_t width = local ? m_encoderSettings.width : m_decoderSettings.width;
        const int32_t height = local ? m_encoderSettings.height : m_decoderSettings.height;
        if ((local || session != nullptr) && width != 0 && height != 0)
            ReportNotRecording(configured, wantedVideo, width, height);
        return 0;
    }

    // Even AVI refuses this audio: one entry, and no attempt until codecs or container change.
    if (const char* codec = UnrecordableAudioCodec(codecs)) {
        const DWORD key = 1u << 24 | DWORD(configured) << 16 | DWORD(codecs.audio) << 8 | codecs.video;
        if (m_unrecordableKey != key) {
            m_unrecordableKey = key;
            WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                          FormatLangString(kUnrecordableText, m_channelIndex + 1, codec,
                                           RecordContainerName(container)));
        }
        return 0;
    }
    m_unrecordableKey = 0;

    SetSegmentClock(0);
    m_recordFolder = GetChannelLinks().GetRecordFolder();
    if (m_recordFolder.empty())
        return 0;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Only the streams are taken from the session here; the folder, the name search and the
    // file itself are the writer's, off this thread's lock.
    TRECORD_OPEN_REQUEST request;
    request.name = RecordFileName(container, now);
    // A file of one frame rate (SWF) takes the rate the pictures came at over the last seconds.
    request.file = RecordFileDescribe(session, request.name.c_str(), m_recordRate.FramesPerSecond());
    request.hasVideo = RecordFileHasStream(request.file, 1);
    request.recordFolder = m_recordFolder;
    request.folderName = ChannelFolderName(m_channelIndex + 1);
    request.created = GetClock().Now();
    request.lateSound = true;
    request.stoppedSoundBounded = m_soundTail.Active();
    request.stoppedSoundEnd = m_soundTail.Boundary();
    m_recordFileHasVideo = request.hasVideo;
    m_soundTail.FileOpens(container != REC_FILE_SWF); // the writer routes a stopped file's sound from here on
    m_recordFileNumber = FileWriter().Open(std::move(request));
    ClearNotRecording();
    m_forceKey.store(1);
    m_recordChange.store(kRecordChangeNone);
    m_preRecordToFlush = true;
    return 1;
}

CRecordWriter& CChannel::FileWriter()
{
    if (!m_recordWriter)
        m_recordWriter = std::make_unique<CRecordWriter>(m_channelIndex);
    return *m_recordWriter;
}

void CChannel::CloseRecordFile(bool lateSound)
{
    m_soundTail.Cancel();
    m_recordFileOpen.store(0);
    m_recordChange.store(kRecordChangeNone);
    if (m_recordWriter)
        m_recordWriter->Close(lateSound);
}

// ms until a stopped file's wait for its late sound is over (INFINITE: none waits).
DWORD CChannel::SoundTailWaitLeft()
{
    if (!m_soundTail.Active())
        return INFINITE;
    CScopedLock lock(m_lock);
    return m_soundTail.Active() ? m_soundTail.WaitLeft(GetTickCount()) : INFINITE;
}

// The stopped file closes once its wait is over, for a camera that sends nothing more. The thread
// waited from `asked` for `left` ms (`woken`: a message ended it); woken well past that, the
// station stood still, and the wait left then is left again.
void CChannel::EndSoundTailIfOver(DWORD asked, DWORD left, bool woken)
{
    // Longer than any wake-up's own lateness on a working machine.
    constexpr int32_t kStoodStillMs = 1000;
    CScopedLock lock(m_lock);
    const DWORD now = GetTickCount();
    if (!m_soundTail.Active())
        return;
    if (int32_t(now - asked - left) > kStoodStillMs) {
        m_soundTail.Postpone(now - asked);
        return;
    }
    if (woken || m_soundTail.WaitLeft(now) > 0)
        return;
    m_soundTail.Cancel();
    if (m_recordWriter)
        m_recordWriter->Close();
}

void CChannel::WriteRecordPacket(const BYTE* data, int32_t length, bool video, bool key, DWORD tick)
{
    if (m_recordWriter)
        m_recordWriter->Write(data, length, video, key, tick);
}

// Both changes take effect at the next key frame of the recording (ChangeRecordFileBefore).
void CChannel::OnRecordFolderChanged(WPARAM, LPARAM)
{
    CScopedLock lock(m_lock);
    m_recordRetryWaits = false; // the drive check has decided: a file is tried again at once
    if (m_recordFolder != GetChannelLinks().GetRecordFolder() && m_recordFileOpen.load() != 0)
        RequestRecordFileChange(kRecordChangeFolder);
}

void CChannel::OnDayChanged(WPARAM, LPARAM)
{
    CScopedLock lock(m_lock);
    if (m_recordFileOpen.load() != 0)
        RequestRecordFileChange(kRecordChangeDay);
    else if (m_encoderSession.load() != nullptr || m_decoderSession.load() != nullptr)
        g_RecordFiles.OnChannelStopped(m_channelIndex);
}
