// The 24 user accounts of TSYSTEM_CONFIG and the checks every login goes through.
//
// A slot is an account when its name has 1 to 16 characters; passwords have 0 to 16. Names and
// passwords compare byte for byte. The settings dialog keeps names unique; where a settings file
// holds a name twice, the first slot with the name is the account on every server (password and
// rights alike) and later ones are ignored.
#pragma once

#include "core/SettingsRecords.h"

constexpr int MAX_ACCOUNT_TEXT = 16;
constexpr int BASIC_AUTH_USER_SIZE = 64; // the caller's user-name buffer for CheckBasicAuth

// Bit 0 of nStartNeedLogin: login at start-up and before exit (0 or 1).
int IsLoginRequiredAtStart();
// Bit 1 of nStartNeedLogin, as masked (0 or 2): login before leaving the tray.
int IsLoginRequiredFromTray();

// 1 when the name and password match an account.
int CheckUserPassword(const char* user, const char* password);

// Checks the Base64 text of an HTTP Basic "Authorization" value (null for none) and copies the user
// name into userName (BASIC_AUTH_USER_SIZE bytes). With the HTTP login off everyone passes with an
// empty name. Decoded text holding a control byte (NUL included) is refused. Returns 1 when access
// is granted.
int CheckBasicAuth(const char* credential, char* userName);

// 1 when the first account of that name may watch the channel (low 8 bits, below g_ChannelCount).
int HasChannelRight(const char* user, DWORD channel);

// 1 when the first account of that name may steer cameras.
int HasPtzRight(const char* user);

// How many rights the first account of that name has: each channel in use it may watch, and
// steering; kAccountRightsAll for every one of them (the owner), whatever the channel count.
constexpr int kAccountRightsAll = MAX_CHANNELS + 1;
int CountAccountRights(const char* user);

// The servers that ask for a remote right, and the rights they ask for.
enum class RemoteServer : BYTE
{
    Http,
    Rtsp,
    Station,
};
enum class RemoteRight : BYTE
{
    ViewChannel,
    Ptz,
};

// The one rights decision of the HTTP, RTSP and station servers. loginOn: the server's login switch
// as it was at start-up; verifiedUser: the name the server checked the password of ("" or null when
// none). With the login on, a verified user needs the right itself. With it off, watching is open,
// and PTZ is open on HTTP only; on the station protocol it still needs a verified user with the
// PTZ right, and RTSP has no PTZ. Returns 1 when allowed.
int IsRemoteAccessAllowed(RemoteServer server, int loginOn, const char* verifiedUser, RemoteRight right,
                          DWORD channel);

// The RTSP server's user database, as the account mirror sees it.
class IRtspUserDb
{
public:
    virtual ~IRtspUserDb() = default;
    virtual int AddRtspUser(const char* user, const char* password) = 0;
    virtual int RemoveRtspUser(const char* user) = 0;
};

// Adds every account of the live record to the RTSP user database, as the records stand now; the
// RTSP server calls it once its database exists, before it listens.
void LoadRtspUsers(IRtspUserDb& db);

// Mirrors an account change into the RTSP user database: when any name or password differs
// between the two records, removes every old name and adds every new one (each name once, with the
// password of its first slot); otherwise does nothing.
void SyncRtspUsers(const TSYSTEM_CONFIG& before, const TSYSTEM_CONFIG& after, IRtspUserDb& db);
