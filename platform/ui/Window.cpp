#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_THREAD__)
#define HW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HW_THREAD_SANITIZER 1
#endif
#endif
#ifdef HW_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
// Exported by the runtime; not every compiler's header declares them.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace {

// One Qt event type carries every posted window message.
const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent : public QEvent
{
public:
    WindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(kWindowMessageEvent), message(msg), wParam(wParam), lParam(lParam)
    {
    }
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A posted message is made on the posting thread and read and freed on the window's thread, handed
// over under the lock of Qt's event queue. Qt is not built for ThreadSanitizer, so that lock is
// invisible to it; the hand-over is told to it here. The event itself is made unseen by the tool
// (any application event filter reads it before its receiver does), and what the poster wrote
// before posting is published to the receiver, so a real race around a message is still reported.
WindowMessageEvent* MakeHandedOverEvent(UINT msg, WPARAM wParam, LPARAM lParam)
{
#ifdef HW_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
    auto* event = new WindowMessageEvent(msg, wParam, lParam);
    __tsan_ignore_thread_end();
    __tsan_release(event);
    return event;
#else
    return new WindowMessageEvent(msg, wParam, lParam);
#endif
}

void ReceiveHandedOver([[maybe_unused]] QEvent* event)
{
#ifdef HW_THREAD_SANITIZER
    __tsan_acquire(event);
#endif
}

class MessageReceiver : public QObject
{
public:
    explicit MessageReceiver(CWnd* owner) : m_owner(owner) {}

    bool event(QEvent* e) override
    {
        ReceiveHandedOver(e);
        if (e->type() != kWindowMessageEvent)
            return QObject::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        m_owner->WindowProc(m->message, m->wParam, m->lParam);
        return true;
    }

private:
    CWnd* m_owner;
};

// Handles to the receivers of live windows. Handles are never reused, so a stale handle fails.
std::mutex g_handlesMutex;
std::unordered_map<HWND, QObject*> g_handles;
uintptr_t g_nextHandle = 0x10000;

} // namespace

CWnd::CWnd() : m_receiver(std::make_unique<MessageReceiver>(this))
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    m_hwnd = reinterpret_cast<HWND>(g_nextHandle);
    g_nextHandle += 0x10;
    g_handles.emplace(m_hwnd, m_receiver.get());
}

CWnd::~CWnd()
{
    DestroyHandle();
}

LRESULT CWnd::WindowProc(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    return 0;
}

BOOL CWnd::PreTranslateMessage(QObject* /*target*/, QEvent* /*event*/)
{
    return FALSE;
}

void CWnd::OnTimer(UINT_PTR /*timerId*/)
{
}

UINT_PTR CWnd::SetTimer(UINT_PTR timerId, UINT elapseMs)
{
    if (!m_receiver)
        return 0;
    QTimer*& timer = m_timers[timerId];
    if (timer == nullptr) {
        timer = new QTimer(m_receiver.get());
        QObject::connect(timer, &QTimer::timeout, m_receiver.get(), [this, timerId] { OnTimer(timerId); });
    }
    timer->start(static_cast<int>(elapseMs));
    return timerId;
}

BOOL CWnd::KillTimer(UINT_PTR timerId)
{
    auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return FALSE;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
    return TRUE;
}

void CWnd::DestroyHandle()
{
    if (m_hwnd != nullptr) {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        g_handles.erase(m_hwnd);
        m_hwnd = nullptr;
    }
    for (auto& [id, timer] : m_timers)
        timer->stop();
    m_timers.clear();
    // Deleting the receiver drops the messages still queued for it.
    m_receiver.reset();
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_handles.find(hwnd);
    if (it == g_handles.end())
        return FALSE;
    QCoreApplication::postEvent(it->second, MakeHandedOverEvent(msg, wParam, lParam));
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    return g_handles.count(hwnd) != 0 ? TRUE : FALSE;
}

void DeliverPostedMessages()
{
    QCoreApplication::sendPostedEvents(nullptr, kWindowMessageEvent);
}
