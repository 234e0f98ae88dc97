// One station per user.
//
// The first instance holds an exclusive flock on a lock file in the user's runtime folder (the
// kernel drops it when the process ends, however it ends). Once its main window exists it opens a
// Unix socket beside it, named after the same GUID, through which a second instance asks it to
// restore its window (UM_TRAY_NOTIFY with 128 / WM_LBUTTONDBLCLK, as a double click on the tray
// icon). A second instance that finds no socket (the first has no window yet) simply ends. The
// message number is the caller's: this layer only carries it.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <string>
#include <thread>

extern const char kSingleInstanceName[]; // "{6DB4B422_4B7C_4CAF_8CFF_5D002C2916D8}"

constexpr WPARAM kRestoreRequestWParam = 128;
constexpr LPARAM kRestoreRequestLParam = 515; // WM_LBUTTONDBLCLK

// The user's runtime folder: $XDG_RUNTIME_DIR when it is a folder of this user that only this user
// can enter, otherwise $HOME/.halcyonwatch-run (/tmp/halcyonwatch-<uid> without a home), made
// owner-only when missing. A runtime folder another user made, or one open to others, is passed
// over, so it can neither stop the station nor receive its requests. Empty when none is usable,
// with the reasons in *why.
std::string SingleInstanceFolder(std::string* why = nullptr);

enum class EInstanceLock
{
    Ours,         // this process is the station
    HeldByOther,  // another instance of this user runs
    Error,        // neither could be told: no usable runtime folder, lock file unusable
};

class CSingleInstance
{
public:
    // Handed each restore request (msg, wParam, lParam) on the channel's own thread; post it on.
    using RequestHandler = std::function<void(UINT, WPARAM, LPARAM)>;

    CSingleInstance() = default;
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;
    ~CSingleInstance();

    // Takes the instance lock. On Error, *why says what failed.
    EInstanceLock TryAcquire(std::string* why = nullptr);
    // TryAcquire() == Ours.
    bool Acquire() { return TryAcquire() == EInstanceLock::Ours; }
    bool IsHeld() const { return m_lockFd >= 0; }

    // The main window's "window property": starts accepting restore requests, which carry
    // `message` (the one SendRestoreRequest names; any other request is dropped).
    bool OpenWindowChannel(UINT message, RequestHandler handler);
    // Taken down with the window; also done by the destructor. Returns at once: a request still
    // being read is dropped.
    void CloseWindowChannel();

    // Drops the lock (and the channel).
    void Release();

    // From a second instance: asks the first to restore its window. True when the first took the
    // request; false when there is no first instance with a window.
    static bool SendRestoreRequest(UINT message);

private:
    void Serve();

    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd that stops the channel thread
    std::string m_socketPath;
    RequestHandler m_handler;
    UINT m_message = 0;
    std::thread m_thread;
};
