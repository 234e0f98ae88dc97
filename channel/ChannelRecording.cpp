// Recording files: opened, rotated and closed on the channel thread before each packet (a rotation
// at the recording's next key frame), named by the local time, written in a container that suits
// the recorded codecs and entered in the recording-file list. A failing open or write is reported
// once per failure run, never per packet.
#include "channel/Channel.h"
#include "channel/ChannelLinks.h"
#include "channel/RecordFileList.h"
#include "channel/RecordRules.h"
#include "channel/media/Media.h"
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

constexpr UINT kErrorCaption = 179;
constexpr UINT kRecordOpenFailedText = 218;
constexpr UINT kUnrecordableText = 560;
constexpr UINT kRecordWriteFailedText = 561;

constexpr BYTE kRecordChangeNone = 0;
constexpr BYTE kRecordChangeSegment = 1;
constexpr BYTE kRecordChangeFolder = 2;
constexpr BYTE kRecordChangeDay = 3;
// A file change waits no longer for a key frame than this: a stream whose pictures stopped while
// its sound goes on still gets its new file.
constexpr DWORD kRecordChangeWaitMs = 60000;

std::string ChannelFolderName(int channelNumber)
{
    char name[16];
    snprintf(name, sizeof(name), "CH%02d", channelNumber);
    return name;
}

} // namespace

void CChannel::EnsureFolder(const std::string& path)
{
    std::string local;
    struct stat info{};
    if (DrivePathToLocal(path, &local) && lstat(local.c_str(), &info) != 0)
        MakePrivateFolder(local.c_str());
}

void CChannel::EnsureChannelFolder(const std::string& recordFolder, int channelNumber)
{
    EnsureFolder(recordFolder + "\\" + ChannelFolderName(channelNumber));
}

void CChannel::CheckRecordSegment()
{
    const bool wanted = m_manualRecording.load() != 0 || m_scheduledRecording.load() != 0 || m_motionAlarm.load() != 0;
    const bool open = m_recordFileOpen.load() != 0;
    if (wanted && open) {
        const BYTE gap = RecordConfigField(m_channelIndex, &TRECORD_CONFIG::switchrecgap);
        if (m_segmentClock.load() > RecordSegmentSeconds(gap))
            RequestRecordFileChange(kRecordChangeSegment);
    } else if (wanted) {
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

void CChannel::ChangeRecordFileBefore(TMEDIA_SESSION* session, bool video, bool key)
{
    const BYTE change = m_recordChange.load();
    if (change == kRecordChangeNone || m_recordFileOpen.load() == 0)
        return;
    const bool videoFile = session != nullptr && session->recordMuxer != nullptr && session->recordVideoStream != nullptr;
    if (videoFile && !(video && key) && GetTickCount() - m_recordChangeSince < kRecordChangeWaitMs)
        return;
    CScopedLock lock(m_lock);
    StopRecordFile();
    if (change == kRecordChangeDay)
        g_RecordFiles.OnChannelStopped(m_channelIndex);
    m_recordFileOpen.store(StartRecordFile());
}

int CChannel::StartRecordFile()
{
    const BYTE configured = RecordConfigField(m_channelIndex, &TRECORD_CONFIG::recfile);
    BYTE container = configured;
    std::string failure;
    {
        CScopedLock lock(m_lock);
        const int32_t type = m_sourceType.load();
        TMEDIA_SESSION* session = nullptr;
        TRECORD_CODECS codecs{};
        if (type == SOURCE_LOCAL_DEVICE) {
            session = m_encoderSession.load();
            codecs.video = m_encoderSettings.videoCodec;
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
        container = ChooseRecordContainer(container, codecs);
        if (session == nullptr)
            return 0;

        // Even AVI refuses this audio: one entry, and no attempt until codecs or container change.
        if (const char* codec = UnrecordableAudioCodec(codecs)) {
            const DWORD key = 1u << 24 | DWORD(configured) << 16 |
                              DWORD(codecs.audio) << 8 | codecs.video;
            if (m_unrecordableKey != key) {
                m_unrecordableKey = key;
                WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                              FormatLangString(kUnrecordableText, m_channelIndex + 1, codec,
                                               RecordContainerName(container)));
            }
            return 0;
        }
        m_unrecordableKey = 0;

        m_segmentClock.store(0);
        m_recordFolder = GetChannelLinks().GetRecordFolder();
        if (m_recordFolder.empty())
            return 0;
        SYSTEMTIME now{};
        GetLocalTime(&now);
        std::string name = RecordFileName(container, now);
        const std::string folderName = ChannelFolderName(m_channelIndex + 1);
        EnsureChannelFolder(m_recordFolder, m_channelIndex + 1);
        const std::string channelFolder = m_recordFolder + "\\" + folderName;
        std::string localFolder;
        // A second file in the same second gets a free name: the open would truncate the first.
        // With every suffix taken the open is refused rather than overwriting one.
        const std::string freeName =
            DrivePathToLocal(channelFolder, &localFolder) ? FreeRecordFileName(localFolder, name) : std::string();
        if (!freeName.empty())
            name = freeName;
        const std::string fullPath = channelFolder + "\\" + name;
        if (freeName.empty() || !MediaOpenRecordFile(session, (localFolder + "/" + name).c_str())) {
            failure = FormatLangString(kRecordOpenFailedText, fullPath);
        } else {
            const FILETIME created = FileTimeFromUnix(GetClock().Now());
            const signed char drive = static_cast<signed char>(std::toupper(static_cast<unsigned char>(m_recordFolder[0])) - 'C');
            // The muxer keeps one file per session, so a file still listed open was closed with
            // the open above.
            MarkRecordFileClosed();
            m_listedRecordDrive = drive;
            m_listedRecordPath = folderName + "\\" + name;
            g_RecordFiles.AddOpen(drive, m_listedRecordPath.c_str(), created.dwLowDateTime, created.dwHighDateTime);
            m_recordFileName = fullPath;
            m_recordStartTick = GetTickCount();
            m_forceKey.store(1);
            m_recordChange.store(kRecordChangeNone);
            if (!m_openFailureText.empty()) {
                MessageBoxFailureEnded(kErrorCaption, m_openFailureText);
                m_openFailureText.clear();
            }
            return 1;
        }
    }
    // Outside the channel lock. The name changes every second, so the run is kept here, per
    // channel, and not by the box's text.
    if (m_openFailureText.empty()) {
        m_openFailureText = failure;
        WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1, failure);
        ShowMessageBoxText(kErrorCaption, failure);
    }
    return 0;
}

void CChannel::CloseRecordFile(TMEDIA_SESSION* session)
{
    const bool wasOpen = session != nullptr && session->recordMuxer != nullptr;
    const int complete = MediaCloseRecordFile(session);
    m_recordFileOpen.store(0);
    m_recordChange.store(kRecordChangeNone);
    MarkRecordFileClosed();
    if (!wasOpen)
        return;
    if (complete == 0)
        ReportRecordWriteFailure();
    else
        m_writeFailureRun = false;
}

void CChannel::WriteRecordPacket(TMEDIA_SESSION* session, const BYTE* data, int32_t length, bool video, bool key,
                                 DWORD ms)
{
    if (MediaWriteRecordPacket(session, data, length, video ? 1 : 0, video ? (key ? 1 : 0) : 1, ms) != 0)
        return;
    // A file without a stream of this kind does not record it; that is no failure.
    if (session == nullptr || session->recordMuxer == nullptr ||
        (video ? session->recordVideoStream : session->recordAudioStream) == nullptr)
        return;
    CScopedLock lock(m_lock);
    MediaCloseRecordFile(session);
    m_recordFileOpen.store(0);
    MarkRecordFileClosed();
    if (m_preRecord)
        m_preRecord->Reset();
    ReportRecordWriteFailure();
}

void CChannel::ReportRecordWriteFailure()
{
    if (m_writeFailureRun)
        return;
    m_writeFailureRun = true;
    WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                  FormatLangString(kRecordWriteFailedText, m_channelIndex + 1, m_recordFileName));
}

void CChannel::MarkRecordFileClosed()
{
    if (m_listedRecordPath.empty())
        return;
    g_RecordFiles.MarkClosed(m_listedRecordDrive, m_listedRecordPath.c_str());
    m_listedRecordPath.clear();
}

// Both changes take effect at the next key frame of the recording (ChangeRecordFileBefore).
void CChannel::OnRecordFolderChanged(WPARAM, LPARAM)
{
    CScopedLock lock(m_lock);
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
