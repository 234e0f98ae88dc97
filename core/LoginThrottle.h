// Refused logins of the remote servers, per peer address: each refusal makes the next attempt of
// that address wait longer (doubling, capped), and the event log gets at most one line a minute
// per address, with the number of refusals, so guessing can neither run at full speed nor push
// the history out of the log. Each server closes a connection after its third refused login.
// Callable from any thread.
#pragma once

#include "core/UserAccounts.h"
#include "platform/WinTypes.h"

#include <map>
#include <mutex>
#include <string>

constexpr int kRefusedLoginsPerConnection = 3;
constexpr DWORD kLoginDelayFirstMs = 250;
constexpr DWORD kLoginDelayCapMs = 16000;
constexpr DWORD kLoginLogPeriodMs = 60000;
// An address without a refusal this long starts again from no delay.
constexpr DWORD kLoginForgetMs = 600000;
constexpr size_t kLoginThrottleAddresses = 4096;

class CLoginThrottle
{
public:
    // `logTextId`: the server's event-log text, formatted with the count and the address.
    explicit CLoginThrottle(UINT logTextId) : m_logTextId(logTextId) {}
    CLoginThrottle(const CLoginThrottle&) = delete;
    CLoginThrottle& operator=(const CLoginThrottle&) = delete;

    // How long an attempt from the address must still wait before it is checked; 0: check now.
    DWORD DelayMs(const std::string& address);
    // A refused login from the address: its delay grows, and it is logged now or counted for the
    // line of the next minute.
    void NoteRefusal(const std::string& address);
    // Logs the counts whose minute has passed and forgets quiet addresses; the servers call it
    // from their loops, so a count is logged even when no refusal follows it.
    void LogDueCounts();
    // Forgets every address (tests).
    void Reset();
    // The first delay and the cap (tests: every client of a test run is the same address).
    void SetDelays(DWORD firstMs, DWORD capMs);

private:
    struct TPeer
    {
        int refusals = 0;   // since the address was last forgotten; sets the delay
        DWORD lastRefusal = 0;
        int unlogged = 0;   // refusals not yet in the log
        DWORD lastLog = 0;
        bool logged = false;
    };
    void Log(const std::string& address, int count);
    void MakeRoom(DWORD now);

    const UINT m_logTextId;
    std::mutex m_lock;
    DWORD m_firstMs = kLoginDelayFirstMs;
    DWORD m_capMs = kLoginDelayCapMs;
    std::map<std::string, TPeer> m_peers;
};

// The throttle of each server.
CLoginThrottle& GetLoginThrottle(RemoteServer server);
// LogDueCounts of all three.
void LogDueLoginRefusals();
