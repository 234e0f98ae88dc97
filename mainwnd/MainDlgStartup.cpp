// Start-up of the main window: the window, the services, the side panels, the grid, the channels
// and the station server; then the worker threads, the web and RTSP servers, the 33 ms tick and
// the window timers. A step that ends start-up shows its box and returns FALSE at once: the
// window stays and runs without what was not started, and the shutdown stops only what exists.
#include "mainwnd/MainDlg.h"

#include "channel/AlarmSenders.h"
#include "channel/CaptureDispatch.h"
#include "channel/Channel.h"
#include "channel/ChannelSources.h"
#include "channel/RecordFileList.h"
#include "channel/media/Media.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/OsdText.h"
#include "core/SettingsRecords.h"
#include "mainwnd/AlarmThreadEntries.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/RecordSettingsCommand.h"
#include "mainwnd/RenderThread.h"
#include "mainwnd/RtspServerThread.h"
#include "mainwnd/SidePanels.h"
#include "mainwnd/SnapshotIntervalThread.h"
#include "mainwnd/SplashWnd.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/MultimediaTimer.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "servers/h264/H264Server.h"
#include "servers/http/HttpServer.h"
#include "servers/rtsp/RtspServer.h"
#include "sources/capture/CaptureDevices.h"
#include "sources/receivers/StationStreamClient.h"
#include "view/IVideoGrid.h"
#include "view/audio/LiveAudioOutput.h"
#include "view/VideoGridDlg.h"
#include "view/controls/SkinSlider.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

constexpr UINT kCaptionError = 179;
// First of three texts in a row: StartPanelsAndGrid adds the panel's index 0 to 2 to it, so ids
// 186 to 188 belong together and none of them can be given to another message.
constexpr UINT kTextNoImagePanel = 186;
constexpr UINT kTextNoGridWindow = 189;
constexpr UINT kTextNoGridSurfaces = 190;
constexpr UINT kTextNoScanThread = 191;
constexpr UINT kTextNoChannel = 193;
constexpr UINT kTextNoRenderThread = 194;
constexpr UINT kTextNoRunProgramThread = 195;
constexpr UINT kTextNoMailThread = 196;
constexpr UINT kTextNoFtpThread = 197;
constexpr UINT kTextNoDdnsThread = 198;
constexpr UINT kTextNoRtspThread = 199;
constexpr UINT kTextNoMediaTimer = 200;
constexpr UINT kTitleText = 469;
constexpr UINT kStartedText = 398;
constexpr UINT kDisplayModeText = 399;
constexpr UINT kWebServerFailedText = 400;
constexpr UINT kRtspStartingText = 401;
constexpr UINT kH264StartedText = 267;
constexpr UINT kH264FailedText = 268;
constexpr UINT kButtonCursor = 298;
constexpr int IDC_HIDDEN_AT_START = 1253;

constexpr int kLiveAudioRate = 22050;
constexpr int kLiveAudioChannels = 1;
constexpr UINT kMediaTimerPeriodMs = 33;
constexpr UINT kBlinkMs = 600;
constexpr UINT kScheduleMs = 1000;
constexpr UINT kHealthMs = 8000;
constexpr UINT kConnectMs = 150;

// nStartMultiShow to the grid's first layout and the layout-button group shown with it.
struct TSTART_LAYOUT
{
    BYTE layout;
    BYTE group;
};
// The setting is used directly as the row number, so the order of the rows is the meaning of the
// stored value. Value 3 gives the 2x2 layout with group 0, value 5 the 3x2 layout with group 1.
// New layouts go at the end; a row put in between would change what existing settings select.
constexpr TSTART_LAYOUT kStartLayouts[] = {
    {GRID_LAYOUT_SINGLE, 0},       {GRID_LAYOUT_PIP, 0},     {GRID_LAYOUT_1_PLUS_2, 1},
    {GRID_LAYOUT_2X2, 0},          {GRID_LAYOUT_1_PLUS_5, 0}, {GRID_LAYOUT_3X2, 1},
    {GRID_LAYOUT_3X3, 0},          {GRID_LAYOUT_1_PLUS_8, 1}, {GRID_LAYOUT_4X3, 1},
    {GRID_LAYOUT_1_PLUS_14, 1},    {GRID_LAYOUT_4X4, 0},     {GRID_LAYOUT_5X4, 1},
    {GRID_LAYOUT_5X5, 0},          {GRID_LAYOUT_6X5, 1},     {GRID_LAYOUT_6X6, 0},
};
constexpr TSTART_LAYOUT kOtherStartLayout = {GRID_LAYOUT_2X2, 0};

// Values 0 to 14 have a row; 15 and above fall back to 2x2 with group 0, so a damaged setting
// cannot read past the table. It is asked twice during start-up: for the group before the controls
// are laid out, and for the layout when the grid is made. Both calls must use the same setting, or
// buttons and grid disagree.
TSTART_LAYOUT StartLayout(BYTE startMultiShow)
{
    return startMultiShow < std::size(kStartLayouts) ? kStartLayouts[startMultiShow] : kOtherStartLayout;
}

// The skin bitmaps in the order of m_bmpSkin; the right panel has its own picture at size 0.
UINT SkinBitmapId(int slot)
{
    static constexpr UINT kIds[SKIN_BITMAPS] = {130, 262, 250, 263, 265, 266, 267, 275};
    if (slot == 2 && g_GuiSizeIndex == 0)
        return 264;
    return kIds[slot];
}

// QRect takes a width and a height here, not a right and bottom edge, which is why cx and cy go in
// unchanged.
QRect ToQRect(const TLAYOUT_RECT& r)
{
    return QRect(r.x, r.y, r.cx, r.cy);
}

void LogSystem(const std::string& text)
{
    WriteEventLog(EVENTLOG_SYSTEM, 0, text);
}

} // namespace

// Gives 0 until the render thread has been created, and also when its creation failed, so callers
// test for 0 before posting to it.
DWORD CMainDlg::GetRenderThreadId() const
{
    return g_RenderThreadId.load();
}

BYTE CMainDlg::GetSelectedChannel() const
{
    return g_SelectedChannel.load();
}

void CMainDlg::SetSelectedChannel(BYTE channel)
{
    g_SelectedChannel.store(channel);
}

// Keeps only the day of the month, 1 to 31, in local time.
void CMainDlg::StoreToday()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    m_nToday = now.wDay;
}

// The chain stops at the first stage that fails or after which start-up may not go on, so the
// stages after it never run. The last check matters too: m_bStarted stays unset when the shutdown
// came during the final stage.
BOOL CMainDlg::OnInitDialog()
{
    // The splash window's show and a box that ends start-up run the event loop, in which a
    // termination signal may shut the station down: no step runs after that.
    if (!StartWindowAndServices() || !StartupGoesOn() || !StartPanelsAndGrid() || !StartupGoesOn() ||
        !StartScanChannelsAndH264() || !StartupGoesOn() || !StartWorkerThreadsAndTimers() || !StartupGoesOn())
        return FALSE;
    m_bStarted = 1;
    return TRUE;
}

BOOL CMainDlg::StartWindowAndServices()
{
    DoDataExchange();
    // This platform gives a frameless window no system menu of its own: the About item lives on
    // its button.
    if (!m_hIcon.isNull())
        setWindowIcon(m_hIcon);
    SetWindowProperty();
    // Copies the button pointers into the table through which SetChannelLook redraws them. A
    // missing button may stay null there, since SetChannelLook returns on null.
    for (int n = 0; n < CHANNEL_BUTTON_COUNT; ++n)
        m_ChannelButtons[n].button = m_Buttons[FIRST_CHANNEL_BUTTON + n];
    PlaceWindow();
    // Mode 3 starts without showing anything: no splash, and the window is hidden already here,
    // while the close command that completes this mode is posted only once the grid exists.
    if (g_SystemConfig.nStartShowMode == 3)
        hide();
    else
        CSplashWnd::Show(this); // showing a splash window runs the event loop once
    // Checked inside the stage as well, because the splash has just let events run; without it the
    // log and the sleep watch below would be started after a shutdown.
    if (!StartupGoesOn())
        return FALSE;
    LoadSkinBitmaps();
    m_hCursor = LoadLangCursor(kButtonCursor);
    // The count bounds the loop that fills g_Channels, so a configured number above MAX_CHANNELS
    // is cut here, before anything uses it.
    g_ChannelCount = std::min<BYTE>(nChConfigNum, MAX_CHANNELS);
    // The loaded text is put in front of what the title already holds, so this must run once only;
    // a second run would add the prefix again. The window title and the first log entry below both
    // read the result.
    g_TitleText.Set(LoadLangString(kTitleText) + g_TitleText.Get());
    setWindowTitle(QString::fromStdString(g_TitleText.Get()));
    CenterWindow();
    // Both flags are set before start-up creates its first worker thread, so none of those threads
    // can see the values from before.
    g_Running.store(1);
    g_RtspStop.store(0);

    // The grid and the web and H.264 servers are started from these member copies, so the copies
    // have to be taken before the later stages run.
    m_bUseOverlay = g_SystemConfig.bOverlay;
    m_bUseYuy2 = g_SystemConfig.bFccyuy2;
    m_nWebServerPort = nWebServerPort;
    m_nRtspServerPort = nRtspServerPort;
    m_nH264ServerPort = nH264ServerPort;
    g_RtspLogin.store(g_SystemConfig.bRtspServerLogin);

    m_nLayoutGroup = StartLayout(g_SystemConfig.nStartMultiShow).group;
    LayoutControls();
    BuildSkinRegion();
    ApplySkinRegion(TRUE);

    OpenEventLog();
    LogSystem(FormatLangString(kStartedText, g_TitleText.Get()));
    InitOsdFont();
    MediaInit();
    InitRtspServerLock();
    // The handler holds a bare this pointer, so it may be called only while the window object
    // lives.
    SetMainWindowSliderHandler([this](CSkinSlider* slider, BYTE value) { OnSliderReleased(slider, value); });
    // From here on a suspend query can reach OnPowerBroadcast, which goes to OnOK. A watch that
    // cannot start is dropped and start-up continues.
    StartSleepWatch();
    return TRUE;
}

void CMainDlg::LoadSkinBitmaps()
{
    for (int slot = 0; slot < SKIN_BITMAPS; ++slot)
        m_bmpSkin[slot] = LoadLangBitmap(SkinBitmapId(slot));
}

BOOL CMainDlg::StartPanelsAndGrid()
{
    const BYTE startLayout = StartLayout(g_SystemConfig.nStartMultiShow).layout;
    // The index is cast straight to ESidePanel, so the three panels must keep the values 0, 1 and
    // 2.
    for (int i = 0; i < 3; ++i) {
        m_pSidePanels[i] = CreateSidePanel(static_cast<ESidePanel>(i));
        if (m_pSidePanels[i] == nullptr) {
            ShowMessageBox(kCaptionError, kTextNoImagePanel + i);
            return FALSE;
        }
    }
    const TGUI_LAYOUT& layout = CurrentLayout();
    // All three panels share one rectangle, so each is hidden before OnShowImagePanel runs.
    for (QWidget* panel : m_pSidePanels) {
        panel->setGeometry(ToQRect(layout.rcSidePanel));
        panel->hide();
    }
    OnShowImagePanel();

    m_pVideoGrid = new CVideoGridDlg(this, m_bUseOverlay, m_bUseYuy2, startLayout);
    // Published before the grid has its window and surfaces, and left set when either of the next
    // two steps fails: a non-null pointer alone does not tell that the grid is ready.
    g_VideoGrid.store(m_pVideoGrid);
    if (!CreateVideoGrid(m_pVideoGrid)) {
        ShowMessageBox(kCaptionError, kTextNoGridWindow);
        return FALSE;
    }
    if (!InitVideoGrid(m_pVideoGrid, g_ChannelCount)) {
        ShowMessageBox(kCaptionError, kTextNoGridSurfaces);
        return FALSE;
    }
    m_pVideoGrid->setGeometry(ToQRect(layout.rcGrid));
    m_pVideoGrid->show();
    // Logs the format the grid reports after its initialisation, not the one the settings asked
    // for. Overlay is asked first, then Yuy2; when neither applies the entry says RGB.
    const char* mode = m_pVideoGrid->IsOverlayFormat() ? "Overlay" : m_pVideoGrid->IsYuy2Format() ? "Yuy2" : "RGB";
    LogSystem(FormatLangString(kDisplayModeText, std::string(mode)));
    if (QWidget* control = GetDlgItem(this, IDC_HIDDEN_AT_START))
        control->hide();
    // The mask keeps the low 15 bits, so the number lies between 0 and 32767: a random 0x12345
    // becomes 0x2345, which is 9029. The login must get the same number as the global.
    g_StationNumber.store(static_cast<DWORD>(std::rand() & 0x7FFF));
    SetStationLoginNumber(g_StationNumber.load());

    // The commands are posted, not carried out here, so they are handled when the message loop
    // next runs and not in the middle of this stage.
    switch (g_SystemConfig.nStartShowMode) {
    case 0:
        break;
    case 1:
        PostMessage(GetSafeHwnd(), UM_TOGGLE_VIDEO_ONLY, 0, 0);
        break;
    case 2:
        PostMessage(GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    case 3:
        PostMessage(GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    default:
        g_SystemConfig.nStartShowMode = 0; // for this run only
        break;
    }
    return TRUE;
}

BOOL CMainDlg::StartScanChannelsAndH264()
{
    DWORD scanId = 0;
    // This thread gets the window handle as its parameter, where the workers of the last stage get
    // the window object. Its id is not kept.
    m_hScanThread = CreateWorkerThread(EMainThread::Scan, &RecordFileScanThreadProc, GetSafeHwnd(), &scanId);
    if (m_hScanThread == nullptr) {
        ShowMessageBox(kCaptionError, kTextNoScanThread);
        return FALSE;
    }
    // Thread priorities are not raised on this platform (no privilege for it).
    ChooseRecordDrive();

    // Set before the devices are initialised, so that a device that delivers at once finds its
    // handlers in place.
    SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
    InitAVCaptureDevices();

    // What the channels reach beside them, in place before the first channel thread runs.
    SetChannelSources(&m_Sources);
    SetChannelLinks(&m_Links);
    SetAlarmSenders(GetAlarmThreadEntries().senders);
    for (int n = 0; n < g_ChannelCount; ++n) {
        CChannel* channel = CreateChannel(n);
        // A failed channel leaves null in its slot and the others keep their numbers; code that
        // takes a channel from this array has to test for null.
        g_Channels[n].store(channel);
        if (channel == nullptr) // start-up goes on: the box must not hold it up
            PostMessageBox(kCaptionError, kTextNoChannel);
        if (!StartupGoesOn())
            return FALSE;
    }
    StartAskingRecordingQuestionsAhead();

    OpenAudioOutput(kLiveAudioRate, kLiveAudioChannels);

    // The capture module counts audio devices from after the video devices even when there is
    // none; 255 says that none was found.
    g_FirstAudioDevice.store(255);
    // A value above 200 means none found yet, so the first device that is not a video device is
    // kept. With video devices 0 to 3 and audio devices 4 and 5, index 4 is stored, and at 5 the
    // test fails because 4 is not above 200.
    for (int d = 0; d < GetCaptureDeviceCount(); ++d) {
        if (!IsVideoCaptureDevice(d) && g_FirstAudioDevice.load() > 200)
            g_FirstAudioDevice.store(static_cast<BYTE>(d));
    }

    // A server that does not start is reported and logged, but the stage still succeeds.
    if (StartH264Server(static_cast<WORD>(m_nH264ServerPort))) {
        LogSystem(FormatLangString(kH264StartedText, static_cast<int>(m_nH264ServerPort)));
    } else {
        const std::string text = FormatLangString(kH264FailedText, static_cast<int>(m_nH264ServerPort));
        PostMessageBoxText(kCaptionError, text);
        LogSystem(text);
    }
    return TRUE;
}

BOOL CMainDlg::StartWorkerThreadsAndTimers()
{
    const TALARM_THREAD_ENTRIES& alarms = GetAlarmThreadEntries();
    // Runs before any alarm thread is created, so whatever it sets up is there when they begin.
    if (alarms.prepare != nullptr)
        alarms.prepare();
    // A thread whose part the station does not have stays absent: handle and id 0, no box.
    struct TWORKER
    {
        EMainThread which;
        LPTHREAD_START_ROUTINE proc;
        HANDLE* handle;
        std::atomic<DWORD>* id;
        UINT failureText; // 0: start-up goes on without it
    };
    const TWORKER workers[] = {
        {EMainThread::Render, &RenderThreadProc, &g_RenderThread, &g_RenderThreadId, kTextNoRenderThread},
        {EMainThread::RunProgram, alarms.runProgram, &g_RunProgramThread, &g_RunProgramThreadId,
         kTextNoRunProgramThread},
        {EMainThread::Interval, &SnapshotIntervalThreadProc, &g_IntervalThread, &g_IntervalThreadId, 0},
        {EMainThread::Mail, alarms.mail, &g_MailThread, &g_MailThreadId, kTextNoMailThread},
        {EMainThread::Ftp, alarms.ftp, &g_FtpThread, &g_FtpThreadId, kTextNoFtpThread},
        {EMainThread::Ddns, alarms.ddns, &g_DdnsThread, &g_DdnsThreadId, kTextNoDdnsThread},
    };
    // Threads are created in table order. When one with a failure text cannot be created, the
    // stage ends there and the threads before it keep running.
    for (const TWORKER& w : workers) {
        if (w.proc == nullptr)
            continue;
        DWORD id = 0;
        *w.handle = CreateWorkerThread(w.which, w.proc, this, &id);
        // The id is stored after the thread was created, so the new thread may already run while
        // its global id is still 0. A failure stores 0, which other code reads as no thread to
        // post to.
        w.id->store(*w.handle != nullptr ? id : 0);
        if (*w.handle == nullptr && w.failureText != 0) {
            ShowMessageBox(kCaptionError, w.failureText);
            return FALSE;
        }
    }

    if (!StartWebServer(static_cast<WORD>(m_nWebServerPort)))
        LogSystem(FormatLangString(kWebServerFailedText, static_cast<int>(m_nWebServerPort)));

    DWORD rtspId = 0;
    g_RtspThread = CreateWorkerThread(EMainThread::Rtsp, &RtspServerThreadProc, this, &rtspId);
    g_RtspThreadId.store(g_RtspThread != nullptr ? rtspId : 0);
    if (g_RtspThread == nullptr) {
        ShowMessageBox(kCaptionError, kTextNoRtspThread);
        return FALSE;
    }
    // Only the thread is known to exist at this point, so the entry speaks of starting, not of a
    // running server.
    LogSystem(FormatLangString(kRtspStartingText, static_cast<int>(nRtspServerPort)));

    m_nMediaTimer = StartMediaTimer();
    if (m_nMediaTimer == 0) {
        ShowMessageBox(kCaptionError, kTextNoMediaTimer);
        return FALSE;
    }
    // Set before the window timers exist, so no tick can meet an unset day.
    StoreToday();
    // The timers come last because their ticks use the channels and the render thread made above.
    // The returned ids are kept for KillTimer; the connect timer is ended by its own first tick.
    m_nTimerBlink = static_cast<DWORD>(SetTimer(TIMER_BLINK, kBlinkMs));
    m_nTimerSchedule = static_cast<DWORD>(SetTimer(TIMER_SCHEDULE, kScheduleMs));
    m_nTimerHealth = static_cast<DWORD>(SetTimer(TIMER_HEALTH, kHealthMs));
    m_nTimerConnect = static_cast<DWORD>(SetTimer(TIMER_CONNECT, kConnectMs));
    return TRUE;
}

// The id is cleared first, so it is 0 when CreateThread fails and returns null. The thread is not
// created suspended: it may run before this call returns.
HANDLE CMainDlg::CreateWorkerThread(EMainThread, LPTHREAD_START_ROUTINE proc, void* param, DWORD* id)
{
    *id = 0;
    return CreateThread(nullptr, 0, proc, param, 0, id);
}

QWidget* CMainDlg::CreateSidePanel(ESidePanel which)
{
    return MakeSidePanel(which, this);
}

BOOL CMainDlg::CreateVideoGrid(CVideoGridDlg* grid)
{
    return grid->Create(this);
}

BOOL CMainDlg::InitVideoGrid(CVideoGridDlg* grid, int panes)
{
    return grid->Init(panes, 320, 240);
}

CChannel* CMainDlg::CreateChannel(int index)
{
    return new CChannel(index);
}

// The callback receives the address of m_MediaTick, so the timer has to be stopped before the
// window object is destroyed. At 33 ms it ticks about 30 times a second; a return of 0 means that
// no timer was set.
UINT CMainDlg::StartMediaTimer()
{
    return timeSetEvent(kMediaTimerPeriodMs, 0, &OnMediaTimerTick, reinterpret_cast<uintptr_t>(&m_MediaTick),
                        TIME_PERIODIC);
}
