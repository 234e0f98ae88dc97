// The motion and alarm schedule dialog: per channel the recording, motion and snapshot week
// schedules, the 8 x 8 motion zones over the channel's live picture, the motion values and the
// snapshot values, on a working copy of the 32 motion records that only the save button (1082)
// copies back. Enter ends with IDCANCEL and stores nothing; so do Esc and the close box.
//
// Pictures arrive from the shown channel's thread through PushPreviewFrame, which copies them
// under the preview lock and posts UM_MOTION_PREVIEW; the dialog draws the grid on its own thread.
// Every close path first detaches the dialog from all channels (without holding the preview lock:
// a channel calls in while holding its own preview lock), then frees the buffer and renderer.
#pragma once

#include "channel/MotionPreview.h"
#include "core/SettingsRecords.h"
#include "platform/ui/Dialog.h"
#include "settings/ChannelButtonColumn.h"
#include "settings/PreviewRenderer.h"

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CDaySelectorDlg;
class CSurfaceHost;

constexpr UINT MOTION_SETUP_TEMPLATE = 135;

constexpr UINT IDC_MOT_SNAPSHOT_GAP = 1078;
constexpr UINT IDC_MOT_SCHEDULE_ON = 1079;
constexpr UINT IDC_MOT_MOTION_ON = 1080;
constexpr UINT IDC_MOT_AUDIO_ALARM = 1081;
constexpr UINT IDC_MOT_SAVE = 1082;
constexpr UINT IDC_MOT_MOTION_CAPTION = 1099;
constexpr UINT IDC_MOT_SCHEDULE_CAPTION = 1100;
constexpr UINT IDC_MOT_ALARM_SETTINGS = 1101;
constexpr UINT IDC_MOT_SCHEDULE_TIME = 1102;  // 1102-1105
constexpr UINT IDC_MOT_MOTION_TIME = 1106;    // 1106-1109
constexpr UINT IDC_MOT_RECORD_TIME = 1110;
constexpr UINT IDC_MOT_SENSITIVITY = 1111;
constexpr UINT IDC_MOT_RECORD_TIME_SPIN = 1112;
constexpr UINT IDC_MOT_SENSITIVITY_SPIN = 1113;
constexpr UINT IDC_MOT_SNAPSHOT_CAPTION = 1114;
constexpr UINT IDC_MOT_PREVIEW = 1115;
constexpr UINT IDC_MOT_SNAPSHOT_ON = 1116;
constexpr UINT IDC_MOT_SNAPSHOT_TIME = 1117;  // 1117-1120
constexpr UINT IDC_MOT_ALL_CHANNELS = 1121;
constexpr UINT IDC_MOT_MOTION_TEST = 1122;
constexpr UINT IDC_MOT_PRERECORD_TIME = 1123;
constexpr UINT IDC_MOT_PRERECORD_SPIN = 1124;
constexpr UINT IDC_MOT_SCHEDULE_DAYS = 1125;
constexpr UINT IDC_MOT_MOTION_DAYS = 1126;
constexpr UINT IDC_MOT_SNAPSHOT_DAYS = 1127;
constexpr UINT IDC_MOT_DEFAULT_SCHEDULE = 1128;
constexpr UINT IDC_MOT_DEFAULT_MOTION = 1129;
constexpr UINT IDC_MOT_DEFAULT_SNAPSHOT = 1130;
constexpr UINT IDC_MOT_BROWSE = 1131;
constexpr UINT IDC_MOT_SNAPSHOT_SAVE = 1132;
constexpr UINT IDC_MOT_SNAPSHOT_GAP_SPIN = 1232;
constexpr UINT IDC_MOT_PROGRAM = 1278;

// Channels 0-15 on 1083-1098, 16-31 on 1133-1148.
extern const UINT kMotionChannelButtonIds[CHANNEL_COLUMN_BUTTONS];

// The program path keeps at most this many bytes, cut on a character boundary.
constexpr size_t kMaxProgramPathBytes = 238;

class CMotionSetupDlg : public CDialog, public IMotionPreview
{
public:
    explicit CMotionSetupDlg(QWidget* parent = nullptr);
    ~CMotionSetupDlg() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter: closes without storing (IDCANCEL).
    void OnOK() override;
    void OnCancel() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    void PushPreviewFrame(const BYTE* y, const BYTE* u, const BYTE* v, int yPitch, int uvPitch, int width,
                          int height) override;

    void OnSave();
    void OnChannelButton(UINT id);
    void OnAllChannels();
    void OnMotionTest();
    void OnAlarmSettings();
    void OnDefaultSchedule();
    void OnDefaultMotion();
    void OnDefaultSnapshot();
    void OnBrowseProgram();
    LRESULT OnRecordTimeSpin(WPARAM, LPARAM delta);
    LRESULT OnPreRecordTimeSpin(WPARAM, LPARAM delta);
    LRESULT OnSensitivitySpin(WPARAM, LPARAM delta);
    LRESULT OnSnapshotIntervalSpin(WPARAM, LPARAM delta);
    void OnRecordTimeKillFocus();
    void OnPreRecordTimeKillFocus();
    void OnSensitivityKillFocus();
    void OnSnapshotIntervalKillFocus();
    void OnProgramPathChange();
    LRESULT OnMotionPreview(WPARAM width, LPARAM height);
    LRESULT OnDaySelected(WPARAM selector, LPARAM day);
    // A click at a point of the dialog's client area.
    void OnLButtonDown(int x, int y);

    void SwitchChannel(int channel);
    void StoreScheduleDay(int channel, int day);
    void StoreMotionDay(int channel, int day);
    void StoreSnapshotDay(int channel, int day);
    void LoadScheduleDay(int channel, int day);
    void LoadMotionDay(int channel, int day);
    void LoadSnapshotDay(int channel, int day);
    BOOL AllocPreviewBuffer(int width, int height);

    CDaySelectorDlg* MotionSelector() const { return m_pMotionDays; }
    IPreviewRenderer* Renderer() const { return m_pRenderer.get(); }
    // The window the renderer draws into, in the place of control 1115.
    CSurfaceHost* PreviewWindow() const { return m_pPreviewWindow; }
    int RendererWidth() const { return m_nRendererWidth; }
    int RendererHeight() const { return m_nRendererHeight; }
    bool IsTornDown() const { return m_bTornDown; }

    // Makes the preview renderer; tests give one that records what it is handed.
    static std::function<std::unique_ptr<IPreviewRenderer>()> s_MakeRenderer;
    // Runs the e-mail and FTP dialog modally and gives its result; tests replace it.
    static std::function<int()> s_RunAlarmSetup;

    int m_bInitialised = 0;
    int m_bMotionTest = 0;
    int m_bAllChannels = 0;
    QImage m_bmpBackground;
    int m_nCurChannel = 0;
    int m_nScheduleDay = 0;
    int m_nMotionDay = 0;
    int m_nSnapshotDay = 0;
    SYSTEMTIME m_Times[12] = {};
    int m_bScheduleOn = 0;
    int m_bMotionOn = 0;
    int m_bAudioAlarm = 0;
    UINT m_nSensitivity = 1;
    UINT m_nRecordTime = 0;
    int m_bSnapshotOn = 0;
    UINT m_nSnapshotGap = 1;
    int m_bSnapshotSave = 0;
    UINT m_nPreRecordTime = 0;
    std::string m_strProgramPath;

protected:
    static const TDIALOG_MSGMAP messageMap;
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void TearDown();
    void MakeRenderer(int width, int height);
    void SetCaptions(bool allChannels);
    void LoadAllDays(int channel);
    void StoreAllDays(int channel);
    void LoadTimes(int first, const BYTE windows[8]);
    void StoreTimes(int first, BYTE windows[8]);

    CChannelButtonColumn m_ChannelButtons;
    CDaySelectorDlg* m_pScheduleDays = nullptr;
    CDaySelectorDlg* m_pMotionDays = nullptr;
    CDaySelectorDlg* m_pSnapshotDays = nullptr;
    CSurfaceHost* m_pPreviewWindow = nullptr; // a child widget: lives as long as the dialog
    std::unique_ptr<IPreviewRenderer> m_pRenderer;
    int m_nRendererWidth = 352;
    int m_nRendererHeight = 288;
    bool m_bTornDown = false;

    // Guarded by m_previewLock.
    std::mutex m_previewLock;
    std::unique_ptr<BYTE[]> m_pPreview;
    BYTE* m_pU = nullptr;
    BYTE* m_pV = nullptr;
    int m_nYPitch = 0;
    int m_nUVPitch = 0;
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    int m_nBufferWidth = 0;
    int m_nBufferHeight = 0;
};

// The working copy the dialog edits.
extern TMOTION_CONFIG g_MotionConfigWork[MAX_CHANNELS];
