#include "platform/ui/SleepWatch.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace {

const char* const kLogin = "org.freedesktop.login1";
const char* const kLoginPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 5000;

} // namespace

CSleepWatch::CSleepWatch(QDBusConnection bus) : m_bus(std::move(bus)) {}

CSleepWatch::~CSleepWatch()
{
    Stop();
}

BOOL CSleepWatch::Start(HWND window)
{
    if (m_bWatching || !m_bus.isConnected())
        return FALSE;
    if (!m_bus.connect(kLogin, kLoginPath, kManager, "PrepareForSleep", this, SLOT(OnPrepareForSleep(bool))))
        return FALSE;
    m_window = window;
    m_bWatching = true;
    if (!TakeInhibitor()) {
        // No logind answers on this bus: nothing will ever come.
        Stop();
        return FALSE;
    }
    return TRUE;
}

void CSleepWatch::Stop()
{
    if (m_bWatching)
        m_bus.disconnect(kLogin, kLoginPath, kManager, "PrepareForSleep", this, SLOT(OnPrepareForSleep(bool)));
    m_bWatching = false;
    m_window = nullptr;
    m_inhibitor = QDBusUnixFileDescriptor();
}

bool CSleepWatch::TakeInhibitor()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, "Inhibit");
    call << QString("sleep") << QString("Halcyonwatch") << QString("Closing the recordings before sleep")
         << QString("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid())
        return false;
    m_inhibitor = reply.value();
    return true;
}

void CSleepWatch::OnPrepareForSleep(bool sleeping)
{
    if (!m_bWatching)
        return;
    if (sleeping) {
        // The inhibitor stays until the window's shutdown ends the program (logind waits no
        // longer than its own limit, so a window that stays never holds the sleep up for long).
        PostMessage(m_window, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0);
    } else {
        // Awake again: logind dropped the delay when the machine went to sleep.
        m_inhibitor = QDBusUnixFileDescriptor();
        TakeInhibitor();
    }
}
