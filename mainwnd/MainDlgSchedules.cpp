// The schedule pass of the main window (TIMER_SCHEDULE, once a second) and the recording folder
// the channels read.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "channel/WeekSchedule.h"
#include "core/AppState.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"

namespace {

constexpr UINT kRecordWindowOpened = 414;
constexpr UINT kRecordWindowClosed = 415;
constexpr UINT kSnapshotWindowOpened = 416;
constexpr UINT kSnapshotWindowClosed = 417;
// Motion detection starts only after the tick has run this many seconds.
constexpr int32_t kMotionWarmUpSeconds = 3;

} // namespace

void CMainDlg::EvaluateSchedules()
{
    // The daily restart's shutdown may run a login dialog whose loop calls this again.
    if (m_bDailyRestart)
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (now.wDay != m_nToday) {
        // Stored first: a pass re-entered from the shutdown sees no new day.
        m_nToday = now.wDay;
        if (g_SystemConfig.bDailyRestart != 0) {
            g_RestartRequested.store(1);
            m_bDailyRestart = true;
            OnOK();
            m_bDailyRestart = false;
            return;
        }
        for (int i = 0; i < ChannelLimit(); ++i)
            if (CChannel* channel = g_Channels[i].load())
                PostThreadMessage(channel->GetThreadId(), UM_DAY_CHANGED, 0, 0);
    }

    for (int i = 0; i < ChannelLimit(); ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr || !channel->HasSource())
            continue;
        const TMOTION_CONFIG& tables = g_MotionConfig[i];

        const int recording = IsWeekScheduleOn(tables.sch_onoff, tables.schweekday, now);
        if (recording != channel->GetScheduledRecording()) {
            WriteEventLog(EVENTLOG_RECORDING, i + 1,
                          FormatLangString(recording ? kRecordWindowOpened : kRecordWindowClosed, i + 1));
            channel->SetScheduledRecording(recording);
        }

        const int motion = IsWeekScheduleOn(tables.mot_onoff, tables.motweekday, now);
        if (g_SecondCount.load() > kMotionWarmUpSeconds)
            channel->SetMotionDetection(motion);

        const int snapshots = IsWeekScheduleOn(tables.snp_onoff, tables.snpweekday, now);
        if (snapshots != channel->IsSnapshotScheduleActive()) {
            if (snapshots)
                GetChannelLinks().NotifyFtpUploader(i);
            WriteEventLog(EVENTLOG_SYSTEM, i + 1,
                          FormatLangString(snapshots ? kSnapshotWindowOpened : kSnapshotWindowClosed, i + 1));
            channel->SetSnapshotSchedule(snapshots);
        }
    }
}

LRESULT CMainDlg::OnSourceStarted(WPARAM, LPARAM)
{
    // The whole pass: it is cheap, and a day change it finds is handled as the timer would.
    EvaluateSchedules();
    return 0;
}

void CMainDlg::SetRecordFolder(std::string folder)
{
    if (folder == m_strRecordFolder.Get())
        return;
    m_strRecordFolder.Set(std::move(folder));
    for (int i = 0; i < ChannelLimit(); ++i)
        if (CChannel* channel = g_Channels[i].load())
            PostThreadMessage(channel->GetThreadId(), UM_RECORD_FOLDER_CHANGED, 0, 0);
}
