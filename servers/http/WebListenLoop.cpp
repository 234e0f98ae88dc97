#include "servers/http/WebListenLoop.h"

#include "core/AcceptErrorLog.h"
#include "core/AddressPace.h"
#include "core/EventLog.h"
#include "core/LoginThrottle.h"
#include "core/PeerEventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/ui/MessageBox.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <queue>
#include <unordered_map>
#include <vector>

namespace {

constexpr DWORD kHeadLimitMs = 2000;     // the whole head must arrive within this after the accept
constexpr DWORD kDrainMs = 1000;         // after an error reply, what the client still sends is dropped this long
constexpr DWORD kDutyMs = 250;           // the loop's longest sleep: the stop flag, the counted log lines
constexpr DWORD kClientTimeoutMs = 3000; // receive and send time-outs of a connection being answered
// After an accept failed for want of descriptors or memory the listener rests this long: the
// waiting clients stay queued, the held connections go on, and the loop does not spin.
constexpr DWORD kAcceptRestMs = 500;
constexpr int kAcceptsPerWake = 64;
constexpr int kEventsPerWake = 256;
constexpr size_t kHeadCapacity = HTTP_REQUEST_BUFFER_SIZE - 1;
// A listener's key is this bit with its index; a connection's, a count from 1.
constexpr uint64_t kListenerKey = uint64_t(1) << 63;
// What a connection has proven, by which the bounds choose whom to close, is its rung on the
// station's ladder of worth (core/AddressPlaces.h).

constexpr UINT kErrorCaption = 179;
constexpr UINT kListenFailed = 211;
constexpr UINT kOptionFailed = 213;
constexpr UINT kConnection = 446;
constexpr UINT kConnectionCount = 700;
constexpr UINT kConnectionSummary = 701;
constexpr UINT kAcceptFailed = 712;
constexpr UINT kAcceptFailures = 713;

// Connections are logged counted per address, never one line each; failed accepts likewise.
CPeerEventLog g_WebRequestLog(kConnectionCount, kConnectionSummary);
CAcceptErrorLog g_WebAcceptErrors(kAcceptFailed, kAcceptFailures);

bool Reached(DWORD now, DWORD due)
{
    return static_cast<int32_t>(now - due) >= 0;
}

// A connection whose head is still being read, or that waits before it is handed to a worker.
struct TWEB_CONNECTION
{
    enum class EState
    {
        Reading,  // the head is arriving; it must be whole within kHeadLimitMs of the accept
        Waiting,  // whole, its login's turn reserved at `due`: checked and handed on then
        Draining, // answered with an error: input is read and dropped until `due`, then closed
        Answering, // its answer waits for its address's pace: `reply` is sent at `due`, then it is closed
    };
    uint64_t key = 0;
    int socket = -1;
    std::string peer;
    EState state = EState::Reading;
    DWORD due = 0; // the end of the present state
    std::string head;
    THTTP_LOGIN login;
    std::unique_ptr<CAddressPlace> place;
    std::string reply;
};

// A connection's time limit. A connection that moved on or is gone leaves its entry behind, which
// is passed over when it comes up.
struct TDeadline
{
    DWORD due;
    uint64_t key;
};

struct LaterFirst
{
    bool operator()(const TDeadline& a, const TDeadline& b) const { return static_cast<int32_t>(a.due - b.due) > 0; }
};

class CListenLoop
{
public:
    CListenLoop(std::vector<int> listeners, std::shared_ptr<CAddressPlaces> places, int answersAtOnce,
                int answerPaceMs, const std::function<void(TWEB_JOB)>& handOn);
    ~CListenLoop();
    CListenLoop(const CListenLoop&) = delete;
    CListenLoop& operator=(const CListenLoop&) = delete;

    bool Ready() const { return m_epoll >= 0; }
    // Waits at most kDutyMs for input, then serves what came and every limit that has passed.
    void Pass();

private:
    using TConnections = std::unordered_map<uint64_t, TWEB_CONNECTION>;

    int NextWaitMs(DWORD now) const;
    void Serve(uint64_t key);
    void ExpireDeadlines(DWORD now);
    void AcceptClients(int listener);
    void Admit(int client, const char* peer);
    void ReadHead(TWEB_CONNECTION& connection, DWORD now);
    void Drain(TWEB_CONNECTION& connection);
    void CheckLoginInTurn(TWEB_CONNECTION& connection, const THTTP_REQUEST& request, DWORD now);
    void CheckReservedLogin(TWEB_CONNECTION& connection);
    void Refuse(TWEB_CONNECTION& connection, int status, DWORD now, DWORD retryMs = 0);
    void HandOn(TWEB_CONNECTION& connection, bool headOnly);
    bool AnswerUnauthorized(TWEB_CONNECTION& connection, bool headOnly);
    bool AnswerDue(TWEB_CONNECTION& connection, const std::string& reply, DWORD now);
    int64_t PaceNowMs();
    void Schedule(TWEB_CONNECTION& connection, DWORD due);
    void Unwatch(const TWEB_CONNECTION& connection);
    void RestListeners(DWORD now);
    bool WatchListeners();
    void ForgetIfClosed(TConnections::iterator it);
    void CloseEvicted(CAddressPlaces::TPlaceId place);

    const std::vector<int> m_listeners;
    const std::shared_ptr<CAddressPlaces> m_places;
    // Kept on the loop's clock (unwrapped), so an answer held for its pace is sent when it is due.
    CAddressPace m_answers;
    DWORD m_paceTick = 0;
    int64_t m_paceMs = 0;
    const std::function<void(TWEB_JOB)>& m_handOn;
    int m_epoll = -1;
    TConnections m_connections;
    // The held connections by their places, for the one the bounds choose to close.
    std::unordered_map<CAddressPlaces::TPlaceId, uint64_t> m_byPlace;
    std::priority_queue<TDeadline, std::vector<TDeadline>, LaterFirst> m_deadlines;
    uint64_t m_nextKey = 1;
    bool m_listenerResting = false;
    DWORD m_restEnd = 0;
    DWORD m_lastDuties = 0;
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(HTTP_REQUEST_BUFFER_SIZE);
};

void Close(TWEB_CONNECTION& connection)
{
    CloseSocket(connection.socket);
    connection.socket = -1;
}

CListenLoop::CListenLoop(std::vector<int> listeners, std::shared_ptr<CAddressPlaces> places, int answersAtOnce,
                         int answerPaceMs, const std::function<void(TWEB_JOB)>& handOn)
    : m_listeners(std::move(listeners)), m_places(std::move(places)),
      m_answers({answersAtOnce, answerPaceMs, 16384, [this] { return PaceNowMs(); }}), m_paceTick(GetTickCount()),
      m_handOn(handOn), m_lastDuties(GetTickCount())
{
    m_epoll = m_listeners.empty() ? -1 : CreateEventSet(m_listeners[0], kListenerKey);
    if (m_epoll >= 0 && !WatchListeners()) {
        close(m_epoll);
        m_epoll = -1;
    }
    if (m_epoll < 0)
        ShowMessageBox(kErrorCaption, kListenFailed);
}

// Every listener in the set (the first may be there already).
bool CListenLoop::WatchListeners()
{
    for (size_t i = 0; i < m_listeners.size(); ++i)
        if (!WatchInput(m_epoll, m_listeners[i], kListenerKey | i) && errno != EEXIST)
            return false;
    return true;
}

CListenLoop::~CListenLoop()
{
    for (auto& [key, connection] : m_connections)
        Close(connection);
    if (m_epoll >= 0)
        close(m_epoll);
}

int CListenLoop::NextWaitMs(DWORD now) const
{
    int32_t wait = static_cast<int32_t>(kDutyMs);
    if (!m_deadlines.empty())
        wait = std::min(wait, static_cast<int32_t>(m_deadlines.top().due - now));
    if (m_listenerResting)
        wait = std::min(wait, static_cast<int32_t>(m_restEnd - now));
    return std::max<int32_t>(wait, 0);
}

void CListenLoop::Pass()
{
    epoll_event events[kEventsPerWake];
    const int ready = epoll_wait(m_epoll, events, kEventsPerWake, NextWaitMs(GetTickCount()));
    std::vector<int> accept;
    for (int i = 0; i < ready; ++i) {
        if ((events[i].data.u64 & kListenerKey) != 0)
            accept.push_back(m_listeners[events[i].data.u64 & ~kListenerKey]);
        else
            Serve(events[i].data.u64);
    }
    const DWORD now = GetTickCount();
    ExpireDeadlines(now);
    if (m_listenerResting && Reached(now, m_restEnd)) {
        // The rest took the listeners out of the set: they go back in (a change of a descriptor
        // not in the set fails, and the server would never accept again).
        m_listenerResting = !WatchListeners();
        if (m_listenerResting)
            m_restEnd = now + kAcceptRestMs;
    }
    for (const int listener : accept)
        if (!m_listenerResting)
            AcceptClients(listener);
    if (now - m_lastDuties >= kDutyMs) {
        m_lastDuties = now;
        LogDueLoginRefusals();
        g_WebRequestLog.LogDue();
        g_WebAcceptErrors.LogDue();
    }
}

void CListenLoop::Serve(uint64_t key)
{
    const auto found = m_connections.find(key);
    if (found == m_connections.end())
        return;
    TWEB_CONNECTION& connection = found->second;
    if (connection.state == TWEB_CONNECTION::EState::Reading)
        ReadHead(connection, GetTickCount());
    else if (connection.state == TWEB_CONNECTION::EState::Draining)
        Drain(connection);
    ForgetIfClosed(found);
}

void CListenLoop::ExpireDeadlines(DWORD now)
{
    while (!m_deadlines.empty() && Reached(now, m_deadlines.top().due)) {
        const TDeadline deadline = m_deadlines.top();
        m_deadlines.pop();
        const auto found = m_connections.find(deadline.key);
        if (found == m_connections.end() || found->second.due != deadline.due)
            continue;
        TWEB_CONNECTION& connection = found->second;
        switch (connection.state) {
        case TWEB_CONNECTION::EState::Reading:
            // A client that sent nothing gets nothing; a head left unfinished is answered.
            if (connection.head.empty())
                Close(connection);
            else
                Refuse(connection, HTTP_STATUS_TIMEOUT, now);
            break;
        case TWEB_CONNECTION::EState::Waiting:
            CheckReservedLogin(connection);
            break;
        case TWEB_CONNECTION::EState::Draining:
            Close(connection);
            break;
        case TWEB_CONNECTION::EState::Answering:
            send(connection.socket, connection.reply.data(), connection.reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            Close(connection);
            break;
        }
        ForgetIfClosed(found);
    }
}

void CListenLoop::ForgetIfClosed(TConnections::iterator it)
{
    if (it->second.socket >= 0)
        return;
    if (it->second.place != nullptr)
        m_byPlace.erase(it->second.place->Id());
    m_connections.erase(it); // its place is given back
}

// A connection the bounds chose to make room: closed unanswered when the loop holds it; one a
// worker has gives its place back when its reply is done.
void CListenLoop::CloseEvicted(CAddressPlaces::TPlaceId place)
{
    const auto key = m_byPlace.find(place);
    if (key == m_byPlace.end())
        return;
    const auto found = m_connections.find(key->second);
    if (found == m_connections.end())
        return;
    Close(found->second);
    ForgetIfClosed(found);
}

void CListenLoop::Schedule(TWEB_CONNECTION& connection, DWORD due)
{
    connection.due = due;
    m_deadlines.push({due, connection.key});
}

// A connection leaves the loop's watch while its login waits and once a worker has it.
void CListenLoop::Unwatch(const TWEB_CONNECTION& connection)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.socket, nullptr);
}

// Out of descriptors is the process's, so every queue rests.
void CListenLoop::RestListeners(DWORD now)
{
    for (const int listener : m_listeners)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, listener, nullptr);
    m_listenerResting = true;
    m_restEnd = now + kAcceptRestMs;
}

// Accepts the waiting clients of a queue, up to a wake's share (the listener stays ready for the
// rest).
void CListenLoop::AcceptClients(int listener)
{
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_in peer = {};
        socklen_t peerLength = sizeof peer;
        const int client =
            accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            const int error = errno;
            if (error == ECONNABORTED || error == EINTR)
                continue;
            // Out of descriptors or memory is logged counted, never a box a stranger could raise.
            if (error != EAGAIN && error != EWOULDBLOCK) {
                g_WebAcceptErrors.Note(error);
                RestListeners(GetTickCount());
            }
            return;
        }
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        if (g_WebRequestLog.Note(dotted))
            WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kConnection, dotted));
        Admit(client, dotted);
    }
}

void CListenLoop::Admit(int client, const char* peer)
{
    // No address takes the descriptors of all: past the bounds room is made from whoever holds the
    // most (by an address whose wrong guesses hold its logins back, only of its own), or the
    // newcomer is closed unanswered.
    const CAddressPlaces::TAdmission admission =
        m_places->Admit(peer, kWorthNothing, -1, -1, GetLoginThrottle(RemoteServer::Http).MayMakeRoom(peer));
    auto place = admission.place != 0 ? std::make_unique<CAddressPlace>(m_places, admission.place) : nullptr;
    if (admission.evicted != 0)
        CloseEvicted(admission.evicted);
    if (place == nullptr) {
        CloseSocket(client);
        return;
    }
    if (!SetRecvBufferSize(client, static_cast<int>(HTTP_REQUEST_BUFFER_SIZE))
        || !SetRecvTimeout(client, kClientTimeoutMs) || !SetSendTimeout(client, kClientTimeoutMs)) {
        // Only this connection is lost; the server goes on for the others.
        ShowMessageBox(kErrorCaption, kOptionFailed);
        CloseSocket(client);
        return;
    }
    const uint64_t key = m_nextKey++;
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP;
    watch.data.u64 = key;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, client, &watch) != 0) {
        CloseSocket(client);
        return;
    }
    TWEB_CONNECTION& connection = m_connections[key];
    connection.key = key;
    connection.socket = client;
    connection.peer = peer;
    m_byPlace[place->Id()] = key;
    connection.place = std::move(place);
    const DWORD now = GetTickCount();
    Schedule(connection, now + kHeadLimitMs);
    // A client sends its head as it connects, so it is often here already: taken now, before the
    // next accept can make room at this connection's cost.
    ReadHead(connection, now);
    ForgetIfClosed(m_connections.find(key));
}

// Sends a short error reply without waiting (it fits the socket's buffer) and lets the client's
// remaining input drain, so the reply is not lost to a reset.
void CListenLoop::Refuse(TWEB_CONNECTION& connection, int status, DWORD now, DWORD retryMs)
{
    const std::string reply = HttpStatusReply(status, retryMs);
    if (!AnswerDue(connection, reply, now))
        return;
    send(connection.socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(connection.socket, SHUT_WR);
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.state = TWEB_CONNECTION::EState::Draining;
    Schedule(connection, now + kDrainMs);
}

// Whether the answer to a connection that has proven nothing is due now, at its address's pace. If
// not, the connection waits for it unread (Answering), or is closed unanswered when it would wait
// longer than a head may take to arrive.
bool CListenLoop::AnswerDue(TWEB_CONNECTION& connection, const std::string& reply, DWORD now)
{
    const int64_t dueMs = m_answers.Reserve(connection.peer, kHeadLimitMs);
    if (dueMs == 0)
        return true;
    if (dueMs < 0) {
        Close(connection);
        return false;
    }
    // It has asked past its address's share, so it ranks below any stranger meanwhile.
    Unwatch(connection);
    connection.place->SetWorth(kWorthHeldBack);
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.reply = reply;
    connection.state = TWEB_CONNECTION::EState::Answering;
    Schedule(connection, now + DWORD(dueMs));
    return false;
}

int64_t CListenLoop::PaceNowMs()
{
    const DWORD tick = GetTickCount();
    m_paceMs += int64_t(DWORD(tick - m_paceTick));
    m_paceTick = tick;
    return m_paceMs;
}

// A request without a login where one is needed, or with a refused one, gets its 401 here: a
// worker would send the same few hundred bytes, at the cost of a hand-off to another thread for
// every stranger's request. False when its socket takes nothing (a worker then waits for it).
bool CListenLoop::AnswerUnauthorized(TWEB_CONNECTION& connection, bool headOnly)
{
    const std::string reply = HttpUnauthorizedReply(headOnly);
    if (!AnswerDue(connection, reply, GetTickCount()))
        return true;
    if (send(connection.socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0
        && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    Close(connection);
    return true;
}

void CListenLoop::HandOn(TWEB_CONNECTION& connection, bool headOnly)
{
    if (connection.login.granted == 0 && AnswerUnauthorized(connection, headOnly))
        return;
    if (connection.state != TWEB_CONNECTION::EState::Waiting)
        Unwatch(connection);
    m_byPlace.erase(connection.place->Id());
    // On the ladder of worth: answered (no login, or a refused one), served, or the account's rung.
    const bool account = connection.login.granted != 0 && connection.login.user[0] != '\0';
    connection.place->SetWorth(account ? PlaceWorth(EPlaceProof::LoggedIn, connection.login.user)
                               : connection.login.granted != 0 ? kWorthServed
                                                               : kWorthAsked,
                               account ? connection.login.user : "");
    // A checked password (a name is set only then) gives back the turn its connection took, and the
    // answer its challenge cost its address.
    if (connection.login.granted != 0 && connection.login.user[0] != '\0') {
        connection.place->GiveTakingBack();
        m_answers.GiveBack(connection.peer);
    }
    m_handOn(TWEB_JOB{connection.socket, std::move(connection.head), connection.login, std::move(connection.place)});
    connection.socket = -1;
}

// The login of a whole head: a request without one is answered as it stands (with logins on,
// 401); one with a login is checked in its address's turn, or waits for the turn it reserved, or
// is told to come back when the address has a turn waiting already.
void CListenLoop::CheckLoginInTurn(TWEB_CONNECTION& connection, const THTTP_REQUEST& request, DWORD now)
{
    if (!request.hasCredential) {
        CheckHttpLogin(request, &connection.login);
        HandOn(connection, request.headOnly);
        return;
    }
    bool granted = false;
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Http);
    const TLoginTurn turn = throttle.Check(
        connection.peer, request.credential, [&] { return CheckHttpLogin(request, &connection.login) != 0; }, &granted);
    switch (turn.when) {
    case ELoginTurn::Now:
        HandOn(connection, request.headOnly);
        break;
    case ELoginTurn::Later:
        // Nothing more is read from it until its turn. The address's one reserved turn keeps it
        // from the address's own newcomers (were it closed, the turn would hold the address's next
        // logins back until it lapsed); its address has guessed wrong, so it ranks below any
        // stranger meanwhile.
        Unwatch(connection);
        connection.place->SetWorth(throttle.LoginWorth(ELoginStage::Waiting, connection.peer));
        connection.place->SetHoldsTurn(true);
        connection.state = TWEB_CONNECTION::EState::Waiting;
        Schedule(connection, now + turn.waitMs);
        break;
    case ELoginTurn::Busy:
        connection.place->SetWorth(throttle.LoginWorth(ELoginStage::TurnedAway, connection.peer));
        Refuse(connection, HTTP_STATUS_TOO_MANY_REQUESTS, now, turn.waitMs);
        break;
    }
}

// A waiting login whose turn has come.
void CListenLoop::CheckReservedLogin(TWEB_CONNECTION& connection)
{
    connection.place->SetHoldsTurn(false);
    THTTP_REQUEST request;
    if (ParseHttpRequest(connection.head.data(), connection.head.size(), &request) == 0)
        GetLoginThrottle(RemoteServer::Http).CheckReserved(connection.peer, request.credential, [&] {
            return CheckHttpLogin(request, &connection.login) != 0;
        });
    HandOn(connection, request.headOnly);
}

// Takes what arrived; once the head is whole, answers an error at once or hands the request on.
void CListenLoop::ReadHead(TWEB_CONNECTION& connection, DWORD now)
{
    const size_t room = kHeadCapacity - connection.head.size();
    const ssize_t got = recv(connection.socket, m_buffer.get(), room, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        // A head cut off by the client's end is no request to answer as if it were whole.
        if (got == 0 && !connection.head.empty())
            Refuse(connection, HTTP_STATUS_BAD_REQUEST, now);
        else
            Close(connection);
        return;
    }
    connection.head.append(m_buffer.get(), static_cast<size_t>(got));
    const size_t end = FindHttpHeadEnd(connection.head);
    if (end == std::string::npos) {
        if (connection.head.size() >= kHeadCapacity)
            Refuse(connection,
                   connection.head.find('\n') == std::string::npos ? HTTP_STATUS_URI_TOO_LONG
                                                                   : HTTP_STATUS_HEAD_TOO_LARGE,
                   now);
        return;
    }
    connection.head.resize(end);
    THTTP_REQUEST request;
    const int status = ParseHttpRequest(connection.head.data(), connection.head.size(), &request);
    if (status != 0) {
        Refuse(connection, status, now);
        return;
    }
    CheckLoginInTurn(connection, request, now);
}

void CListenLoop::Drain(TWEB_CONNECTION& connection)
{
    const ssize_t got = recv(connection.socket, m_buffer.get(), kHeadCapacity, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        Close(connection);
}

} // namespace

void RunWebListenLoop(const std::vector<int>& listeners, const std::atomic<int>& running,
                      const std::shared_ptr<CAddressPlaces>& places, int answersAtOnce, int answerPaceMs,
                      const std::function<void(TWEB_JOB)>& handOn)
{
    CListenLoop loop(listeners, places, answersAtOnce, answerPaceMs, handOn);
    if (!loop.Ready())
        return;
    while (running.load() != 0)
        loop.Pass();
}
