// The recording drive: one folder "X:\<sRecSnapPath>" for all channels, kept on a drive with more
// than 200 MiB, chosen at start-up and after the drives change in the settings, checked every
// 8 s. Every call on the drives runs on the drive worker (mainwnd/RecordDriveWorker.h): this
// thread asks, and applies what the worker decided when it posts back, so a drive that hangs
// never holds the window or the signals. A job the worker has not finished within two checks is
// told once, as a line and a box.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "channel/RecordWriter.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBeep.h"
#include "platform/ui/MessageBox.h"

#include <string>

namespace {

constexpr int32_t kForceSegmentEnd = 10000;
constexpr UINT kNoticeCaption = 114;
constexpr UINT kDiskFullText = 202;
constexpr UINT kRecordingResumedText = 647;
constexpr UINT kDriveHangsText = 650;
constexpr UINT MB_SIMPLE_BEEP = 0xFFFFFFFFu;
// A job of the worker that has run this long is taken for a drive that hangs: a check's calls
// take milliseconds, a crawling drive's deletions some seconds.
constexpr DWORD kDriveHangsMs = 16000;

// The recording folder as it is (or would be) on drive index `drive` (0 = C:).
std::string RecordFolderOn(int drive)
{
    return std::string(1, static_cast<char>('C' + drive)) + ":\\" + g_SystemConfig.sRecSnapPath;
}

void SaveCurrentDrive()
{
    ReportSettingsSave(g_IniFilePath,
                       IniWriteString("setting", "nCurRecDriver",
                                      std::to_string(static_cast<int32_t>(nCurRecDriver)).c_str(),
                                      g_IniFilePath) != 0);
}

} // namespace

TRECORD_DRIVE_SETTINGS CMainDlg::RecordDriveSettings() const
{
    TRECORD_DRIVE_SETTINGS settings;
    std::copy(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), settings.enabled.begin());
    settings.folderName = g_SystemConfig.sRecSnapPath;
    settings.autoDelete = g_RecordConfig[0].bAutoDelRec != 0;
    settings.keepDays = g_RecordConfig[0].nKeepRecDays;
    settings.scanDone = m_hScanThread == nullptr;
    return settings;
}

CRecordDriveWorker& CMainDlg::RecordDriveWorker()
{
    if (!m_pDriveWorker)
        m_pDriveWorker = std::make_unique<CRecordDriveWorker>(*m_pRecordDrives, *m_pRecordings, nCurRecDriver,
                                                               GetSafeHwnd());
    return *m_pDriveWorker;
}

void CMainDlg::SetRecordDrives(IRecordDrives* drives, IRecordHousekeeping* recordings)
{
    m_pDriveWorker.reset();
    m_pRecordDrives = drives != nullptr ? drives : &StationRecordDrives();
    m_pRecordings = recordings != nullptr ? recordings : &StationRecordings();
}

void CMainDlg::ChooseRecordDrive()
{
    if (m_nShutdownState != SHUTDOWN_RUNNING)
        RecordDriveWorker().AskChoice(RecordDriveSettings());
}

void CMainDlg::CheckRecordDrive()
{
    if (m_nShutdownState == SHUTDOWN_RUNNING)
        return;
    // A channel whose drive does not take its recording is told by the check that finds it.
    constexpr DWORD kWriterStuckMs = 3000;
    CRecordWriter::TellStuckWriters(kWriterStuckMs);
    CRecordDriveWorker& worker = RecordDriveWorker();
    const DWORD busy = worker.BusyMs();
    if (busy >= kDriveHangsMs && m_strDriveHangText.empty()) {
        const int drive = worker.DriveInHand();
        const std::string current = GetRecordFolder();
        const std::string folder = drive >= 0 ? RecordFolderOn(drive) : current;
        m_strDriveHangText = FormatLangString(kDriveHangsText, folder.empty() ? RecordFolderOn(0) : folder,
                                              int(busy / 1000));
        WriteEventLog(EVENTLOG_RECORDING, 0, m_strDriveHangText);
        PostMessageBoxText(kNoticeCaption, m_strDriveHangText);
    }
    worker.AskCheck(RecordDriveSettings());
}

void CMainDlg::SettleRecordDrive()
{
    RecordDriveWorker().WaitIdle();
    OnRecordDriveDone(0, 0);
}

LRESULT CMainDlg::OnRecordDriveDone(WPARAM, LPARAM)
{
    if (!m_pDriveWorker)
        return 0;
    if (!m_strDriveHangText.empty() && m_pDriveWorker->BusyMs() < kDriveHangsMs) {
        // The drive answered: a later hang is told again.
        MessageBoxFailureEnded(kNoticeCaption, m_strDriveHangText);
        m_strDriveHangText.clear();
    }
    for (const TRECORD_DRIVE_OUTCOME& outcome : m_pDriveWorker->TakeOutcomes())
        ApplyRecordDriveOutcome(outcome);
    return 0;
}

void CMainDlg::ApplyRecordDriveOutcome(const TRECORD_DRIVE_OUTCOME& outcome)
{
    // A drive that does not answer is told once, by its letter, until it answers again.
    for (int i = 0; i < RECORD_DRIVE_COUNT; ++i) {
        std::string& told = m_driveSilentText[size_t(i)];
        if (outcome.silentMs[size_t(i)] != 0 && told.empty()) {
            told = FormatLangString(kDriveHangsText, RecordFolderOn(i),
                                    int((outcome.silentMs[size_t(i)] + 999) / 1000));
            WriteEventLog(EVENTLOG_RECORDING, 0, told);
            PostMessageBoxText(kNoticeCaption, told);
        } else if ((outcome.answered & (1u << i)) != 0 && !told.empty()) {
            MessageBoxFailureEnded(kNoticeCaption, told);
            told.clear();
        }
    }
    if (outcome.folderChanged) {
        m_strRecordFolder.Set(outcome.folder);
        NotifyRecordPathChanged();
        if (!outcome.folder.empty() && !m_strDriveMissingText.empty()) {
            // Recording goes on: a folder missing later is told again.
            MessageBoxFailureEnded(kNoticeCaption, m_strDriveMissingText);
            m_strDriveMissingText.clear();
        }
    }
    if (outcome.stopText != 0 && outcome.stopDrive >= 0) {
        const char letter = static_cast<char>('C' + outcome.stopDrive);
        const std::string text =
            FormatLangString(outcome.stopText, std::string(1, letter) + ":", GetDriveFolder(letter));
        if (text != m_strDriveMissingText) {
            m_strDriveMissingText = text;
            WriteEventLog(EVENTLOG_RECORDING, 0, text);
            PostMessageBoxText(kNoticeCaption, text);
        }
    } else if (outcome.stopText != 0) {
        WriteEventLog(EVENTLOG_RECORDING, 0, LoadLangString(outcome.stopText));
        PostMessage(GetSafeHwnd(), UM_DISK_FULL_WARNING, outcome.stopText, 0);
    }
    if (outcome.resumed)
        WriteEventLog(EVENTLOG_RECORDING, 0, FormatLangString(kRecordingResumedText, outcome.folder));
    if (outcome.driveChanged) {
        nCurRecDriver = outcome.currentDrive;
        SaveCurrentDrive();
    }
    if (outcome.forceSegments) {
        for (int i = 0; i < ChannelLimit(); ++i) {
            if (CChannel* channel = g_Channels[i].load())
                channel->SetSegmentClock(kForceSegmentEnd);
        }
    }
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
