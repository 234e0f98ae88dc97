// Windows that receive posted messages and window timers, on Qt.
//
// A CWnd lives on the GUI thread. Any thread may PostMessage to its handle: the message travels as
// one Qt event type and is handed to WindowProc on the GUI thread. The handle registry is locked,
// so a post to a window that is being destroyed or is gone fails cleanly. Window timers are
// QTimers on the GUI thread calling OnTimer(id); they fire also while a modal dialog runs.
#pragma once

#include "platform/WinTypes.h"

#include <map>
#include <memory>

class QEvent;
class QObject;
class QTimer;

using UINT_PTR = uintptr_t;

class CWnd
{
public:
    CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    HWND GetSafeHwnd() const { return m_hwnd; }

    // A posted message arrives here, on the GUI thread.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // A window timer fired.
    virtual void OnTimer(UINT_PTR timerId);
    // The message loop offers every key and mouse press here first, before the target widget
    // sees it; TRUE when the window consumed it.
    virtual BOOL PreTranslateMessage(QObject* target, QEvent* event);

    // Starts (or restarts) timer `timerId` with the period in ms; returns the id, 0 on failure.
    UINT_PTR SetTimer(UINT_PTR timerId, UINT elapseMs);
    BOOL KillTimer(UINT_PTR timerId);

    // Stops all timers and takes the handle out of the registry: later posts fail. Called by the
    // destructor; a window may call it earlier when it is being torn down.
    void DestroyHandle();

private:
    HWND m_hwnd = nullptr;
    std::unique_ptr<QObject> m_receiver;
    std::map<UINT_PTR, QTimer*> m_timers;
};

// Queues a message for the window from any thread. FALSE for a null, unknown or destroyed window.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Hands every waiting posted window message to its window now (GUI thread). Mouse input calls it
// first, since the desktop gives posted messages before input.
void DeliverPostedMessages();
// TRUE while the handle names a live window.
BOOL IsWindow(HWND hwnd);
