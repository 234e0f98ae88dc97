/*
 * Answers status requests on a loopback TCP port from its own thread, and tells the watchdog to
 * quit at exit. Start looks up the watchdog and launches the thread, which runs Listen; accepted
 * clients go through Serve one at a time. The running flag must be non-zero before Start, or the
 * accept loop ends at once. Stop clears it, joins the thread and only then posts the quit message.
 * The free functions at the end work on one process-wide instance or read the port from the
 * environment.
 */
#include "core/WatchdogHeartbeat.h"

#include "core/EventLog.h"
#include "core/HttpRequestWriter.h"
#include "core/Messages.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 15;
constexpr size_t kRequestBufferSize = 32768;
// An idle listener takes up to about this long to notice a cleared running flag, and Stop blocks
// meanwhile.
constexpr DWORD kWaitMs = 2000;
constexpr DWORD kClientTimeoutMs = 3000;
constexpr DWORD kAcceptBackoffMs = 500;
constexpr DWORD kReportPollMs = 100;
constexpr UINT kTextPortInUse = 517;

} // namespace

CWatchdogHeartbeat::CWatchdogHeartbeat() : CWatchdogHeartbeat(Environment{})
{
}

CWatchdogHeartbeat::CWatchdogHeartbeat(Environment environment) : m_env(std::move(environment))
{
    // Empty functions are filled in here, because calling an empty std::function throws.
    if (!m_env.titleText)
        m_env.titleText = [] { return g_TitleText.Get(); };
    if (!m_env.mainWindowExists)
        m_env.mainWindowExists = [] { return g_MainWindowExists.load() != 0; };
}

CWatchdogHeartbeat::~CWatchdogHeartbeat()
{
    if (m_thread != nullptr) {
        // The thread works on this object, so it must end before the members go; unlike Stop, this
        // posts no quit message.
        m_env.running->store(0);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
}

bool CWatchdogHeartbeat::IsRunning() const
{
    // A zero timeout only polls. A thread that ended by itself still keeps its handle, so this
    // returns false while Start refuses until Stop has closed the handle.
    return m_thread != nullptr && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

BOOL CWatchdogHeartbeat::Start(WORD port)
{
    // Runs before the check, so even a refused second Start looks the window up afresh.
    m_watchdog.Find(m_env.watchdogTitle);
    if (m_thread != nullptr)
        return FALSE;
    // Set before the thread exists, because Listen reads it without a lock.
    m_port = port;
    DWORD threadId = 0;
    m_thread = CreateThread(nullptr, 0, &CWatchdogHeartbeat::WatchdogHeartbeatThreadProc, this, 0, &threadId);
    return m_thread != nullptr ? TRUE : FALSE;
}

BOOL CWatchdogHeartbeat::Stop()
{
    m_env.running->store(0);
    if (m_thread != nullptr) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    if (m_watchdog.IsFound() && m_env.restartRequested->load() == 0)
        m_watchdog.PostMessage(UM_QUIT_THREAD, 0, 0);
    // One quit per run, however often the exit path calls this.
    m_watchdog.Forget();
    return TRUE;
}

DWORD CWatchdogHeartbeat::WatchdogHeartbeatThreadProc(void* param)
{
    static_cast<CWatchdogHeartbeat*>(param)->Listen();
    return 0;
}

// The listener starts before the main window and its event log: the entry waits for both, so
// that the operator learns why the watchdog cannot see the station.
void CWatchdogHeartbeat::ReportPortInUse()
{
    while (m_env.running->load() != 0) {
        if (m_env.mainWindowExists() && HasEventLog()) {
            WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kTextPortInUse, static_cast<int>(m_port)));
            return;
        }
        Sleep(kReportPollMs);
    }
}

void CWatchdogHeartbeat::Listen()
{
    int listener = CreateTcpSocket();
    if (listener < 0) {
        ShowMessageBox(179, 210);
        return;
    }
    // Reuse lets the daily restart bind again while the last replies sit in TIME_WAIT.
    SetReuseAddress(listener);
    const sockaddr_in address = MakeAddress(INADDR_LOOPBACK, m_port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Closed first, as the report may wait a long time for the main window.
        close(listener);
        ReportPortInUse();
        return;
    }
    if (listen(listener, kListenBacklog) != 0) {
        close(listener);
        return;
    }
    // A connection the peer resets between the wait and the accept must not block the loop.
    SetNonBlocking(listener, true);
    // Stored only after listen has succeeded, so a non-zero port already takes connections; for
    // port 0 this is the one the system picked.
    m_boundPort.store(GetBoundPort(listener));

    auto buffer = std::make_unique<char[]>(kRequestBufferSize);
    while (m_env.running->load() != 0) {
        if (WaitReadable(listener, kWaitMs) != 1)
            continue;
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED && error != EINTR)
                ShowMessageBox(179, 212);
            // Out of descriptors or memory the connection stays queued and the listener readable:
            // give the station time to free some instead of spinning a core.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                Sleep(kAcceptBackoffMs);
            continue;
        }
        MessageBoxFailureEnded(179, 212);
        // The timeouts come before Serve, so that a stalled client cannot hold up the loop, and
        // with it Stop, for good.
        if (!SetRecvBufferSize(client, static_cast<int>(kRequestBufferSize)) || !SetSendTimeout(client, kClientTimeoutMs)
            || !SetRecvTimeout(client, kClientTimeoutMs)) {
            ShowMessageBox(179, 213);
            CloseSocket(client);
            break;
        }
        Serve(client, buffer.get());
        CloseSocket(client);
    }
    m_boundPort.store(0);
    CloseSocket(listener);
}

void CWatchdogHeartbeat::Serve(int client, char* buffer)
{
    if (WaitReadable(client, kWaitMs) != 1)
        return;
    // One byte is held back for the terminator written below.
    ssize_t received = RecvSocket(client, buffer, kRequestBufferSize - 1);
    if (received <= 0)
        return;
    buffer[received] = '\0';
    // Only the bytes up to the first zero count, as for any text.
    if (std::string_view(buffer).find(kWatchdogStatusRequest) == std::string_view::npos)
        return;
    // The status line takes the place of the request line, and the title travels in a Host header.
    SendHttpRequest(client, "HTTP/1.1 200 OK", "Host: " + m_env.titleText(), "");
}

WORD HeartbeatPortFromSetting(const char* value, std::string* complaint)
{
    if (value == nullptr || *value == '\0')
        return kWatchdogHeartbeatPort;
    const std::string_view text(value);
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be digits: "80a" stops at the a, "-1" and " 80" do not parse, and 0 and
    // 65536 fail the range check.
    if (error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535)
        return static_cast<WORD>(port);
    if (complaint != nullptr)
        *complaint = std::string(kHeartbeatPortVariable) + "=\"" + value + "\" is no port from 1 to 65535; the " +
                     "heartbeat listens on " + std::to_string(kWatchdogHeartbeatPort);
    return kWatchdogHeartbeatPort;
}

WORD HeartbeatPortFromEnvironment()
{
    std::string complaint;
    const WORD port = HeartbeatPortFromSetting(std::getenv(kHeartbeatPortVariable), &complaint);
    if (!complaint.empty())
        std::fprintf(stderr, "halcyonwatch: %s\n", complaint.c_str());
    return port;
}

namespace {

CWatchdogHeartbeat& ProcessHeartbeat()
{
    // Built on first use; at process exit its destructor still joins a thread that was never
    // stopped.
    static CWatchdogHeartbeat heartbeat;
    return heartbeat;
}

} // namespace

BOOL StartWatchdogHeartbeat(WORD port)
{
    return ProcessHeartbeat().Start(port);
}

BOOL StopWatchdogHeartbeat()
{
    return ProcessHeartbeat().Stop();
}
