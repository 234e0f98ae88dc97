/*
 * Ties the keys of the settings file to fields of the live records, as constant tables that hold
 * no settings themselves. A row gives a key's name, its written form, the byte offset and size of
 * its field, and the bounds its reader needs. kBackupRecords joins each table to a function that
 * returns the start of the live record, so a field's address is that start plus the row's offset.
 * kBackupGlobals points straight at the variables that belong to no record. Row order is file
 * order, and a new setting needs just a row in the right table.
 */
#include "settings/SettingsBackupKeys.h"

#include "core/GuiSizes.h"
#include "core/IniSettings.h"

#include <cstddef>

namespace {

// A maxValue left at 0 means no range, so a field whose sole legal value is 0 cannot be expressed
// this way.
constexpr TBACKUP_KEY Num(const char* name, size_t offset, size_t size, DWORD maxValue = 0)
{
    return {name, EBackupForm::Number, offset, size, 0, 0, 0, 0, maxValue};
}
// The stored limit is one more than the longest text, because the line end must also fall inside
// the window. With 119, the window is 120 characters: a text of 119 has its CR at index 119 and is
// read, one of 120 is not and leaves the field alone.
constexpr TBACKUP_KEY Text(const char* name, size_t offset, size_t size, size_t importLimit)
{
    return {name, EBackupForm::Text, offset, size, importLimit + 1, 0, 0, 0, 0};
}
// Items are stored as single bytes, so n must not exceed the field's size.
constexpr TBACKUP_KEY List(const char* name, size_t offset, size_t size, int n)
{
    return {name, EBackupForm::List, offset, size, 0, n, 0, 0, 0};
}
// Takes g, n and rowWidth in the order ParseConfigNumberMatrix does; n must not exceed rowWidth,
// or a group would run into the next one.
constexpr TBACKUP_KEY Matrix(const char* name, size_t offset, size_t size, int g, int n, int rowWidth)
{
    return {name, EBackupForm::Matrix, offset, size, 0, g, n, rowWidth, 0};
}
// The slot width travels in `limit`, since the field's size covers the slots together.
constexpr TBACKUP_KEY TextList(const char* name, size_t offset, size_t size, int n, size_t slotWidth)
{
    return {name, EBackupForm::TextList, offset, size, slotWidth, n, 0, 0, 0};
}
// For one-byte fields that the file spells as a name instead of a number.
constexpr TBACKUP_KEY Named(const char* name, EBackupForm form, size_t offset)
{
    return {name, form, offset, 1, 32, 0, 0, 0, 0};
}

// Expands to the first three arguments of the helpers above. The key is the field's own spelling,
// so renaming a struct member, even to mend nSnapQulity or nPipPostion, changes the file format
// and makes older files lose that setting.
#define F(record, field) #field, offsetof(record, field), sizeof(record::field)

// Ranges the station's readers rely on; any other number is stored as read, cut to its width.
constexpr DWORD kMaxGuiSize = GUI_SIZE_COUNT - 1;
// The bound is inclusive: 14 is stored, 15 leaves the field as it was.
constexpr DWORD kMaxStartMultiShow = 14;
constexpr DWORD kMaxPicturesPerMail = 10;

// For the text rows the limit decides which lines are accepted, while the size from F decides
// where an accepted text is cut. The two are independent, so a resized field does not change what
// the file may hold. ipcammodel is spelled out by hand because its two bytes are written as two
// texts, brand and model.
constexpr TBACKUP_KEY kChannelKeys[] = {
    Num(F(TCHANNEL_CONFIG, status)),      Num(F(TCHANNEL_CONFIG, mode)),
    Num(F(TCHANNEL_CONFIG, videoin)),     Num(F(TCHANNEL_CONFIG, width)),
    Num(F(TCHANNEL_CONFIG, height)),      Num(F(TCHANNEL_CONFIG, framenum)),
    Num(F(TCHANNEL_CONFIG, videosubin)),  Num(F(TCHANNEL_CONFIG, audioin)),
    Num(F(TCHANNEL_CONFIG, netport)),     Num(F(TCHANNEL_CONFIG, netchno)),
    Num(F(TCHANNEL_CONFIG, netdomain)),   Num(F(TCHANNEL_CONFIG, ipcamera)),
    Num(F(TCHANNEL_CONFIG, accessmode)),  Num(F(TCHANNEL_CONFIG, rtspport)),
    Num(F(TCHANNEL_CONFIG, vidreverse)),  Num(F(TCHANNEL_CONFIG, vidmirror)),
    Num(F(TCHANNEL_CONFIG, vidsize)),     Num(F(TCHANNEL_CONFIG, audioasf)),
    Num(F(TCHANNEL_CONFIG, panreverse)),  Num(F(TCHANNEL_CONFIG, tiltreverse)),
    Text(F(TCHANNEL_CONFIG, videoname), 119),
    Text(F(TCHANNEL_CONFIG, audioname), 119),
    Text(F(TCHANNEL_CONFIG, netipaddr), 79),
    Text(F(TCHANNEL_CONFIG, username), 31),
    Text(F(TCHANNEL_CONFIG, passwd), 31),
    Text(F(TCHANNEL_CONFIG, accessname), 127),
    {"ipcammodel", EBackupForm::CameraModel, offsetof(TCHANNEL_CONFIG, ipcammodel), 2, 256, 2, 0, 0, 0},
};

// The codec and container rows carry names, so the numeric codes behind them do not appear in the
// file. The tour list is written with its 32 slots, zeros included.
constexpr TBACKUP_KEY kRecordKeys[] = {
    Named("enc_method", EBackupForm::VideoCodec, offsetof(TRECORD_CONFIG, enc_method)),
    Named("aud_method", EBackupForm::AudioCodec, offsetof(TRECORD_CONFIG, aud_method)),
    Named("recfile", EBackupForm::Container, offsetof(TRECORD_CONFIG, recfile)),
    Num(F(TRECORD_CONFIG, bitrate)),      Num(F(TRECORD_CONFIG, audbitrate)),
    Num(F(TRECORD_CONFIG, osddate)),      Num(F(TRECORD_CONFIG, osdtime)),
    Num(F(TRECORD_CONFIG, haveaudio)),    Num(F(TRECORD_CONFIG, videocolor)),
    Num(F(TRECORD_CONFIG, switchrecgap)), Num(F(TRECORD_CONFIG, bAutoDelRec)),
    Num(F(TRECORD_CONFIG, nKeepRecDays)), Num(F(TRECORD_CONFIG, nAutoPTZCycles)),
    Num(F(TRECORD_CONFIG, nAutoPTZGap)),
    List(F(TRECORD_CONFIG, nAutoPTZList), 32),
    Text(F(TRECORD_CONFIG, chname), 17),
};

// With 8 groups, 8 items and a row width of 8 the rows lie end to end: item 3 of group 2 is byte 2
// * 8 + 3 = 19 of the field.
constexpr TBACKUP_KEY kMotionKeys[] = {
    Num(F(TMOTION_CONFIG, rectime)),  Num(F(TMOTION_CONFIG, prerectime)),
    Num(F(TMOTION_CONFIG, motsmart)), Num(F(TMOTION_CONFIG, audalarm)),
    Num(F(TMOTION_CONFIG, snpGap)),   Num(F(TMOTION_CONFIG, snpSave)),
    Text(F(TMOTION_CONFIG, sRunProgPath), 239),
    List(F(TMOTION_CONFIG, sch_onoff), 8),
    List(F(TMOTION_CONFIG, mot_onoff), 8),
    List(F(TMOTION_CONFIG, snp_onoff), 8),
    Matrix(F(TMOTION_CONFIG, schweekday), 8, 8, 8),
    Matrix(F(TMOTION_CONFIG, motweekday), 8, 8, 8),
    Matrix(F(TMOTION_CONFIG, motregion), 8, 8, 8),
    Matrix(F(TMOTION_CONFIG, snpweekday), 8, 8, 8),
};

// username, password, viewptz and viewchannel are indexed by the same account slot, so their
// counts must stay equal, or an import would mix one user's name with another's rights. A
// viewchannel row is MAX_CHANNELS bytes wide though 16 are written: user 2 starts at 2 *
// MAX_CHANNELS, not at 32.
constexpr TBACKUP_KEY kSystemKeys[] = {
    List(F(TSYSTEM_CONFIG, RecDriver), 24),
    Num(F(TSYSTEM_CONFIG, nSnapQulity)),
    Num(F(TSYSTEM_CONFIG, nAutoNextPage)),
    Num(F(TSYSTEM_CONFIG, bShowFps)),
    Num(F(TSYSTEM_CONFIG, nPipPostion)),
    Num(F(TSYSTEM_CONFIG, bOverlay)),
    Num(F(TSYSTEM_CONFIG, bFccyuy2)),
    Num(F(TSYSTEM_CONFIG, usernum), MAX_ACCOUNTS),
    // Only the first 16 channels of each user travel in the file.
    Matrix(F(TSYSTEM_CONFIG, viewchannel), MAX_ACCOUNTS, 16, MAX_CHANNELS),
    Num(F(TSYSTEM_CONFIG, nStartMultiShow), kMaxStartMultiShow),
    Num(F(TSYSTEM_CONFIG, nStartShowMode)),
    Num(F(TSYSTEM_CONFIG, nStartNeedLogin)),
    Num(F(TSYSTEM_CONFIG, nStartMonitor)),
    Num(F(TSYSTEM_CONFIG, nStartGuiSize), kMaxGuiSize),
    Num(F(TSYSTEM_CONFIG, prog_starttick)),
    Num(F(TSYSTEM_CONFIG, bRtspServerLogin)),
    Num(F(TSYSTEM_CONFIG, bWebServerLogin)),
    Num(F(TSYSTEM_CONFIG, bH264ServerLogin)),
    Text(F(TSYSTEM_CONFIG, sRecSnapPath), 159),
    TextList(F(TSYSTEM_CONFIG, username), MAX_ACCOUNTS, ACCOUNT_FIELD_SIZE),
    TextList(F(TSYSTEM_CONFIG, password), MAX_ACCOUNTS, ACCOUNT_FIELD_SIZE),
    List(F(TSYSTEM_CONFIG, viewptz), MAX_ACCOUNTS),
    // Read up to 19 characters, as the file allows, then cut to the field.
    Text(F(TSYSTEM_CONFIG, h264domain), 19),
    Text(F(TSYSTEM_CONFIG, dyndnsDomain), 31),
    Text(F(TSYSTEM_CONFIG, dyndnsUser), 15),
    Text(F(TSYSTEM_CONFIG, dyndnsPass), 15),
};

// email_picnum is the one ranged number here: 10 is stored, 11 leaves the field as it was.
constexpr TBACKUP_KEY kEmailFtpKeys[] = {
    Num(F(TEMAILFTP_CONFIG, email_enable)),
    Num(F(TEMAILFTP_CONFIG, smtp_port)),
    Num(F(TEMAILFTP_CONFIG, smtp_ssl)),
    Num(F(TEMAILFTP_CONFIG, smtp_login)),
    Num(F(TEMAILFTP_CONFIG, email_picnum), kMaxPicturesPerMail),
    Num(F(TEMAILFTP_CONFIG, ftp_enable)),
    Num(F(TEMAILFTP_CONFIG, ftp_port)),
    Num(F(TEMAILFTP_CONFIG, ftp_login)),
    Num(F(TEMAILFTP_CONFIG, ftp_gap)),
    Num(F(TEMAILFTP_CONFIG, ftp_proxy)),
    Num(F(TEMAILFTP_CONFIG, ftp_proxymode)),
    Text(F(TEMAILFTP_CONFIG, smtp_server), 63),
    Text(F(TEMAILFTP_CONFIG, smtp_user), 31),
    Text(F(TEMAILFTP_CONFIG, smtp_passwd), 31),
    Text(F(TEMAILFTP_CONFIG, email_from), 63),
    Text(F(TEMAILFTP_CONFIG, email_to), 63),
    Text(F(TEMAILFTP_CONFIG, email_subject), 127),
    Text(F(TEMAILFTP_CONFIG, email_body), 511),
    Text(F(TEMAILFTP_CONFIG, ftp_server), 79),
    Text(F(TEMAILFTP_CONFIG, ftp_user), 63),
    Text(F(TEMAILFTP_CONFIG, ftp_passwd), 63),
    Text(F(TEMAILFTP_CONFIG, ftp_dir), 127),
    Text(F(TEMAILFTP_CONFIG, ftp_proxysrv), 79),
    Text(F(TEMAILFTP_CONFIG, ftp_name), 31),
};

#undef F

// Returned as bytes because the rows' offsets count bytes. The channel is not checked, so the
// caller must keep it inside the array.
BYTE* ChannelRecord(int channel)
{
    return reinterpret_cast<BYTE*>(&g_ChannelConfig[channel]);
}
BYTE* RecordRecord(int channel)
{
    return reinterpret_cast<BYTE*>(&g_RecordConfig[channel]);
}
BYTE* MotionRecord(int channel)
{
    return reinterpret_cast<BYTE*>(&g_MotionConfig[channel]);
}
// The channel is ignored; the parameter is there so that the function fits TBACKUP_RECORD::record.
BYTE* SystemRecord(int)
{
    return reinterpret_cast<BYTE*>(&g_SystemConfig);
}
BYTE* EmailFtpRecord(int)
{
    return reinterpret_cast<BYTE*>(&g_EmailFtpConfig);
}

// Takes the array by reference, so a plain pointer does not compile and a count cannot drift from
// its table.
template <size_t N> constexpr size_t CountOf(const TBACKUP_KEY (&)[N])
{
    return N;
}

} // namespace

// The names are part of the keys in the file, and the flag says whether a channel number follows
// them. Both must stay as they are for existing files to be read.
const TBACKUP_RECORD kBackupRecords[] = {
    {"TCHANNEL_CONFIG", true, &ChannelRecord, kChannelKeys, CountOf(kChannelKeys)},
    {"TRECORD_CONFIG", true, &RecordRecord, kRecordKeys, CountOf(kRecordKeys)},
    {"TMOTION_CONFIG", true, &MotionRecord, kMotionKeys, CountOf(kMotionKeys)},
    {"TSYSTEM_CONFIG", false, &SystemRecord, kSystemKeys, CountOf(kSystemKeys)},
    {"TEMAILFTP_CONFIG", false, &EmailFtpRecord, kEmailFtpKeys, CountOf(kEmailFtpKeys)},
};
// Computed here because the header declares the array without a bound, which leaves sizeof
// unusable for its other users.
const size_t kBackupRecordCount = sizeof kBackupRecords / sizeof kBackupRecords[0];

// The value is an untyped pointer, so the size beside it must be that of the same variable.
// nChConfigNum leads because the import needs the count before the per-channel keys.
const TBACKUP_GLOBAL kBackupGlobals[] = {
    {"nChConfigNum", &nChConfigNum, sizeof nChConfigNum},
    {"nWebServerPort", &nWebServerPort, sizeof nWebServerPort},
    {"nRtspServerPort", &nRtspServerPort, sizeof nRtspServerPort},
    {"nH264ServerPort", &nH264ServerPort, sizeof nH264ServerPort},
};
const size_t kBackupGlobalCount = sizeof kBackupGlobals / sizeof kBackupGlobals[0];
