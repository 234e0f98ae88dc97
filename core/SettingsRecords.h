// The three settings records kept in the binary settings file, and their byte layout.
//
// The file is the records back to back, little-endian, no padding, no header:
//   0       TSYSTEM_CONFIG     2,008 bytes
//   2,008   TMOTION_CONFIG     562 bytes each, channels 0-31
//   19,992  TEMAILFTP_CONFIG   1,358 bytes
// The records are written and read field by field (SettingsRecords.cpp lists every offset).
// Text fields are NUL-terminated UTF-8 inside their arrays.
#pragma once

#include "core/ScopedLock.h"
#include "platform/WinTypes.h"

#include <cstddef>

constexpr int MAX_CHANNELS = 32;
constexpr int MAX_ACCOUNTS = 24;
constexpr int ACCOUNT_FIELD_SIZE = 18; // a name or password of at most 16 characters, and NUL

constexpr size_t SYSTEM_CONFIG_SIZE = 2008;
constexpr size_t MOTION_CONFIG_SIZE = 562;
constexpr size_t EMAILFTP_CONFIG_SIZE = 1358;
constexpr size_t MOTION_CONFIGS_OFFSET = SYSTEM_CONFIG_SIZE;
constexpr size_t EMAILFTP_CONFIG_OFFSET = MOTION_CONFIGS_OFFSET + MAX_CHANNELS * MOTION_CONFIG_SIZE;
constexpr size_t SETTINGS_FILE_SIZE = EMAILFTP_CONFIG_OFFSET + EMAILFTP_CONFIG_SIZE;
static_assert(EMAILFTP_CONFIG_OFFSET == 19992 && SETTINGS_FILE_SIZE == 21350);

// Picture-in-picture corner (nPipPostion); any other value means the bottom right.
enum : BYTE
{
    PIP_CORNER_TOP_LEFT = 0,
    PIP_CORNER_TOP_RIGHT = 1,
    PIP_CORNER_BOTTOM_LEFT = 2,
    PIP_CORNER_BOTTOM_RIGHT = 3,
};

// nStartNeedLogin bits.
constexpr BYTE LOGIN_AT_START = 0x01;     // at start-up and before exit
constexpr BYTE LOGIN_FROM_TRAY = 0x02;    // before leaving the tray

struct TSYSTEM_CONFIG
{
    BYTE RecDriver[24];           // drive C: + i may hold recordings
    char sRecSnapPath[160];       // recording folder name on each recording drive
    BYTE nSnapQulity;
    BYTE bOverlay;
    BYTE bFccyuy2;
    BYTE usernum;
    char username[MAX_ACCOUNTS][ACCOUNT_FIELD_SIZE];
    char password[MAX_ACCOUNTS][ACCOUNT_FIELD_SIZE];
    BYTE viewchannel[MAX_ACCOUNTS][MAX_CHANNELS];
    BYTE viewptz[MAX_ACCOUNTS];
    char h264domain[16];
    BYTE reserved1860[4];         // kept as found in the file
    BYTE nStartMultiShow;
    BYTE nStartShowMode;
    BYTE nStartNeedLogin;
    BYTE reserved1867;
    DWORD prog_starttick;
    BYTE bRtspServerLogin;
    BYTE bWebServerLogin;
    BYTE bH264ServerLogin;
    BYTE nStartMonitor;
    BYTE nAutoNextPage;
    BYTE bShowFps;
    BYTE nPipPostion;
    char dyndnsDomain[32];
    char dyndnsUser[32];
    char dyndnsPass[16];
    BYTE nStartGuiSize;
    BYTE nDdnsProvider;
    BYTE bDailyRestart;
    BYTE reserved1962[46];
};

// A week table: switch 0 is every day, 1-7 Monday to Sunday; each window entry holds two daily
// windows as start hour, start minute, end hour, end minute.
struct TMOTION_CONFIG
{
    BYTE sch_onoff[8];
    BYTE schweekday[8][8];
    BYTE mot_onoff[8];
    BYTE motweekday[8][8];
    BYTE motregion[8][8];         // zone of row r, column c at [r][c]
    WORD rectime;
    WORD prerectime;
    BYTE motsmart;
    BYTE audalarm;
    BYTE snp_onoff[8];
    BYTE snpweekday[8][8];
    WORD snpGap;
    BYTE snpSave;
    char sRunProgPath[273];
};

struct TEMAILFTP_CONFIG
{
    BYTE email_enable;
    char smtp_server[65];
    WORD smtp_port;
    BYTE smtp_ssl;
    BYTE smtp_login;
    char smtp_user[32];
    char smtp_passwd[32];
    char email_from[64];
    char email_to[64];
    char email_subject[128];
    char email_body[512];
    BYTE email_picnum;
    BYTE ftp_enable;
    char ftp_server[80];
    WORD ftp_port;
    BYTE ftp_login;
    char ftp_user[64];
    char ftp_passwd[64];
    char ftp_dir[128];
    BYTE ftp_gap;
    BYTE ftp_proxy;
    char ftp_proxysrv[80];
    BYTE ftp_proxymode;
    char ftp_name[32];
};

// The live records. Only the main thread replaces them.
extern TSYSTEM_CONFIG g_SystemConfig;
// Taken by the main thread while it writes g_SystemConfig and by every other thread that reads
// it, so a reader never sees half of one version and half of the next (a login checked against a
// half-renamed account). Held only to copy fields or run one account check: nothing else is
// locked and no I/O is done under it.
extern CMutex g_SystemConfigLock;
extern TMOTION_CONFIG g_MotionConfig[MAX_CHANNELS];
// As g_SystemConfigLock, for the motion records: the channel threads detect motion and pre-record
// by them, the alarm threads start programs and take pictures by them.
extern CMutex g_MotionConfigLock;
extern TEMAILFTP_CONFIG g_EmailFtpConfig;
// As g_SystemConfigLock, for the mail and FTP record: a mail or an FTP session is set up from one
// version of the server and account settings.
extern CMutex g_EmailFtpConfigLock;

// A field, or the whole of a live record, read from a thread other than the main thread under
// the lock its writer holds.
template <class R, class T> T LockedField(CSyncObject& lock, const R& record, T R::*field)
{
    CScopedLock hold(lock);
    return record.*field;
}
template <class R> R LockedCopy(CSyncObject& lock, const R& record)
{
    CScopedLock hold(lock);
    return record;
}

template <class T> T SystemConfigField(T TSYSTEM_CONFIG::*field)
{
    return LockedField(g_SystemConfigLock, g_SystemConfig, field);
}
// The whole record when more than one field (or a text) is wanted.
template <class T> T MotionConfigField(int channel, T TMOTION_CONFIG::*field)
{
    return LockedField(g_MotionConfigLock, g_MotionConfig[channel], field);
}
inline TMOTION_CONFIG MotionConfigCopy(int channel)
{
    return LockedCopy(g_MotionConfigLock, g_MotionConfig[channel]);
}
template <class T> T EmailFtpConfigField(T TEMAILFTP_CONFIG::*field)
{
    return LockedField(g_EmailFtpConfigLock, g_EmailFtpConfig, field);
}
inline TEMAILFTP_CONFIG EmailFtpConfigCopy()
{
    return LockedCopy(g_EmailFtpConfigLock, g_EmailFtpConfig);
}

// Byte images of single records (out/in hold exactly the record's size). Reading forces every
// text field to end inside its array.
void WriteSystemConfig(const TSYSTEM_CONFIG& config, BYTE* out);
void ReadSystemConfig(TSYSTEM_CONFIG& config, const BYTE* in);
void WriteMotionConfig(const TMOTION_CONFIG& config, BYTE* out);
void ReadMotionConfig(TMOTION_CONFIG& config, const BYTE* in);
void WriteEmailFtpConfig(const TEMAILFTP_CONFIG& config, BYTE* out);
void ReadEmailFtpConfig(TEMAILFTP_CONFIG& config, const BYTE* in);

// The whole settings file image (SETTINGS_FILE_SIZE bytes) of the live records, and back.
void WriteSettingsImage(BYTE* out);
void ReadSettingsImage(const BYTE* in);
