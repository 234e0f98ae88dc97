// The heartbeat link to the watchdog program: a TCP listener that answers the watchdog's status
// request, and the quit message to the watchdog at a normal exit.
//
// The listener binds 127.0.0.1 only: the watchdog runs on the same PC, and nobody else needs to
// learn the station's title and version.
#pragma once

#include "core/AppState.h"
#include "core/WatchdogWindow.h"
#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

constexpr WORD kWatchdogHeartbeatPort = 50857;
constexpr const char* kWatchdogStatusRequest = "GET /Corvalinex/Status";
// Moves the listener off the fixed port, so that stations run side by side (tests) never meet;
// the watchdog itself asks on the fixed port only.
constexpr const char* kHeartbeatPortVariable = "HALCYONWATCH_HEARTBEAT_PORT";

class CWatchdogHeartbeat
{
public:
    // What the link reads and reports through; the defaults are the process's own.
    struct Environment
    {
        std::atomic<int32_t>* running = &g_Running;
        std::atomic<int32_t>* restartRequested = &g_RestartRequested;
        std::function<std::string()> titleText; // empty: g_TitleText
        std::function<bool()> mainWindowExists; // empty: g_MainWindowExists
        std::string watchdogTitle = kWatchdogWindowTitle;
    };

    CWatchdogHeartbeat();
    explicit CWatchdogHeartbeat(Environment environment);
    CWatchdogHeartbeat(const CWatchdogHeartbeat&) = delete;
    CWatchdogHeartbeat& operator=(const CWatchdogHeartbeat&) = delete;
    ~CWatchdogHeartbeat();

    // Looks up the watchdog window and starts the listener on the port (0: a free port the system
    // picks, for tests). 0 when the listener already exists or its thread could not be created.
    BOOL Start(WORD port);
    // Clears the running flag, waits for the listener to end, then tells the watchdog to quit,
    // unless none was found at start or the daily restart asked for this exit. Returns 1.
    BOOL Stop();

    // The port the listener is bound to; 0 until it is, and again once its thread has ended.
    WORD ListeningPort() const { return m_boundPort.load(); }
    // True while the listener thread runs.
    bool IsRunning() const;

private:
    static DWORD WatchdogHeartbeatThreadProc(void* param);
    void Listen();
    void Serve(int client, char* buffer);
    void ReportPortInUse();

    Environment m_env;
    CWatchdogWindow m_watchdog;
    HANDLE m_thread = nullptr;
    WORD m_port = 0;
    std::atomic<WORD> m_boundPort{0};
};

// The heartbeat port for a value of kHeartbeatPortVariable (null or empty: not set): the value when
// it is a port number (1-65535), else kWatchdogHeartbeatPort and, for a value that is none, why
// in *complaint.
WORD HeartbeatPortFromSetting(const char* value, std::string* complaint);
// The same for the process's environment; a value that is no port is said once on standard error.
WORD HeartbeatPortFromEnvironment();

// The process's link, as start-up and exit use it.
BOOL StartWatchdogHeartbeat(WORD port);
BOOL StopWatchdogHeartbeat();
