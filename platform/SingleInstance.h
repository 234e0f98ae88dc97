// One station per user.
//
// The first instance holds an exclusive flock on a lock file in the user's runtime folder (the
// kernel drops it when the process ends, however it ends). Once its main window exists it opens a
// Unix socket beside it, named after the same GUID, through which a second instance asks it to
// restore its window (UM_TRAY_NOTIFY with 128 / WM_LBUTTONDBLCLK, as a double click on the tray
// icon). A second instance that finds no socket (the first has no window yet) simply ends.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <string>
#include <thread>

extern const char kSingleInstanceName[]; // "{6DB4B422_4B7C_4CAF_8CFF_5D002C2916D8}"

constexpr WPARAM kRestoreRequestWParam = 128;
constexpr LPARAM kRestoreRequestLParam = 515; // WM_LBUTTONDBLCLK

// The user's runtime folder: $XDG_RUNTIME_DIR when it is a folder of this user, otherwise
// /tmp/halcyonwatch-<uid>, made owner-only. Empty when neither is usable.
std::string SingleInstanceFolder();

class CSingleInstance
{
public:
    // Handed each restore request (msg, wParam, lParam) on the channel's own thread; post it on.
    using RequestHandler = std::function<void(UINT, WPARAM, LPARAM)>;

    CSingleInstance() = default;
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;
    ~CSingleInstance();

    // Takes the instance lock: true for the first instance, false when another one holds it (or
    // the lock file cannot be made).
    bool Acquire();
    bool IsHeld() const { return m_lockFd >= 0; }

    // The main window's "window property": starts accepting restore requests.
    bool OpenWindowChannel(RequestHandler handler);
    // Taken down with the window; also done by the destructor.
    void CloseWindowChannel();

    // Drops the lock (and the channel).
    void Release();

    // From a second instance: asks the first to restore its window. True when the first took the
    // request; false when there is no first instance with a window.
    static bool SendRestoreRequest();

private:
    void Serve();

    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd that stops the channel thread
    std::string m_socketPath;
    RequestHandler m_handler;
    std::thread m_thread;
};
