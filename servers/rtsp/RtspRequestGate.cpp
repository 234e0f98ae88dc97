#include "servers/rtsp/RtspRequestGate.h"

#include "servers/rtsp/RtspRequestHead.h"

#include <gio/gio.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A head not whole within these is handed over as it stands, for the library to read on.
constexpr size_t kGateBytes = kRequestHeadBytes;
constexpr gint64 kGateWaitUs = 10 * G_TIME_SPAN_SECOND;

// Readiness only once more than `bytes` have arrived, so a waiting connection wakes the loop
// once per arrival, not on every pass.
void WakeAbove(GSocket* socket, int bytes)
{
    const int lowest = std::max(bytes + 1, 1);
    setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_RCVLOWAT, &lowest, sizeof lowest);
}

} // namespace

bool CRtspRequestGate::Listen(GError** error)
{
    m_listener = gst_rtsp_server_create_socket(m_server, nullptr, error);
    if (m_listener == nullptr)
        return false;
    g_socket_set_blocking(m_listener, FALSE);
    m_listenSource = g_socket_create_source(m_listener, G_IO_IN, nullptr);
    g_source_set_callback(m_listenSource, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnListenerReady)),
                          this, nullptr);
    g_source_attach(m_listenSource, m_context);
    return true;
}

gboolean CRtspRequestGate::OnListenerReady(GSocket*, GIOCondition, gpointer gate)
{
    static_cast<CRtspRequestGate*>(gate)->Accept();
    return G_SOURCE_CONTINUE;
}

gboolean CRtspRequestGate::OnConnectionReady(GSocket* socket, GIOCondition, gpointer gate)
{
    static_cast<CRtspRequestGate*>(gate)->Check(socket);
    return G_SOURCE_CONTINUE; // a connection that leaves the gate has its source destroyed there
}

void CRtspRequestGate::Accept()
{
    for (;;) {
        GSocket* socket = g_socket_accept(m_listener, nullptr, nullptr);
        if (socket == nullptr)
            return; // nothing more waiting, or a refused accept (out of descriptors): next time
        GSource* source = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnConnectionReady)),
                              this, nullptr);
        g_source_attach(source, m_context);
        m_waiting[socket] = TWaiting{source, g_get_monotonic_time() + kGateWaitUs};
        Check(socket);
    }
}

void CRtspRequestGate::Check(GSocket* socket)
{
    if (!m_waiting.count(socket))
        return;
    m_peek.resize(kGateBytes);
    const ssize_t n = recv(g_socket_get_fd(socket), m_peek.data(), m_peek.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(socket); // gone before its first request
        return;
    }
    if (n < 0)
        return;
    // A NUL has no place in a head: the library refuses the request at once.
    if (size_t(n) >= kGateBytes || RequestHeadLength(m_peek.data(), size_t(n)) != 0 ||
        std::memchr(m_peek.data(), 0, size_t(n)) != nullptr)
        HandOver(socket);
    else
        WakeAbove(socket, int(n));
}

void CRtspRequestGate::HandOver(GSocket* socket)
{
    const auto found = m_waiting.find(socket);
    g_source_destroy(found->second.source);
    g_source_unref(found->second.source);
    m_waiting.erase(found);
    WakeAbove(socket, 0);
    std::string ip;
    int port = 0;
    if (GSocketAddress* address = g_socket_get_remote_address(socket, nullptr)) {
        if (G_IS_INET_SOCKET_ADDRESS(address)) {
            auto* inet = G_INET_SOCKET_ADDRESS(address);
            gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
            ip = text;
            g_free(text);
            port = g_inet_socket_address_get_port(inet);
        }
        g_object_unref(address);
    }
    if (ip.empty()) {
        g_socket_close(socket, nullptr);
        g_object_unref(socket);
        return;
    }
    // The server takes the socket, whether or not it makes a client of it.
    gst_rtsp_server_transfer_connection(m_server, socket, ip.c_str(), port, nullptr);
}

void CRtspRequestGate::Drop(GSocket* socket)
{
    const auto found = m_waiting.find(socket);
    g_source_destroy(found->second.source);
    g_source_unref(found->second.source);
    m_waiting.erase(found);
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
}

void CRtspRequestGate::HandOverLate()
{
    const gint64 now = g_get_monotonic_time();
    std::vector<GSocket*> late;
    for (const auto& [socket, waiting] : m_waiting)
        if (now >= waiting.deadline)
            late.push_back(socket);
    for (GSocket* socket : late)
        HandOver(socket);
}

void CRtspRequestGate::Stop()
{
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
