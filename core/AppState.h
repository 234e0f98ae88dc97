// Process-wide run state that the main window drives and the long-lived threads read: the running
// flag, the daily-restart flag, the title text the watchdog is told, and whether the main window
// exists yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// 1 from program start; cleared at the start of the shutdown. Every worker loop tests it.
extern std::atomic<int32_t> g_Running;
// Set by the daily restart before it runs the shutdown: the watchdog is then not told to quit, so
// that it starts the station again.
extern std::atomic<int32_t> g_RestartRequested;
// 1 while the main window object exists (it sets and clears this itself).
extern std::atomic<int32_t> g_MainWindowExists;
// Set when the program was told to end (a termination signal) before its main window existed:
// start-up takes no further step and the program ends as after a normal exit.
extern std::atomic<int32_t> g_EndRequested;

// The title and version text; "ver1.3" until the main window replaces it with its title. Read by
// the heartbeat listener while the main window may set it, hence the lock.
class CTitleText
{
public:
    std::string Get() const;
    void Set(std::string text);

private:
    mutable std::mutex m_mutex;
    std::string m_text = "ver1.3";
};

extern CTitleText g_TitleText;
