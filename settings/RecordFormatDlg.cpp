/*
 * Edits the channels' recording settings on g_RecordConfigWork, which OnInitDialog fills from
 * g_RecordConfig. SwitchChannel first stores the shown channel through ValidateChannel, then
 * brings the next one in through LoadChannel. The codec lists hold what the container masks allow
 * and, for a channel that encodes, what the encoder query says can be recorded. Cancelling goes to
 * OnClose, which checks the records and copies them back under g_RecordConfigLock, while OnOK
 * leaves without storing. The members mirror the controls, so a handler calls UpdateData(TRUE)
 * before it reads or changes them and UpdateData(FALSE) afterwards.
 */
#include "settings/RecordFormatDlg.h"

#include "core/CodecNames.h"
#include "core/IniSettings.h"
#include "core/StationGlobals.h"
#include "core/SystemProbes.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/MessageBox.h"
#include "settings/DialogBackground.h"
#include "settings/DialogColours.h"
#include "sources/CameraTable.h"
#include "view/controls/AutoExtentListBox.h"

#include <QLineEdit>

#include <cstdio>
#include <cstring>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kNameTooLong = 272;
constexpr UINT kNoContainer = 273;
constexpr UINT kBadVideoCodec = 274;
constexpr UINT kBadAudioCodec = 275;
constexpr UINT kChannelCaption = 307;
constexpr UINT kRtspHint = 472;
constexpr UINT kAsfHint = 473;
constexpr UINT kFlvHint = 474;
constexpr UINT kJpegHint = 475;

constexpr int kMaxNameChars = 16;
constexpr int kContainers = 7;
constexpr int kVideoTypes = 14;
constexpr int kAudioTypes = 13;
// One past the last index of kRecordBitrates, so it serves both as the radio value for a typed
// rate and as the bound of the loops over the fixed rates.
constexpr int kCustomBitrateChoice = 9;
constexpr UINT kMinCustomBitrate = 10;
constexpr UINT kMaxCustomBitrate = 65535; // the record's field is 16 bits wide
constexpr WORD kBitrateWithoutChoice = 384;
constexpr WORD kAudioBitrate = 32;
constexpr UINT kMinKeepDays = 1;
constexpr UINT kMaxKeepDays = 999;

// Program codec types the hints look for.
enum : BYTE
{
    VIDEO_H264 = 1,
    VIDEO_MPEG4 = 4,
    VIDEO_MPEG2 = 5,
    VIDEO_MPEG1 = 6,
    VIDEO_FLV1 = 7,
    VIDEO_XVID = 11,
    VIDEO_MSMPEG4V3 = 12,
    VIDEO_WMV3 = 13,
    AUDIO_MP3 = 1,
    AUDIO_AAC = 4,
    AUDIO_WMA = 5,
};

// The container's preset pair when its button is pressed.
struct TContainerPreset
{
    BYTE video;
    BYTE audio;
};
// Indexed by container number, in the order of kRecordContainerButtonIds: button 1056 stands at
// position 4 there and so gets FLV1 with MP3.
constexpr TContainerPreset kPresets[kContainers] = {
    {VIDEO_H264, AUDIO_MP3},      {VIDEO_XVID, AUDIO_AAC}, {VIDEO_XVID, AUDIO_AAC}, {VIDEO_FLV1, AUDIO_MP3},
    {VIDEO_FLV1, AUDIO_MP3},      {VIDEO_MSMPEG4V3, AUDIO_MP3}, {VIDEO_WMV3, AUDIO_WMA},
};

// The channel and container ids are not contiguous, so they are spread over several ranges.
// Together the ranges have to cover the same ids as kRecordChannelButtonIds and
// kRecordContainerButtonIds; a button left out here would not reach its handler. IDCANCEL is bound
// to OnClose, so cancelling is the path that stores.
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDCANCEL, &CRecordFormatDlg::OnClose),
    OnCommandRangeEntry(1031, 1055, &CRecordFormatDlg::OnChannelButton),
    OnCommandRangeEntry(1065, 1065, &CRecordFormatDlg::OnChannelButton),
    OnCommandRangeEntry(1073, 1077, &CRecordFormatDlg::OnChannelButton),
    OnCommandRangeEntry(1085, 1085, &CRecordFormatDlg::OnChannelButton),
    OnCommandEntry(IDC_REC_ALL_CHANNELS, &CRecordFormatDlg::OnAllChannels),
    OnCommandRangeEntry(1056, 1059, &CRecordFormatDlg::OnContainerButton),
    OnCommandRangeEntry(1208, 1208, &CRecordFormatDlg::OnContainerButton),
    OnCommandRangeEntry(1248, 1248, &CRecordFormatDlg::OnContainerButton),
    OnCommandRangeEntry(1251, 1251, &CRecordFormatDlg::OnContainerButton),
    OnNotifyEntry(LBN_SELCHANGE, IDC_REC_VIDEO_LIST, &CRecordFormatDlg::OnCodecSelChange),
    OnNotifyEntry(LBN_SELCHANGE, IDC_REC_AUDIO_LIST, &CRecordFormatDlg::OnCodecSelChange),
    OnNotifyEntry(EN_KILLFOCUS, IDC_REC_CUSTOM_BITRATE, &CRecordFormatDlg::OnCustomBitrateKillFocus),
    OnNotifyEntry(EN_CHANGE, IDC_REC_URL_HINT, &CRecordFormatDlg::OnUrlHintChange),
    OnCommandEntry(IDC_REC_AUTO_DELETE, &CRecordFormatDlg::OnAutoDeleteClick),
    OnCommandEntry(IDC_REC_KEEP_BY_AGE, &CRecordFormatDlg::OnAutoDeleteClick),
    OnControlNotifyEntry(UDN_DELTAPOS, IDC_REC_KEEP_DAYS_SPIN, &CRecordFormatDlg::OnKeepDaysSpin),
};

const COLORREF kControlColour = kDialogControlColour;
const COLORREF kCyan = RGB(0, 255, 255);

const TCTLCOLOR_RULE kHintColor = {CTLCOLOR_EDIT, kCyan, CLR_NONE, TRUE, CTLBRUSH_PATTERN};
const TCTLCOLOR_RULE kSegmentColor = {CTLCOLOR_EDIT, kCyan, kControlColour, TRUE, CTLBRUSH_SOLID};

// Bit n of a container's mask stands for codec type n: a mask of 0x0012 allows types 1 and 4. The
// container is tested first so that a bad number from a record does not index past the table.
bool Allowed(const WORD (&masks)[NAME_TABLE_SLOTS], BYTE container, BYTE type)
{
    return container < kContainers && ((masks[container] >> type) & 1) != 0;
}

// A number field as GetDlgItemInt reads it: the leading digits, 0 without any; a number past 32
// bits counts as the largest.
UINT ReadNumberField(const QWidget* control)
{
    const auto* edit = qobject_cast<const QLineEdit*>(control);
    if (edit == nullptr)
        return 0;
    const std::string text = edit->text().trimmed().toStdString();
    // Wider than the result so that the overflow test can work: the value is at most 4294967295
    // before a step, and ten times that plus 9 still fits in 64 bits. "128k" reads as 128, and
    // "-5" as 0.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<UINT>(value);
}

// The number fields never refuse: what is typed is clamped when it is used.
void ExchangeNumberField(CDataExchange* pDX, int id, UINT& value)
{
    QWidget* control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (pDX->m_bSaveAndValidate)
        value = ReadNumberField(control);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(QString::number(value));
}

UINT Clamp(UINT value, UINT low, UINT high)
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

// The position is the channel index, so the order matters: 1055 is channel 24, 1065 is 25, 1073 is
// 26 and 1085 is 31.
const UINT kRecordChannelButtonIds[CHANNEL_COLUMN_BUTTONS] = {
    1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046,
    1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054, 1055, 1065, 1073, 1074, 1075, 1076, 1077, 1085};
// The position is the container number that ends up in recfile, not the order of the ids: 1057 is
// container 0 and 1056 is container 4.
const UINT kRecordContainerButtonIds[7] = {1057, 1058, 1059, 1208, 1056, 1248, 1251};
const UINT kRecordBitrateButtonIds[10] = {1060, 1061, 1062, 1063, 1064, 1066, 1067, 1068, 1069, 1071};
const WORD kRecordBitrates[9] = {32, 64, 128, 256, 384, 512, 768, 1024, 1536};

// Set when the dialog opens and read by ShowStreamUrlHint; if the address lookup fails, the
// previous text stays.
std::string g_LocalIpText;
// Entry 0 has a second role: LoadChannel and ValidateChannel keep the auto-delete flag and the
// days to keep there, whichever channel is shown.
TRECORD_CONFIG g_RecordConfigWork[MAX_CHANNELS];

const TDIALOG_MSGMAP CRecordFormatDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                     sizeof kEntries / sizeof kEntries[0]};

CRecordFormatDlg::CRecordFormatDlg(QWidget* parent, const TRECORD_ENCODER_QUERY* encoders)
    : CDialog(RECORD_FORMAT_TEMPLATE, parent), m_encoders(encoders)
{
}

// Decides whether a codec gets a line in its list. Callers pass one type and leave the other 0,
// and the nonzero one is tested against the mask. The encoder is asked only after the mask has
// agreed, and its answer is remembered per container, codec pair and picture size, so refilling a
// list does not repeat the question.
bool CRecordFormatDlg::Offered(const WORD (&masks)[NAME_TABLE_SLOTS], BYTE container, BYTE video, BYTE audio)
{
    if (!Allowed(masks, container, video != 0 ? video : audio))
        return false;
    // A channel that records as it receives has no use for the lists; all channels take the
    // current channel's choices.
    if (m_encoders == nullptr || !(m_bAllChannels || IsEncodingChannel(m_nCurChannel)))
        return true;
    int width = 0;
    int height = 0;
    // An unknown picture size is not a refusal: the question is asked, and remembered, with 0 x 0.
    if (m_nCurChannel < 0 || m_nCurChannel >= MAX_CHANNELS || !m_encoders->pictureSize(m_nCurChannel, &width, &height))
        width = height = 0;
    const auto key = std::make_tuple(container, video, audio, width, height);
    const auto known = m_recordingWorks.find(key);
    if (known != m_recordingWorks.end())
        return known->second;
    const bool works = m_encoders->recordingWorks(container, video, audio, width, height);
    m_recordingWorks.emplace(key, works);
    return works;
}

// Puts the questions of the codec lists to the encoder query before the dialog needs the answers.
// The answers are dropped here and m_recordingWorks is not filled, so a gain depends on the query
// object keeping them itself. go_on is called before each codec type, which lets the caller stop
// between two questions but not during one.
void CRecordFormatDlg::AskAhead(const TRECORD_ENCODER_QUERY& encoders, int channel, bool (*go_on)())
{
    if (channel < 0 || channel >= MAX_CHANNELS || !IsEncodingChannel(channel))
        return;
    int width = 0;
    int height = 0;
    if (!encoders.pictureSize(channel, &width, &height))
        width = height = 0;
    const int first = g_RecordConfig[channel].recfile < kContainers ? g_RecordConfig[channel].recfile : 0;
    char name[CODEC_NAME_BUFFER];
    for (int i = 0; i < kContainers; ++i) {
        // Takes the channel's own container first and the rest in ascending order. With first = 3
        // the sequence is 3, 0, 1, 2, 4, 5, 6: up to i = 3 the index is shifted down by one, after
        // that it is used as it is.
        const auto box = static_cast<BYTE>(i == 0 ? first : (i <= first ? i - 1 : i));
        // The lists' questions, as FillCodecLists asks them through Offered.
        for (int type = 1; type < kVideoTypes; ++type) {
            if (!go_on())
                return;
            if (Allowed(g_ContainerVideoCodecMasks, box, static_cast<BYTE>(type)) &&
                VideoCodecName(static_cast<BYTE>(type), name))
                encoders.recordingWorks(box, static_cast<BYTE>(type), 0, width, height);
        }
        for (int type = 1; type < kAudioTypes; ++type) {
            if (!go_on())
                return;
            if (Allowed(g_ContainerAudioCodecMasks, box, static_cast<BYTE>(type)) &&
                AudioCodecName(static_cast<BYTE>(type), name))
                encoders.recordingWorks(box, 0, static_cast<BYTE>(type), width, height);
        }
    }
}

const TDIALOG_MSGMAP* CRecordFormatDlg::GetMessageMap() const
{
    return &messageMap;
}

const TCTLCOLOR_RULE* CRecordFormatDlg::OnCtlColorItem(const QWidget* control, UINT kind) const
{
    switch (GetDlgCtrlID(control)) {
    case IDC_REC_URL_HINT:
        return &kHintColor;
    case IDC_REC_SEGMENT:
        return &kSegmentColor;
    default:
        return CDialog::OnCtlColorItem(control, kind);
    }
}

// Runs in both directions, on every UpdateData. The list pointers are set here as well, so the
// lists can be used only after a first exchange; the other methods test the pointers for null.
void CRecordFormatDlg::DoDataExchange(CDataExchange* pDX)
{
    m_VideoList = SubclassDlgItem<CAutoExtentListBox>(IDC_REC_VIDEO_LIST);
    m_AudioList = SubclassDlgItem<CAutoExtentListBox>(IDC_REC_AUDIO_LIST);
    DDX_Radio(pDX, IDC_REC_BITRATE, m_nBitrateChoice);
    DDX_Radio(pDX, IDC_REC_CONTAINER, m_nContainer);
    ExchangeNumberField(pDX, IDC_REC_CUSTOM_BITRATE, m_nCustomBitrate);
    // The caption only goes out to the control; it is not read back.
    if (!pDX->m_bSaveAndValidate)
        SetDlgItemText(IDC_REC_CAPTION, m_strCaption);
    DDX_Text(pDX, IDC_REC_NAME, m_strChannelName);
    DDX_Check(pDX, IDC_REC_DATE, m_bDateStamp);
    DDX_Check(pDX, IDC_REC_TIME, m_bTimeStamp);
    DDX_Check(pDX, IDC_REC_AUDIO, m_bRecordAudio);
    DDX_CBIndex(pDX, IDC_REC_SEGMENT, m_nSegmentLength);
    DDX_Text(pDX, IDC_REC_URL_HINT, m_strUrlHint);
    DDX_Check(pDX, IDC_REC_AUTO_DELETE, m_bAutoDelete);
    DDX_Check(pDX, IDC_REC_KEEP_BY_AGE, m_bKeepByAge);
    ExchangeNumberField(pDX, IDC_REC_KEEP_DAYS, m_nKeepDays);
}

BOOL CRecordFormatDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    LoadDialogBackground(this, &m_bmpBackground);
    SetCtlColors(kDialogColorRules, kDialogColorRuleCount, m_bmpBackground, kControlColour);
    m_ChannelButtons.Attach(this, kRecordChannelButtonIds, IDC_REC_ALL_CHANNELS);

    BYTE address[4] = {};
    if (GetLocalIpAddress(address)) {
        char text[32];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
        g_LocalIpText = text;
    }

    m_ChannelButtons.Place(height(), g_ChannelCount, g_ChannelConfig);
    // The working copy has to be complete before SwitchChannel, which loads channel 0 from it.
    // With no channels nothing is loaded.
    for (int i = 0; i < MAX_CHANNELS; ++i)
        CopyRecordConfig(g_RecordConfigWork[i], g_RecordConfig[i]);
    if (g_ChannelCount > 0)
        SwitchChannel(0);
    return TRUE;
}

// Ends the dialog directly instead of going through OnClose, so g_RecordConfig keeps its old
// values.
void CRecordFormatDlg::OnOK()
{
    EndDialog(static_cast<int>(IDCANCEL));
}

// Tells whether the codec choices matter for a channel, that is, whether it encodes rather than
// records as it receives. An index of MAX_CHANNELS or more counts as encoding and a negative one
// does not. A local device qualifies by its mode alone; a network channel must also lie below
// g_ChannelCount and have a camera of an HTTP JPEG model.
int CRecordFormatDlg::IsEncodingChannel(int index)
{
    if (index >= MAX_CHANNELS)
        return 1;
    if (index < 0)
        return 0;
    const TCHANNEL_CONFIG& channel = g_ChannelConfig[index];
    if (channel.mode == CHANNEL_MODE_LOCAL_DEVICE)
        return 1;
    if (index < g_ChannelCount && channel.mode == CHANNEL_MODE_NETWORK && channel.ipcamera != 0 &&
        IsHttpJpegModel(channel.ipcammodel))
        return 1;
    return 0;
}

void CRecordFormatDlg::EnableCodecControls(int index)
{
    const BOOL encoding = IsEncodingChannel(index) ? TRUE : FALSE;
    EnableDlgItem(IDC_REC_VIDEO_LIST, encoding);
    EnableDlgItem(IDC_REC_AUDIO_LIST, encoding);
    for (UINT id : kRecordBitrateButtonIds)
        EnableDlgItem(static_cast<int>(id), encoding);
    EnableDlgItem(IDC_REC_CUSTOM_BITRATE, encoding);
    // A name belongs to one channel: with all channels chosen it cannot be edited, and OnClose
    // leaves chname out when it spreads the settings.
    EnableDlgItem(IDC_REC_NAME, index != CHANNEL_COLUMN_ALL ? TRUE : FALSE);
}

void CRecordFormatDlg::CheckChannelButton(int index)
{
    m_ChannelButtons.Check(index);
}

void CRecordFormatDlg::UncheckChannelButton(int index)
{
    m_ChannelButtons.Uncheck(index);
}

BYTE CRecordFormatDlg::SelectedVideoType() const
{
    const int sel = m_VideoList != nullptr ? m_VideoList->GetCurSel() : -1;
    if (sel < 0 || sel >= kVideoTypes)
        return 0;
    std::string name;
    m_VideoList->GetText(sel, &name);
    return VideoCodecIndexFromName(name.c_str());
}

BYTE CRecordFormatDlg::SelectedAudioType() const
{
    const int sel = m_AudioList != nullptr ? m_AudioList->GetCurSel() : -1;
    if (sel < 0 || sel >= kAudioTypes)
        return 0;
    std::string name;
    m_AudioList->GetText(sel, &name);
    return AudioCodecIndexFromName(name.c_str());
}

// Reads the controls, checks them and writes them into the working record of the channel. It
// returns 0 after showing a message, or without one for an index out of range; the callers then
// stay where they are, with the channel still shown.
int CRecordFormatDlg::ValidateChannel(int index)
{
    if (index < 0 || index >= MAX_CHANNELS)
        return 0;
    UpdateData(TRUE);
    TRECORD_CONFIG& rec = g_RecordConfigWork[index];
    // The name is kept in a field of 16 bytes of UTF-8 (and its NUL); an ASCII character is one.
    const QString name = QString::fromStdString(m_strChannelName);
    // Two limits, because characters and bytes differ: six characters of three UTF-8 bytes each
    // pass the first test but need 18 bytes and fail the second.
    if (name.size() > kMaxNameChars || m_strChannelName.size() > static_cast<size_t>(kMaxNameChars)) {
        ShowMessageBoxText(kCaptionError, FormatLangString(kNameTooLong, index + 1));
        return 0;
    }
    if (m_nContainer < 0) {
        ShowMessageBoxText(kCaptionError, FormatLangString(kNoContainer, index + 1));
        return 0;
    }
    // With all channels chosen the codecs are required even if the current channel does not
    // encode, because OnClose copies them to channels that may. Otherwise a channel that does not
    // encode keeps the codec types already in its record.
    if (m_bAllChannels || IsEncodingChannel(index)) {
        rec.enc_method = 0;
        rec.enc_method = SelectedVideoType();
        if (rec.enc_method == 0) {
            ShowMessageBoxText(kCaptionError, FormatLangString(kBadVideoCodec, index + 1));
            return 0;
        }
        rec.aud_method = 0;
        rec.aud_method = SelectedAudioType();
        if (rec.aud_method == 0) {
            ShowMessageBoxText(kCaptionError, FormatLangString(kBadAudioCodec, index + 1));
            return 0;
        }
    }
    // Esc and the close box store without the custom rate's focus loss: clamp it here as well.
    m_nCustomBitrate = Clamp(m_nCustomBitrate, kMinCustomBitrate, kMaxCustomBitrate);
    // Choice 5 stores 512 from the table, choice 9 stores the typed rate, and no choice (-1)
    // stores 384.
    if (m_nBitrateChoice >= 0 && m_nBitrateChoice < kCustomBitrateChoice)
        rec.bitrate = kRecordBitrates[m_nBitrateChoice];
    else if (m_nBitrateChoice == kCustomBitrateChoice)
        rec.bitrate = static_cast<WORD>(m_nCustomBitrate);
    else
        rec.bitrate = kBitrateWithoutChoice;
    rec.audbitrate = kAudioBitrate;
    CopyTextField(rec.chname, m_strChannelName);
    rec.osddate = static_cast<BYTE>(m_bDateStamp);
    rec.osdtime = static_cast<BYTE>(m_bTimeStamp);
    rec.haveaudio = static_cast<BYTE>(m_bRecordAudio);
    rec.recfile = static_cast<BYTE>(m_nContainer);
    rec.switchrecgap = static_cast<BYTE>(m_nSegmentLength);
    // Only the spin keeps the days in range; a typed number is clamped here.
    g_RecordConfigWork[0].bAutoDelRec = static_cast<BYTE>(m_bAutoDelete);
    // Zero days means that keeping by age is off, and LoadChannel derives the check box from that.
    // The lower limit of 1 therefore also keeps a ticked box ticked: a typed 0 is stored as 1.
    g_RecordConfigWork[0].nKeepRecDays =
        m_bKeepByAge ? static_cast<WORD>(Clamp(m_nKeepDays, kMinKeepDays, kMaxKeepDays)) : 0;
    // Shows the clamped bit rate in its field.
    UpdateData(FALSE);
    return 1;
}

int CRecordFormatDlg::LoadChannel(int index)
{
    if (index < 0 || index >= MAX_CHANNELS)
        return 0;
    UpdateData(TRUE);
    const TRECORD_CONFIG& rec = g_RecordConfigWork[index];
    // Has to come before the assignments below: FillCodecLists reads the controls back into the
    // members, which would overwrite values just taken from the record.
    FillCodecLists(rec.recfile, rec.enc_method, rec.aud_method);
    // Custom is assumed until a fixed rate matches: 512 selects choice 5, while 500 matches none,
    // stays at 9 and is put into the custom field.
    m_nBitrateChoice = kCustomBitrateChoice;
    for (int i = 0; i < kCustomBitrateChoice; ++i) {
        if (rec.bitrate == kRecordBitrates[i])
            m_nBitrateChoice = i;
    }
    if (m_nBitrateChoice == kCustomBitrateChoice)
        m_nCustomBitrate = rec.bitrate;
    m_strChannelName = std::string(rec.chname, strnlen(rec.chname, sizeof rec.chname));
    m_bDateStamp = rec.osddate;
    m_bTimeStamp = rec.osdtime;
    m_bRecordAudio = rec.haveaudio;
    m_nSegmentLength = rec.switchrecgap;
    m_bAutoDelete = g_RecordConfigWork[0].bAutoDelRec;
    m_bKeepByAge = g_RecordConfigWork[0].nKeepRecDays != 0 ? 1 : 0;
    m_nKeepDays = g_RecordConfigWork[0].nKeepRecDays;
    m_strCaption = FormatLangString(kChannelCaption, index + 1);
    UpdateData(FALSE);
    EnableDeletionControls();
    return 1;
}

// Works from the members, not the controls, so they have to be current. The days need both boxes
// ticked; the age box needs only auto-delete.
void CRecordFormatDlg::EnableDeletionControls()
{
    EnableDlgItem(IDC_REC_KEEP_BY_AGE, m_bAutoDelete ? TRUE : FALSE);
    const BOOL both = m_bAutoDelete && m_bKeepByAge ? TRUE : FALSE;
    EnableDlgItem(IDC_REC_KEEP_DAYS, both);
    EnableDlgItem(IDC_REC_KEEP_DAYS_SPIN, both);
}

// Moves the dialog to another channel. In single-channel mode the shown channel is stored first,
// and if that fails the method returns before anything changes, so its button stays checked.
void CRecordFormatDlg::SwitchChannel(int index)
{
    if (!m_bAllChannels && m_nCurChannel >= 0) {
        if (!ValidateChannel(m_nCurChannel))
            return;
        UncheckChannelButton(m_nCurChannel);
    }
    if (m_bAllChannels) {
        // What was edited since choosing all channels is dropped.
        if (m_nCurChannel >= 0)
            UncheckChannelButton(m_nCurChannel);
        UncheckChannelButton(CHANNEL_COLUMN_ALL);
    }
    // Set before LoadChannel, because the list filling and the stream hint inside it look at
    // m_nCurChannel to decide whether the channel encodes.
    m_nCurChannel = index;
    CheckChannelButton(index);
    LoadChannel(index);
    m_bAllChannels = 0;
    EnableCodecControls(index);
}

void CRecordFormatDlg::OnChannelButton(UINT id)
{
    const int index = m_ChannelButtons.IndexOf(id);
    if (index >= 0 && index < CHANNEL_COLUMN_BUTTONS)
        SwitchChannel(index);
}

// Stores the current channel and then switches to editing for all. m_nCurChannel stays as it was:
// its record receives what is chosen from here on, and OnClose copies from it. The other records
// are not touched until then.
void CRecordFormatDlg::OnAllChannels()
{
    if (m_nCurChannel >= 0) {
        if (!ValidateChannel(m_nCurChannel))
            return;
        UncheckChannelButton(m_nCurChannel);
    }
    CheckChannelButton(CHANNEL_COLUMN_ALL);
    EnableCodecControls(CHANNEL_COLUMN_ALL);
    m_bAllChannels = 1;
}

void CRecordFormatDlg::OnContainerButton(UINT id)
{
    for (int container = 0; container < kContainers; ++container) {
        if (kRecordContainerButtonIds[container] != id)
            continue;
        FillCodecLists(container, kPresets[container].video, kPresets[container].audio);
        // A preset this machine cannot record gives way to the first codec it can.
        bool changed = false;
        for (CAutoExtentListBox* list : {m_VideoList, m_AudioList}) {
            if (list != nullptr && list->GetCurSel() < 0 && list->GetCount() > 0) {
                list->SetCurSel(0);
                changed = true;
            }
        }
        // FillCodecLists worked out the hint while a list had no selection, so it is worked out
        // again with the codecs now selected.
        if (changed)
            ShowStreamUrlHint();
    }
}

// Selects the container and rebuilds both lists for it, selecting the given codecs if they are
// offered. A codec that is not offered leaves its list without a selection. A container out of
// range clears the radio buttons and both lists.
void CRecordFormatDlg::FillCodecLists(int container, int videoType, int audioType)
{
    // Takes in what has been typed before the container changes; without it the UpdateData(FALSE)
    // below would put old member values over fresh input.
    UpdateData(TRUE);
    if (container < 0 || container >= kContainers) {
        m_nContainer = -1;
        UpdateData(FALSE);
        if (m_VideoList != nullptr)
            m_VideoList->ResetContent();
        if (m_AudioList != nullptr)
            m_AudioList->ResetContent();
        ShowStreamUrlHint();
        return;
    }
    m_nContainer = container;
    UpdateData(FALSE);
    char name[CODEC_NAME_BUFFER];
    const auto box = static_cast<BYTE>(container);
    if (m_VideoList != nullptr) {
        m_VideoList->ResetContent();
        for (int type = 0; type < kVideoTypes; ++type) {
            if (Offered(g_ContainerVideoCodecMasks, box, static_cast<BYTE>(type), 0) &&
                VideoCodecName(static_cast<BYTE>(type), name)) {
                // The line is taken from AddString because skipped types make it differ from the
                // type number.
                const int line = m_VideoList->AddString(name);
                if (type == videoType)
                    m_VideoList->SetCurSel(line);
            }
        }
    }
    if (m_AudioList != nullptr) {
        m_AudioList->ResetContent();
        for (int type = 0; type < kAudioTypes; ++type) {
            if (Offered(g_ContainerAudioCodecMasks, box, 0, static_cast<BYTE>(type)) &&
                AudioCodecName(static_cast<BYTE>(type), name)) {
                const int line = m_AudioList->AddString(name);
                if (type == audioType)
                    m_AudioList->SetCurSel(line);
            }
        }
    }
    ShowStreamUrlHint();
}

void CRecordFormatDlg::OnCodecSelChange()
{
    ShowStreamUrlHint();
}

// Chooses the stream address text for the current channel and fills in the local address, the port
// and the channel number. For an encoding channel the codec pair decides, for others the
// container. The field is hidden while its text changes.
void CRecordFormatDlg::ShowStreamUrlHint()
{
    UpdateData(TRUE);
    ShowDlgItem(IDC_REC_URL_HINT, FALSE);
    bool rtsp = false;
    bool asf = false;
    bool flv = false;
    if (IsEncodingChannel(m_nCurChannel)) {
        const BYTE video = SelectedVideoType();
        const BYTE audio = SelectedAudioType();
        // The three tests can overlap: H.264 with MP3 sets both rtsp and flv, and the order
        // further down settles it.
        rtsp = (video == VIDEO_H264 || video == VIDEO_XVID || video == VIDEO_MPEG4 || video == VIDEO_MPEG2 ||
                video == VIDEO_MPEG1) &&
               (audio == AUDIO_AAC || audio == AUDIO_MP3);
        asf = (video == VIDEO_WMV3 || video == VIDEO_MSMPEG4V3) && (audio == AUDIO_MP3 || audio == AUDIO_WMA);
        flv = (video == VIDEO_FLV1 || video == VIDEO_H264) && audio == AUDIO_MP3;
    } else {
        asf = m_nContainer == REC_FILE_ASF || m_nContainer == REC_FILE_WMV;
        flv = m_nContainer == REC_FILE_FLV || m_nContainer == REC_FILE_SWF;
        rtsp = m_nContainer == REC_FILE_AVI || m_nContainer == REC_FILE_MP4 || m_nContainer == REC_FILE_MOV;
    }
    // Channels are counted from 1 in the address, so index 0 appears as 1.
    const int channel = m_nCurChannel + 1;
    // RTSP wins over ASF, ASF over FLV, and the JPEG text is left for everything else. Only the
    // RTSP text uses the RTSP port; the others take the web server's.
    if (rtsp)
        m_strUrlHint = FormatLangString(kRtspHint, g_LocalIpText.c_str(), static_cast<int>(nRtspServerPort), channel);
    else
        m_strUrlHint = FormatLangString(asf ? kAsfHint : flv ? kFlvHint : kJpegHint, g_LocalIpText.c_str(),
                                        static_cast<int>(nWebServerPort), channel);
    UpdateData(FALSE);
    ShowDlgItem(IDC_REC_URL_HINT, TRUE);
}

void CRecordFormatDlg::OnCustomBitrateKillFocus()
{
    UpdateData(TRUE);
    // Compared unsigned, as typed; the top keeps the value inside the record's 16 bits.
    m_nCustomBitrate = m_nCustomBitrate > 9 ? m_nCustomBitrate : kMinCustomBitrate;
    if (m_nCustomBitrate > kMaxCustomBitrate)
        m_nCustomBitrate = kMaxCustomBitrate;
    UpdateData(FALSE);
}

// Puts the hint back whenever the field's text changes, so typing into it does not last.
void CRecordFormatDlg::OnUrlHintChange()
{
    SetDlgItemText(IDC_REC_URL_HINT, m_strUrlHint);
}

void CRecordFormatDlg::OnAutoDeleteClick()
{
    // EnableDeletionControls reads the members, so the new state of the boxes has to be fetched
    // first.
    UpdateData(TRUE);
    EnableDeletionControls();
}

LRESULT CRecordFormatDlg::OnKeepDaysSpin(WPARAM, LPARAM delta)
{
    UpdateData(TRUE);
    // A negative delta is the up arrow. Up from 999 gives 1000 and falls back to 999; down from 1
    // gives 0 and returns to 1.
    m_nKeepDays = delta < 0 ? m_nKeepDays + 1 : m_nKeepDays - 1;
    if (m_nKeepDays == 0)
        m_nKeepDays = kMinKeepDays;
    else if (m_nKeepDays > kMaxKeepDays)
        m_nKeepDays = kMaxKeepDays;
    UpdateData(FALSE);
    return 0;
}

// Returns the string id of the message to show, or 0 when the record can be stored. It looks only
// at the container masks and does not ask the encoder. The type limits are tested before Allowed,
// which shifts by the type. A channel that does not encode needs only a valid container.
UINT CheckRecordRecord(const TRECORD_CONFIG& record, bool encoding)
{
    if (record.recfile >= kContainers)
        return kNoContainer;
    if (!encoding)
        return 0;
    if (record.enc_method >= kVideoTypes || !Allowed(g_ContainerVideoCodecMasks, record.recfile, record.enc_method))
        return kBadVideoCodec;
    if (record.aud_method >= kAudioTypes || !Allowed(g_ContainerAudioCodecMasks, record.recfile, record.aud_method))
        return kBadAudioCodec;
    return 0;
}

// Stores all channels and closes with IDOK. If the current channel is refused or a record fails
// its check, a message appears and the dialog stays open.
void CRecordFormatDlg::OnClose()
{
    if (m_nCurChannel >= 0 && !ValidateChannel(m_nCurChannel))
        return;
    // Judged as they would be stored: with all channels chosen the current channel's choices
    // replace the others' before any of them is checked.
    TRECORD_CONFIG stored[MAX_CHANNELS];
    // Works on a local copy, so a refusal below leaves the working records as they were, without
    // the current channel's choices spread over the others.
    std::memcpy(stored, g_RecordConfigWork, sizeof stored);
    if (m_bAllChannels && m_nCurChannel >= 0) {
        const TRECORD_CONFIG& from = stored[m_nCurChannel];
        for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
            if (i == m_nCurChannel)
                continue;
            TRECORD_CONFIG& to = stored[i];
            to.enc_method = from.enc_method;
            to.aud_method = from.aud_method;
            to.bitrate = from.bitrate;
            to.audbitrate = from.audbitrate;
            to.osddate = from.osddate;
            to.osdtime = from.osdtime;
            to.haveaudio = from.haveaudio;
            to.recfile = from.recfile;
            to.switchrecgap = from.switchrecgap;
            to.bAutoDelRec = from.bAutoDelRec;
            to.nKeepRecDays = from.nKeepRecDays;
        }
    }
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
        // A channel with status 0 is not checked, so its record cannot keep the dialog open.
        if (g_ChannelConfig[i].status == 0)
            continue;
        if (const UINT fault = CheckRecordRecord(stored[i], IsEncodingChannel(i) != 0)) {
            ShowMessageBoxText(kCaptionError, FormatLangString(fault, i + 1));
            return;
        }
    }
    std::memcpy(g_RecordConfigWork, stored, sizeof stored);
    {
        // Taken only for the copying, after the checks, so the lock is not held while a message
        // box waits for the user.
        CScopedLock lock(g_RecordConfigLock);
        for (int i = 0; i < MAX_CHANNELS; ++i)
            CopyRecordConfig(g_RecordConfig[i], g_RecordConfigWork[i]);
    }
    UpdateData(TRUE);
    EndDialog(static_cast<int>(IDOK));
}
