#include "servers/rtsp/RtspHeadHold.h"

#include "servers/rtsp/RtspHeadReader.h"

#include <gio/gio.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace {

constexpr char kHoldKey[] = "hw-head-hold";
// A head not whole within these is left to the library as it stands, as before.
constexpr gint64 kHoldUs = 10 * G_TIME_SPAN_SECOND;
// How long the answer that ends a connection may take to go out.
constexpr gint64 kLastReplyWaitUs = G_TIME_SPAN_SECOND;

struct THeadHold
{
    GSource source;
    GstRTSPClient* client; // the hold ends with it
    GSocket* socket;
    CRtspHeadReader reader;
    // Polled as a plain descriptor: GLib would count a unix-fd source ready on any event, and the
    // hold decides that itself.
    GPollFD poll;
    // Where, counted from the connection's first byte, the message the library is reading ends.
    guint64 messageEnd;
    // When a hold that has begun gives up; 0: not holding.
    gint64 deadline;
    // The framing is lost (or the connection is an HTTP tunnel): the library reads on its own.
    bool off;
    RtspAnswerCount countAnswer;
    char bytes[kRequestHeadBytes];
};

// How many of the connection's bytes the library has read: all that arrived less those waiting.
// The library reads on this thread only, so only an arrival can change the figures between calls.
bool BytesRead(int fd, guint64* read)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        tcp_info before{};
        tcp_info after{};
        socklen_t size = sizeof before;
        int waiting = 0;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &before, &size) != 0 ||
            size < offsetof(tcp_info, tcpi_bytes_received) + sizeof before.tcpi_bytes_received ||
            ioctl(fd, FIONREAD, &waiting) != 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &after, &size) != 0)
            return false;
        if (before.tcpi_bytes_received == after.tcpi_bytes_received) {
            *read = before.tcpi_bytes_received - guint64(waiting);
            return true;
        }
    }
    return false;
}

gboolean Release(THeadHold* hold, bool off)
{
    hold->deadline = 0;
    hold->off |= off;
    hold->reader.WakeAbove(0);
    return off; // a hold that ends for good is dispatched once, to remove itself
}

gboolean Keep(THeadHold* hold, size_t waiting)
{
    const gint64 now = g_get_monotonic_time();
    if (hold->deadline == 0)
        hold->deadline = now + kHoldUs;
    else if (now >= hold->deadline)
        return Release(hold, true);
    hold->reader.WakeAbove(waiting);
    return TRUE;
}

// A head of a method the library does not know, answered 501 here: taken off the socket, or, when
// the answer closes, the connection cut off. False when it is.
bool AnswerUnknownMethod(THeadHold* hold, const std::string& head, bool closing)
{
    GstRTSPMessage* reply = nullptr;
    gst_rtsp_message_new_response(&reply, GST_RTSP_STS_NOT_IMPLEMENTED, nullptr, nullptr);
    const std::string cseq = RtspRequestCSeq(head);
    if (!cseq.empty())
        gst_rtsp_message_add_header(reply, GST_RTSP_HDR_CSEQ, cseq.c_str());
    if (closing) {
        gst_rtsp_message_add_header(reply, GST_RTSP_HDR_CONNECTION, "close");
        if (GstRTSPConnection* link = gst_rtsp_client_get_connection(hold->client))
            gst_rtsp_connection_send_usec(link, reply, kLastReplyWaitUs);
        gst_rtsp_message_free(reply);
        // The peer is cut off at once; the library, reading the end, closes the connection.
        shutdown(g_socket_get_fd(hold->socket), SHUT_RDWR);
        return false;
    }
    const bool taken = hold->reader.Take(hold->bytes, head.size());
    if (taken)
        gst_rtsp_client_send_message(hold->client, nullptr, reply);
    gst_rtsp_message_free(reply);
    return taken;
}

// TRUE while the library must not read yet; the socket then wakes this thread on the next arrival.
gboolean Decide(THeadHold* hold)
{
    const int fd = g_socket_get_fd(hold->socket);
    for (;;) {
        guint64 read = 0;
        if (!BytesRead(fd, &read))
            return Release(hold, true);
        if (read < hold->messageEnd)
            return Release(hold, false); // inside a body or data the library has begun
        if (read > hold->messageEnd)
            return Release(hold, true);
        const ssize_t n = hold->reader.Peek(hold->bytes, sizeof hold->bytes);
        // Nothing waits (the head answered here was all): the watch, woken by those bytes this
        // round too, must not read now, or a request arriving meanwhile would reach it unseen.
        if (n == 0) {
            Release(hold, false);
            return TRUE;
        }
        // The peer has shut its sending side with the message unfinished: the library reads what
        // there is, meets the end and closes.
        if (n < 0)
            return Release(hold, true);
        const TRtspFrame frame = FrameRtspMessage(hold->bytes, size_t(n));
        if (frame.kind == TRtspFrame::Kind::Incomplete)
            return size_t(n) >= sizeof hold->bytes ? Release(hold, true) : Keep(hold, size_t(n));
        if (frame.kind == TRtspFrame::Kind::Message) {
            const ERtspHeadAnswer answer =
                JudgeRtspHead(hold->bytes, frame, [hold] { return hold->countAnswer(hold->client); });
            switch (answer) {
            case ERtspHeadAnswer::Tunnel:
                // A tunnel's POST body carries requests of its own in base64, past any length it names.
                return Release(hold, true);
            case ERtspHeadAnswer::NotImplemented:
            case ERtspHeadAnswer::NotImplementedAndClose:
                if (!AnswerUnknownMethod(hold, std::string(hold->bytes, frame.headLength),
                                         answer == ERtspHeadAnswer::NotImplementedAndClose))
                    return Release(hold, true);
                hold->messageEnd += frame.headLength;
                // What was waited for was that head: the next one waits on its own.
                hold->deadline = 0;
                continue;
            case ERtspHeadAnswer::Library:
                break;
            }
        }
        hold->messageEnd += frame.headLength + frame.bodyLength;
        return Release(hold, !frame.exact);
    }
}

gboolean Prepare(GSource* source, gint* timeout)
{
    const auto* hold = reinterpret_cast<THeadHold*>(source);
    *timeout = -1;
    if (hold->deadline != 0)
        *timeout = int(MAX(hold->deadline - g_get_monotonic_time(), 0) / 1000 + 1);
    return hold->off;
}

gboolean Check(GSource* source)
{
    auto* hold = reinterpret_cast<THeadHold*>(source);
    const auto ready = GIOCondition(hold->poll.revents);
    // A socket the library has closed is left untouched: its number may be another's by now.
    if (hold->off || (ready & G_IO_NVAL) != 0 || g_socket_is_closed(hold->socket)) {
        hold->off = true;
        return TRUE;
    }
    if ((ready & (G_IO_HUP | G_IO_ERR)) != 0)
        return Release(hold, true);
    if ((ready & G_IO_IN) != 0)
        return Decide(hold);
    if (hold->deadline != 0 && g_get_monotonic_time() >= hold->deadline)
        return Release(hold, true);
    return FALSE;
}

// Being ready is the hold: it keeps the library's watch, below it, from reading this round.
gboolean Dispatch(GSource* source, GSourceFunc, gpointer)
{
    return reinterpret_cast<THeadHold*>(source)->off ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void Finalize(GSource* source)
{
    g_object_unref(reinterpret_cast<THeadHold*>(source)->socket);
}

GSourceFuncs g_HoldFuncs = {Prepare, Check, Dispatch, Finalize, nullptr, nullptr};

void DestroyHold(gpointer source)
{
    g_source_destroy(static_cast<GSource*>(source));
    g_source_unref(static_cast<GSource*>(source));
}

// The hold ends with the connection.
void EndHold(GstRTSPClient* client, gpointer)
{
    g_object_set_data(G_OBJECT(client), kHoldKey, nullptr);
}

} // namespace

void HoldRequestHeadsWhole(GstRTSPClient* client, GMainContext* context, guint64 messageEnd,
                           RtspAnswerCount countAnswer)
{
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    GSocket* socket = connection != nullptr ? gst_rtsp_connection_get_read_socket(connection) : nullptr;
    if (socket == nullptr || context == nullptr)
        return;
    GSource* source = g_source_new(&g_HoldFuncs, sizeof(THeadHold));
    auto* hold = reinterpret_cast<THeadHold*>(source);
    hold->client = client;
    hold->socket = G_SOCKET(g_object_ref(socket));
    hold->poll.fd = g_socket_get_fd(socket);
    hold->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    hold->poll.revents = 0;
    g_source_add_poll(source, &hold->poll);
    hold->messageEnd = messageEnd;
    hold->deadline = 0;
    new (&hold->reader) CRtspHeadReader(g_socket_get_fd(socket));
    hold->off = false;
    hold->countAnswer = countAnswer;
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "RTSP request head hold");
    g_object_set_data_full(G_OBJECT(client), kHoldKey, source, DestroyHold);
    g_signal_connect(client, "closed", G_CALLBACK(EndHold), nullptr);
    g_source_attach(source, context);
}
