// The main window: a skinned dialog that the application runs modally for the whole life of the
// program. It owns the 81 skinned buttons, the event log and, as they come, the grid, the side
// panels, the timers and the worker threads, and it receives every message other threads address
// to the main window.
//
// It is a QDialog and a CWnd: other threads post to its handle, window timers call OnTimer, and
// both the posted messages and the Qt events of the window (paint, move, size, show, wheel, mouse)
// go through one message table to the handlers; button clicks arrive as WM_COMMAND and go
// through the command table. Handlers are virtual so that tests can watch the dispatch.
#pragma once

#include "core/EventLog.h"
#include "core/LockedText.h"
#include "mainwnd/MainButtons.h"
#include "mainwnd/MainWindowLinks.h"
#include "mainwnd/MediaTick.h"
#include "mainwnd/RecordDriveWorker.h"
#include "mainwnd/RecordDrives.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"
#include "platform/WinTypes.h"
#include "platform/ui/NotifyIcon.h"
#include "platform/ui/Window.h"
#include "sources/receivers/ReceiverSources.h"
#include "view/VideoGridOwner.h"

#include <QCursor>
#include <QDialog>
#include <QIcon>
#include <QImage>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct TRUNNING_SETTINGS;
struct TSYSTEM_CONFIG;
class CChannel;
class CRemoteAccessDlg;
class CSingleInstance;
class CStationRemoteAccess;
class IChannelSourceBinder;
class CSkinButton;
class CSkinSlider;
class CVideoGridDlg;
class CWaitDlg;
class QEventLoop;

constexpr UINT MAIN_DIALOG_TEMPLATE = 102;
constexpr UINT MAIN_ICON = 128;

// The window timers of the main window.
constexpr UINT_PTR TIMER_BLINK = 12;
constexpr UINT_PTR TIMER_CONNECT = 13;
constexpr UINT_PTR TIMER_HEALTH = 14;
constexpr UINT_PTR TIMER_SCHEDULE = 15;
constexpr UINT_PTR TIMER_PTZ_REPEAT = 18;
constexpr UINT_PTR TIMER_REMOTE_PTZ_REPEAT = 19;

// The worker threads of start-up, as the creation seam names them.
enum class EMainThread : BYTE
{
    Scan,
    Render,
    RunProgram,
    Interval,
    Mail,
    Ftp,
    Ddns,
    Rtsp,
};

// The side panels of start-up, in creation order.
enum class ESidePanel : BYTE
{
    ImageAdjust,
    PtzPreset,
    PtzTour,
};

// Commands of the tray menu.
constexpr UINT ID_TRAY_RESTORE = 32771;
constexpr UINT ID_TRAY_EXIT = 32772;

// One row of the skin region: left, top, right, bottom in client pixels, right and bottom
// exclusive.
struct TSKIN_RECT
{
    WORD left;
    WORD top;
    WORD right;
    WORD bottom;
};
constexpr int MAX_SKIN_RECTS = 2048;
constexpr int SKIN_BITMAPS = 8;

// One channel button and its looks.
struct TCHANNEL_BUTTON
{
    CSkinButton* button;
    DWORD controlId;
    DWORD normalLook;    // also the hover look
    DWORD recordingLook; // also the pressed look
    DWORD motionLook;
    DWORD scheduledLook;
    DWORD disabledLook;  // a channel button beyond the channel count
    DWORD tipText;
};

class CSleepWatch;

class CMainDlg : public QDialog, public CWnd, public IVideoGridOwner
{
public:
    using MessageHandler = LRESULT (CMainDlg::*)(WPARAM, LPARAM);
    using CommandHandler = void (CMainDlg::*)();
    using ArgCommandHandler = void (CMainDlg::*)(int);

    struct TMessageEntry
    {
        UINT message;
        MessageHandler handler;
    };
    // A command runs handler(), or argHandler(arg) for the buttons that share one handler.
    struct TCommandEntry
    {
        UINT id;
        CommandHandler handler;
        ArgCommandHandler argHandler;
        int arg;
        const char* name; // the handler's, for the command trace
    };
    static const TMessageEntry kMessageMap[];
    static const size_t kMessageMapSize;
    static const TCommandEntry kCommandMap[];
    static const size_t kCommandMapSize;

    CMainDlg();
    ~CMainDlg() override;

    // Binds the buttons, runs OnInitDialog before the window is first shown, then runs the
    // window's own loop until EndDialog; returns the code EndDialog was given.
    int DoModal();
    void EndDialog(int result);

    // Posted messages arrive here. Before the table: Enter and Esc (the commands IDOK and IDCANCEL
    // that no control sent) leave the video-only or mini view and never close the window; the
    // help command; SC_CLOSE, which hides the window to the tray; the tray notification.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The keys of a key press meant for this window or one of its controls (the message loop
    // offers it); TRUE when it was consumed.
    BOOL PreTranslateMessage(QObject* target, QEvent* event) override;
    // The key table on a WM_KEYDOWN whose window has the focus (its key code may be changed),
    // then the dialog's own keys (Tab moves the focus, Enter clicks the focused button or is
    // IDOK, Esc is IDCANCEL); TRUE when consumed.
    BOOL PreTranslateKeyDown(MSG* msg, QWidget* focus, bool shift);
    // Looks the message up in the message table (WM_COMMAND in the command table).
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    // Start-up: the window, the services, the panels, the grid, the channels, the worker threads,
    // the servers and the timers, in their order. FALSE when a step that ends start-up failed
    // (its box was shown); the window then runs on without what was not started.
    virtual BOOL OnInitDialog();
    // The Exit button (control 1): the exit login when one is required, then the shutdown. Does
    // nothing while a shutdown or its login runs, or after one.
    virtual void OnOK();
    // The shutdown itself: everything start-up made is stopped in its order behind the wait
    // window, then the modal run ends with IDOK. Runs once; a second call does nothing. A
    // termination signal and the settings import run it without the exit login.
    void ShutDown();
    virtual void OnCancel();
    // Each channel's packed image value to its INI section ("videocolor").
    void SaveVideoColors();
    // The day of the month the schedule pass compares with (start-up seeds it).
    void StoreToday();
    bool IsStarted() const { return m_bStarted != 0; }
    bool IsShuttingDown() const { return m_nShutdownState == SHUTDOWN_RUNNING; }
    // No shutdown (or exit login) has begun: start-up may take its next step.
    BOOL StartupGoesOn() const { return m_nShutdownState == SHUTDOWN_NONE ? TRUE : FALSE; }

    // IVideoGridOwner
    DWORD GetRenderThreadId() const override;
    BYTE GetSelectedChannel() const override;
    void SetSelectedChannel(BYTE channel) override;

    // The event log the main window owns; other threads write through ::WriteEventLog.
    BOOL OpenEventLog();
    void WriteEventLog(int type, int channel, std::string text);

    // The recording folder "X:\\<folder>" ("" while no drive has room); the channel threads read
    // it through their links while this thread replaces it. A new folder is announced to every
    // channel with UM_RECORD_FOLDER_CHANGED.
    std::string GetRecordFolder() const { return m_strRecordFolder.Get(); }
    void SetRecordFolder(std::string folder);

    void PlaceWindow();

    // The About box, modal; the About command and the system menu's About item run it.
    void RunAboutBox();
    // The remote-access panel (null while none is open).
    CRemoteAccessDlg* GetRemoteAccessPanel() const { return m_pRemoteAccessDlg; }
    // Deletes the panel without hiding it first (hiding to the tray, shutdown); nothing without one.
    void DestroyRemoteAccessPanel();

    // Shows or hides the buttons of the two layout groups and the view-mode buttons.
    void ShowControlGroups(int cmd);
    const std::vector<TSKIN_RECT>& SkinRects() const { return m_SkinRects; }
    // The held move buttons: the press starts the camera's move, the release stops it.
    virtual void OnPtzButtonDown(CSkinButton* button);
    virtual void OnPtzButtonUp(CSkinButton* button);
    // Shows the selected channel in the side panels that exist (empty until the panels come).
    virtual void RefreshSidePanels(int channel);
    CSkinButton* Button(UINT controlId) const;
    const TCHANNEL_BUTTON& ChannelButton(int channel) const { return m_ChannelButtons[channel]; }
    // Read by the render thread's grid drawing too.
    bool IsVideoOnlyView() const override { return m_bVideoOnly.load() != 0; }
    bool IsMiniView() const { return m_bMiniView != 0; }
    bool IsInTray() const { return m_bInTray != 0; }
    // The side panel shown: 1 image adjustment, 2 PTZ presets, 3 preset tour; 0 before the first.
    BYTE GetSidePanelShown() const { return m_nSidePanel; }
    // Shows or hides the controls of the normal view (layout groups, the side panel in use, the
    // channel buttons; hiding also closes the remote-access panel), then asks the render thread
    // to lay the grid out again.
    void ShowControls(int cmd);
    // The rectangle of the monitor the grid is shown on (the window's screen without a grid).
    void GetViewMonitorRect(RECT* rect) const;
    int GetLayoutGroup() const override { return static_cast<int>(m_nLayoutGroup); }
    // The grid start-up made (null before it and after the shutdown).
    CVideoGridDlg* GetVideoGrid() const { return m_pVideoGrid; }
    // The side panel windows (placeholders until the panels are built); null when absent.
    QWidget* GetSidePanel(ESidePanel which) const { return m_pSidePanels[static_cast<int>(which)]; }

    // Window messages.
    virtual LRESULT OnSysCommand(WPARAM command, LPARAM lParam);
    virtual LRESULT OnPaint(WPARAM, LPARAM);
    virtual LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    void OnTimer(UINT_PTR timerId) override;
    virtual LRESULT OnMove(WPARAM, LPARAM position);
    virtual LRESULT OnSize(WPARAM type, LPARAM size);
    virtual LRESULT OnShowWindow(WPARAM show, LPARAM status);
    virtual LRESULT OnNcHitTest(WPARAM, LPARAM point);
    virtual LRESULT OnNcLButtonDown(WPARAM hitTest, LPARAM point);
    virtual LRESULT OnMouseWheel(WPARAM keysAndDelta, LPARAM point);
    virtual LRESULT OnPowerBroadcast(WPARAM event, LPARAM data);
    // The system's suspend query reaches OnPowerBroadcast where the system bus has logind.
    void StartSleepWatch();

    // Program messages.
    virtual LRESULT OnToggleVideoOnly(WPARAM, LPARAM);
    virtual LRESULT OnUpdateClock(WPARAM, LPARAM);
    virtual LRESULT OnAudioFormat(WPARAM sampleRate, LPARAM channels);
    virtual LRESULT OnDiskFullWarning(WPARAM, LPARAM);
    virtual LRESULT OnUpdateControls(WPARAM, LPARAM);
    virtual LRESULT OnSaveSettings(WPARAM, LPARAM);
    virtual LRESULT OnCloseRemoteAccess(WPARAM, LPARAM);
    virtual LRESULT OnRtspServerFailed(WPARAM port, LPARAM);
    virtual LRESULT OnChannelStatus(WPARAM status, LPARAM details);
    virtual LRESULT OnRemotePtz(WPARAM command, LPARAM channel);
    virtual LRESULT OnScanThreadDone(WPARAM files, LPARAM);
    // The drive worker posted: its outcomes are applied, and a hang it was in has ended.
    virtual LRESULT OnRecordDriveDone(WPARAM, LPARAM);
    // A channel got its source: the schedule pass runs now, so that its recording window, if open,
    // takes the camera's first picture.
    virtual LRESULT OnSourceStarted(WPARAM channel, LPARAM);
    virtual LRESULT OnSettingsImported(WPARAM, LPARAM);
    virtual LRESULT OnPresetTourRound(WPARAM channel, LPARAM);
    virtual LRESULT OnShowEditionInfo(WPARAM, LPARAM);
    virtual LRESULT OnMiniView(WPARAM on, LPARAM);
    // A skinned slider of the image panel was released: its value goes to the panel.
    virtual void OnSliderReleased(CSkinSlider* slider, BYTE value);
    // UM_TRAY_NOTIFY: a double click on the tray icon, or a second instance, restores the window.
    virtual void OnTrayNotify(WPARAM iconId, LPARAM mouseMessage);

    // Commands.
    virtual void OnRecordSettings();
    virtual void OnChannelSettings();
    virtual void OnMotionSettings();
    // The binary settings file; false, with a message and a log entry, when it could not be written.
    bool SaveSettingsFile();
    virtual void OnSystemSettings();
    virtual void OnLayoutButton(int code);
    virtual void OnLayoutGroup0();
    virtual void OnLayoutGroup1();
    virtual void OnChannelButton(int channel);
    virtual void OnTakeSnapshot();
    virtual void OnMuteAudio();
    virtual void OnOpenRecordFolder();
    virtual void OnAbout();
    virtual void OnHelp();
    virtual void OnLogViewer();
    virtual void OnCaptureProperties();
    virtual void OnMinimize();
    virtual void OnVideoOnlyButton();
    virtual void OnHideToTray();
    virtual void OnShowRemoteAccess();
    virtual void OnMiniViewButton();
    virtual void OnPtzHome();
    virtual void OnAuxOn();
    virtual void OnAuxOff();
    virtual void OnSettingsBackup();
    virtual void OnShowPtzPanel();
    virtual void OnShowTourPanel();
    virtual void OnShowImagePanel();
    virtual void OnTrayRestore();
    virtual void OnTrayExit();
    // The icon goes; the window stays as it is. Shutdown runs it.
    void RemoveTrayIcon();

    // What storing new channel sources re-binds the channels through; null: the station's own.
    void SetChannelSourceBinder(IChannelSourceBinder* binder) { m_pSourceBinder = binder; }

    // Channel start, reconnection, recording drive and schedules, which the window timers drive.
    // Binds every configured channel to its source once, 150 ms after start-up.
    virtual void StartAllChannels();
    // Hands a network channel its settings and posts its connect message; 1 when posted, 0 when
    // the channel is beyond the count, unconfigured or not a network source.
    virtual BOOL ConnectNetworkChannel(int channel);
    // The capture devices the channels are bound to, as a bit mask.
    DWORD GetUsedCaptureDevices() const;
    // Keeps the recording folder on a drive with room (every 8 s): asks the drive worker for a
    // check, and tells once of a job it has not finished within two checks.
    virtual void CheckRecordDrive();
    // Asks the drive worker to choose the recording drive and folder anew (start-up, the system
    // settings); the folder changes when its outcome comes back.
    virtual void ChooseRecordDrive();
    // Waits for the drive worker's jobs and applies their outcomes (tests).
    void SettleRecordDrive();
    // UM_RECORD_FOLDER_CHANGED to every channel.
    void NotifyRecordPathChanged();
    // Tests measure their own drives and recordings; null restores the station's.
    void SetRecordDrives(IRecordDrives* drives, IRecordHousekeeping* recordings = nullptr);
    // Mirrors changed accounts into the RTSP server's user database.
    virtual void SyncRtspUsers(const TSYSTEM_CONFIG& before, const TSYSTEM_CONFIG& after);
    // What the running services and windows were started with.
    TRUNNING_SETTINGS RunningSettings() const;

    // The skin of the GUI size in use: the buttons' looks and places, the see-through corners.
    // Start-up runs them once, in this order. ApplySkinRegion(TRUE): the window less the
    // corners; FALSE: the whole window.
    virtual void LayoutControls();
    virtual void BuildSkinRegion();
    virtual void ApplySkinRegion(BOOL on);
    // The week tables, once a second: the day change (or the daily restart), then for every
    // channel with a source its segment clock and its recording, motion and snapshot flags.
    virtual void EvaluateSchedules();

protected:
    // Binds the 81 buttons to their control ids, in declaration order.
    virtual void DoDataExchange();

    void reject() override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // A thread message to channel `channel` (below the channel count, created); FALSE otherwise.
    virtual BOOL PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam);
    // A camera command sent at once on this thread; 0 for an empty channel entry.
    virtual int SendChannelCameraCommand(int channel, WPARAM command, LPARAM parameter);
    // Whether the channel's camera keeps moving until told to stop (no repeats needed).
    virtual bool ChannelMoveStopsItself(int channel, BYTE move);
    // Relays a status code to the render thread.
    virtual void RelayChannelStatus(WPARAM code, LPARAM channel);

    // Creation seams of start-up: tests make any of them fail.
    // A worker thread; null (and *id 0) when it could not be made.
    virtual HANDLE CreateWorkerThread(EMainThread which, LPTHREAD_START_ROUTINE proc, void* param, DWORD* id);
    // A side panel's window, a child of this window; null when it could not be made.
    virtual QWidget* CreateSidePanel(ESidePanel which);
    virtual BOOL CreateVideoGrid(CVideoGridDlg* grid);
    virtual BOOL InitVideoGrid(CVideoGridDlg* grid, int panes);
    virtual CChannel* CreateChannel(int index);
    // The 33 ms multimedia timer; its id, 0 when it could not be made.
    virtual UINT StartMediaTimer();
    // The exit login; TRUE when it passed.
    virtual BOOL RunExitLogin();
    // The login before leaving the tray, in its start form without a parent; TRUE when it passed.
    virtual BOOL RunTrayLogin();
    // A text of the wait window, shown at once.
    virtual void SetWaitText(const std::string& text);

private:
    friend class CMainDlgTestAccess;
    IChannelSourceBinder* m_pSourceBinder = nullptr;

    // The window timers' ticks.
    void OnBlinkTick();
    void OnConnectTick();
    void OnHealthTick();
    void OnScheduleTick();
    void OnPtzRepeatTick();
    void OnRemotePtzRepeatTick();
    void SetChannelLook(int channel, UINT normal, UINT hover, UINT pressed);

    LRESULT OnTimerMessage(WPARAM timerId, LPARAM);
    // The halves of start-up and their groups of steps; FALSE when a step ended start-up.
    BOOL StartWindowAndServices();
    BOOL StartPanelsAndGrid();
    BOOL StartScanChannelsAndH264();
    BOOL StartWorkerThreadsAndTimers();
    void LoadSkinBitmaps();
    // Shutdown steps.
    void OpenWaitWindow();
    void CloseWaitWindow();
    void StopTimersAndTellThreads();
    void JoinWorker(HANDLE& thread, std::atomic<DWORD>& id);
    // A join with a limit: a thread that has not ended by then is logged and left running.
    void JoinWorkerWithin(HANDLE& thread, std::atomic<DWORD>& id, DWORD limitMs, const char* name);
    void DeleteChannels();
    // The drive worker and the start-up scan, waited for briefly after the channels: a drive
    // that hangs holds exit no longer than that.
    void EndRecordDriveWork();
    void DestroyWindows();
    // The recording drive: the settings a job follows, the worker (made at the first job) and
    // what its outcome changes on this thread.
    TRECORD_DRIVE_SETTINGS RecordDriveSettings() const;
    CRecordDriveWorker& RecordDriveWorker();
    void ApplyRecordDriveOutcome(const TRECORD_DRIVE_OUTCOME& outcome);
    void OnCommand(UINT id);
    void CenterWindow();
    // The normal view's window and grid, centred on the monitor.
    void PlaceNormalView(const RECT& monitor);
    // SC_CLOSE: the window hides into the tray (minimises where the desktop has none).
    void HideToTray();
    // A double click on the tray icon or a second start: the tray login, then the window shows.
    void RestoreFromTray();
    void ShowTrayMenu();
    BOOL DialogKey(WPARAM key, QWidget* focus, bool shift);
    // Runs the switch of panel `which` (1-3) with the looks of the switches.
    void ShowSidePanel(BYTE which);
    void SetWindowProperty();
    void RemoveWindowProperty();

    CLockedText m_strRecordFolder;
    DWORD m_bUseOverlay = 1;
    DWORD m_bUseYuy2 = 1;
    DWORD m_nWebServerPort = 80;
    DWORD m_nRtspServerPort = 554;
    DWORD m_nH264ServerPort = 17518;
    QCursor m_hCursor;
    DWORD m_nMediaTimer = 0;
    DWORD m_nTimerBlink = 0;
    DWORD m_nTimerConnect = 0;
    DWORD m_nTimerHealth = 0;
    DWORD m_nTimerSchedule = 0;
    DWORD m_nTimerPtzRepeat = 0;
    DWORD m_nTimerRemotePtzRepeat = 0;
    // Left border, top strip, right panel, right filler, bottom bar, bottom filler, bottom-right
    // corner, clock background.
    std::array<QImage, SKIN_BITMAPS> m_bmpSkin;
    std::string m_strClockTime; // the last one-second step, drawn into rcClock
    std::string m_strClockDate;
    DWORD m_nBlinkPhase = 0;
    std::array<BYTE, CHANNEL_BUTTON_COUNT> m_nButtonLook{};
    CEventLog m_EventLog;
    std::atomic<DWORD> m_bVideoOnly{0};
    DWORD m_bMiniView = 0;
    DWORD m_bStarted = 0;
    std::array<TCHANNEL_BUTTON, CHANNEL_BUTTON_COUNT> m_ChannelButtons{};
    // The remote-access panel, made by its command; deleted by its close strip, the views that
    // hide the controls, the tray and the shutdown.
    CRemoteAccessDlg* m_pRemoteAccessDlg = nullptr;
    // What the panel asks of the station; installed while the window lives.
    std::unique_ptr<CStationRemoteAccess> m_pRemoteAccessHost;
    CSleepWatch* m_pSleepWatch = nullptr; // a child object: it goes with the window
    // Image adjustment, PTZ presets, preset tour.
    std::array<QWidget*, 3> m_pSidePanels{};
    CVideoGridDlg* m_pVideoGrid = nullptr;
    CWaitDlg* m_pWaitDlg = nullptr;
    HANDLE m_hScanThread = nullptr;
    // The 33 ms tick and where it posts; they outlive the timer.
    CTickPoster m_TickPoster;
    CMediaTick m_MediaTick{m_TickPoster};
    // What the channels ask of the window and of the receivers.
    CMainWindowLinks m_Links{*this};
    CReceiverSources m_Sources;
    IRecordDrives* m_pRecordDrives = &StationRecordDrives();
    IRecordHousekeeping* m_pRecordings = &StationRecordings();
    std::unique_ptr<CRecordDriveWorker> m_pDriveWorker; // made with the first choice
    std::string m_strDriveHangText; // the hang told, until the drive answers again
    // Per drive (0 = C:): that it does not answer, told until it answers again.
    std::array<std::string, RECORD_DRIVE_COUNT> m_driveSilentText;
    std::string m_strDriveMissingText; // told: no enabled drive's folder exists (until recording goes on)
    DWORD m_nDriveWorkEndTick = 0;  // when the shutdown told the drive worker to end
    static constexpr BYTE SHUTDOWN_NONE = 0;
    static constexpr BYTE SHUTDOWN_LOGIN = 1;   // the exit login is open
    static constexpr BYTE SHUTDOWN_RUNNING = 2; // stopping, or stopped
    BYTE m_nShutdownState = SHUTDOWN_NONE;
    std::vector<TSKIN_RECT> m_SkinRects;
    BYTE m_nHeldPtzMove = 0;
    BYTE m_nRemotePtzMove = 0;
    BYTE m_nRemotePtzChannel = 0;
    BYTE m_nSidePanel = 0;
    DWORD m_nLayoutGroup = 0;
    int32_t m_nToday = 0;        // day of the month the schedule pass last saw
    bool m_bDailyRestart = false; // the daily restart's shutdown is running
    std::array<CSkinButton*, MAIN_BUTTON_COUNT> m_Buttons{};
    QIcon m_hIcon;
    DWORD m_bInTray = 0;
    NOTIFYICONDATA m_nid;
    bool m_bTrayLoginOpen = false;
    // A drag of the window that it moves itself (a desktop without a window manager).
    bool m_bSelfDrag = false;
    QPoint m_ptDragStart;
    QPoint m_ptWindowAtDrag;
    CSingleInstance* m_pInstance = nullptr; // holds the window property while it is set
    bool m_bBound = false;
    bool m_bEnded = false;
    QEventLoop* m_pModalLoop = nullptr; // the modal run, while it runs
};
