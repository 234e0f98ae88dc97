#include "servers/http/WebListenLoop.h"

#include "core/AddressPace.h"
#include "core/EventLog.h"
#include "core/ListenLoop.h"
#include "core/LoginThrottle.h"
#include "core/PeerEventLog.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/ui/MessageBox.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr DWORD kHeadLimitMs = 2000;     // the whole head must arrive within this after the accept
constexpr DWORD kDrainMs = 1000;         // after an error reply, what the client still sends is dropped this long
constexpr DWORD kDutyMs = 250;           // the loop's longest sleep: the stop flag, the counted log lines
constexpr DWORD kClientTimeoutMs = 3000; // receive and send time-outs of a connection being answered
constexpr size_t kHeadCapacity = HTTP_REQUEST_BUFFER_SIZE - 1;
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

// Connections are logged counted per address, never one line each.
CPeerEventLog g_WebRequestLog(kConnectionCount, kConnectionSummary);

// A connection whose head is still being read, or that waits before it is handed to a worker.
struct TWEB_CONNECTION
{
    enum class EState
    {
        Reading,  // the head is arriving; it must be whole within kHeadLimitMs of the accept
        Waiting,  // whole, its login's turn reserved: checked and handed on at its time limit
        Draining, // answered with an error: input is read and dropped until its time limit, then closed
        Answering, // its answer waits for its address's pace: `reply` is sent at its time limit, then it is closed
    };
    uint64_t key = 0;
    int socket = -1;
    std::string peer;
    EState state = EState::Reading;
    std::string head;
    THTTP_LOGIN login;
    std::unique_ptr<CAddressPlace> place;
    std::string reply;
};

class CWebListen final : public IListenServer
{
public:
    CWebListen(const std::vector<int>& listeners, std::shared_ptr<CAddressPlaces> places, int answersAtOnce,
               int answerPaceMs, const std::function<void(TWEB_JOB)>& handOn);
    ~CWebListen();
    CWebListen(const CWebListen&) = delete;
    CWebListen& operator=(const CWebListen&) = delete;

    CListenLoop& Loop() { return m_loop; }

    void Arrived(const char* peer) override
    {
        if (g_WebRequestLog.Note(peer))
            WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kConnection, peer));
    }
    void Accepted(int client, const sockaddr_in& address, const char* peer,
                  std::unique_ptr<CAddressPlace> place) override;
    void Readable(uint64_t key) override;
    void Due(uint64_t key) override;
    void Evicted(CAddressPlaces::TPlaceId place) override;
    void Duties() override
    {
        LogDueLoginRefusals();
        g_WebRequestLog.LogDue();
    }

private:
    using TConnections = std::unordered_map<uint64_t, TWEB_CONNECTION>;

    void ReadHead(TWEB_CONNECTION& connection, DWORD now);
    void Drain(TWEB_CONNECTION& connection);
    void CheckLoginInTurn(TWEB_CONNECTION& connection, const THTTP_REQUEST& request, DWORD now);
    void CheckReservedLogin(TWEB_CONNECTION& connection);
    void Refuse(TWEB_CONNECTION& connection, int status, DWORD now, DWORD retryMs = 0);
    void HandOn(TWEB_CONNECTION& connection, bool headOnly);
    bool AnswerUnauthorized(TWEB_CONNECTION& connection, bool headOnly);
    bool AnswerDue(TWEB_CONNECTION& connection, const std::string& reply, DWORD now);
    int64_t PaceNowMs();
    void ForgetIfClosed(TConnections::iterator it);

    // Kept on the loop's clock (unwrapped), so an answer held for its pace is sent when it is due.
    CAddressPace m_answers;
    DWORD m_paceTick = 0;
    int64_t m_paceMs = 0;
    const std::function<void(TWEB_JOB)>& m_handOn;
    TConnections m_connections;
    // The held connections by their places, for the one the bounds choose to close.
    std::unordered_map<CAddressPlaces::TPlaceId, uint64_t> m_byPlace;
    uint64_t m_nextKey = 1;
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(HTTP_REQUEST_BUFFER_SIZE);
    CListenLoop m_loop;
};

void Close(TWEB_CONNECTION& connection)
{
    CloseSocket(connection.socket);
    connection.socket = -1;
}

CWebListen::CWebListen(const std::vector<int>& listeners, std::shared_ptr<CAddressPlaces> places, int answersAtOnce,
                       int answerPaceMs, const std::function<void(TWEB_JOB)>& handOn)
    : m_answers({answersAtOnce, answerPaceMs, 16384, [this] { return PaceNowMs(); }}), m_paceTick(GetTickCount()),
      m_handOn(handOn),
      m_loop(listeners,
             {std::move(places), &GetLoginThrottle(RemoteServer::Http), kAcceptFailed, kAcceptFailures, kDutyMs, 0, true}, *this)
{
}

CWebListen::~CWebListen()
{
    for (auto& [key, connection] : m_connections)
        Close(connection);
}

void CWebListen::Readable(uint64_t key)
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

void CWebListen::Due(uint64_t key)
{
    const auto found = m_connections.find(key);
    if (found == m_connections.end())
        return;
    TWEB_CONNECTION& connection = found->second;
    switch (connection.state) {
    case TWEB_CONNECTION::EState::Reading:
        // A client that sent nothing gets nothing; a head left unfinished is answered.
        if (connection.head.empty())
            Close(connection);
        else
            Refuse(connection, HTTP_STATUS_TIMEOUT, GetTickCount());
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

void CWebListen::ForgetIfClosed(TConnections::iterator it)
{
    if (it->second.socket >= 0)
        return;
    if (it->second.place != nullptr)
        m_byPlace.erase(it->second.place->Id());
    m_connections.erase(it); // its place is given back
}

// A connection the bounds chose to make room: closed unanswered when the loop holds it; one a
// worker has gives its place back when its reply is done.
void CWebListen::Evicted(CAddressPlaces::TPlaceId place)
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

void CWebListen::Accepted(int client, const sockaddr_in&, const char* peer, std::unique_ptr<CAddressPlace> place)
{
    if (!SetRecvBufferSize(client, static_cast<int>(HTTP_REQUEST_BUFFER_SIZE))
        || !SetRecvTimeout(client, kClientTimeoutMs) || !SetSendTimeout(client, kClientTimeoutMs)) {
        // Only this connection is lost; the server goes on for the others.
        ShowMessageBox(kErrorCaption, kOptionFailed);
        CloseSocket(client);
        return;
    }
    const uint64_t key = m_nextKey++;
    if (!m_loop.Watch(client, key)) {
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
    m_loop.Schedule(key, now + kHeadLimitMs);
    // A client sends its head as it connects, so it is often here already: taken now, before the
    // next accept can make room at this connection's cost.
    ReadHead(connection, now);
    ForgetIfClosed(m_connections.find(key));
}

// Sends a short error reply without waiting (it fits the socket's buffer) and lets the client's
// remaining input drain, so the reply is not lost to a reset.
void CWebListen::Refuse(TWEB_CONNECTION& connection, int status, DWORD now, DWORD retryMs)
{
    const std::string reply = HttpStatusReply(status, retryMs);
    if (!AnswerDue(connection, reply, now))
        return;
    send(connection.socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(connection.socket, SHUT_WR);
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.state = TWEB_CONNECTION::EState::Draining;
    m_loop.Schedule(connection.key, now + kDrainMs);
}

// Whether the answer to a connection that has proven nothing is due now, at its address's pace. If
// not, the connection waits for it unread (Answering), or is closed unanswered when it would wait
// longer than a head may take to arrive.
bool CWebListen::AnswerDue(TWEB_CONNECTION& connection, const std::string& reply, DWORD now)
{
    const int64_t dueMs = m_answers.Reserve(connection.peer, kHeadLimitMs);
    if (dueMs == 0)
        return true;
    if (dueMs < 0) {
        Close(connection);
        return false;
    }
    // It has asked past its address's share, so it ranks below any stranger meanwhile.
    m_loop.Unwatch(connection.socket);
    connection.place->SetWorth(kWorthHeldBack);
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.reply = reply;
    connection.state = TWEB_CONNECTION::EState::Answering;
    m_loop.Schedule(connection.key, now + DWORD(dueMs));
    return false;
}

int64_t CWebListen::PaceNowMs()
{
    const DWORD tick = GetTickCount();
    m_paceMs += int64_t(DWORD(tick - m_paceTick));
    m_paceTick = tick;
    return m_paceMs;
}

// A request without a login where one is needed, or with a refused one, gets its 401 here: a
// worker would send the same few hundred bytes, at the cost of a hand-off to another thread for
// every stranger's request. False when its socket takes nothing (a worker then waits for it).
bool CWebListen::AnswerUnauthorized(TWEB_CONNECTION& connection, bool headOnly)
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

void CWebListen::HandOn(TWEB_CONNECTION& connection, bool headOnly)
{
    if (connection.login.granted == 0 && AnswerUnauthorized(connection, headOnly))
        return;
    if (connection.state != TWEB_CONNECTION::EState::Waiting)
        m_loop.Unwatch(connection.socket);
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
void CWebListen::CheckLoginInTurn(TWEB_CONNECTION& connection, const THTTP_REQUEST& request, DWORD now)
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
        m_loop.Unwatch(connection.socket);
        connection.place->SetWorth(throttle.LoginWorth(ELoginStage::Waiting, connection.peer));
        connection.place->SetHoldsTurn(true);
        connection.state = TWEB_CONNECTION::EState::Waiting;
        m_loop.Schedule(connection.key, now + turn.waitMs);
        break;
    case ELoginTurn::Busy:
        connection.place->SetWorth(throttle.LoginWorth(ELoginStage::TurnedAway, connection.peer));
        Refuse(connection, HTTP_STATUS_TOO_MANY_REQUESTS, now, turn.waitMs);
        break;
    }
}

// A waiting login whose turn has come.
void CWebListen::CheckReservedLogin(TWEB_CONNECTION& connection)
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
void CWebListen::ReadHead(TWEB_CONNECTION& connection, DWORD now)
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

void CWebListen::Drain(TWEB_CONNECTION& connection)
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
    CWebListen web(listeners, places, answersAtOnce, answerPaceMs, handOn);
    if (!web.Loop().Ready()) {
        ShowMessageBox(kErrorCaption, kListenFailed);
        return;
    }
    web.Loop().Run(running);
}
