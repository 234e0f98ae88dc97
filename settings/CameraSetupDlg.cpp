/*
 * Edits the channel records on a working copy and hands it to the live records only in OnApply.
 * LoadChannelFields brings the selected record into members and controls; the edit handlers lead
 * to SaveChannelFields, which rebuilds that record and refreshes the list. TakeValues and
 * ShowValues move data between members and controls, and in the wrong order one side overwrites
 * the other. A living CQuiet makes handlers that test Quiet() ignore changes made by the code
 * itself. m_bLoading marks saves that come from a load, not from the user.
 */
#include "settings/CameraSetupDlg.h"

#include "core/IniSettings.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "settings/CameraSearchDlg.h"
#include "settings/DialogBackground.h"
#include "settings/DialogColours.h"
#include "settings/StreamOptionsDlg.h"
#include "sources/CameraTable.h"
#include "sources/capture/CaptureDevices.h"
#include "view/controls/SkinButton.h"
#include "view/controls/SkinListCtrl.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Only the first g_WorkChConfigNum records can be selected or listed. The camera search writes
// into the same array, so the selected channel must be loaded again afterwards.
BYTE g_WorkChConfigNum = 0;
TCHANNEL_CONFIG g_WorkChannelConfig[MAX_CHANNELS];

namespace {

constexpr UINT kCountNone = 293;
constexpr UINT kCountFormat = 294;
constexpr UINT kColumnTitles[4] = {295, 296, 297, 298};
constexpr int kColumnWidths[4] = {72, 82, 82, 456};
constexpr UINT kNoDevice = 299;
constexpr UINT kNoInput = 300;
constexpr UINT kStateOn = 301;
constexpr UINT kStateOff = 302;
constexpr UINT kLocalSource = 303;
constexpr UINT kDefaultInput = 304;
constexpr UINT kCameraLabel = 305;
constexpr UINT kStationLabel = 306;
constexpr UINT kNetworkDetails = 479;
constexpr UINT kLocalDetails = 480;
constexpr UINT kNetworkSource = 481;
constexpr UINT kCaptionError = 179;
constexpr UINT kHostWithScheme = 251;
constexpr UINT kButtonNormal = 487;
constexpr UINT kButtonPressed = 488;
constexpr UINT kButtonHover = 489;
constexpr UINT kButtonCursor = 298;
constexpr UINT kButtonTip = 298;

// Starting ports: the first for another station, the second for an IP camera. Ticking or clearing
// the camera box puts the matching one in place of whatever was typed.
constexpr UINT kStationPort = 17518;
constexpr UINT kCameraPort = 80;
constexpr int32_t kCameraRtspPort = 554;
// Upper end of the rates offered, even when a device reports more.
constexpr int kMaxRate = 30;
// At eight bytes an entry this holds 256 sizes.
constexpr int kSizeBufferBytes = 2048;
constexpr int kInputBufferBytes = 4096;
constexpr int kDeviceNameBytes = 512;
// Enforced when OnApply calls UpdateData(TRUE). Until then a longer name still goes into the
// working record, cut only at kUserBytes.
constexpr int kUserMaxChars = 16;

// What the station's loader reads back of each text field, so a stored text is whole at the next
// start.
constexpr size_t kVideoNameBytes = 117;
constexpr size_t kAudioNameBytes = 117;
constexpr size_t kHostBytes = 78;
constexpr size_t kUserBytes = 29;
constexpr size_t kPasswordBytes = 29;
constexpr size_t kAccessNameBytes = 127;

constexpr COLORREF kControlColour = kDialogControlColour;
constexpr COLORREF kCyan = RGB(0, 255, 255);

const TCTLCOLOR_RULE kComboRule = {CTLCOLOR_LISTBOX, kCyan, kControlColour, TRUE, CTLBRUSH_SOLID};
// OnCtlColorItem gives these combos the cyan list colours; other combos get no rule there.
constexpr int kColouredCombos[] = {IDC_CHANNEL_COUNT, IDC_VIDEO_DEVICE, IDC_AUDIO_DEVICE, IDC_CHANNEL_SELECT,
                                   IDC_PICTURE_SIZES, IDC_FRAME_RATE,   IDC_VIDEO_INPUT};

// A new picture size goes straight to FillFrameRates, which rebuilds the rates and then saves, so
// size and rate reach the record together.
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_STORE_CHANNELS, &CCameraSetupDlg::OnApply),
    OnCommandEntry(IDC_APPLY_COUNT, &CCameraSetupDlg::OnChannelCount),
    OnCommandEntry(IDC_SOURCE_LOCAL, &CCameraSetupDlg::OnSourceKind),
    OnCommandEntry(IDC_SOURCE_NETWORK, &CCameraSetupDlg::OnSourceKind),
    OnNotifyEntry(CBN_SELCHANGE, IDC_VIDEO_DEVICE, &CCameraSetupDlg::OnVideoDeviceSelect),
    OnNotifyEntry(CBN_SELCHANGE, IDC_AUDIO_DEVICE, &CCameraSetupDlg::OnFieldChange),
    OnNotifyEntry(EN_CHANGE, IDC_HOST, &CCameraSetupDlg::OnHostChange),
    OnNotifyEntry(EN_CHANGE, IDC_REMOTE_CHANNEL, &CCameraSetupDlg::OnRemoteChannelChange),
    OnNotifyEntry(EN_CHANGE, IDC_USER_NAME, &CCameraSetupDlg::OnFieldChange),
    OnNotifyEntry(EN_CHANGE, IDC_PASSWORD, &CCameraSetupDlg::OnFieldChange),
    OnNotifyEntry(CBN_SELCHANGE, IDC_CHANNEL_SELECT, &CCameraSetupDlg::OnChannelSelect),
    OnCommandEntry(IDC_CLEAR_CHANNEL, &CCameraSetupDlg::OnClearChannel),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_REMOTE_CHANNEL_SPIN, &CCameraSetupDlg::OnRemoteChannelSpin),
    OnNotifyEntry(CBN_SELCHANGE, IDC_PICTURE_SIZES, &CCameraSetupDlg::FillFrameRates),
    OnCommandEntry(IDC_TOGGLE_CHANNEL, &CCameraSetupDlg::OnToggleChannel),
    OnNotifyEntry(CBN_SELCHANGE, IDC_FRAME_RATE, &CCameraSetupDlg::OnFieldChange),
    OnNotifyEntry(CBN_SELCHANGE, IDC_VIDEO_INPUT, &CCameraSetupDlg::OnFieldChange),
    OnNotifyEntry(EN_CHANGE, IDC_PORT, &CCameraSetupDlg::OnPortChange),
    OnCommandEntry(IDC_NET_DOMAIN, &CCameraSetupDlg::OnNetDomainCheck),
    OnCommandEntry(IDC_IP_CAMERA, &CCameraSetupDlg::OnIpCameraCheck),
    OnCommandEntry(IDC_DEVICE_PROPERTIES, &CCameraSetupDlg::OnDeviceProperties),
    OnCommandEntry(IDC_STREAM_OPTIONS, &CCameraSetupDlg::OnStreamOptions),
    OnCommandEntry(IDC_SEARCH_CAMERAS, &CCameraSetupDlg::OnSearchCameras),
    OnNotifyEntry(CBN_SELCHANGE, IDC_CAMERA_BRAND, &CCameraSetupDlg::OnBrandSelect),
    OnNotifyEntry(CBN_SELCHANGE, IDC_CAMERA_MODEL, &CCameraSetupDlg::OnModelSelect),
};

const TCAPTURE_DEVICE_QUERY kCaptureModule = {GetCaptureDeviceCount, IsVideoCaptureDevice, GetCaptureDeviceInputs,
                                              GetVideoDevSizes, ShowCaptureDevicePropertyPage};
// Device calls in this dialog go through this pointer, so another set of functions can replace the
// capture module.
const TCAPTURE_DEVICE_QUERY* g_pCaptureQuery = &kCaptureModule;

std::string Format(const char* format, int a)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// Puts a number of at least two digits before the name: 3 and "Cam" give "03 - Cam". The name is
// joined as a string, so the small buffer has to hold the number part only.
std::string FormatLine(int number, const std::string& name)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d - ", number);
    return prefix + name;
}

// A typed number as the edit holds it: a sign and digits, read as a signed 32-bit value (as a
// control reads a signed number, with wrap). False while the text holds no number.
bool ReadTypedNumber(const std::string& text, int32_t* value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // Unsigned, because overflow then wraps in a defined way: "4294967297" reads as 1. Reading
    // ends at the first other character, so "12ab" gives 12.
    uint32_t n = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        n = n * 10u + static_cast<uint32_t>(text[i] - '0');
    // Blank text or a lone sign ends here with *value untouched, so callers can tell it from a
    // typed 0.
    if (digits == 0)
        return false;
    *value = static_cast<int32_t>(negative ? 0u - n : n);
    return true;
}

// The value pulled into lo..hi, compared unsigned as the handlers compare it.
UINT ClampTyped(int32_t typed, UINT lo, UINT hi)
{
    // A negative number becomes a very large unsigned one and so ends at the upper limit: for 1 to
    // 16, -5 gives 16, 20 gives 16 and 0 gives 1.
    const auto value = static_cast<uint32_t>(typed);
    // The callers pass 1 as the lower limit, so zero is the one unsigned value below it.
    if (value == 0)
        return lo;
    return value > hi ? hi : value;
}

} // namespace

void SetCameraSetupCaptureQuery(const TCAPTURE_DEVICE_QUERY* query)
{
    // Only the pointer is kept, so the caller's table must live as long as it is installed. Null
    // goes back to the capture module.
    g_pCaptureQuery = query != nullptr ? query : &kCaptureModule;
}

// Sorts in place by width and then height, with passes until one swaps nothing: 640*480, 320*240,
// 640*360 become 320*240, 640*360, 640*480. Equal sizes keep their order, which matters because
// FillFrameRates takes its top rate from the first match.
void SortDeviceSizes(std::vector<TDEVICE_SIZE>* sizes)
{
    for (bool swapped = true; swapped;) {
        swapped = false;
        // Written as i + 1 < size because size - 1 would wrap to a huge number for an empty list.
        for (size_t i = 0; i + 1 < sizes->size(); ++i) {
            TDEVICE_SIZE& a = (*sizes)[i];
            TDEVICE_SIZE& b = (*sizes)[i + 1];
            if (a.width > b.width || (a.width == b.width && a.height > b.height)) {
                std::swap(a, b);
                swapped = true;
            }
        }
    }
}

const TDIALOG_MSGMAP CCameraSetupDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                    sizeof kEntries / sizeof kEntries[0]};

CCameraSetupDlg::CCameraSetupDlg(QWidget* parent) : CDialog(CAMERA_SETUP_TEMPLATE, parent) {}

CCameraSetupDlg::~CCameraSetupDlg() = default;

const TDIALOG_MSGMAP* CCameraSetupDlg::GetMessageMap() const
{
    return &messageMap;
}

namespace {

// Null when the control is missing or is no combo. The helpers below then do nothing, or return
// -1, 0 or an empty text.
QComboBox* Combo(const CDialog* dlg, int id)
{
    return qobject_cast<QComboBox*>(dlg->GetDlgItem(id));
}

int ComboSel(const CDialog* dlg, int id)
{
    QComboBox* combo = Combo(dlg, id);
    return combo != nullptr ? combo->currentIndex() : -1;
}

int ComboCount(const CDialog* dlg, int id)
{
    QComboBox* combo = Combo(dlg, id);
    return combo != nullptr ? combo->count() : 0;
}

// A line of -1 or past the end gives an empty text, so the result of ComboSel can be passed in
// unchecked.
std::string ComboText(const CDialog* dlg, int id, int line)
{
    QComboBox* combo = Combo(dlg, id);
    return combo != nullptr && line >= 0 && line < combo->count() ? combo->itemText(line).toStdString() : std::string();
}

void ComboReset(const CDialog* dlg, int id)
{
    if (QComboBox* combo = Combo(dlg, id))
        combo->clear();
}

void ComboAdd(const CDialog* dlg, int id, const std::string& text)
{
    if (QComboBox* combo = Combo(dlg, id))
        combo->addItem(QString::fromStdString(text));
}

// Selects a line inside the combo; any other index leaves it without a selection.
void ComboSetSel(const CDialog* dlg, int id, int line)
{
    if (QComboBox* combo = Combo(dlg, id))
        combo->setCurrentIndex(line >= 0 && line < combo->count() ? line : -1);
}

// Without a match the selection stays as it was. Callers therefore set a default line first and
// then try the stored text.
void ComboSelectText(const CDialog* dlg, int id, const std::string& text)
{
    if (QComboBox* combo = Combo(dlg, id)) {
        const int line = combo->findText(QString::fromStdString(text), Qt::MatchExactly);
        if (line >= 0)
            combo->setCurrentIndex(line);
    }
}

} // namespace

void CCameraSetupDlg::DoDataExchange(CDataExchange* pDX)
{
    // The two radio buttons make one number: 0 for a local device, 1 for the network, -1 when
    // neither is chosen.
    DDX_Radio(pDX, IDC_SOURCE_LOCAL, m_nSourceKind);
    DDX_Text(pDX, IDC_REMOTE_CHANNEL, m_nRemoteChannel);
    DDX_Text(pDX, IDC_PORT, m_nPort);
    DDX_Text(pDX, IDC_USER_NAME, m_strUser);
    // Follows the transfer of the user name, since it checks the text that was just moved.
    DDV_MaxChars(pDX, m_strUser, kUserMaxChars);
    DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
    DDX_Text(pDX, IDC_HOST, m_strHost);
    DDX_Check(pDX, IDC_NET_DOMAIN, m_bNetDomain);
    DDX_Check(pDX, IDC_IP_CAMERA, m_bIpCamera);
}

// Reads the controls without the length check of DoDataExchange, so it can run while the user is
// still typing. A number that can't be read, such as an emptied port field, leaves its member at
// the last good value instead of stopping the exchange.
void CCameraSetupDlg::TakeValues()
{
    CDataExchange dx(this, TRUE);
    DDX_Radio(&dx, IDC_SOURCE_LOCAL, m_nSourceKind);
    DDX_Text(&dx, IDC_USER_NAME, m_strUser);
    DDX_Text(&dx, IDC_PASSWORD, m_strPassword);
    DDX_Text(&dx, IDC_HOST, m_strHost);
    DDX_Check(&dx, IDC_NET_DOMAIN, m_bNetDomain);
    DDX_Check(&dx, IDC_IP_CAMERA, m_bIpCamera);
    UINT number = 0;
    if (ReadUnsignedText(GetDlgItemText(IDC_REMOTE_CHANNEL), &number))
        m_nRemoteChannel = number;
    if (ReadUnsignedText(GetDlgItemText(IDC_PORT), &number))
        m_nPort = number;
}

void CCameraSetupDlg::ShowValues()
{
    // Setting an edit's text can bring its change handler, which would save a record from
    // half-updated controls. Quiet keeps those handlers out.
    CQuiet quiet(this);
    UpdateData(FALSE);
}

int CCameraSetupDlg::SelectedChannel() const
{
    const int line = ComboSel(this, IDC_CHANNEL_SELECT);
    // Anything but -1 is a valid index into the working records. A line beyond the working count
    // is refused too.
    return line >= 0 && line < g_WorkChConfigNum ? line : -1;
}

bool CCameraSetupDlg::ValidBrandAndModel(int* brand, int* model) const
{
    *brand = ComboSel(this, IDC_CAMERA_BRAND);
    *model = ComboSel(this, IDC_CAMERA_MODEL);
    // The brand is tested first because the model count is asked for by brand. Both outputs are
    // written even when the result is false.
    return *brand >= 0 && *brand < GetCameraBrandCount() && *model >= 0 &&
           *model < GetCameraModelCount(static_cast<BYTE>(*brand));
}

BOOL CCameraSetupDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CQuiet quiet(this);
    LoadDialogBackground(this, &m_Background);
    SetCtlColors(kDialogColorRules, kDialogColorRuleCount, m_Background, kControlColour);

    m_pStreamOptions = SubclassDlgItem<CSkinButton>(IDC_STREAM_OPTIONS);
    if (m_pStreamOptions != nullptr) {
        m_pStreamOptions->SetBitmaps(kButtonNormal, kButtonHover, kButtonPressed, 0);
        static const QCursor cursor = LoadLangCursor(kButtonCursor);
        m_pStreamOptions->SetCursorAndTip(&cursor, kButtonTip);
    }

    // Limited to the array size, since the count later bounds loops over the working records.
    g_WorkChConfigNum = std::min<BYTE>(nChConfigNum, MAX_CHANNELS);
    std::memcpy(g_WorkChannelConfig, g_ChannelConfig, sizeof g_WorkChannelConfig);

    ComboReset(this, IDC_CHANNEL_COUNT);
    ComboAdd(this, IDC_CHANNEL_COUNT, LoadLangString(kCountNone));
    for (int n = 1; n <= MAX_CHANNELS; ++n)
        ComboAdd(this, IDC_CHANNEL_COUNT, FormatLangString(kCountFormat, n));
    ComboSetSel(this, IDC_CHANNEL_COUNT, g_WorkChConfigNum);

    ComboReset(this, IDC_CHANNEL_SELECT);
    for (int n = 1; n <= g_WorkChConfigNum; ++n)
        ComboAdd(this, IDC_CHANNEL_SELECT, Format("CH%02d", n));
    ComboSetSel(this, IDC_CHANNEL_SELECT, 0);

    // Hidden, but still part of the data exchange, so a record's netdomain value passes through it
    // from load to save.
    GetDlgItem(IDC_NET_DOMAIN)->hide();

    m_pList = SubclassDlgItem<CSkinListCtrl>(IDC_CHANNEL_LIST);
    if (m_pList != nullptr) {
        m_pList->Init(this, m_pList->geometry());
        QPalette palette = m_pList->palette();
        palette.setColor(QPalette::Base, Qt::black);
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::Text, ToQColor(RGB(222, 200, 0)));
        m_pList->setPalette(palette);
        for (int c = 0; c < 4; ++c)
            m_pList->InsertColumn(c, LoadLangString(kColumnTitles[c]), kColumnWidths[c]);
        m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
        connect(m_pList, &QTableWidget::clicked, this, [this] { OnListClick(); });
        // Lets eventFilter see Delete and Space before the table handles them.
        m_pList->installEventFilter(this);
    }

    m_nSourceKind = 0;
    m_strHost.clear();
    m_nRemoteChannel = 1;
    m_nPort = kStationPort;
    m_strUser.clear();
    m_strPassword.clear();
    m_bNetDomain = 0;
    m_bIpCamera = 0;

    // Brands and devices must be in their combos before LoadChannelFields, which selects lines in
    // them by number.
    FillBrandCombo();
    FillCaptureDevices();
    FillChannelList();
    // LoadChannelFields begins by reading the controls, so the defaults set above have to be on
    // screen first or they would be lost.
    ShowValues();
    LoadChannelFields();
    return TRUE;
}

const TCTLCOLOR_RULE* CCameraSetupDlg::OnCtlColorItem(const QWidget* control, UINT kind) const
{
    const int id = GetDlgCtrlID(control);
    // Listed combos get their own rule and any other combo none; only controls that are no combos
    // reach the base class.
    if (std::find(std::begin(kColouredCombos), std::end(kColouredCombos), id) != std::end(kColouredCombos))
        return &kComboRule;
    if (qobject_cast<const QComboBox*>(control) != nullptr)
        return nullptr;
    return CDialog::OnCtlColorItem(control, kind);
}

bool CCameraSetupDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Space) {
            OnListKeyDown(key);
            // Swallowed, so the table does not also act on the key.
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}

// Adds the brands in table order, so a combo line is the brand number that goes into the high byte
// of the model key.
void CCameraSetupDlg::FillBrandCombo()
{
    CQuiet quiet(this);
    ComboReset(this, IDC_CAMERA_BRAND);
    for (int b = 0; b < GetCameraBrandCount(); ++b)
        ComboAdd(this, IDC_CAMERA_BRAND, GetCameraBrand(static_cast<BYTE>(b)).name);
}

void CCameraSetupDlg::FillCaptureDevices()
{
    CQuiet quiet(this);
    ComboReset(this, IDC_VIDEO_DEVICE);
    ComboAdd(this, IDC_VIDEO_DEVICE, LoadLangString(kNoDevice));
    ComboSetSel(this, IDC_VIDEO_DEVICE, 0);
    ComboReset(this, IDC_PICTURE_SIZES);
    ComboReset(this, IDC_FRAME_RATE);
    ComboReset(this, IDC_VIDEO_INPUT);
    ComboAdd(this, IDC_VIDEO_INPUT, LoadLangString(kNoInput));
    ComboSetSel(this, IDC_VIDEO_INPUT, 0);
    ComboReset(this, IDC_AUDIO_DEVICE);
    ComboAdd(this, IDC_AUDIO_DEVICE, LoadLangString(kNoDevice));
    ComboSetSel(this, IDC_AUDIO_DEVICE, 0);
    FreeSizeLists();

    const int count = g_pCaptureQuery->getDeviceCount();
    for (int d = 0; d < count; ++d) {
        char name[kDeviceNameBytes] = {};
        BYTE inputs[kInputBufferBytes] = {};
        // A device that does not answer gets no line at all.
        if (!g_pCaptureQuery->getDeviceInputs(d, name, sizeof name, inputs, sizeof inputs))
            continue;
        name[sizeof name - 1] = '\0';
        if (!g_pCaptureQuery->isVideoDevice(d)) {
            // Audio devices are numbered from their own start: with the first audio device at 4,
            // device 5 is shown as 02.
            ComboAdd(this, IDC_AUDIO_DEVICE, FormatLine(d - g_FirstAudioDevice.load() + 1, name));
            continue;
        }
        // Tested before the line is added, so the combo never has a device without a size list.
        if (static_cast<int>(m_SizeLists.size()) >= DEVICE_LIST_MAX)
            continue;
        ComboAdd(this, IDC_VIDEO_DEVICE, FormatLine(d + 1, name));
        TDEVICE_SIZE_LIST list;
        list.device = static_cast<BYTE>(d);
        // Names NUL-separated after the count byte; a name that runs off the buffer ends there.
        size_t at = 1;
        for (int i = 0; i < inputs[0] && i < DEVICE_LIST_MAX && at < sizeof inputs; ++i) {
            // With the bytes 2, 'A', 0, 'B', 'C', 0 the first name starts at 1 and is "A", the
            // next starts at 3 and is "BC". Without a closing NUL the length is what remains of
            // the buffer, and the loop then ends because at has passed it.
            const void* end = std::memchr(inputs + at, 0, sizeof inputs - at);
            const size_t length = end != nullptr ? static_cast<const BYTE*>(end) - (inputs + at) : sizeof inputs - at;
            list.inputs.emplace_back(reinterpret_cast<const char*>(inputs + at), length);
            at += length + 1;
        }
        BYTE entries[kSizeBufferBytes] = {};
        const int found = g_pCaptureQuery->getVideoDevSizes(d, entries, sizeof entries);
        for (int i = 0; i < std::min(found, DEVICE_LIST_MAX); ++i) {
            const BYTE* e = entries + i * 8;
            // Each entry is four words with the low byte first: the bytes 128 and 2 give 128 + 2 *
            // 256 = 640. Put together by hand, this needs no alignment of the buffer.
            auto word = [e](int k) { return static_cast<WORD>(e[k * 2] | (e[k * 2 + 1] << 8)); };
            list.sizes.push_back({word(0), word(1), word(2), word(3)});
        }
        SortDeviceSizes(&list.sizes);
        m_SizeLists.push_back(std::move(list));
    }
}

void CCameraSetupDlg::FreeSizeLists()
{
    m_SizeLists.clear();
}

void CCameraSetupDlg::OnVideoDeviceSelect()
{
    if (Quiet())
        return;
    // For a device with sizes this also saves, through FillFrameRates at its end.
    FillResolutions();
    // "None" fills nothing, so the record would keep the device the user just took away.
    if (ComboSel(this, IDC_VIDEO_DEVICE) <= 0)
        SaveChannelFields();
}

void CCameraSetupDlg::FillResolutions()
{
    const int channel = SelectedChannel();
    if (channel < 0)
        return;
    const TCHANNEL_CONFIG& record = g_WorkChannelConfig[channel];
    // Copied before the combos are rebuilt, to find the same size and input again in the new
    // device's lists.
    const WORD width = record.width, height = record.height;
    const BYTE subInput = record.videosubin;
    {
        CQuiet quiet(this);
        ComboReset(this, IDC_PICTURE_SIZES);
        ComboReset(this, IDC_VIDEO_INPUT);
        ComboAdd(this, IDC_VIDEO_INPUT, LoadLangString(kDefaultInput));
        ComboSetSel(this, IDC_VIDEO_INPUT, 0);
        ComboReset(this, IDC_FRAME_RATE);
        const int device = ComboSel(this, IDC_VIDEO_DEVICE);
        // Without a device the sizes and rates stay empty and only the default input line remains.
        if (device < 1 || device > static_cast<int>(m_SizeLists.size()))
            return;
        const TDEVICE_SIZE_LIST& list = m_SizeLists[device - 1];
        for (const TDEVICE_SIZE& size : list.sizes)
            ComboAdd(this, IDC_PICTURE_SIZES, std::to_string(size.width) + "*" + std::to_string(size.height));
        // The smallest size is the fallback; the record's own size replaces it if this device
        // offers it.
        ComboSetSel(this, IDC_PICTURE_SIZES, 0);
        ComboSelectText(this, IDC_PICTURE_SIZES, std::to_string(width) + "*" + std::to_string(height));
        for (size_t i = 0; i < list.inputs.size(); ++i) {
            ComboAdd(this, IDC_VIDEO_INPUT, FormatLine(static_cast<int>(i) + 1, list.inputs[i]));
            if (i == 0)
                ComboSetSel(this, IDC_VIDEO_INPUT, 1);
        }
        if (subInput < ComboCount(this, IDC_VIDEO_INPUT))
            ComboSetSel(this, IDC_VIDEO_INPUT, subInput);
    }
    FillFrameRates();
}

void CCameraSetupDlg::FillFrameRates()
{
    const int channel = SelectedChannel();
    const int device = ComboSel(this, IDC_VIDEO_DEVICE);
    const int line = ComboSel(this, IDC_PICTURE_SIZES);
    // The size line is checked against the device's list as well, because the combo may still hold
    // lines of another device.
    if (channel < 0 || device < 1 || device > static_cast<int>(m_SizeLists.size()) || line < 0 ||
        line >= static_cast<int>(m_SizeLists[device - 1].sizes.size()))
        return;
    {
        CQuiet quiet(this);
        ComboReset(this, IDC_FRAME_RATE);
        // The size is read back from the line's text: "640*480" has its star at 3, giving 640
        // before it and 480 after it.
        const std::string text = ComboText(this, IDC_PICTURE_SIZES, line);
        const size_t star = text.find('*');
        const std::string widthText = text.substr(0, std::min<size_t>(star, 9));
        const std::string heightText = star == std::string::npos ? std::string() : text.substr(star + 1);
        const long width = std::strtol(widthText.c_str(), nullptr, 10);
        const long height = std::strtol(heightText.c_str(), nullptr, 10);
        for (const TDEVICE_SIZE& size : m_SizeLists[device - 1].sizes) {
            if (size.width != width || size.height != height)
                continue;
            const int top = std::min<int>(size.maxRate, kMaxRate);
            // A size with a top rate of 15 gets the lines "02" to "15", one with 60 stops at "30",
            // and one with 1 gets none.
            for (int rate = 2; rate <= top; ++rate)
                ComboAdd(this, IDC_FRAME_RATE, Format("%02d", rate));
            break;
        }
        // The lowest rate is the fallback when the stored one is not on offer.
        ComboSetSel(this, IDC_FRAME_RATE, 0);
        ComboSelectText(this, IDC_FRAME_RATE, Format("%02d", g_WorkChannelConfig[channel].framenum));
    }
    // Outside the quiet block but called directly, so it runs both for a user's choice and while a
    // channel is being loaded.
    SaveChannelFields();
}

// Writes the selected channel's record anew from the members and controls. Starting from zeros
// means that fields of the other source kind do not linger: a channel switched from network to
// local loses its host and password. With neither kind chosen the record stays empty.
void CCameraSetupDlg::SaveChannelFields()
{
    const int channel = SelectedChannel();
    if (channel < 0)
        return;
    TCHANNEL_CONFIG& c = g_WorkChannelConfig[channel];
    // Taken before the clearing, because a save during loading puts it back at the end. An empty
    // record (mode 0) does not get it back.
    const BYTE status = c.status;
    std::memset(&c, 0, sizeof c);
    if (m_nSourceKind == 0) {
        c.status = 1;
        c.mode = CHANNEL_MODE_LOCAL_DEVICE;
        const int device = ComboSel(this, IDC_VIDEO_DEVICE);
        // The combo line is stored, not a device number: 0 means none, and no selection counts as
        // none.
        c.videoin = static_cast<BYTE>(std::max(device, 0));
        CopyTextField(c.videoname, sizeof c.videoname,
                      ComboText(this, IDC_VIDEO_DEVICE, device));
        CutTextField(c.videoname, sizeof c.videoname, kVideoNameBytes);
        const std::string size = ComboText(this, IDC_PICTURE_SIZES, ComboSel(this, IDC_PICTURE_SIZES));
        long width = 0, height = 0;
        // Without a selected size the text is empty, the scan fails and both stay 0 from the
        // clearing. Both numbers must be read for either to be stored.
        if (std::sscanf(size.c_str(), "%ld*%ld", &width, &height) == 2) {
            c.width = static_cast<WORD>(width);
            c.height = static_cast<WORD>(height);
        }
        c.framenum = static_cast<BYTE>(std::atoi(ComboText(this, IDC_FRAME_RATE, ComboSel(this, IDC_FRAME_RATE)).c_str()));
        c.videosubin = static_cast<BYTE>(std::max(ComboSel(this, IDC_VIDEO_INPUT), 0));
        const int audio = ComboSel(this, IDC_AUDIO_DEVICE);
        c.audioin = static_cast<BYTE>(std::max(audio, 0));
        CopyTextField(c.audioname, sizeof c.audioname, ComboText(this, IDC_AUDIO_DEVICE, audio));
        CutTextField(c.audioname, sizeof c.audioname, kAudioNameBytes);
    } else if (m_nSourceKind == 1) {
        // The network fields live in edits, so the members are refreshed first. Numbers that can't
        // be read keep their last good value.
        TakeValues();
        c.status = 1;
        c.mode = CHANNEL_MODE_NETWORK;
        // An empty host is stored as the text NULL, not as an empty field.
        CopyTextField(c.netipaddr, sizeof c.netipaddr, m_strHost.empty() ? std::string("NULL") : m_strHost);
        CutTextField(c.netipaddr, sizeof c.netipaddr, kHostBytes);
        c.netport = static_cast<LONG>(m_nPort);
        // Stored from 0 while the dialog counts from 1, so channel 1 is saved as 0 and
        // LoadChannelFields adds the 1 back.
        c.netchno = static_cast<BYTE>(m_nRemoteChannel - 1);
        CopyTextField(c.username, sizeof c.username, m_strUser);
        CutTextField(c.username, sizeof c.username, kUserBytes);
        CopyTextField(c.passwd, sizeof c.passwd, m_strPassword);
        CutTextField(c.passwd, sizeof c.passwd, kPasswordBytes);
        c.netdomain = static_cast<BYTE>(m_bNetDomain);
        c.ipcamera = static_cast<BYTE>(m_bIpCamera);
        const int brand = std::max(ComboSel(this, IDC_CAMERA_BRAND), 0);
        const int model = std::max(ComboSel(this, IDC_CAMERA_MODEL), 0);
        // Brand in the high byte, model in the low one: brand 3 and model 5 give 3 * 256 + 5 =
        // 773, or 0x0305.
        c.ipcammodel = static_cast<WORD>(brand * 256 + model);
        // These stream settings have no control in this dialog. They are carried in members that
        // the record, the brand and model handlers and the stream options dialog fill.
        CopyTextField(c.accessname, sizeof c.accessname, m_strAccessName);
        CutTextField(c.accessname, sizeof c.accessname, kAccessNameBytes);
        c.accessmode = m_nAccessMode;
        c.rtspport = m_nRtspPort;
        c.vidreverse = static_cast<BYTE>(m_nVidReverse);
        c.vidmirror = static_cast<BYTE>(m_nVidMirror);
        c.audioasf = static_cast<BYTE>(m_nAudioAsf);
        c.vidsize = static_cast<BYTE>(m_nVidSize);
        c.panreverse = static_cast<BYTE>(m_nPanReverse);
        c.tiltreverse = static_cast<BYTE>(m_nTiltReverse);
    }
    // Looking at a channel switched off does not switch it on; editing it does.
    if (m_bLoading && c.mode != 0)
        c.status = status;
    FillChannelList();
}

void CCameraSetupDlg::LoadChannelFields()
{
    // Members that this record does not set then agree with their controls, so ShowValues writes
    // back what is already there.
    TakeValues();
    const int channel = SelectedChannel();
    if (channel < 0)
        return;
    const TCHANNEL_CONFIG& c = g_WorkChannelConfig[channel];
    if (c.mode == CHANNEL_MODE_NETWORK) {
        m_nSourceKind = 1;
        m_strHost = FieldText(c.netipaddr);
        m_nPort = static_cast<UINT>(c.netport);
        m_nRemoteChannel = c.netchno + 1u;
        m_strUser = FieldText(c.username);
        m_strPassword = FieldText(c.passwd);
        m_bNetDomain = c.netdomain;
        m_bIpCamera = c.ipcamera;
        if (c.ipcamera) {
            CQuiet quiet(this);
            // Splits the key that SaveChannelFields built: 0x0305 gives brand 3 and model 5.
            const int brand = c.ipcammodel >> 8;
            ComboSetSel(this, IDC_CAMERA_BRAND, brand);
            // A brand outside the table is left unselected and its models are not asked for.
            if (brand < GetCameraBrandCount()) {
                ComboReset(this, IDC_CAMERA_MODEL);
                for (int m = 0; m < GetCameraModelCount(static_cast<BYTE>(brand)); ++m)
                    ComboAdd(this, IDC_CAMERA_MODEL, GetCameraBrand(static_cast<BYTE>(brand)).models[m].name);
                ComboSetSel(this, IDC_CAMERA_MODEL, c.ipcammodel & 0xFF);
            }
            m_strAccessName = FieldText(c.accessname);
            m_nAccessMode = c.accessmode;
            m_nRtspPort = c.rtspport;
            m_nVidReverse = c.vidreverse;
            m_nVidMirror = c.vidmirror;
            m_nAudioAsf = c.audioasf;
            m_nVidSize = c.vidsize;
            m_nPanReverse = c.panreverse;
            m_nTiltReverse = c.tiltreverse;
            SetDlgItemText(IDC_ADDRESS_LABEL, LoadLangString(kCameraLabel));
        } else {
            SetDlgItemText(IDC_ADDRESS_LABEL, LoadLangString(kStationLabel));
        }
        // Must come before OnSourceKind, which reads the members back from the controls and would
        // otherwise save the previous channel's values into this record.
        ShowValues();
    } else if (c.mode == CHANNEL_MODE_LOCAL_DEVICE) {
        m_nSourceKind = 0;
        ShowValues();
        CQuiet quiet(this);
        // Both fields hold combo lines, so they select directly; a line that no longer exists
        // leaves the combo without a selection.
        ComboSetSel(this, IDC_AUDIO_DEVICE, c.audioin);
        ComboSetSel(this, IDC_VIDEO_DEVICE, c.videoin);
    } else {
        // An empty record shows neither source, and the save at the end of the load then leaves it
        // empty.
        m_nSourceKind = -1;
        ShowValues();
    }
    // FillResolutions and OnSourceKind both save. The flag makes those saves keep the channel's on
    // or off state, so it has to be up before the first and down after the last.
    m_bLoading = true;
    if (c.mode == CHANNEL_MODE_LOCAL_DEVICE)
        FillResolutions();
    OnSourceKind();
    m_bLoading = false;
}

// Enables the controls that fit the source: the remote channel only for another station, brand,
// model and stream options only for an IP camera. It ends with a save, so a click on the other
// radio button turns the record into that kind at once.
void CCameraSetupDlg::OnSourceKind()
{
    TakeValues();
    const bool local = m_nSourceKind == 0;
    const bool network = m_nSourceKind == 1;
    for (int id : {IDC_VIDEO_DEVICE, IDC_PICTURE_SIZES, IDC_FRAME_RATE, IDC_VIDEO_INPUT, IDC_AUDIO_DEVICE})
        GetDlgItem(id)->setEnabled(local);
    for (int id : {IDC_HOST, IDC_USER_NAME, IDC_PASSWORD, IDC_PORT, IDC_IP_CAMERA})
        GetDlgItem(id)->setEnabled(network);
    for (int id : {IDC_REMOTE_CHANNEL, IDC_REMOTE_CHANNEL_SPIN})
        GetDlgItem(id)->setEnabled(network && !m_bIpCamera);
    for (int id : {IDC_CAMERA_BRAND, IDC_CAMERA_MODEL, IDC_STREAM_OPTIONS})
        GetDlgItem(id)->setEnabled(network && m_bIpCamera);
    SaveChannelFields();
}

void CCameraSetupDlg::OnFieldChange()
{
    if (!Quiet())
        SaveChannelFields();
}

// Nothing needs saving for the channel that is left, because its edits were stored as they were
// made.
void CCameraSetupDlg::OnChannelSelect()
{
    if (!Quiet())
        LoadChannelFields();
}

void CCameraSetupDlg::OnHostChange()
{
    if (Quiet())
        return;
    std::string text = GetDlgItemText(IDC_HOST).substr(0, 255);
    // Lower-cased by plain ASCII rules, so "HTTP:" is recognised as well.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
    const size_t at = text.find("http:");
    if (at != std::string::npos) {
        m_strHost = text.size() > 5 ? text.substr(5) : std::string();
        {
            CQuiet quiet(this);
            // The save below reads the host from this edit again, so the corrected text must be in
            // the control and not only in the member.
            SetDlgItemText(IDC_HOST, m_strHost);
        }
        ShowMessageBox(kCaptionError, kHostWithScheme);
    }
    SaveChannelFields();
}

void CCameraSetupDlg::OnRemoteChannelChange()
{
    if (Quiet())
        return;
    int32_t typed = 0;
    // An emptied field is left alone, so the user can clear it and type a new number; the save
    // then keeps the last good channel.
    if (ReadTypedNumber(GetDlgItemText(IDC_REMOTE_CHANNEL), &typed)) {
        const UINT value = ClampTyped(typed, 1, 16);
        // The edit is rewritten only when its text differs, as 20 does from 16 or "07" from "7".
        // Rewriting it each time would move the caret while typing.
        if (std::to_string(value) != GetDlgItemText(IDC_REMOTE_CHANNEL)) {
            CQuiet quiet(this);
            SetDlgItemText(IDC_REMOTE_CHANNEL, std::to_string(value));
        }
    }
    SaveChannelFields();
}

void CCameraSetupDlg::OnPortChange()
{
    if (Quiet())
        return;
    int32_t typed = 0;
    if (ReadTypedNumber(GetDlgItemText(IDC_PORT), &typed)) {
        // Works like the remote channel: 70000 becomes 65535 and 0 becomes 1.
        const UINT value = ClampTyped(typed, 1, 65535);
        if (std::to_string(value) != GetDlgItemText(IDC_PORT)) {
            CQuiet quiet(this);
            SetDlgItemText(IDC_PORT, std::to_string(value));
        }
    }
    SaveChannelFields();
}

LRESULT CCameraSetupDlg::OnRemoteChannelSpin(WPARAM, LPARAM delta)
{
    TakeValues();
    int32_t typed = 0;
    if (!ReadTypedNumber(GetDlgItemText(IDC_REMOTE_CHANNEL), &typed))
        typed = 0;
    // A negative delta counts up and any other counts down. From 16 up gives 17 and is held at 16;
    // from 1 down gives 0 and is held at 1.
    typed += static_cast<int32_t>(delta) < 0 ? 1 : -1;
    m_nRemoteChannel = ClampTyped(typed, 1, 16);
    ShowValues();
    // ShowValues is quiet, so the edit's own handler does not save and it is done here.
    SaveChannelFields();
    return 0;
}

void CCameraSetupDlg::OnNetDomainCheck()
{
    TakeValues();
    SaveChannelFields();
}

void CCameraSetupDlg::OnIpCameraCheck()
{
    TakeValues();
    if (m_bIpCamera) {
        int brand = 0, model = 0;
        if (ValidBrandAndModel(&brand, &model))
            m_nRtspPort = kCameraRtspPort;
        // The port is replaced in both branches, so a port typed before the box was clicked is
        // lost.
        SetDlgItemText(IDC_ADDRESS_LABEL, LoadLangString(kCameraLabel));
        m_nPort = kCameraPort;
    } else {
        SetDlgItemText(IDC_ADDRESS_LABEL, LoadLangString(kStationLabel));
        m_nPort = kStationPort;
    }
    // Shown before OnSourceKind reads the controls, or the new port would be overwritten by the
    // old text.
    ShowValues();
    OnSourceKind();
    SaveChannelFields();
}

void CCameraSetupDlg::OnBrandSelect()
{
    const int brand = ComboSel(this, IDC_CAMERA_BRAND);
    if (brand >= 0 && brand < GetCameraBrandCount()) {
        CQuiet quiet(this);
        ComboReset(this, IDC_CAMERA_MODEL);
        for (int m = 0; m < GetCameraModelCount(static_cast<BYTE>(brand)); ++m)
            ComboAdd(this, IDC_CAMERA_MODEL, GetCameraBrand(static_cast<BYTE>(brand)).models[m].name);
        // A new brand starts at its first model, and the stream path below is asked for that same
        // model.
        ComboSetSel(this, IDC_CAMERA_MODEL, 0);
        char path[CAMERA_STREAM_PATH_SIZE] = {};
        BYTE kind = 0;
        // The low byte is 0 for the first model, so brand 4 asks for key 0x0400. When there is no
        // path, the name and mode in use stay.
        if (GetModelStreamPath(static_cast<WORD>(brand << 8), path, &kind)) {
            m_strAccessName = path;
            m_nAccessMode = kind;
        }
    }
    SaveChannelFields();
}

void CCameraSetupDlg::OnModelSelect()
{
    // Takes over what was typed so far; ShowValues below writes the exchanged fields back and
    // would undo edits not yet in the members.
    TakeValues();
    const int brand = ComboSel(this, IDC_CAMERA_BRAND);
    const int model = ComboSel(this, IDC_CAMERA_MODEL);
    if (brand >= 0 && brand < GetCameraBrandCount()) {
        if (model >= 0 && model < GetCameraModelCount(static_cast<BYTE>(brand))) {
            char path[CAMERA_STREAM_PATH_SIZE] = {};
            BYTE kind = 0;
            // Brand 4 and model 2 ask for key 0x0402.
            if (GetModelStreamPath(static_cast<WORD>(brand << 8 | model), path, &kind)) {
                m_strAccessName = path;
                m_nAccessMode = kind;
            }
            m_nRtspPort = kCameraRtspPort;
        }
        // A chosen model brings back the camera port, even over one the user typed.
        m_nPort = kCameraPort;
    }
    ShowValues();
    SaveChannelFields();
}

void CCameraSetupDlg::OnStreamOptions()
{
    int brand = 0, model = 0;
    if (!ValidBrandAndModel(&brand, &model))
        return;
    const auto key = static_cast<WORD>(brand << 8 | model);
    const BYTE modelKind = GetModelStreamKind(key);
    // A model's own kind wins when it is above 3. Otherwise the kind kept for this channel is
    // offered.
    const BYTE kind = modelKind > 3 ? modelKind : m_nAccessMode;
    // The separate on/off members are packed into two bytes of bits for the dialog and unpacked
    // the same way after it. Any nonzero member counts as on.
    BYTE options = 0;
    options |= m_nVidReverse ? STREAM_OPT_UPSIDE_DOWN : 0;
    options |= m_nVidMirror ? STREAM_OPT_MIRROR : 0;
    options |= m_nAudioAsf ? STREAM_OPT_AUDIO : 0;
    options |= m_nVidSize ? STREAM_OPT_SIZE : 0;
    BYTE ptz = 0;
    ptz |= m_nPanReverse ? STREAM_PTZ_PAN_REVERSE : 0;
    ptz |= m_nTiltReverse ? STREAM_PTZ_TILT_REVERSE : 0;
    CStreamOptionsDlg dialog(m_strAccessName.c_str(), kind, static_cast<UINT>(m_nRtspPort), key, options, ptz, this);
    // Leaving by any other way than OK changes nothing, as no member has been touched so far.
    if (dialog.DoModal() != static_cast<int>(IDOK))
        return;
    char path[CAMERA_STREAM_PATH_SIZE] = {};
    UINT rtsp = 0;
    dialog.GetResult(path, &m_nAccessMode, &rtsp, &options, &ptz);
    m_strAccessName = path;
    m_nRtspPort = static_cast<int32_t>(rtsp);
    // A switched-on option keeps its bit value here, not 1, and the record stores that value. Test
    // these members for nonzero, never for equality with 1.
    m_nVidReverse = options & STREAM_OPT_UPSIDE_DOWN;
    m_nVidMirror = options & STREAM_OPT_MIRROR;
    m_nAudioAsf = options & STREAM_OPT_AUDIO;
    m_nVidSize = options & STREAM_OPT_SIZE;
    m_nPanReverse = ptz & STREAM_PTZ_PAN_REVERSE;
    m_nTiltReverse = ptz & STREAM_PTZ_TILT_REVERSE;
    SaveChannelFields();
}

void CCameraSetupDlg::OnSearchCameras()
{
    // Stores the current edits first, so that a result assigned to this channel is written over
    // them and not the other way round.
    SaveChannelFields();
    {
        // The block ends the search dialog, and with it its thread, before the records are read
        // again.
        CCameraSearchDlg search(this);
        search.SetResultSlots(g_WorkChannelConfig, g_WorkChConfigNum);
        search.DoModal();
    }
    FillChannelList();
    ShowValues();
    // The search may have filled the selected channel. Without this load the controls would still
    // show the old values, and the next edit would save them over the result.
    LoadChannelFields();
}

void CCameraSetupDlg::OnDeviceProperties()
{
    TakeValues();
    const int device = ComboSel(this, IDC_VIDEO_DEVICE);
    if (device > 0)
        g_pCaptureQuery->showPropertyPage(device - 1, nullptr);
}

void CCameraSetupDlg::FillChannelList()
{
    if (m_pList == nullptr)
        return;
    const int count = g_WorkChConfigNum;
    // Rows are built anew only when the count has changed. Otherwise just the cell texts are
    // replaced, which matters because every save comes through here.
    if (m_pList->GetItemCount() != count) {
        m_pList->setRowCount(0);
        for (int i = 0; i < count; ++i)
            m_pList->InsertItem(i, Format("CH%02d", i + 1));
    }
    for (int i = 0; i < count; ++i) {
        const TCHANNEL_CONFIG& c = g_WorkChannelConfig[i];
        // Exactly 1 is on; any other value shows as off.
        m_pList->SetItemText(i, 1, LoadLangString(c.status == 1 ? kStateOn : kStateOff));
        // Stay empty for an unassigned channel, which blanks the texts a cleared record left
        // behind.
        std::string source, details;
        if (c.mode == CHANNEL_MODE_LOCAL_DEVICE) {
            source = LoadLangString(kLocalSource);
            details = FormatLangString(kLocalDetails, std::string(FieldText(c.videoname)), int(c.width), int(c.height),
                                       int(c.framenum), std::string(FieldText(c.audioname)));
        } else if (c.mode == CHANNEL_MODE_NETWORK) {
            source = LoadLangString(kNetworkSource);
            // The password appears as three asterisks whatever its length, and the remote channel
            // is shown counting from 1.
            details = FormatLangString(kNetworkDetails, std::string(FieldText(c.netipaddr)), int32_t(c.netport),
                                       int(c.netchno) + 1, std::string(FieldText(c.username)), std::string("***"),
                                       int(c.netdomain), int(c.ipcamera));
        }
        m_pList->SetItemText(i, 2, source);
        m_pList->SetItemText(i, 3, details);
    }
    m_pList->clearSelection();
    // The selected row follows the channel combo, so a refresh moves the mark back to the channel
    // being edited.
    m_pList->SetItemSelected(ComboSel(this, IDC_CHANNEL_SELECT), TRUE);
}

void CCameraSetupDlg::OnListClick()
{
    if (m_pList == nullptr)
        return;
    for (int row = 0; row < m_pList->GetItemCount(); ++row) {
        if (m_pList->IsItemSelected(row)) {
            // Keeps OnChannelSelect from loading as well; the single load follows below.
            CQuiet quiet(this);
            ComboSetSel(this, IDC_CHANNEL_SELECT, row);
            break;
        }
    }
    LoadChannelFields();
}

namespace {

int FirstSelectedRow(const CSkinListCtrl* list)
{
    // A null list ends the loop at once and gives -1, the same answer as no selection.
    for (int row = 0; list != nullptr && row < list->GetItemCount(); ++row) {
        if (list->IsItemSelected(row))
            return row;
    }
    return -1;
}

} // namespace

void CCameraSetupDlg::OnListKeyDown(int key)
{
    if (key == Qt::Key_Delete)
        OnClearChannel();
    else if (key == Qt::Key_Space)
        OnToggleChannel();
}

void CCameraSetupDlg::OnClearChannel()
{
    // Works on the row marked in the list, not on the channel combo.
    const int row = FirstSelectedRow(m_pList);
    if (row < 0 || row >= g_WorkChConfigNum)
        return;
    std::memset(&g_WorkChannelConfig[row], 0, sizeof g_WorkChannelConfig[row]);
    FillChannelList();
    // Reloads the controls from the cleared record. Otherwise they would still hold the old
    // settings, and the next edit would write them back.
    LoadChannelFields();
}

void CCameraSetupDlg::OnToggleChannel()
{
    const int row = FirstSelectedRow(m_pList);
    if (row < 0 || row >= g_WorkChConfigNum)
        return;
    BYTE& status = g_WorkChannelConfig[row].status;
    // Any value other than 1 is switched to 1. No control shows this state, so refreshing the list
    // is enough.
    status = status == 1 ? 0 : 1;
    FillChannelList();
}

void CCameraSetupDlg::OnChannelCount()
{
    TakeValues();
    // No selection (-1) counts as no channels.
    const int count = std::clamp(ComboSel(this, IDC_CHANNEL_COUNT), 0, static_cast<int>(MAX_CHANNELS));
    g_WorkChConfigNum = static_cast<BYTE>(count);
    {
        CQuiet quiet(this);
        ComboReset(this, IDC_CHANNEL_SELECT);
        for (int n = 1; n <= count; ++n)
            ComboAdd(this, IDC_CHANNEL_SELECT, Format("CH%02d", n));
        // Qt selects the first line added to an empty combo, so the selection is removed on
        // purpose. SelectedChannel then gives -1, and saves write nothing until a channel is
        // picked.
        ComboSetSel(this, IDC_CHANNEL_SELECT, -1);
    }
    // Records past the new count are emptied. Going from 8 channels to 4 clears indexes 4 and up,
    // so raising the count again brings empty channels and not the old ones.
    for (int i = count; i < MAX_CHANNELS; ++i)
        std::memset(&g_WorkChannelConfig[i], 0, sizeof g_WorkChannelConfig[i]);
    FillChannelList();
}

void CCameraSetupDlg::OnApply()
{
    // Every control is checked before anything is copied: a refused value leaves the live
    // records and the dialog's lists as they were.
    if (!UpdateData(TRUE))
        return;
    // Count and records are handed over together. No save is needed first, as the edit handlers
    // have already kept the working copy up to date.
    nChConfigNum = g_WorkChConfigNum;
    std::memcpy(g_ChannelConfig, g_WorkChannelConfig, sizeof g_ChannelConfig);
    FreeSizeLists();
    EndDialog(static_cast<int>(IDOK));
}

void CCameraSetupDlg::OnOK()
{
    FreeSizeLists();
    // Ends as cancelled: OK, unlike OnApply, leaves the live records alone and the working copy is
    // dropped.
    EndDialog(static_cast<int>(IDCANCEL));
}

void CCameraSetupDlg::OnCancel()
{
    FreeSizeLists();
    CDialog::OnCancel();
}
