#include "core/ListenLoop.h"

#include "core/LoginThrottle.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// After an accept failed for want of descriptors or memory every listener rests this long: the
// waiting clients stay queued, the held connections go on, and the loop does not spin on a
// listener it cannot empty.
constexpr DWORD kAcceptRestMs = 500;
constexpr int kAcceptsPerWake = 64;
constexpr int kEventsPerWake = 256;
// A listener's key is this bit with its index.
constexpr uint64_t kListenerKey = uint64_t(1) << 63;

bool LaterFirst(const std::pair<DWORD, uint64_t>& a, const std::pair<DWORD, uint64_t>& b)
{
    return static_cast<int32_t>(a.first - b.first) > 0;
}

} // namespace

std::vector<int> OpenListeners(WORD port, int queues, EListenFailure* failure)
{
    const int first = CreateTcpSocket();
    if (first >= 0) {
        SetReuseAddress(first);
        if (queues > 1)
            SetReusePort(first);
    }
    const sockaddr_in address = MakeAddress(INADDR_ANY, port);
    *failure = first < 0 ? EListenFailure::Socket
        : bind(first, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ? EListenFailure::Bind
        : listen(first, SOMAXCONN) != 0 || !SetNonBlocking(first, true) ? EListenFailure::Listen
                                                                          : EListenFailure::None;
    std::vector<int> listeners;
    if (*failure != EListenFailure::None) {
        CloseSocket(first);
        return listeners;
    }
    listeners.push_back(first);
    for (int i = 1; i < queues; ++i) {
        const int more = CreateListener(INADDR_ANY, GetBoundPort(first), SOMAXCONN, true);
        if (more < 0 || !SetNonBlocking(more, true)) {
            CloseSocket(more);
            break;
        }
        listeners.push_back(more);
    }
    return listeners;
}

CListenLoop::CListenLoop(const std::vector<int>& listeners, TListenSettings settings, IListenServer& server)
    : m_listeners(listeners), m_settings(std::move(settings)), m_server(server),
      m_acceptErrors(m_settings.acceptFailedText, m_settings.acceptFailuresText), m_lastDuties(GetTickCount())
{
    m_epoll = listeners.empty() || listeners.size() > 64 ? -1 : epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; m_epoll >= 0 && i < m_listeners.size(); ++i)
        if (!WatchInput(m_epoll, m_listeners[i], kListenerKey | i)) {
            close(m_epoll);
            m_epoll = -1;
        }
}

CListenLoop::~CListenLoop()
{
    if (m_epoll >= 0)
        close(m_epoll);
}

void CListenLoop::Schedule(uint64_t key, DWORD due)
{
    m_due[key] = due;
    m_deadlines.emplace_back(due, key);
    std::push_heap(m_deadlines.begin(), m_deadlines.end(), LaterFirst);
}

int CListenLoop::NextWaitMs(DWORD now) const
{
    int32_t wait = static_cast<int32_t>(m_lastDuties + m_settings.dutyMs - now);
    if (!m_deadlines.empty())
        wait = std::min(wait, static_cast<int32_t>(m_deadlines.front().first - now));
    if (m_resting)
        wait = std::min(wait, static_cast<int32_t>(m_restEnd - now));
    return std::max<int32_t>(wait, 0);
}

// One wait for input, then what came, the limits that passed, the duties when due and the
// newcomers.
void CListenLoop::Pass()
{
    epoll_event events[kEventsPerWake];
    const int ready = epoll_wait(m_epoll, events, kEventsPerWake, NextWaitMs(GetTickCount()));
    uint64_t readyListeners = 0;
    for (int i = 0; i < ready; ++i) {
        if ((events[i].data.u64 & kListenerKey) != 0)
            readyListeners |= uint64_t(1) << (events[i].data.u64 & 63);
        else
            m_server.Readable(events[i].data.u64);
    }
    const DWORD now = GetTickCount();
    ExpireDeadlines(now);
    if (TickReached(now, m_lastDuties + m_settings.dutyMs)) {
        m_lastDuties = now;
        m_acceptErrors.LogDue();
        m_server.Duties();
    }
    if (m_resting && TickReached(now, m_restEnd))
        m_resting = false;
    bool refused = false;
    for (size_t i = 0; i < m_listeners.size() && !m_resting; ++i)
        if ((readyListeners >> i & 1) != 0)
            refused |= AcceptClients(m_listeners[i]);
    if (refused && m_settings.refusedRestMs > 0 && !m_resting) {
        m_resting = true;
        m_restEnd = GetTickCount() + m_settings.refusedRestMs;
    }
    WatchListeners(!m_resting);
}

// Every limit that has come, each only while it is still its key's; a limit set while they are
// served waits for the next pass.
void CListenLoop::ExpireDeadlines(DWORD now)
{
    m_expired.clear();
    while (!m_deadlines.empty() && TickReached(now, m_deadlines.front().first)) {
        std::pop_heap(m_deadlines.begin(), m_deadlines.end(), LaterFirst);
        m_expired.push_back(m_deadlines.back());
        m_deadlines.pop_back();
    }
    for (const auto& [due, key] : m_expired) {
        const auto found = m_due.find(key);
        if (found == m_due.end() || found->second != due)
            continue;
        m_due.erase(found);
        m_server.Due(key);
    }
}

// Accepts the waiting clients of a queue, up to a wake's share (the listener stays ready for the
// rest). True when a newcomer was refused.
bool CListenLoop::AcceptClients(int listener)
{
    bool refused = false;
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int client = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                                   SOCK_CLOEXEC | (m_settings.nonBlocking ? SOCK_NONBLOCK : 0));
        if (client < 0) {
            const int error = errno;
            if (error == ECONNABORTED || error == EINTR)
                continue;
            // Out of descriptors or memory is logged counted, never a box a stranger could raise;
            // it is the process's, so every queue rests.
            if (error != EAGAIN && error != EWOULDBLOCK) {
                m_acceptErrors.Note(error);
                m_resting = true;
                m_restEnd = GetTickCount() + kAcceptRestMs;
            }
            return refused;
        }
        char peer[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address.sin_addr, peer, sizeof peer);
        m_server.Arrived(peer);
        const CAddressPlaces::TAdmission admission =
            m_settings.places->Admit(peer, kWorthNothing, -1, -1, m_settings.throttle->MayMakeRoom(peer));
        if (admission.evicted != 0)
            m_server.Evicted(admission.evicted);
        if (admission.place == 0) {
            CloseSocket(client);
            refused = true;
            continue;
        }
        m_server.Accepted(client, address, peer, std::make_unique<CAddressPlace>(m_settings.places, admission.place));
    }
    return refused;
}

// A resting listener stays in the set with no interest.
void CListenLoop::WatchListeners(bool watch)
{
    if (m_listenersWatched == watch)
        return;
    epoll_event event{};
    event.events = watch ? uint32_t(EPOLLIN) : 0u;
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        event.data.u64 = kListenerKey | i;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners[i], &event);
    }
    m_listenersWatched = watch;
}
