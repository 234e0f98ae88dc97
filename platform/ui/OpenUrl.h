// The shell's "open" of a web page, a mail address or a local folder: the desktop's opener
// (xdg-open) with the URL as its one argument, never a shell, so a URL or folder name can only ever
// be the one thing opened. Show commands have no meaning here; the desktop places the window.
//
// The opener is started on a thread of its own, never the caller's: a child starts with the
// station's open files, closing one that lies on a frozen mount (FUSE, NFS) holds the child in the
// kernel until the mount answers, and a launch may wait for the child. It is spawned, never forked:
// a fork of the whole station stalls the window's thread.
//
// Tests install a COpenUrlRecorder, which takes each request in the desktop's stead.
#pragma once

#include <QUrl>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// True when the request was taken; what the opener does with it later is not known here. While a
// launch is held, a few requests wait behind it and later ones are refused.
bool OpenUrl(const QUrl& url);

// Requests launched one after another on a thread of their own.
class CUrlLaunchLine
{
public:
    using Launch = std::function<void(const QUrl&)>;

    CUrlLaunchLine(Launch launch, size_t mostWaiting);
    // Waits for the launch in hand; the requests still waiting are dropped.
    ~CUrlLaunchLine();
    CUrlLaunchLine(const CUrlLaunchLine&) = delete;
    CUrlLaunchLine& operator=(const CUrlLaunchLine&) = delete;

    // Never waits. False when `mostWaiting` requests already wait.
    bool Post(const QUrl& url);

private:
    void Serve();

    const Launch m_launch;
    const size_t m_mostWaiting;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<QUrl> m_waiting;
    bool m_stop = false;
    std::thread m_thread;
};

// Records every request (GUI thread) and opens nothing while it lives.
class COpenUrlRecorder
{
public:
    COpenUrlRecorder();
    ~COpenUrlRecorder();
    COpenUrlRecorder(const COpenUrlRecorder&) = delete;
    COpenUrlRecorder& operator=(const COpenUrlRecorder&) = delete;

    const std::vector<QUrl>& Urls() const { return m_urls; }
    void Clear() { m_urls.clear(); }

private:
    friend bool OpenUrl(const QUrl& url);
    std::vector<QUrl> m_urls;
};
