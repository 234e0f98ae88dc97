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
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <QCursor>
#include <QDialog>
#include <QIcon>
#include <QImage>

#include <array>
#include <string>
#include <vector>

struct TRUNNING_SETTINGS;
struct TSYSTEM_CONFIG;
class CSingleInstance;
class IChannelSourceBinder;
class CSkinButton;
class CSkinSlider;
class CImageAdjustDlg;
class CPtzPresetDlg;
class CPtzTourDlg;
class CRemoteAccessDlg;

constexpr UINT MAIN_DIALOG_TEMPLATE = 102;
constexpr UINT MAIN_ICON = 128;

// The window timers of the main window.
constexpr UINT_PTR TIMER_BLINK = 12;
constexpr UINT_PTR TIMER_CONNECT = 13;
constexpr UINT_PTR TIMER_HEALTH = 14;
constexpr UINT_PTR TIMER_SCHEDULE = 15;
constexpr UINT_PTR TIMER_PTZ_REPEAT = 18;
constexpr UINT_PTR TIMER_REMOTE_PTZ_REPEAT = 19;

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

class CMainDlg : public QDialog, public CWnd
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

    // Posted messages arrive here; the tray notification is handled before the table.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Looks the message up in the message table (WM_COMMAND in the command table).
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    virtual BOOL OnInitDialog();
    // The Exit button (control 1).
    virtual void OnOK();
    // The shutdown itself: what Exit does once the user may end the program. A termination
    // signal (logout, system shutdown, Ctrl+C) runs it directly.
    void ShutDown();
    virtual void OnCancel();

    // The event log the main window owns; other threads write through ::WriteEventLog.
    BOOL OpenEventLog();
    void WriteEventLog(int type, int channel, std::string text);

    // The recording folder "X:\\<folder>" ("" while no drive has room); the channel threads read
    // it through their links while this thread replaces it. A new folder is announced to every
    // channel with UM_RECORD_FOLDER_CHANGED.
    std::string GetRecordFolder() const { return m_strRecordFolder.Get(); }
    void SetRecordFolder(std::string folder);

    void PlaceWindow();
    CSkinButton* Button(UINT controlId) const;
    const TCHANNEL_BUTTON& ChannelButton(int channel) const { return m_ChannelButtons[channel]; }
    bool IsVideoOnlyView() const { return m_bVideoOnly != 0; }
    int GetLayoutGroup() const { return static_cast<int>(m_nLayoutGroup); }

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

    // What storing new channel sources re-binds the channels through; null: the station's own.
    void SetChannelSourceBinder(IChannelSourceBinder* binder) { m_pSourceBinder = binder; }

    // Channel start, reconnection, recording drive and schedules, which the window timers drive.
    virtual void StartAllChannels();
    virtual void ConnectNetworkChannel(int channel);
    virtual void CheckRecordDrive();
    // Chooses the recording drive again from the enabled drives and the folder name, and sets the
    // recording folder.
    virtual void ChooseRecordDrive();
    // Mirrors changed accounts into the RTSP server's user database.
    virtual void SyncRtspUsers(const TSYSTEM_CONFIG& before, const TSYSTEM_CONFIG& after);
    // What the running services and windows were started with.
    TRUNNING_SETTINGS RunningSettings() const;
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

    // A thread message to channel `channel` (below the channel count, created); FALSE otherwise.
    virtual BOOL PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam);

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
    void OnCommand(UINT id);
    void CenterWindow();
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
    DWORD m_nBlinkPhase = 0;
    std::array<BYTE, CHANNEL_BUTTON_COUNT> m_nButtonLook{};
    CEventLog m_EventLog;
    DWORD m_bVideoOnly = 0;
    DWORD m_bMiniView = 0;
    DWORD m_bStarted = 0;
    std::array<TCHANNEL_BUTTON, CHANNEL_BUTTON_COUNT> m_ChannelButtons{};
    CRemoteAccessDlg* m_pRemoteAccessDlg = nullptr;
    CImageAdjustDlg* m_pImageAdjustDlg = nullptr;
    CPtzPresetDlg* m_pPtzPresetDlg = nullptr;
    CPtzTourDlg* m_pPtzTourDlg = nullptr;
    HANDLE m_hScanThread = nullptr;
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
    CSingleInstance* m_pInstance = nullptr; // holds the window property while it is set
    bool m_bBound = false;
    bool m_bEnded = false;
};
