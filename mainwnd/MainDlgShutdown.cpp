// The one orderly way out: every source of work stops before what the work is done on. Flags and
// capture callbacks first, then the tick and the timers, then every thread is told to quit; then
// the threads are joined one by one, the servers stopped, the channels deleted, and only then the
// grid, the panels and the media layer go. The wait window shows each step; nothing is pumped
// while a join waits.
#include "mainwnd/MainDlg.h"

#include "channel/AlarmSenders.h"
#include "channel/Channel.h"
#include "channel/ChannelSources.h"
#include "channel/RecordWriter.h"
#include "channel/media/Media.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "core/UserAccounts.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/RecordSettingsCommand.h"
#include "mainwnd/WaitDlg.h"
#include "platform/Clock.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/MultimediaTimer.h"
#include "servers/h264/H264Server.h"
#include "servers/http/HttpServer.h"
#include "servers/rtsp/RtspServer.h"
#include "settings/LoginDlg.h"
#include "sources/capture/CaptureDevices.h"
#include "view/VideoGridDlg.h"
#include "view/audio/LiveAudioOutput.h"
#include "view/controls/SkinSlider.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr UINT kShuttingDownText = 402;
constexpr UINT kThreadsToldText = 403;
constexpr UINT kRenderText = 404;
constexpr UINT kMailText = 405;
constexpr UINT kFtpText = 406;
constexpr UINT kDdnsText = 407;
constexpr UINT kH264Text = 408;
constexpr UINT kWebText = 409;
constexpr UINT kRtspText = 410;
constexpr UINT kChannelsText = 411;
constexpr UINT kChannelText = 412;
constexpr UINT kAllClosedText = 413;
constexpr int kExitLoginMode = 1;
// How long exit waits, in all, for the recording drive's worker and the start-up scan from the
// moment the threads are told to end.
constexpr DWORD kDriveWorkExitWaitMs = 3000;
constexpr int kSettingsWriteExitWaitMs = 5000;
// The mail and FTP senders end on their own within about 10 s of the end (a mail under way has
// 5 s, an upload is abandoned at once); a sender stuck past this is left to the process's end.
constexpr DWORD kSenderJoinLimitMs = 15000;
// The alarm-program thread leaves a start that does not return and ends within a tenth of a second
// of the end; this bounds the exit should it not.
constexpr DWORD kRunProgramJoinLimitMs = 5000;

void PostQuitTo(HANDLE thread, const std::atomic<DWORD>& id)
{
    if (thread != nullptr)
        PostThreadMessage(id.load(), UM_QUIT_THREAD, 0, 0);
}

} // namespace

void CMainDlg::OnOK()
{
    // A timer or a posted message may ask again while the login or the shutdown runs.
    if (m_nShutdownState != SHUTDOWN_NONE)
        return;
    if (IsLoginRequiredAtStart()) {
        m_nShutdownState = SHUTDOWN_LOGIN;
        const BOOL passed = RunExitLogin();
        if (m_nShutdownState != SHUTDOWN_LOGIN)
            return; // a shutdown without login ran while the login was open
        m_nShutdownState = SHUTDOWN_NONE;
        if (!passed)
            return;
    }
    ShutDown();
}

BOOL CMainDlg::RunExitLogin()
{
    CLoginDlg login(kExitLoginMode, this);
    return login.DoModal() == IDOK;
}

void CMainDlg::SetWaitText(const std::string& text)
{
    if (m_pWaitDlg != nullptr)
        m_pWaitDlg->SetText(text);
}

void CMainDlg::ShutDown()
{
    if (m_nShutdownState == SHUTDOWN_RUNNING)
        return;
    m_nShutdownState = SHUTDOWN_RUNNING;
    RemoveTrayIcon();
    g_Running.store(0);
    g_RtspStop.store(1);
    OpenWaitWindow();
    const std::string first = LoadLangString(kShuttingDownText);
    SetWaitText(first);
    WriteEventLog(EVENTLOG_SYSTEM, 0, first);

    SetCaptureCallbacks(nullptr, nullptr, nullptr);
    StopAVCaptureDevice();
    StopTimersAndTellThreads();
    SetWaitText(LoadLangString(kThreadsToldText));
    ReleaseAVCaptureDevices();
    SaveVideoColors();

    if (g_RenderThread != nullptr) {
        SetWaitText(LoadLangString(kRenderText));
        JoinWorker(g_RenderThread, g_RenderThreadId);
    }
    if (g_MailThread != nullptr) {
        SetWaitText(LoadLangString(kMailText));
        JoinWorkerWithin(g_MailThread, g_MailThreadId, kSenderJoinLimitMs, "e-mail");
    }
    if (g_FtpThread != nullptr) {
        SetWaitText(LoadLangString(kFtpText));
        JoinWorkerWithin(g_FtpThread, g_FtpThreadId, kSenderJoinLimitMs, "FTP");
    }
    if (g_IntervalThread != nullptr)
        JoinWorker(g_IntervalThread, g_IntervalThreadId);
    if (g_DdnsThread != nullptr) {
        SetWaitText(LoadLangString(kDdnsText));
        JoinWorker(g_DdnsThread, g_DdnsThreadId);
    }
    SetWaitText(LoadLangString(kH264Text));
    StopH264Server();
    SetWaitText(LoadLangString(kWebText));
    StopWebServer();
    if (g_RtspThread != nullptr) {
        SetWaitText(LoadLangString(kRtspText));
        JoinWorker(g_RtspThread, g_RtspThreadId);
    }
    SetWaitText(LoadLangString(kChannelsText));
    DeleteChannels();
    EndRecordDriveWork();
    if (g_RunProgramThread != nullptr)
        JoinWorkerWithin(g_RunProgramThread, g_RunProgramThreadId, kRunProgramJoinLimitMs, "alarm program");
    // The settings changed in this run reach the file before the station ends.
    if (!FlushPendingIniWrites(nullptr, kSettingsWriteExitWaitMs))
        WriteEventLog(EVENTLOG_SYSTEM, 0,
                      std::string("Exit: the settings file ") + g_IniFilePath + " could not be written within " +
                          std::to_string(kSettingsWriteExitWaitMs / 1000) + " s: the last changes are lost");
    SetWaitText(LoadLangString(kAllClosedText));
    g_ChannelCount = 0;
    SetAlarmSenders(nullptr);
    SetChannelLinks(nullptr);
    SetChannelSources(nullptr);

    CloseAudioOutput();
    DestroyWindows();
    MediaExit();
    DeleteRtspServerLock();
    CloseWaitWindow();
    RemoveWindowProperty();
    SetMainWindowSliderHandler(nullptr);
    EndDialog(static_cast<int>(IDOK));
}

void CMainDlg::OpenWaitWindow()
{
    m_pWaitDlg = new CWaitDlg(nullptr);
    if (!m_pWaitDlg->Create(nullptr)) {
        delete m_pWaitDlg;
        m_pWaitDlg = nullptr;
        return;
    }
    m_pWaitDlg->setGeometry(200, 300, 408, 78);
    m_pWaitDlg->show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        m_pWaitDlg->move(work.x() + (work.width() - 408) / 2, work.y() + (work.height() - 78) / 2);
    }
    m_pWaitDlg->repaint();
}

void CMainDlg::CloseWaitWindow()
{
    if (m_pWaitDlg == nullptr)
        return;
    m_pWaitDlg->close();
    delete m_pWaitDlg;
    m_pWaitDlg = nullptr;
}

void CMainDlg::StopTimersAndTellThreads()
{
    if (m_nMediaTimer != 0) {
        timeKillEvent(m_nMediaTimer); // joins the timer's thread: no tick runs after it
        m_nMediaTimer = 0;
    }
    for (DWORD* timer : {&m_nTimerBlink, &m_nTimerConnect, &m_nTimerHealth, &m_nTimerSchedule, &m_nTimerPtzRepeat,
                         &m_nTimerRemotePtzRepeat}) {
        if (*timer != 0) {
            KillTimer(*timer);
            *timer = 0;
        }
    }
    PostQuitTo(g_RenderThread, g_RenderThreadId);
    PostQuitTo(g_MailThread, g_MailThreadId);
    PostQuitTo(g_FtpThread, g_FtpThreadId);
    PostQuitTo(g_IntervalThread, g_IntervalThreadId);
    PostQuitTo(g_DdnsThread, g_DdnsThreadId);
    PostQuitTo(g_RtspThread, g_RtspThreadId);
    PostQuitTo(g_RunProgramThread, g_RunProgramThreadId);
    if (m_pDriveWorker)
        m_pDriveWorker->Quit();
    m_nDriveWorkEndTick = GetTickCount();
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
        if (CChannel* channel = g_Channels[i].load())
            channel->PostQuit();
    }
}

void CMainDlg::JoinWorkerWithin(HANDLE& thread, std::atomic<DWORD>& id, DWORD limitMs, const char* name)
{
    PostThreadMessage(id.load(), UM_QUIT_THREAD, 0, 0);
    if (WaitForSingleObject(thread, limitMs) != WAIT_OBJECT_0)
        WriteEventLog(EVENTLOG_SYSTEM, 0,
                      std::string("Exit: the ") + name + " thread did not end within " +
                          std::to_string(limitMs / 1000) + " s: left running");
    CloseHandle(thread);
    thread = nullptr;
    id.store(0);
}

void CMainDlg::EndRecordDriveWork()
{
    // Told to end with the other threads, they have had the channels' end to finish in.
    const auto left = [this] {
        const DWORD waited = GetTickCount() - m_nDriveWorkEndTick;
        return waited < kDriveWorkExitWaitMs ? kDriveWorkExitWaitMs - waited : 0;
    };
    CRecordDriveWorker::Finish(std::move(m_pDriveWorker), left());
    if (m_hScanThread != nullptr) {
        // The scan stops at its next file once the running flag is clear; one inside a call that
        // never returns is left to the end of the process.
        WaitForSingleObject(m_hScanThread, left());
        CloseHandle(m_hScanThread);
        m_hScanThread = nullptr;
    }
}

void CMainDlg::JoinWorker(HANDLE& thread, std::atomic<DWORD>& id)
{
    JoinWorkerWithin(thread, id, INFINITE, "");
}

void CMainDlg::DeleteChannels()
{
    StopAskingRecordingQuestionsAhead(); // it reads the channels

    const int count = g_ChannelCount < MAX_CHANNELS ? g_ChannelCount : MAX_CHANNELS;
    // The channels end side by side, each on a thread of its own: a transcoding channel takes a
    // second or two to end, and 32 of them one after another would outlast a service manager's
    // stop time-out before the recordings' wait below even began.
    std::vector<std::pair<int, std::thread>> stops;
    for (int i = 0; i < count; ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        try {
            stops.emplace_back(i, std::thread([channel] { channel->Stop(); }));
        } catch (const std::system_error&) {
            channel->Stop();
        }
    }
    for (auto& [index, stop] : stops) {
        SetWaitText(FormatLangString(kChannelText, index + 1));
        stop.join();
    }
    // Every recording writer has been writing out what it holds since its channel stopped; all
    // are waited for together, each while its drive takes bytes.
    std::vector<std::unique_ptr<CRecordWriter>> writers;
    for (int i = 0; i < count; ++i)
        if (CChannel* channel = g_Channels[i].load())
            writers.push_back(channel->TakeRecordWriter());
    CRecordWriter::FinishAll(std::move(writers), CRecordWriter::kFinishTotalMs, true);
    for (int i = 0; i < count; ++i) {
        CChannel* channel = g_Channels[i].load();
        g_Channels[i].store(nullptr);
        delete channel;
    }
}

void CMainDlg::DestroyWindows()
{
    if (m_pVideoGrid != nullptr) {
        g_VideoGrid.store(nullptr);
        m_pVideoGrid->OnClose();
        delete m_pVideoGrid;
        m_pVideoGrid = nullptr;
    }
    DestroyRemoteAccessPanel();
    for (QWidget*& panel : m_pSidePanels) {
        delete panel;
        panel = nullptr;
    }
    m_SkinRects.clear();
}

void CMainDlg::SaveVideoColors()
{
    // One replacement of the file: a failure leaves it as it was and is told once.
    CIniWriteBatch batch(g_IniFilePath);
    bool written = true;
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
        char section[16];
        std::snprintf(section, sizeof section, "Channel%02d", i + 1);
        const std::string value = std::to_string(static_cast<int32_t>(g_RecordConfig[i].videocolor));
        written = IniWriteString(section, "videocolor", value.c_str(), g_IniFilePath) != FALSE && written;
    }
    written = batch.End() != FALSE && written;
    ReportSettingsSave(g_IniFilePath, written);
}
