// The RTSP server: live channels 1-16 and the RTSP folder's files, with Digest login, on
// GStreamer's RTSP server driven by one GLib main loop on the caller's (the RTSP) thread.
#pragma once

#include "core/UserAccounts.h"
#include "platform/WinTypes.h"

#include <atomic>

constexpr int RTSP_MAX_USERS = 32;
constexpr int RTSP_MAX_USER_NAME = 30;
constexpr int RTSP_SESSION_SECONDS = 45;
constexpr int RTSP_FIRST_RTP_PORT = 6970;
extern const char* const kRtspRealm;

// Runs the server until *stop becomes non-zero (checked every 100 ms). loginOn: the start-up
// copy of the RTSP login switch. Returns 0 after the stop, -1 when the server could not be
// created (the reason goes to stderr).
int RunRtspServer(const std::atomic<BYTE>* stop, WORD port, int loginOn);

// The Digest users, fed from the station's accounts; any thread. 1 when done, else 0 (no login
// database, a name empty or over 30 bytes, a name already there or missing, 32 users).
int AddRtspUser(const char* user, const char* password);
int RemoveRtspUser(const char* user);

// The lock around the user table; kept for the start-up and shutdown order of the main window.
void InitRtspServerLock();
void DeleteRtspServerLock();

// The address the server and its RTP ports bind to: any IPv4 address unless set before the run.
void SetRtspServerAddress(const char* address);

// The user table as the account mirror (SyncRtspUsers) sees it.
class CRtspUserDb : public IRtspUserDb
{
public:
    int AddRtspUser(const char* user, const char* password) override { return ::AddRtspUser(user, password); }
    int RemoveRtspUser(const char* user) override { return ::RemoveRtspUser(user); }
};
