// The recording format dialog: per channel the container, the codec pair the container can hold,
// the video bit rate, the segment length, the name, the date and time stamps and the sound, and the
// station's deletion of old recordings (kept in channel 0's record). It edits a working copy of
// the 32 recording records; command 2 (the save button, Esc, the close box) checks every channel
// and copies them all back, command 1 (Enter, the close button) leaves without storing.
#pragma once

#include "core/ChannelRecords.h"
#include "core/CodecNames.h"
#include "core/SettingsRecords.h"
#include "platform/ui/Dialog.h"
#include "settings/ChannelButtonColumn.h"

#include <QImage>

#include <map>
#include <string>
#include <tuple>

class CAutoExtentListBox;

constexpr UINT RECORD_FORMAT_TEMPLATE = 134;
constexpr UINT IDC_REC_ALL_CHANNELS = 1082;
constexpr UINT IDC_REC_CONTAINER = 1057;    // first of the container radios
constexpr UINT IDC_REC_BITRATE = 1060;      // first of the bit-rate radios
constexpr UINT IDC_REC_CUSTOM_BITRATE = 1070;
constexpr UINT IDC_REC_CAPTION = 1072;
constexpr UINT IDC_REC_NAME = 1078;
constexpr UINT IDC_REC_AUDIO = 1079;
constexpr UINT IDC_REC_DATE = 1080;
constexpr UINT IDC_REC_TIME = 1081;
constexpr UINT IDC_REC_AUTO_DELETE = 1083;
constexpr UINT IDC_REC_KEEP_BY_AGE = 1084;
constexpr UINT IDC_REC_URL_HINT = 1130;
constexpr UINT IDC_REC_SEGMENT = 1215;
constexpr UINT IDC_REC_VIDEO_LIST = 1254;
constexpr UINT IDC_REC_AUDIO_LIST = 1255;
constexpr UINT IDC_REC_KEEP_DAYS = 1259;
constexpr UINT IDC_REC_KEEP_DAYS_SPIN = 1260;

// Channels 0-24 on 1031-1055, then 1065, 1073-1077, 1085.
extern const UINT kRecordChannelButtonIds[CHANNEL_COLUMN_BUTTONS];
// The container radios in the order of their index (AVI ... WMV).
extern const UINT kRecordContainerButtonIds[7];
// The bit-rate radios in the order of their index; index 9 is the custom rate.
extern const UINT kRecordBitrateButtonIds[10];
extern const WORD kRecordBitrates[9];

// The station's IPv4 address as the hints show it; kept when a lookup fails.
extern std::string g_LocalIpText;

// What the dialog asks the station about a channel it shows: the station fills it (the dialog
// knows neither the channels nor the codecs). Without it the dialog offers what the containers
// can hold.
struct TRECORD_ENCODER_QUERY
{
    // The picture size the channel records at; false while it is not known.
    bool (*pictureSize)(int channel, int* width, int* height);
    // Whether a recording in the container with those codec types (0: none) can be made on this
    // machine at that size (0 x 0: not known).
    bool (*recordingWorks)(BYTE container, BYTE video, BYTE audio, int width, int height);
};

class CRecordFormatDlg : public CDialog
{
public:
    // With `encoders` the codec lists offer only what the channel's encoders can record.
    explicit CRecordFormatDlg(QWidget* parent = nullptr, const TRECORD_ENCODER_QUERY* encoders = nullptr);

    // Asks `encoders` every question an opening of the dialog can ask about the channel at the size
    // it records at now (the channel's container first, then the others), so that an opening
    // finds the answers the station keeps; false from `go_on` stops between two questions.
    static void AskAhead(const TRECORD_ENCODER_QUERY& encoders, int channel, bool (*go_on)());

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter and the close button: the dialog ends with IDCANCEL and stores nothing.
    void OnOK() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;
    const TCTLCOLOR_RULE* OnCtlColorItem(const QWidget* control, UINT kind) const override;

    void OnClose();
    void OnChannelButton(UINT id);
    void OnAllChannels();
    void OnContainerButton(UINT id);
    void OnCodecSelChange();
    void OnCustomBitrateKillFocus();
    void OnUrlHintChange();
    void OnAutoDeleteClick();
    LRESULT OnKeepDaysSpin(WPARAM id, LPARAM delta);

    // 1 when the codec and bit-rate choices apply: the channel encodes what it records.
    static int IsEncodingChannel(int index);
    void EnableCodecControls(int index);
    void CheckChannelButton(int index);
    void UncheckChannelButton(int index);
    int ValidateChannel(int index);
    int LoadChannel(int index);
    void SwitchChannel(int index);
    void FillCodecLists(int container, int videoType, int audioType);
    void ShowStreamUrlHint();

    QImage m_bmpBackground;
    int m_nCurChannel = -1;
    int m_bAllChannels = 0;
    CChannelButtonColumn m_ChannelButtons;
    CAutoExtentListBox* m_AudioList = nullptr;
    CAutoExtentListBox* m_VideoList = nullptr;
    int m_nBitrateChoice = -1;
    int m_nContainer = -1;
    UINT m_nCustomBitrate = 10;
    std::string m_strCaption;
    std::string m_strChannelName;
    int m_bDateStamp = 0;
    int m_bTimeStamp = 0;
    int m_bRecordAudio = 0;
    int m_nSegmentLength = 3;
    std::string m_strUrlHint;
    int m_bAutoDelete = 0;
    int m_bKeepByAge = 0;
    UINT m_nKeepDays = 0;

    const TRECORD_ENCODER_QUERY* m_encoders = nullptr;
    // The answers so far, for as long as the dialog is open (a large encoder takes a while to
    // open): container, video, audio, width and height -> whether it works.
    std::map<std::tuple<BYTE, BYTE, BYTE, int, int>, bool> m_recordingWorks;

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    // Whether the container's mask allows the codec type and, when the station was asked for, the
    // current channel's encoders can record it (video alone, or sound alone).
    bool Offered(const WORD (&masks)[NAME_TABLE_SLOTS], BYTE container, BYTE video, BYTE audio);
    BYTE SelectedVideoType() const;
    BYTE SelectedAudioType() const;
    void EnableDeletionControls();
};

// The working copy the dialog edits.
extern TRECORD_CONFIG g_RecordConfigWork[MAX_CHANNELS];

// Whether a stored record can be recorded as it stands: 0, or the text of its first fault (273,
// 274, 275); the codecs are judged only for a channel that encodes.
UINT CheckRecordRecord(const TRECORD_CONFIG& record, bool encoding);
