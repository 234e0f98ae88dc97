#include "servers/rtsp/RtspRequestGate.h"

#include "core/AcceptErrorLog.h"
#include "core/LoginThrottle.h"
#include "servers/rtsp/RtspFraming.h"
#include "servers/rtsp/RtspMethodCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// How long the gate stops accepting when the process is out of descriptors.
constexpr guint kAcceptPauseMs = 500;
// After a wake that closed a refused newcomer, the gate lets the next ones gather in the backlog
// this long: each wake polls every connection the loop holds, so a flood taken one connect a wake
// would cost that poll per connect.
constexpr guint kRefusedPauseMs = 10;
constexpr UINT kTextAcceptFailed = 716;
constexpr UINT kTextAcceptFailures = 717;
CAcceptErrorLog g_RtspAcceptErrors(kTextAcceptFailed, kTextAcceptFailures);
// The library's reader takes the first head from a NUL-terminated copy, so a head holding a NUL
// would reach it cut short; no player sends one.
constexpr char kBadRequest[] = "RTSP/1.0 400 Bad Request\r\nConnection: close\r\n\r\n";
// RTSP tunnelled over HTTP is not served: its requests come base64-encoded past any length the
// POST names, where no head can be held until whole.
constexpr char kNoTunnelText[] = "RTSP over HTTP is not served.\r\n";
const std::string kNoTunnel = "HTTP/1.0 501 Not Implemented\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(sizeof kNoTunnelText - 1) + "\r\nConnection: close\r\n\r\n" +
                              kNoTunnelText;

// The socket wakes its reader only when more than `bytes` are waiting, or the peer has shut its
// sending side.
void WakeAbove(GSocket* socket, size_t bytes)
{
    const int lowest = int(bytes) + 1;
    setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_RCVLOWAT, &lowest, sizeof lowest);
}

bool PeerText(const sockaddr_storage& peer, std::string* ip, int* port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        *port = ntohs(v4.sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        *port = ntohs(v6.sin6_port);
    }
    *ip = text;
    return !ip->empty();
}

void CloseSocket(GSocket* socket)
{
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
}

} // namespace

bool CRtspRequestGate::Listen(GError** error)
{
    m_listener = gst_rtsp_server_create_socket(m_server, nullptr, error);
    if (m_listener == nullptr)
        return false;
    g_socket_set_blocking(m_listener, FALSE);
    WatchListener();
    return true;
}

gboolean CRtspRequestGate::OnListenerReady(GSocket*, GIOCondition, gpointer gate)
{
    static_cast<CRtspRequestGate*>(gate)->Accept();
    return G_SOURCE_CONTINUE;
}

gboolean CRtspRequestGate::OnConnectionReady(GSocket* socket, GIOCondition, gpointer gate)
{
    static_cast<CRtspRequestGate*>(gate)->Read(socket);
    return G_SOURCE_CONTINUE; // a connection that leaves the gate has its source destroyed there
}

// A connection refused by the bounds costs an accept and a close, no object: a flood of them is
// the cheapest thing the loop does. Out of descriptors, it stops accepting for a while, since the
// listener would wake it again at once.
void CRtspRequestGate::Accept()
{
    bool refused = false;
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = accept4(g_socket_get_fd(m_listener), reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                g_RtspAcceptErrors.Note(errno);
                PauseAccepting(kAcceptPauseMs);
            } else if (refused) {
                PauseAccepting(kRefusedPauseMs);
            }
            return;
        }
        std::string ip;
        int port = 0;
        std::unique_ptr<CAddressPlace> place = PeerText(peer, &ip, &port) ? Admit(ip) : nullptr;
        GSocket* socket = place != nullptr ? g_socket_new_from_fd(fd, nullptr) : nullptr;
        if (socket == nullptr) {
            close(fd);
            refused = true;
            continue;
        }
        GSource* source = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnConnectionReady)),
                              this, nullptr);
        g_source_attach(source, m_context);
        m_byPlace[place->Id()] = socket;
        TWaiting& waiting = m_waiting[socket];
        waiting.source = source;
        waiting.deadline = g_get_monotonic_time() + gint64(RtspFirstRequestLimitMs()) * 1000;
        waiting.ip = ip;
        waiting.port = port;
        waiting.place = std::move(place);
        Read(socket);
    }
}

void CRtspRequestGate::PauseAccepting(guint ms)
{
    if (m_listenSource == nullptr)
        return;
    g_source_destroy(m_listenSource);
    g_source_unref(m_listenSource);
    m_listenSource = nullptr;
    m_resumeSource = g_timeout_source_new(ms);
    g_source_set_callback(
        m_resumeSource,
        [](gpointer gate) {
            auto* self = static_cast<CRtspRequestGate*>(gate);
            g_source_unref(self->m_resumeSource);
            self->m_resumeSource = nullptr;
            self->WatchListener();
            return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
    g_source_attach(m_resumeSource, m_context);
}

void CRtspRequestGate::WatchListener()
{
    m_listenSource = g_socket_create_source(m_listener, G_IO_IN, nullptr);
    g_source_set_callback(m_listenSource, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnListenerReady)),
                          this, nullptr);
    g_source_attach(m_listenSource, m_context);
}

// A place for the newcomer; the connection whose place it takes, if any, is closed: here when it
// still waits for its first request, by the server when it is served. A connection of its own
// address that has asked without logging in or setting up a session (asked for its credentials or
// waiting to have them checked included) has had its turn, so the newcomer may take its place:
// strangers asking cheaply from the owner's address (one NAT) would otherwise keep the owner's
// player from it. An address whose wrong guesses hold its logins back makes room only of its own.
std::unique_ptr<CAddressPlace> CRtspRequestGate::Admit(const std::string& ip)
{
    const CAddressPlaces::TAdmission admission =
        m_places->Admit(ip, kWorthNothing, kWorthLoggingIn, -1, GetLoginThrottle(RemoteServer::Rtsp).MayMakeRoom(ip));
    if (admission.evicted != 0) {
        const auto waiting = m_byPlace.find(admission.evicted);
        if (waiting != m_byPlace.end())
            Drop(waiting->second);
        else
            m_evictServed(admission.evicted);
    }
    if (admission.place == 0)
        return nullptr;
    return std::make_unique<CAddressPlace>(m_places, admission.place);
}

TFirstHeadStep StepFirstHead(const std::string& held, const char* arrived, size_t size)
{
    const std::string seen = held + std::string(arrived, size);
    const TRtspFrame frame = FrameRtspMessage(seen.data(), seen.size());
    TFirstHeadStep step;
    step.take = size;
    const size_t lead = seen.find_first_not_of("\r\n");
    if (lead != std::string::npos && seen[lead] == '$') {
        // An interleaved frame first: only the line ends before it are taken, which the reader
        // would skip too; the frame, whole or not yet, is the reader's.
        step.take = lead - held.size();
        if (frame.kind == TRtspFrame::Kind::Data) {
            step.then = TFirstHeadStep::Then::HandOver;
            step.nextMessage = lead;
            step.framed = true;
            step.dropHeld = true;
        }
        return step;
    }
    if (frame.kind == TRtspFrame::Kind::Message)
        step.take = frame.headLength - held.size();
    const size_t taken = held.size() + step.take;
    if (seen.find('\0') < taken) {
        step.then = TFirstHeadStep::Then::Refuse;
    } else if (frame.kind == TRtspFrame::Kind::Message && frame.http) {
        step.then = TFirstHeadStep::Then::RefuseHttp;
    } else if (frame.kind == TRtspFrame::Kind::Message && IsUnknownRtspMethod(seen.substr(0, taken))) {
        step.then = TFirstHeadStep::Then::NotImplemented;
    } else if (frame.kind == TRtspFrame::Kind::Message) {
        step.then = TFirstHeadStep::Then::HandOver;
        step.nextMessage = frame.headLength + frame.bodyLength;
        step.framed = frame.exact;
    } else if (taken >= kRequestHeadBytes) {
        step.then = TFirstHeadStep::Then::HandOver; // too long to hold: the library reads on from here as it stands
    }
    return step;
}

// The bytes of the first head are taken off the socket as they arrive, and no byte past it: what
// follows is the library's to read. Bytes left on the socket wake the gate again only when more
// arrive; a wake with no more than were left, or a read that ends, is a peer that has shut its
// sending side, which is dropped, so nothing keeps the loop busy.
void CRtspRequestGate::Read(GSocket* socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    TWaiting& waiting = found->second;
    const int fd = g_socket_get_fd(socket);
    char bytes[kRequestHeadBytes];
    const ssize_t n = recv(fd, bytes, sizeof bytes - waiting.head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
        (n > 0 && waiting.left > 0 && size_t(n) <= waiting.left)) {
        Drop(socket); // gone before its first request
        return;
    }
    if (n < 0)
        return;
    const TFirstHeadStep step = StepFirstHead(waiting.head, bytes, size_t(n));
    if (step.take > 0 && recv(fd, bytes, step.take, MSG_DONTWAIT) != ssize_t(step.take)) {
        Drop(socket);
        return;
    }
    waiting.head.append(bytes, step.take);
    if (step.dropHeld)
        waiting.head.clear();
    // The socket wakes the gate above the bytes it leaves there while it waits; at once otherwise.
    const size_t left = step.then == TFirstHeadStep::Then::Wait ? size_t(n) - step.take : 0;
    if (left != waiting.left) {
        WakeAbove(socket, left);
        waiting.left = left;
    }
    switch (step.then) {
    case TFirstHeadStep::Then::Wait:
        break;
    case TFirstHeadStep::Then::Refuse:
        Answer(socket, kBadRequest);
        break;
    case TFirstHeadStep::Then::RefuseHttp:
        Answer(socket, kNoTunnel);
        break;
    case TFirstHeadStep::Then::NotImplemented:
        // A connection that has proven nothing gets this one answer: answered and read on, a
        // pipeline of such heads would draw answers on the loop thread as fast as it is sent.
        Answer(socket, NotImplementedReply(waiting.head, true));
        break;
    case TFirstHeadStep::Then::HandOver:
        HandOver(socket, step.nextMessage, step.framed);
        break;
    }
}

void CRtspRequestGate::HandOver(GSocket* socket, guint64 nextMessage, bool framed)
{
    const auto found = m_waiting.find(socket);
    g_source_destroy(found->second.source);
    g_source_unref(found->second.source);
    TRtspHandOver handOver;
    handOver.socket = socket;
    handOver.ip = std::move(found->second.ip);
    handOver.port = found->second.port;
    handOver.head = std::move(found->second.head);
    handOver.nextMessage = nextMessage;
    handOver.framed = framed;
    handOver.place = std::move(found->second.place);
    m_byPlace.erase(handOver.place->Id());
    m_waiting.erase(found);
    m_handOver(handOver);
}

// The refusal goes out at the address's pace: now, or the connection is held unpolled until its
// answer is due (its deadline), or, were that later than a stranger may stay unproven, it is closed
// unanswered.
void CRtspRequestGate::Answer(GSocket* socket, std::string reply)
{
    TWaiting& waiting = m_waiting.at(socket);
    const int64_t dueMs = m_answers != nullptr ? m_answers->Reserve(waiting.ip, RtspProveLimitMs()) : 0;
    if (dueMs == 0) {
        Refuse(socket, reply);
        return;
    }
    if (dueMs < 0) {
        Drop(socket);
        return;
    }
    g_source_destroy(waiting.source);
    g_source_unref(waiting.source);
    waiting.source = nullptr;
    waiting.reply = std::move(reply);
    waiting.deadline = g_get_monotonic_time() + dueMs * 1000;
}

// The answer goes out before the close; what the peer sent after the head is read away first, so
// the close is no reset that could throw the answer away before the peer reads it.
void CRtspRequestGate::Refuse(GSocket* socket, const std::string& reply)
{
    const int fd = g_socket_get_fd(socket);
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char rest[kRequestHeadBytes];
    for (int i = 0; i < 8 && recv(fd, rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
    }
    Drop(socket);
}

void CRtspRequestGate::Drop(GSocket* socket)
{
    const auto found = m_waiting.find(socket);
    if (found->second.source != nullptr) {
        g_source_destroy(found->second.source);
        g_source_unref(found->second.source);
    }
    m_byPlace.erase(found->second.place->Id());
    m_waiting.erase(found);
    CloseSocket(socket);
}

void CRtspRequestGate::LogAcceptErrors()
{
    g_RtspAcceptErrors.LogDue();
}

void CRtspRequestGate::DropLate()
{
    const gint64 now = g_get_monotonic_time();
    std::vector<GSocket*> late;
    for (const auto& [socket, waiting] : m_waiting)
        if (now >= waiting.deadline)
            late.push_back(socket);
    for (GSocket* socket : late) {
        if (const std::string reply = m_waiting.at(socket).reply; !reply.empty())
            Refuse(socket, reply);
        else
            Drop(socket);
    }
}

void CRtspRequestGate::Stop()
{
    if (m_resumeSource != nullptr) {
        g_source_destroy(m_resumeSource);
        g_source_unref(m_resumeSource);
        m_resumeSource = nullptr;
    }
    if (m_listenSource != nullptr) {
        g_source_destroy(m_listenSource);
        g_source_unref(m_listenSource);
        m_listenSource = nullptr;
    }
    if (m_listener != nullptr) {
        g_socket_close(m_listener, nullptr);
        g_object_unref(m_listener);
        m_listener = nullptr;
    }
    while (!m_waiting.empty())
        Drop(m_waiting.begin()->first);
}
