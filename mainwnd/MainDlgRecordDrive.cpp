// The recording drive: one folder "X:\<sRecSnapPath>" for all channels, kept on a drive with more
// than 200 MiB. Chosen at start-up and after the drives change in the settings, checked every
// 8 s. When no drive has room, the oldest recordings make room (automatic deletion) or the folder
// empties, which stops all recording, and the user is warned; the 8 s check starts it again as
// soon as a drive has room.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "channel/RecordFileList.h"
#include "core/IniSettings.h"
#include "core/EventLog.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBeep.h"
#include "platform/ui/MessageBox.h"

#include <cctype>
#include <string>

namespace {

constexpr DWORD kRoomMiB = 200;
constexpr DWORD kRemoteDriveValue = 0xFFFFFFFEu;
constexpr DWORD kCurrentDriveValue = 0xFFFFFFFFu;
constexpr int32_t kForceSegmentEnd = 10000;
constexpr UINT kNoticeCaption = 114;
constexpr UINT kDiskFullText = 202;
constexpr UINT kNothingToDeleteText = 642;
constexpr UINT kNoDriveEnabledText = 643;
constexpr UINT kRecordingResumedText = 647;
constexpr UINT MB_SIMPLE_BEEP = 0xFFFFFFFFu;

int ChannelLimit()
{
    return g_ChannelCount < MAX_CHANNELS ? g_ChannelCount : MAX_CHANNELS;
}

std::string DriveFolder(int driveIndex)
{
    return std::string(1, static_cast<char>('C' + driveIndex)) + ":\\" + g_SystemConfig.sRecSnapPath;
}

std::string DriveRoot(int driveIndex)
{
    return std::string(1, static_cast<char>('C' + driveIndex)) + ":\\";
}

void SaveCurrentDrive()
{
    ReportSettingsSave(g_IniFilePath,
                       IniWriteString("setting", "nCurRecDriver",
                                      std::to_string(static_cast<int32_t>(nCurRecDriver)).c_str(),
                                      g_IniFilePath) != 0);
}

bool AnyDriveEnabled()
{
    for (const BYTE enabled : g_SystemConfig.RecDriver)
        if (enabled != 0)
            return true;
    return false;
}

} // namespace

DWORD CMainDlg::PickRecordDrive(BYTE* drive)
{
    const DWORD present = m_pRecordDrives->GetLogicalDrives();
    DWORD bestValue = 0;
    BYTE best = 0;
    for (int i = 0; i < RECORD_DRIVE_COUNT; ++i) {
        if ((present & (1u << (i + 2))) == 0 || g_SystemConfig.RecDriver[i] == 0)
            continue;
        const UINT type = m_pRecordDrives->GetDriveType(i);
        DWORD value = 0;
        if (type == DRIVE_REMOTE) {
            value = kRemoteDriveValue;
        } else if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) {
            // A drive that cannot be measured (removed, say) counts as full.
            if (!m_pRecordDrives->GetFreeMiB(DriveRoot(i), &value))
                value = 0;
        } else {
            continue;
        }
        if (value > kRoomMiB && i + 2 == nCurRecDriver)
            value = kCurrentDriveValue;
        if (value > bestValue) {
            bestValue = value;
            best = static_cast<BYTE>(i);
        }
    }
    *drive = best;
    return bestValue;
}

void CMainDlg::ChooseRecordDrive()
{
    BYTE best = 0;
    if (PickRecordDrive(&best) > kRoomMiB) {
        nCurRecDriver = static_cast<BYTE>(best + 2);
        const std::string folder = DriveFolder(best);
        CChannel::EnsureFolder(folder);
        m_strRecordFolder.Set(folder);
        NotifyRecordPathChanged();
        SaveCurrentDrive();
        return;
    }
    // With no drive enabled there is nothing to make room on: deleting would only take
    // recordings from drives the user has switched off.
    const bool enabled = AnyDriveEnabled();
    std::string folder;
    if (enabled && g_RecordConfig[0].bAutoDelRec != 0)
        folder = MakeRoomOnDrive(best);
    if (!folder.empty()) {
        m_strRecordFolder.Set(folder);
        NotifyRecordPathChanged();
    } else {
        // Recording stops; the 8 s check only looks for room while the folder is empty, so this
        // warns once.
        m_strRecordFolder.Set(std::string());
        NotifyRecordPathChanged();
        const UINT text = !enabled ? kNoDriveEnabledText
                          : g_RecordConfig[0].bAutoDelRec != 0 ? kNothingToDeleteText
                                                               : kDiskFullText;
        WriteEventLog(EVENTLOG_RECORDING, 0, LoadLangString(text));
        PostMessage(GetSafeHwnd(), UM_DISK_FULL_WARNING, text, 0);
        nCurRecDriver = 0;
        SaveCurrentDrive();
    }
    for (int i = 0; i < ChannelLimit(); ++i) {
        if (CChannel* channel = g_Channels[i].load())
            channel->SetSegmentClock(kForceSegmentEnd);
    }
}

void CMainDlg::CheckRecordDrive()
{
    const std::string folder = GetRecordFolder();
    if (folder.empty()) {
        // Recording stopped for want of room: it goes on by itself once a drive has room again.
        BYTE drive = 0;
        if (PickRecordDrive(&drive) <= kRoomMiB)
            return;
        ChooseRecordDrive();
        const std::string resumed = GetRecordFolder();
        if (!resumed.empty())
            WriteEventLog(EVENTLOG_RECORDING, 0, FormatLangString(kRecordingResumedText, resumed));
        return;
    }
    DWORD freeMiB = 0;
    if (!m_pRecordDrives->GetFreeMiB(folder, &freeMiB))
        freeMiB = 0;
    if (freeMiB < kRoomMiB) {
        ChooseRecordDrive();
    } else {
        const int index = std::toupper(static_cast<unsigned char>(folder[0])) - 'C';
        if (index >= 0 && index < RECORD_DRIVE_COUNT && g_SystemConfig.RecDriver[index] == 0)
            ChooseRecordDrive();
    }
    const TRECORD_CONFIG& first = g_RecordConfig[0];
    if (first.bAutoDelRec != 0 && first.nKeepRecDays > 0)
        g_RecordFiles.DeleteOlderThan(first.nKeepRecDays);
}

std::string CMainDlg::MakeRoomOnDrive(BYTE driveIndex)
{
    // While the scan still fills the list nothing is deleted.
    if (m_hScanThread == nullptr) {
        bool ranShort = false;
        const BYTE freed = g_RecordFiles.FreeSpace(FREE_SPACE_WANTED, &ranShort);
        DWORD freeMiB = 0;
        if (ranShort && !(g_SystemConfig.RecDriver[freed] != 0 &&
                          m_pRecordDrives->GetFreeMiB(DriveRoot(freed), &freeMiB) && freeMiB > kRoomMiB))
            return RoomOnceWrittenFilesClose();
        driveIndex = freed;
    }
    nCurRecDriver = static_cast<BYTE>(driveIndex + 2);
    SaveCurrentDrive();
    return DriveFolder(driveIndex);
}

std::string CMainDlg::RoomOnceWrittenFilesClose()
{
    // The caller's forced file change closes the files being written, and the next check deletes
    // them: when that gives the room, recording goes on where it is until then. Otherwise
    // recording into the full drive would only start another round at the next check, so the
    // caller stops it.
    const std::string current = GetRecordFolder();
    DWORD freeMiB = 0;
    if (current.empty() || !m_pRecordDrives->GetFreeMiB(current, &freeMiB))
        return {};
    const auto drive = static_cast<signed char>(std::toupper(static_cast<unsigned char>(current[0])) - 'C');
    const uint64_t writtenMiB = g_RecordFiles.OpenFileBytes(drive) >> 20;
    return uint64_t(freeMiB) + writtenMiB > kRoomMiB ? current : std::string();
}

void CMainDlg::NotifyRecordPathChanged()
{
    for (int i = 0; i < ChannelLimit(); ++i) {
        if (CChannel* channel = g_Channels[i].load())
            PostThreadMessage(channel->GetThreadId(), UM_RECORD_FOLDER_CHANGED, 0, 0);
    }
}

LRESULT CMainDlg::OnDiskFullWarning(WPARAM text, LPARAM)
{
    ShowMessageBox(kNoticeCaption, text != 0 ? static_cast<UINT>(text) : kDiskFullText);
    MessageBeep(MB_SIMPLE_BEEP);
    return 0;
}

LRESULT CMainDlg::OnScanThreadDone(WPARAM, LPARAM)
{
    if (m_hScanThread != nullptr) {
        WaitForSingleObject(m_hScanThread, INFINITE);
        CloseHandle(m_hScanThread);
        m_hScanThread = nullptr;
    }
    return 0;
}
