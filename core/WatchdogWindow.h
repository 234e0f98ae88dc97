// The watchdog program's window, as the station reaches it on Linux: the watchdog binds a Unix
// datagram socket in the abstract namespace under its window title, and a posted message travels
// as one datagram "<msg> <wParam> <lParam>" in decimal.
#pragma once

#include "platform/WinTypes.h"

#include <string>

constexpr const char* kWatchdogWindowTitle = "KorvexKeeper for Halcyonwatch";

class CWatchdogWindow
{
public:
    CWatchdogWindow() = default;
    CWatchdogWindow(const CWatchdogWindow&) = delete;
    CWatchdogWindow& operator=(const CWatchdogWindow&) = delete;
    ~CWatchdogWindow() { Forget(); }

    // Looks the window up by its title, as a top-level window search would: found only when the
    // watchdog runs now. A watchdog started later is not seen, and one that restarts meanwhile is
    // another window, so posts to the old one fail.
    bool Find(const std::string& title);
    bool IsFound() const { return m_socket >= 0; }
    BOOL PostMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void Forget();

private:
    int m_socket = -1;
};
