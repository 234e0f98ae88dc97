#include "platform/ui/OpenUrl.h"

#include "platform/ShellExecute.h"
#include "platform/Threads.h"

namespace {

// A frozen mount holds every launch, so more than a few clicks' worth is not kept for its return.
constexpr size_t kMostWaitingUrls = 4;

COpenUrlRecorder* g_pUrlRecorder = nullptr;

} // namespace

CUrlLaunchLine::CUrlLaunchLine(Launch launch, size_t mostWaiting)
    : m_launch(std::move(launch)), m_mostWaiting(mostWaiting), m_thread([this] { Serve(); })
{
}

CUrlLaunchLine::~CUrlLaunchLine()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

bool CUrlLaunchLine::Post(const QUrl& url)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_waiting.size() >= m_mostWaiting)
            return false;
        m_waiting.push_back(url);
    }
    m_wake.notify_one();
    return true;
}

void CUrlLaunchLine::Serve()
{
    NameCurrentThread("url-opener");
    for (;;) {
        QUrl url;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            if (m_stop)
                return;
            url = m_waiting.front();
            m_waiting.pop_front();
        }
        m_launch(url);
    }
}

bool OpenUrl(const QUrl& url)
{
    if (g_pUrlRecorder != nullptr) {
        g_pUrlRecorder->m_urls.push_back(url);
        return true;
    }
    // Never destroyed: at exit its thread may still be held by a launch that will not return.
    static CUrlLaunchLine* const line = new CUrlLaunchLine(
        [](const QUrl& request) { StartDesktopOpener(request.toString(QUrl::FullyEncoded).toStdString()); },
        kMostWaitingUrls);
    return line->Post(url);
}

COpenUrlRecorder::COpenUrlRecorder()
{
    g_pUrlRecorder = this;
}

COpenUrlRecorder::~COpenUrlRecorder()
{
    if (g_pUrlRecorder == this)
        g_pUrlRecorder = nullptr;
}
