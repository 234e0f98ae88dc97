/*
 * Edits the schedule, motion and snapshot settings of the channels on a working copy,
 * g_MotionConfigWork, beside a live picture with a clickable grid of zones. The Load and Store
 * methods move one day of one channel between that copy and the members, and UpdateData moves the
 * members to and from the controls; only OnSave writes the copy back to g_MotionConfig. Pictures
 * come in through PushPreviewFrame, wait in a buffer guarded by m_previewLock, and are drawn when
 * the posted UM_MOTION_PREVIEW reaches OnMotionPreview. TearDown detaches the channels before it
 * frees the buffer and the renderer.
 */
#include "settings/MotionSetupDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SurfaceHost.h"
#include "settings/AlarmSetupDlg.h"
#include "settings/DialogBackground.h"
#include "settings/DialogColours.h"
#include "settings/MotionZoneOverlay.h"
#include "view/controls/DaySelectorDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>

#include <cstring>
#include <new>

namespace {

// The preview control's window: the renderer is told of every move and size change.
class CPreviewWindow : public CSurfaceHost
{
public:
    CPreviewWindow(QWidget* parent, std::function<void()> geometryChanged)
        : CSurfaceHost(parent), m_geometryChanged(std::move(geometryChanged))
    {
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        CSurfaceHost::resizeEvent(event);
        m_geometryChanged();
    }
    void moveEvent(QMoveEvent* event) override
    {
        CSurfaceHost::moveEvent(event);
        m_geometryChanged();
    }

private:
    // Called without a test on every move and resize, so it must not be empty: an empty
    // std::function throws when called.
    std::function<void()> m_geometryChanged;
};

constexpr UINT kCaptionError = 179;
constexpr UINT kNoPreviewMemory = 575;
constexpr UINT kScheduleCaption = 308;
constexpr UINT kMotionCaption = 309;
constexpr UINT kSnapshotCaption = 310;
constexpr UINT kAllScheduleCaption = 311;
constexpr UINT kAllMotionCaption = 312;
constexpr UINT kAllSnapshotCaption = 313;
constexpr UINT kStartTestText = 314;
constexpr UINT kStopTestText = 315;
constexpr UINT kBrowseFilter = 316;

constexpr int kInitialBufferWidth = 896;
constexpr int kInitialBufferHeight = 600;
constexpr int kProgramEditChars = 320;
constexpr int kProgramReadChars = 511;

// Number fields: the range after a step or a focus loss. The value is read signed and compared
// unsigned, so a negative entry counts as above the top.
struct TNumberRange
{
    UINT low;  // a value below it becomes it
    UINT high; // a value above it becomes it
};
constexpr TNumberRange kRecordTime = {15, 900};
constexpr TNumberRange kPreRecordTime = {0, 20};
constexpr TNumberRange kSensitivity = {1, 255};
constexpr TNumberRange kSnapshotGap = {1, 7200};

// A typed -5 arrives here as 4294967291 and so becomes high, 900 for kRecordTime, while a typed 5
// becomes 15.
UINT Clamp(UINT value, TNumberRange range)
{
    return value < range.low ? range.low : (value > range.high ? range.high : value);
}

// As GetDlgItemInt reads a signed number: optional blanks and sign, then digits.
UINT ReadSignedText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // Reading stops at the first character that is not a digit, so "12ab" gives 12 and an empty
    // text gives 0. The 64-bit value leaves room for one digit too many before the test; anything
    // above 2147483647 gives 0, whatever its sign.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7FFFFFFF)
            return 0;
    }
    return static_cast<UINT>(static_cast<int32_t>(negative ? -value : value));
}

// Stands in for DDX_Text on the number fields: text that is not a number reads as 0 and does not
// fail the exchange. If the control is missing or is no QLineEdit, value stays as it was.
void ExchangeSigned(CDataExchange* pDX, int id, UINT& value)
{
    auto* edit = qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetDlgItem(id));
    if (edit == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = ReadSignedText(edit->text().toStdString());
    else
        edit->setText(QString::number(value));
}

// Gives null for an index out of range as well as for an empty slot, so callers need one test
// only. The slot is loaded once, and the caller goes on with that same pointer.
CChannel* ChannelAt(int index)
{
    return index >= 0 && index < MAX_CHANNELS ? g_Channels[index].load() : nullptr;
}

// A day holds two windows of four bytes each, so first is 0 or 4. LoadTimes and StoreTimes rely on
// the same order of hour and minute.
void SetWindow(BYTE* windows, int first, BYTE startHour, BYTE startMinute, BYTE endHour, BYTE endMinute)
{
    windows[first] = startHour;
    windows[first + 1] = startMinute;
    windows[first + 2] = endHour;
    windows[first + 3] = endMinute;
}

// The two command ranges must cover the same ids as kMotionChannelButtonIds, or a channel button
// would have no handler.
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_MOT_SAVE, &CMotionSetupDlg::OnSave),
    OnCommandRangeEntry(1083, 1098, &CMotionSetupDlg::OnChannelButton),
    OnCommandRangeEntry(1133, 1148, &CMotionSetupDlg::OnChannelButton),
    OnCommandEntry(IDC_MOT_ALL_CHANNELS, &CMotionSetupDlg::OnAllChannels),
    OnCommandEntry(IDC_MOT_MOTION_TEST, &CMotionSetupDlg::OnMotionTest),
    OnCommandEntry(IDC_MOT_ALARM_SETTINGS, &CMotionSetupDlg::OnAlarmSettings),
    OnCommandEntry(IDC_MOT_DEFAULT_SCHEDULE, &CMotionSetupDlg::OnDefaultSchedule),
    OnCommandEntry(IDC_MOT_DEFAULT_MOTION, &CMotionSetupDlg::OnDefaultMotion),
    OnCommandEntry(IDC_MOT_DEFAULT_SNAPSHOT, &CMotionSetupDlg::OnDefaultSnapshot),
    OnCommandEntry(IDC_MOT_BROWSE, &CMotionSetupDlg::OnBrowseProgram),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_MOT_RECORD_TIME_SPIN, &CMotionSetupDlg::OnRecordTimeSpin),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_MOT_PRERECORD_SPIN, &CMotionSetupDlg::OnPreRecordTimeSpin),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_MOT_SENSITIVITY_SPIN, &CMotionSetupDlg::OnSensitivitySpin),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_MOT_SNAPSHOT_GAP_SPIN, &CMotionSetupDlg::OnSnapshotIntervalSpin),
    OnNotifyEntry(EN_KILLFOCUS, IDC_MOT_RECORD_TIME, &CMotionSetupDlg::OnRecordTimeKillFocus),
    OnNotifyEntry(EN_KILLFOCUS, IDC_MOT_PRERECORD_TIME, &CMotionSetupDlg::OnPreRecordTimeKillFocus),
    OnNotifyEntry(EN_KILLFOCUS, IDC_MOT_SENSITIVITY, &CMotionSetupDlg::OnSensitivityKillFocus),
    OnNotifyEntry(EN_KILLFOCUS, IDC_MOT_SNAPSHOT_GAP, &CMotionSetupDlg::OnSnapshotIntervalKillFocus),
    OnNotifyEntry(EN_CHANGE, IDC_MOT_PROGRAM, &CMotionSetupDlg::OnProgramPathChange),
    OnMessageEntry(UM_MOTION_PREVIEW, &CMotionSetupDlg::OnMotionPreview),
    OnMessageEntry(UM_DAY_SELECTED, &CMotionSetupDlg::OnDaySelected),
};

} // namespace

// The position in this table stands for the channel, so the order matters: id 1083 is at index 0
// and id 1133 at index 16.
const UINT kMotionChannelButtonIds[CHANNEL_COLUMN_BUTTONS] = {
    1083, 1084, 1085, 1086, 1087, 1088, 1089, 1090, 1091, 1092, 1093, 1094, 1095, 1096, 1097, 1098,
    1133, 1134, 1135, 1136, 1137, 1138, 1139, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148};

// Changes gather here while the dialog is open. If it closes without OnSave they are lost, since
// the next OnInitDialog overwrites the whole array from g_MotionConfig.
TMOTION_CONFIG g_MotionConfigWork[MAX_CHANNELS];

// Can be replaced by another factory, which must not return null: MakeRenderer calls Init on the
// result without a test.
std::function<std::unique_ptr<IPreviewRenderer>()> CMotionSetupDlg::s_MakeRenderer = [] {
    return std::unique_ptr<IPreviewRenderer>(new CDDrawPreviewRenderer);
};
std::function<int()> CMotionSetupDlg::s_RunAlarmSetup = [] {
    CAlarmSetupDlg dialog;
    return dialog.DoModal();
};

const TDIALOG_MSGMAP CMotionSetupDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                    sizeof kEntries / sizeof kEntries[0]};

CMotionSetupDlg::CMotionSetupDlg(QWidget* parent) : CDialog(MOTION_SETUP_TEMPLATE, parent) {}

// Covers a dialog destroyed without any of its closing handlers. After one of them has run, this
// second TearDown returns at once.
CMotionSetupDlg::~CMotionSetupDlg()
{
    TearDown();
}

const TDIALOG_MSGMAP* CMotionSetupDlg::GetMessageMap() const
{
    return &messageMap;
}

void CMotionSetupDlg::DoDataExchange(CDataExchange* pDX)
{
    // m_Times holds three groups of four: 0-3 schedule, 4-7 motion, 8-11 snapshot. The ids in each
    // group must be consecutive, since i is added to the first one.
    for (int i = 0; i < 4; ++i) {
        DDX_DateTimeCtrl(pDX, static_cast<int>(IDC_MOT_SCHEDULE_TIME) + i, m_Times[i]);
        DDX_DateTimeCtrl(pDX, static_cast<int>(IDC_MOT_MOTION_TIME) + i, m_Times[4 + i]);
        DDX_DateTimeCtrl(pDX, static_cast<int>(IDC_MOT_SNAPSHOT_TIME) + i, m_Times[8 + i]);
    }
    DDX_Check(pDX, IDC_MOT_SCHEDULE_ON, m_bScheduleOn);
    DDX_Check(pDX, IDC_MOT_MOTION_ON, m_bMotionOn);
    DDX_Check(pDX, IDC_MOT_AUDIO_ALARM, m_bAudioAlarm);
    ExchangeSigned(pDX, IDC_MOT_SENSITIVITY, m_nSensitivity);
    ExchangeSigned(pDX, IDC_MOT_RECORD_TIME, m_nRecordTime);
    DDX_Check(pDX, IDC_MOT_SNAPSHOT_ON, m_bSnapshotOn);
    ExchangeSigned(pDX, IDC_MOT_SNAPSHOT_GAP, m_nSnapshotGap);
    DDX_Check(pDX, IDC_MOT_SNAPSHOT_SAVE, m_bSnapshotSave);
    ExchangeSigned(pDX, IDC_MOT_PRERECORD_TIME, m_nPreRecordTime);
    DDX_Text(pDX, IDC_MOT_PROGRAM, m_strProgramPath);
}

BOOL CMotionSetupDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    LoadDialogBackground(this, &m_bmpBackground);
    SetCtlColors(kDialogColorRules, kDialogColorRuleCount, m_bmpBackground, kDialogControlColour);
    m_ChannelButtons.Attach(this, kMotionChannelButtonIds, IDC_MOT_ALL_CHANNELS);
    if (auto* program = qobject_cast<QLineEdit*>(GetDlgItem(IDC_MOT_PROGRAM)))
        program->setMaxLength(kProgramEditChars);
    // The picture is drawn into a window in the control's place. Clicks on it belong to the
    // dialog, which toggles the zone under them.
    if (m_pPreviewWindow == nullptr) {
        // The geometry is set before the first renderer exists, and MakeRenderer drops the old
        // renderer before it makes the next, so the callback has to test for null.
        m_pPreviewWindow = new CPreviewWindow(this, [this] {
            if (m_pRenderer != nullptr)
                m_pRenderer->UpdateWindowRect();
        });
        m_pPreviewWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (QWidget* preview = GetDlgItem(IDC_MOT_PREVIEW)) {
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_pPreviewWindow->setGeometry(preview->geometry());
        // Hidden but still needed: OnLButtonDown takes the picture's place and size from this
        // control.
        preview->hide();
    }
    m_pPreviewWindow->show();

    CDaySelectorDlg** selectors[3] = {&m_pScheduleDays, &m_pMotionDays, &m_pSnapshotDays};
    const UINT places[3] = {IDC_MOT_SCHEDULE_DAYS, IDC_MOT_MOTION_DAYS, IDC_MOT_SNAPSHOT_DAYS};
    for (int i = 0; i < 3; ++i) {
        // TearDown deletes the selectors. They are also children of the dialog, and Qt takes a
        // deleted child off its parent's list, so they are not deleted twice.
        auto* selector = new CDaySelectorDlg(this);
        selector->Create(this);
        if (QWidget* place = GetDlgItem(static_cast<int>(places[i]))) {
            selector->setGeometry(place->geometry());
            place->hide();
        }
        selector->show();
        *selectors[i] = selector;
    }

    MakeRenderer(352, 288);
    {
        std::lock_guard<std::mutex> hold(m_previewLock);
        if (!AllocPreviewBuffer(kInitialBufferWidth, kInitialBufferHeight)) {
            ShowMessageBox(kCaptionError, kNoPreviewMemory);
            TearDown();
            EndDialog(static_cast<int>(IDCANCEL));
            return FALSE;
        }
    }

    m_ChannelButtons.Place(height(), g_ChannelCount, g_ChannelConfig);
    // The copy has to be filled before LoadAllDays reads it. All MAX_CHANNELS records are taken,
    // as OnSave later writes all of them back.
    std::memcpy(g_MotionConfigWork, g_MotionConfig, sizeof g_MotionConfigWork);
    m_nCurChannel = 0;
    m_nScheduleDay = m_nMotionDay = m_nSnapshotDay = 0;
    if (g_ChannelCount > 0) {
        m_ChannelButtons.Check(0);
        // Attached only now, because pictures may come in from this call on and PushPreviewFrame
        // drops them while there is no buffer.
        if (CChannel* channel = ChannelAt(0))
            channel->SetMotionPreview(this);
        LoadAllDays(0);
        SetCaptions(false);
    }
    SetDlgItemText(IDC_MOT_MOTION_TEST, LoadLangString(kStartTestText));
    // From here on moveEvent and showEvent pass the window's position on to the renderer.
    m_bInitialised = 1;
    return TRUE;
}

// The caller holds m_previewLock. The old buffer goes first, so after a failed allocation there is
// none, its recorded size is 0, and PushPreviewFrame drops later pictures instead of trying again.
// The width is a pitch in bytes, and the casts to size_t keep the product from overflowing int.
BOOL CMotionSetupDlg::AllocPreviewBuffer(int width, int height)
{
    m_pPreview.reset();
    m_pU = m_pV = nullptr;
    m_nBufferWidth = m_nBufferHeight = 0;
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Three full planes are more than a picture needs. PushPreviewFrame accepts no uvPitch above
    // yPitch, so Y, U and V together take at most two: yPitch * height plus uvPitch * height.
    m_pPreview.reset(new (std::nothrow) BYTE[plane * 3 + 512]);
    if (m_pPreview == nullptr)
        return FALSE;
    m_pU = m_pPreview.get() + plane;
    m_pV = m_pU + plane / 4;
    m_nBufferWidth = width;
    m_nBufferHeight = height;
    return TRUE;
}

void CMotionSetupDlg::PushPreviewFrame(const BYTE* y, const BYTE* u, const BYTE* v, int yPitch, int uvPitch,
                                       int width, int height)
{
    // A chroma row must hold at least half the picture width, and yPitch at least all of it. The
    // limit of uvPitch to yPitch is what the size of the buffer depends on.
    if (y == nullptr || u == nullptr || v == nullptr || yPitch < width || uvPitch > yPitch || uvPitch < width / 2 ||
        width <= 0 || height <= 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_previewLock);
        // There is no buffer after TearDown or after a failed allocation; the picture is then
        // dropped and no message is posted.
        if (m_pPreview == nullptr)
            return;
        // A buffer that is large enough is kept. Otherwise the new one fits exactly this pitch and
        // height.
        if (m_nBufferWidth < yPitch || m_nBufferHeight < height) {
            if (!AllocPreviewBuffer(yPitch, height))
                return;
        }
        const size_t lumaBytes = static_cast<size_t>(yPitch) * static_cast<size_t>(height);
        // Half as many rows as luma: with yPitch 352, uvPitch 176 and height 288, luma takes
        // 101376 bytes and each chroma plane 288 * 176 / 2 = 25344, so V starts at byte 126720.
        const size_t chromaBytes = static_cast<size_t>(height) * static_cast<size_t>(uvPitch) / 2;
        std::memcpy(m_pPreview.get(), y, lumaBytes);
        // The planes lie one after the other in the buffer: U and V as far apart as they fit.
        m_pU = m_pPreview.get() + lumaBytes;
        m_pV = m_pU + chromaBytes;
        std::memcpy(m_pU, u, chromaBytes);
        std::memcpy(m_pV, v, chromaBytes);
        m_nYPitch = yPitch;
        m_nUVPitch = uvPitch;
        m_nPictureWidth = width;
        m_nPictureHeight = height;
    }
    // Posted after the lock is released, so the pushing thread does not wait for the drawing. The
    // buffer holds one picture only, and a newer push replaces one that has not been drawn yet.
    PostMessage(GetSafeHwnd(), UM_MOTION_PREVIEW, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
}

LRESULT CMotionSetupDlg::OnMotionPreview(WPARAM, LPARAM)
{
    // A message posted before TearDown can still arrive after it.
    if (m_bTornDown)
        return 0;
    BYTE values[64] = {};
    const int channel = m_nCurChannel;
    const bool test = m_bMotionTest != 0 && channel < g_ChannelCount;
    // The channel's values are read before the preview lock is taken: the channel's locks come first.
    if (test) {
        if (CChannel* source = ChannelAt(channel))
            source->GetMotionValues(values);
    }
    // During a test the sensitivity comes straight from the edit control, so a typed number takes
    // effect on the next picture without waiting for the focus to leave the field.
    UINT sensitivity = m_nSensitivity;
    if (test)
        sensitivity = ReadSignedText(GetDlgItemText(IDC_MOT_SENSITIVITY));

    // Held until the picture is shown, so that no push can overwrite or reallocate the planes
    // while they are marked and converted.
    std::lock_guard<std::mutex> hold(m_previewLock);
    if (m_pPreview == nullptr || m_nPictureWidth <= 0)
        return 0;
    // The size of the picture in the buffer now: a later push may have replaced the posted one.
    const int width = m_nPictureWidth;
    const int height = m_nPictureHeight;
    if (test)
        ShadeActiveZones(m_pPreview.get(), m_nYPitch, width, height, values, sensitivity);
    // The grid is drawn into the buffered picture itself, from the working copy, so a zone clicked
    // in OnLButtonDown shows with the next picture before anything is saved.
    DrawZoneGrid(m_pPreview.get(), m_nYPitch, width, height, g_MotionConfigWork[channel].motregion);
    // A smaller picture keeps the present renderer; one that is larger in either direction gets a
    // new renderer of its own size. The first 704 x 576 picture therefore replaces the initial 352
    // x 288 one.
    if (width > m_nRendererWidth || height > m_nRendererHeight)
        MakeRenderer(width, height);
    BYTE* bits = nullptr;
    int pitch = 0;
    UINT format = 0;
    // If the surface cannot be locked, this picture is skipped and the next message tries again.
    if (m_pRenderer == nullptr || !m_pRenderer->Lock(&bits, &pitch, &format))
        return 0;
    ConvertPreview(format, bits, pitch, m_pPreview.get(), m_pU, m_pV, m_nYPitch, m_nUVPitch, width, height);
    m_pRenderer->Unlock();
    m_pRenderer->Present(width, height);
    return 0;
}

// The old surfaces go before the new ones are made for the same window.
void CMotionSetupDlg::MakeRenderer(int width, int height)
{
    m_pRenderer.reset();
    m_nRendererWidth = width;
    m_nRendererHeight = height;
    m_pRenderer = s_MakeRenderer();
    m_pRenderer->Init(m_pPreviewWindow != nullptr ? m_pPreviewWindow->GetSafeHwnd() : nullptr, width, height);
}

void CMotionSetupDlg::TearDown()
{
    if (m_bTornDown)
        return;
    // Set before the rest, so that handlers running during the teardown return early and a second
    // call does nothing.
    m_bTornDown = true;
    // Detached first and without the preview lock: a channel pushing a picture holds its own
    // preview lock and then takes ours.
    for (int i = 0; i < MAX_CHANNELS; ++i) {
        if (CChannel* channel = ChannelAt(i))
            channel->SetMotionPreview(nullptr);
    }
    // Uses the current channel, which is still the one under test because SwitchChannel refuses to
    // change it while a test runs.
    if (m_bMotionTest) {
        if (CChannel* channel = ChannelAt(m_nCurChannel))
            channel->SetMotionValuesWanted(0);
        m_bMotionTest = 0;
    }
    {
        // A push that got hold of the dialog before the detaching may still be copying. The lock
        // waits for it, and a later one finds the buffer null and returns.
        std::lock_guard<std::mutex> hold(m_previewLock);
        m_pPreview.reset();
        m_pU = m_pV = nullptr;
        m_nBufferWidth = m_nBufferHeight = 0;
    }
    m_pRenderer.reset();
    for (CDaySelectorDlg** selector : {&m_pScheduleDays, &m_pMotionDays, &m_pSnapshotDays}) {
        if (*selector != nullptr) {
            (*selector)->close();
            delete *selector;
            *selector = nullptr;
        }
    }
}

void CMotionSetupDlg::OnSave()
{
    if (m_bTornDown)
        return;
    // Every control is read before anything is torn down.
    if (!UpdateData(TRUE))
        return;
    // The days on display are stored only when something changes them, so the last edits have to
    // be fetched here.
    StoreAllDays(m_nCurChannel);
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
        TMOTION_CONFIG& record = g_MotionConfigWork[i];
        // The two corrections differ: a record time of 5 becomes 15, but a pre-record time of 45
        // becomes 0, not the upper limit of 20.
        if (record.rectime < kRecordTime.low)
            record.rectime = static_cast<WORD>(kRecordTime.low);
        if (record.prerectime > kPreRecordTime.high)
            record.prerectime = 0;
    }
    // Copies the whole record, zones and program path included. It runs after the corrections, so
    // the other channels receive the corrected values.
    if (m_bAllChannels) {
        for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
            if (i != m_nCurChannel)
                g_MotionConfigWork[i] = g_MotionConfigWork[m_nCurChannel];
        }
    }
    {
        CScopedLock lock(g_MotionConfigLock);
        std::memcpy(g_MotionConfig, g_MotionConfigWork, sizeof g_MotionConfig);
    }
    TearDown();
    EndDialog(static_cast<int>(IDOK));
}

// Command 1 ends the dialog as a cancel, without storing anything; saving takes the separate
// IDC_MOT_SAVE command.
void CMotionSetupDlg::OnOK()
{
    TearDown();
    EndDialog(static_cast<int>(IDCANCEL));
}

void CMotionSetupDlg::OnCancel()
{
    TearDown();
    EndDialog(static_cast<int>(IDCANCEL));
}

void CMotionSetupDlg::SetCaptions(bool allChannels)
{
    if (allChannels) {
        SetDlgItemText(IDC_MOT_SCHEDULE_CAPTION, LoadLangString(kAllScheduleCaption));
        SetDlgItemText(IDC_MOT_MOTION_CAPTION, LoadLangString(kAllMotionCaption));
        SetDlgItemText(IDC_MOT_SNAPSHOT_CAPTION, LoadLangString(kAllSnapshotCaption));
        return;
    }
    // Channels count from 0 in the code and from 1 in the captions.
    const int number = m_nCurChannel + 1;
    SetDlgItemText(IDC_MOT_SCHEDULE_CAPTION, FormatLangString(kScheduleCaption, number));
    SetDlgItemText(IDC_MOT_MOTION_CAPTION, FormatLangString(kMotionCaption, number));
    SetDlgItemText(IDC_MOT_SNAPSHOT_CAPTION, FormatLangString(kSnapshotCaption, number));
}

// Each of the three groups has its own selected day, so a new channel is shown with the days that
// were selected for the old one.
void CMotionSetupDlg::LoadAllDays(int channel)
{
    LoadScheduleDay(channel, m_nScheduleDay);
    LoadMotionDay(channel, m_nMotionDay);
    LoadSnapshotDay(channel, m_nSnapshotDay);
}

void CMotionSetupDlg::StoreAllDays(int channel)
{
    StoreScheduleDay(channel, m_nScheduleDay);
    StoreMotionDay(channel, m_nMotionDay);
    StoreSnapshotDay(channel, m_nSnapshotDay);
}

void CMotionSetupDlg::SwitchChannel(int channel)
{
    // A running test belongs to the current channel, which was asked for its motion values.
    // Changing the channel now would send the later stop request to the wrong one.
    if (m_bMotionTest || m_bTornDown)
        return;
    m_ChannelButtons.Uncheck(m_nCurChannel);
    if (CChannel* old = ChannelAt(m_nCurChannel))
        old->SetMotionPreview(nullptr);
    // In all-channels mode the values were stored when the mode began, and this path does not
    // store them again. The old index is still needed here, so m_nCurChannel changes only
    // afterwards.
    if (!m_bAllChannels)
        StoreAllDays(m_nCurChannel);
    else
        m_ChannelButtons.Uncheck(CHANNEL_COLUMN_ALL);
    m_nCurChannel = channel;
    m_ChannelButtons.Check(channel);
    if (CChannel* next = ChannelAt(channel))
        next->SetMotionPreview(this);
    LoadAllDays(channel);
    m_bAllChannels = 0;
    SetCaptions(false);
}

void CMotionSetupDlg::OnChannelButton(UINT id)
{
    const int index = m_ChannelButtons.IndexOf(id);
    if (index >= 0 && index < CHANNEL_COLUMN_BUTTONS)
        SwitchChannel(index);
}

// m_nCurChannel stays as it is: its picture remains in view, and OnSave takes its record as the
// source for all the others. Nothing is copied to other channels before then.
void CMotionSetupDlg::OnAllChannels()
{
    if (m_bMotionTest || m_bTornDown)
        return;
    m_ChannelButtons.Uncheck(m_nCurChannel);
    StoreAllDays(m_nCurChannel);
    m_ChannelButtons.Check(CHANNEL_COLUMN_ALL);
    m_bAllChannels = 1;
    SetCaptions(true);
}

// The selector arrives as a pointer inside WPARAM and is only compared with the three members, not
// followed. In each branch the old day is stored before the index changes; the other way round,
// the old day's values would be written over the new day.
LRESULT CMotionSetupDlg::OnDaySelected(WPARAM selector, LPARAM day)
{
    const auto* from = reinterpret_cast<const CDaySelectorDlg*>(selector);
    const int cell = static_cast<int>(day);
    if (from == nullptr || m_bTornDown)
        return 0;
    if (from == m_pScheduleDays) {
        StoreScheduleDay(m_nCurChannel, m_nScheduleDay);
        m_nScheduleDay = cell;
        LoadScheduleDay(m_nCurChannel, cell);
    } else if (from == m_pMotionDays) {
        StoreMotionDay(m_nCurChannel, m_nMotionDay);
        m_nMotionDay = cell;
        LoadMotionDay(m_nCurChannel, cell);
    } else if (from == m_pSnapshotDays) {
        StoreSnapshotDay(m_nCurChannel, m_nSnapshotDay);
        m_nSnapshotDay = cell;
        LoadSnapshotDay(m_nCurChannel, cell);
    }
    return 0;
}

// The eight bytes are four pairs of hour and minute: start and end of the first window, then of
// the second.
void CMotionSetupDlg::LoadTimes(int first, const BYTE windows[8])
{
    for (int i = 0; i < 4; ++i) {
        SYSTEMTIME& t = m_Times[first + i];
        // A fixed date that only makes the structure complete, as StoreTimes takes back nothing
        // but hour and minute. The third field of SYSTEMTIME is the day of the week and the fourth
        // the day of the month.
        t = SYSTEMTIME{2006, 4, 6, 22, 0, 0, 0, 0};
        t.wHour = windows[i * 2];
        t.wMinute = windows[i * 2 + 1];
        // An end includes its whole minute: the pair 11, 59 is shown as 11:59:59.
        t.wSecond = i % 2 == 0 ? 0 : 59;
    }
}

void CMotionSetupDlg::StoreTimes(int first, BYTE windows[8])
{
    for (int i = 0; i < 4; ++i) {
        windows[i * 2] = static_cast<BYTE>(m_Times[first + i].wHour);
        windows[i * 2 + 1] = static_cast<BYTE>(m_Times[first + i].wMinute);
    }
}

void CMotionSetupDlg::StoreScheduleDay(int channel, int day)
{
    // Day runs from 0 to 7, eight entries per channel. Outside these limits, or for a channel that
    // is not in use, neither the record nor the controls change.
    if (channel < 0 || channel >= g_ChannelCount || day < 0 || day > 7)
        return;
    UpdateData(TRUE);
    TMOTION_CONFIG& r = g_MotionConfigWork[channel];
    r.sch_onoff[day] = static_cast<BYTE>(m_bScheduleOn);
    StoreTimes(0, r.schweekday[day]);
}

void CMotionSetupDlg::StoreMotionDay(int channel, int day)
{
    if (channel < 0 || channel >= g_ChannelCount || day < 0 || day > 7)
        return;
    UpdateData(TRUE);
    TMOTION_CONFIG& r = g_MotionConfigWork[channel];
    // Only the switch and the times belong to the day. The fields after them exist once per
    // channel, so storing any day replaces them for all its days.
    r.mot_onoff[day] = static_cast<BYTE>(m_bMotionOn);
    StoreTimes(4, r.motweekday[day]);
    r.audalarm = static_cast<BYTE>(m_bAudioAlarm);
    // One byte holds the full range of kSensitivity, 1 to 255; a larger number would lose its
    // upper bits here.
    r.motsmart = static_cast<BYTE>(m_nSensitivity);
    r.rectime = static_cast<WORD>(m_nRecordTime);
    r.prerectime = static_cast<WORD>(m_nPreRecordTime);
    // The limit counts bytes, not characters, so the path is cut to the length Utf8CutLength gives
    // before it goes into the field.
    CopyTextField(r.sRunProgPath, m_strProgramPath.substr(0, Utf8CutLength(m_strProgramPath, kMaxProgramPathBytes)));
}

void CMotionSetupDlg::StoreSnapshotDay(int channel, int day)
{
    if (channel < 0 || channel >= g_ChannelCount || day < 0 || day > 7)
        return;
    UpdateData(TRUE);
    TMOTION_CONFIG& r = g_MotionConfigWork[channel];
    r.snp_onoff[day] = static_cast<BYTE>(m_bSnapshotOn);
    StoreTimes(8, r.snpweekday[day]);
    r.snpGap = static_cast<WORD>(m_nSnapshotGap);
    r.snpSave = static_cast<BYTE>(m_bSnapshotSave);
}

void CMotionSetupDlg::LoadScheduleDay(int channel, int day)
{
    if (channel < 0 || channel >= g_ChannelCount || day < 0 || day > 7)
        return;
    // UpdateData(FALSE) below rewrites the controls of all three groups. Reading them first keeps
    // what the user has entered in the other two groups.
    UpdateData(TRUE);
    const TMOTION_CONFIG& r = g_MotionConfigWork[channel];
    m_bScheduleOn = r.sch_onoff[day];
    LoadTimes(0, r.schweekday[day]);
    UpdateData(FALSE);
}

void CMotionSetupDlg::LoadMotionDay(int channel, int day)
{
    if (channel < 0 || channel >= g_ChannelCount || day < 0 || day > 7)
        return;
    UpdateData(TRUE);
    const TMOTION_CONFIG& r = g_MotionConfigWork[channel];
    m_bMotionOn = r.mot_onoff[day];
    LoadTimes(4, r.motweekday[day]);
    // These values belong to the channel, so they come back from the record on every change of the
    // motion day; OnDaySelected stores them just before.
    m_bAudioAlarm = r.audalarm;
    m_nSensitivity = r.motsmart;
    m_nRecordTime = r.rectime;
    m_nPreRecordTime = r.prerectime;
    m_strProgramPath = std::string(FieldText(r.sRunProgPath));
    UpdateData(FALSE);
}

void CMotionSetupDlg::LoadSnapshotDay(int channel, int day)
{
    if (channel < 0 || channel >= g_ChannelCount || day < 0 || day > 7)
        return;
    UpdateData(TRUE);
    const TMOTION_CONFIG& r = g_MotionConfigWork[channel];
    m_bSnapshotOn = r.snp_onoff[day];
    LoadTimes(8, r.snpweekday[day]);
    m_nSnapshotGap = r.snpGap;
    m_bSnapshotSave = r.snpSave;
    UpdateData(FALSE);
}

// Changes entry 0 only and then selects it, so that the user sees the result. The two windows,
// 00:00 to 11:59 and 12:00 to 23:59, together cover the whole day.
void CMotionSetupDlg::OnDefaultSchedule()
{
    if (m_nCurChannel >= g_ChannelCount)
        return;
    TMOTION_CONFIG& r = g_MotionConfigWork[m_nCurChannel];
    r.sch_onoff[0] = 1;
    SetWindow(r.schweekday[0], 0, 0, 0, 11, 59);
    SetWindow(r.schweekday[0], 4, 12, 0, 23, 59);
    m_pScheduleDays->SetSelection(0);
    m_nScheduleDay = 0;
    LoadScheduleDay(m_nCurChannel, 0);
}

void CMotionSetupDlg::OnDefaultMotion()
{
    if (m_nCurChannel >= g_ChannelCount)
        return;
    TMOTION_CONFIG& r = g_MotionConfigWork[m_nCurChannel];
    r.mot_onoff[0] = 1;
    SetWindow(r.motweekday[0], 0, 0, 0, 23, 59);
    // The second window gets equal start and end times, as the first already covers the day.
    SetWindow(r.motweekday[0], 4, 0, 0, 0, 0);
    r.audalarm = 1;
    r.motsmart = 4;
    r.rectime = 15;
    r.prerectime = 10;
    // Switches all zones on. Like the values above and the path below, this applies to the channel
    // as a whole and not just to day 0.
    std::memset(r.motregion, 1, sizeof r.motregion);
    std::memset(r.sRunProgPath, 0, sizeof r.sRunProgPath);
    m_pMotionDays->SetSelection(0);
    m_nMotionDay = 0;
    LoadMotionDay(m_nCurChannel, 0);
}

void CMotionSetupDlg::OnDefaultSnapshot()
{
    if (m_nCurChannel >= g_ChannelCount)
        return;
    TMOTION_CONFIG& r = g_MotionConfigWork[m_nCurChannel];
    r.snp_onoff[0] = 1;
    SetWindow(r.snpweekday[0], 0, 0, 0, 11, 59);
    SetWindow(r.snpweekday[0], 4, 12, 0, 23, 59);
    r.snpGap = 5;
    r.snpSave = 1;
    m_pSnapshotDays->SetSelection(0);
    m_nSnapshotDay = 0;
    LoadSnapshotDay(m_nCurChannel, 0);
}

// Button text and flag change even if the channel's slot is empty; only the request for motion
// values is then left out. While the flag is set, OnMotionPreview shades the picture, and both
// SwitchChannel and OnAllChannels do nothing.
void CMotionSetupDlg::OnMotionTest()
{
    if (m_nCurChannel >= g_ChannelCount)
        return;
    CChannel* channel = ChannelAt(m_nCurChannel);
    if (m_bMotionTest) {
        SetDlgItemText(IDC_MOT_MOTION_TEST, LoadLangString(kStartTestText));
        m_bMotionTest = 0;
        if (channel != nullptr)
            channel->SetMotionValuesWanted(0);
    } else {
        SetDlgItemText(IDC_MOT_MOTION_TEST, LoadLangString(kStopTestText));
        m_bMotionTest = 1;
        if (channel != nullptr)
            channel->SetMotionValuesWanted(1);
    }
}

void CMotionSetupDlg::OnAlarmSettings()
{
    if (s_RunAlarmSetup() != static_cast<int>(IDOK))
        return;
    if (CMainApp* app = AfxGetApp()) {
        // Posted, so this handler returns before the main window acts on it. The request does not
        // depend on how this dialog is closed later.
        if (CWnd* main = app->GetMainWnd())
            PostMessage(main->GetSafeHwnd(), UM_SAVE_SETTINGS, 0, 0);
    }
}

void CMotionSetupDlg::OnBrowseProgram()
{
    CFileDialog dialog(TRUE, "exe", nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                       LoadLangString(kBrowseFilter).c_str());
    if (dialog.DoModal() != static_cast<int>(IDOK))
        return;
    const std::string path = dialog.GetPathName();
    // The path goes to the member and the control here, and reaches the record with the next
    // StoreMotionDay.
    m_strProgramPath = path.substr(0, Utf8CutLength(path, kMaxProgramPathBytes));
    UpdateData(FALSE);
}

// The edit control limits characters while the record limits bytes: 320 two-byte characters make
// 640 bytes. The control is rewritten only when the text was really cut, so a change raised by
// that rewrite finds nothing left to cut and the handling ends.
void CMotionSetupDlg::OnProgramPathChange()
{
    const std::string text = QString::fromStdString(GetDlgItemText(IDC_MOT_PROGRAM)).left(kProgramReadChars).toStdString();
    const std::string cut = text.substr(0, Utf8CutLength(text, kMaxProgramPathBytes));
    m_strProgramPath = cut;
    if (cut != text)
        SetDlgItemText(IDC_MOT_PROGRAM, cut);
}

LRESULT CMotionSetupDlg::OnRecordTimeSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    // Only the sign of delta counts, and a negative one raises the value by one. At the ends Clamp
    // takes the step back: 901 becomes 900, and 14 becomes 15.
    m_nRecordTime = Clamp(delta < 0 ? m_nRecordTime + 1 : m_nRecordTime - 1, kRecordTime);
    UpdateData(FALSE);
    return 0;
}

LRESULT CMotionSetupDlg::OnPreRecordTimeSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    // The range starts at 0, so stepping down needs its own test: 0 - 1 would wrap to the largest
    // UINT, and Clamp would turn that into 20.
    if (delta < 0)
        ++m_nPreRecordTime;
    else if (m_nPreRecordTime > 0)
        --m_nPreRecordTime;
    m_nPreRecordTime = Clamp(m_nPreRecordTime, kPreRecordTime);
    UpdateData(FALSE);
    return 0;
}

LRESULT CMotionSetupDlg::OnSensitivitySpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    m_nSensitivity = Clamp(delta < 0 ? m_nSensitivity + 1 : m_nSensitivity - 1, kSensitivity);
    UpdateData(FALSE);
    return 0;
}

LRESULT CMotionSetupDlg::OnSnapshotIntervalSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    m_nSnapshotGap = Clamp(delta < 0 ? m_nSnapshotGap + 1 : m_nSnapshotGap - 1, kSnapshotGap);
    UpdateData(FALSE);
    return 0;
}

// Typing is not corrected key by key, since the 9 of 90 would at once become 15. Leaving the field
// applies the range, and letters, read as 0, end up as 15.
void CMotionSetupDlg::OnRecordTimeKillFocus()
{
    UpdateData(TRUE);
    m_nRecordTime = Clamp(m_nRecordTime, kRecordTime);
    UpdateData(FALSE);
}

void CMotionSetupDlg::OnPreRecordTimeKillFocus()
{
    UpdateData(TRUE);
    m_nPreRecordTime = Clamp(m_nPreRecordTime, kPreRecordTime);
    UpdateData(FALSE);
}

void CMotionSetupDlg::OnSensitivityKillFocus()
{
    UpdateData(TRUE);
    // Brings 300 down to 255, so that the value fits the one byte it is stored in.
    m_nSensitivity = Clamp(m_nSensitivity, kSensitivity);
    UpdateData(FALSE);
}

void CMotionSetupDlg::OnSnapshotIntervalKillFocus()
{
    UpdateData(TRUE);
    m_nSnapshotGap = Clamp(m_nSnapshotGap, kSnapshotGap);
    UpdateData(FALSE);
}

void CMotionSetupDlg::OnLButtonDown(int x, int y)
{
    QWidget* preview = GetDlgItem(IDC_MOT_PREVIEW);
    if (preview == nullptr || m_nCurChannel < 0 || m_nCurChannel >= MAX_CHANNELS)
        return;
    const QRect r = preview->geometry();
    const int dx = x - r.left();
    const int dy = y - r.top();
    // The edges do not count as hits. With dx below the width and dy below the height, the
    // divisions that follow cannot give more than 7.
    if (dx <= 0 || dx >= r.width() || dy <= 0 || dy >= r.height())
        return;
    const int row = dy * 8 / r.height();
    // For a width of 352, dx = 200 gives 1600 / 352 = 4, the fifth column.
    const int column = dx * 8 / r.width();
    // The click changes the working copy directly, so zones need no Store call; a later channel
    // switch keeps them.
    BYTE& zone = g_MotionConfigWork[m_nCurChannel].motregion[row][column];
    zone = zone != 0 ? 0 : 1;
}

void CMotionSetupDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint().x(), event->position().toPoint().y());
    CDialog::mousePressEvent(event);
}

// Moving the dialog leaves the preview window at the same place within it, so that window gets no
// move event of its own and the renderer has to be told from here.
void CMotionSetupDlg::moveEvent(QMoveEvent* event)
{
    CDialog::moveEvent(event);
    if (m_bInitialised && m_pRenderer != nullptr)
        m_pRenderer->UpdateWindowRect();
}

void CMotionSetupDlg::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    if (m_bInitialised && m_pRenderer != nullptr)
        m_pRenderer->UpdateWindowRect();
}
