// Stands in for the suspend query of WM_POWERBROADCAST: logind's PrepareForSleep(true) on the
// system bus becomes WM_POWERBROADCAST (event 0) posted to a window. While the watch runs it holds
// a "delay" sleep inhibitor, so the machine waits (up to logind's InhibitDelayMaxSec) for the
// window to close its recordings: it goes with the watch (the program's end), or is taken anew
// when the machine has woken up with the program still running.
//
// Without a system bus or without logind there is nothing to watch: Start says so and the program
// runs on without it.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

constexpr WPARAM PBT_APMQUERYSUSPEND = 0;

class CSleepWatch : public QObject
{
    Q_OBJECT

public:
    // The system bus by default; tests give a bus of their own.
    explicit CSleepWatch(QDBusConnection bus = QDBusConnection::systemBus());
    ~CSleepWatch() override;

    // Watches for `window`. FALSE when there is no bus or logind does not answer.
    BOOL Start(HWND window);
    void Stop();
    bool HoldsInhibitor() const { return m_inhibitor.isValid(); }

private slots:
    void OnPrepareForSleep(bool sleeping);

private:
    bool TakeInhibitor();

    QDBusConnection m_bus;
    HWND m_window = nullptr;
    bool m_bWatching = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
