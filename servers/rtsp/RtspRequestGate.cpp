#include "servers/rtsp/RtspRequestGate.h"

#include "core/AcceptErrorLog.h"
#include "core/LoginThrottle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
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
        waiting.reader = CRtspHeadReader(fd);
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

TFirstHeadStep StepFirstHead(const char* waiting, size_t size)
{
    const TRtspFrame frame = FrameRtspMessage(waiting, size);
    TFirstHeadStep step;
    if (frame.kind == TRtspFrame::Kind::Data) {
        // An interleaved frame first: the frame, and the line ends the reader skips before it, are
        // the reader's.
        step.then = TFirstHeadStep::Then::HandOver;
        step.framed = true;
        return step;
    }
    const size_t lead = std::string_view(waiting, size).find_first_not_of("\r\n");
    if (frame.kind == TRtspFrame::Kind::Incomplete && lead != std::string_view::npos && waiting[lead] == '$')
        return step;
    step.head = frame.kind == TRtspFrame::Kind::Message ? frame.headLength : size;
    if (std::memchr(waiting, '\0', step.head) != nullptr) {
        step.then = TFirstHeadStep::Then::Refuse;
    } else if (frame.kind == TRtspFrame::Kind::Message) {
        const ERtspHeadAnswer answer = JudgeRtspHead(waiting, frame, [] { return false; });
        step.then = answer == ERtspHeadAnswer::Library  ? TFirstHeadStep::Then::HandOver
                    : answer == ERtspHeadAnswer::Tunnel ? TFirstHeadStep::Then::RefuseHttp
                                                        : TFirstHeadStep::Then::NotImplemented;
        step.nextMessage = frame.headLength + frame.bodyLength;
        step.framed = frame.exact;
    } else if (size >= kRequestHeadBytes) {
        // Too long to hold: the library reads on from here as it stands.
        step.then = TFirstHeadStep::Then::HandOver;
    }
    return step;
}

// The first head's bytes are taken off the socket as they come, and no byte past it: what follows is
// the library's to read. The socket wakes the gate again when more arrive (past a '$' frame's start
// left there, only when more than those); a wake with no more, or a read that ends, is a peer that
// has shut its sending side, which is dropped, so nothing keeps the loop busy.
void CRtspRequestGate::Read(GSocket* socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    CRtspHeadReader& reader = found->second.reader;
    char bytes[kRequestHeadBytes];
    const ssize_t n = reader.Peek(bytes, sizeof bytes);
    if (n < 0)
        Drop(socket); // gone before its first request
    if (n <= 0)
        return;
    const TFirstHeadStep step = StepFirstHead(bytes, size_t(n));
    const bool waits = step.then == TFirstHeadStep::Then::Wait;
    reader.WakeAbove(waits ? size_t(n) - step.head : 0);
    if (step.head > 0 && !(waits ? reader.Hold(bytes, step.head) : reader.Take(bytes, step.head))) {
        Drop(socket);
        return;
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
        Answer(socket, NotImplementedReply(std::string(bytes, step.head), true));
        break;
    case TFirstHeadStep::Then::HandOver:
        HandOver(socket, std::string(bytes, step.head), step.nextMessage, step.framed);
        break;
    }
}

void CRtspRequestGate::HandOver(GSocket* socket, std::string head, guint64 nextMessage, bool framed)
{
    const auto found = m_waiting.find(socket);
    g_source_destroy(found->second.source);
    g_source_unref(found->second.source);
    TRtspHandOver handOver;
    handOver.socket = socket;
    handOver.ip = std::move(found->second.ip);
    handOver.port = found->second.port;
    handOver.head = std::move(head);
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
    const int64_t dueMs = ReserveUnprovenAnswer(waiting.ip);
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

// The answer goes out before the close.
void CRtspRequestGate::Refuse(GSocket* socket, const std::string& reply)
{
    send(g_socket_get_fd(socket), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Drop(socket);
}

// What the peer sent may still wait (a '$' frame's start, bytes past a refused head, bytes arrived
// since the last wake): it is read away before the close, as a close with bytes unread is a reset,
// which could throw an answer away before the peer reads it.
void CRtspRequestGate::Drop(GSocket* socket)
{
    char rest[kRequestHeadBytes];
    for (int i = 0; i < 8 && recv(g_socket_get_fd(socket), rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
    }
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
