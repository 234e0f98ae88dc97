// The shell's "open" of a web page, a mail address or a local folder: the desktop's own programs
// through Qt's desktop services, never a shell, so a URL or folder name can only ever be the one
// thing opened. Show commands have no meaning here; the desktop places the window.
//
// Tests install a COpenUrlRecorder, which takes each request in the desktop's stead.
#pragma once

#include <QUrl>

#include <vector>

// True when the desktop took the request; what the opener does with it later is not known here.
bool OpenUrl(const QUrl& url);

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
