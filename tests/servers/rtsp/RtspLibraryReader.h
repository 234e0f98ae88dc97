// The library's own reader over bytes a peer sent and then stopped: where each message it takes
// ends, to hold the server's framing against (tests and the framing fuzz target).
#pragma once

#include "servers/rtsp/RtspFraming.h"

#include <gio/gio.h>
#include <gst/rtsp/gstrtspconnection.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

struct TLibraryMessage
{
    GstRTSPResult result = GST_RTSP_OK;
    size_t end = 0; // bytes of the connection the reader had taken when it returned
};

// Sends `bytes` over a loopback connection whose peer then shuts its sending side, and reads it
// with a server connection of the library until it gives no message (at most `limit` messages).
inline std::vector<TLibraryMessage> ReadLikeTheLibrary(const std::string& bytes, int limit = 64)
{
    static const int listener = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0)
            abort();
        return fd;
    }();
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    // A fuzzer's timer signal may cut a wait short: each is taken up again.
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINTR)
            abort();
        // The connect goes on by itself: wait until it is done.
        pollfd connecting{peer, POLLOUT, 0};
        while (poll(&connecting, 1, -1) < 0) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(peer, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            abort();
    }
    int station = -1;
    do
        station = accept(listener, nullptr, nullptr);
    while (station < 0 && errno == EINTR);
    if (station < 0)
        abort();
    // Both ends close by reset: a run of thousands of connections a second would otherwise leave
    // every loopback port waiting out its TIME_WAIT.
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    setsockopt(station, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Larger than any input, so the whole of it is in the station's buffer before reading starts.
    const int buffer = 1 << 20;
    setsockopt(station, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            abort();
        sent += size_t(n);
    }
    shutdown(peer, SHUT_WR);

    std::vector<TLibraryMessage> messages;
    GSocket* socket = g_socket_new_from_fd(station, nullptr);
    GstRTSPConnection* connection = nullptr;
    if (socket == nullptr ||
        gst_rtsp_connection_create_from_socket(socket, "127.0.0.1", 1, nullptr, &connection) != GST_RTSP_OK)
        abort();
    gst_rtsp_connection_set_content_length_limit(connection, kRequestBodyLimit);
    for (int i = 0; i < limit; ++i) {
        GstRTSPMessage message{};
        TLibraryMessage taken;
        taken.result = gst_rtsp_connection_receive_usec(connection, &message, 5 * G_USEC_PER_SEC);
        int waiting = 0;
        ioctl(station, FIONREAD, &waiting);
        taken.end = bytes.size() - size_t(waiting);
        messages.push_back(taken);
        if (taken.result != GST_RTSP_OK)
            break;
        gst_rtsp_message_unset(&message);
    }
    gst_rtsp_connection_free(connection);
    g_object_unref(socket);
    close(peer);
    return messages;
}

// Where the server's framing puts the ends of the same messages, as long as it knows them; `lost`
// when it stops knowing (the reader kept a byte, refused a message, or it is an HTTP tunnel), so
// the reader's later messages are not its to judge.
struct TServerFraming
{
    std::vector<size_t> ends;
    bool lost = false;
};

inline TServerFraming FrameLikeTheServer(const std::string& bytes)
{
    TServerFraming framing;
    size_t at = 0;
    for (;;) {
        const TRtspFrame frame = FrameRtspMessage(bytes.data() + at, bytes.size() - at);
        if (frame.kind == TRtspFrame::Kind::Incomplete || at + frame.headLength + frame.bodyLength > bytes.size())
            return framing;
        at += frame.headLength + frame.bodyLength;
        framing.ends.push_back(at);
        if (!frame.exact || frame.http) {
            framing.lost = true;
            return framing;
        }
    }
}

// True when the library's reader took every message where the framing says it ends, and found no
// whole message where the framing wants more bytes.
inline bool TheLibraryAgrees(const std::string& bytes)
{
    const TServerFraming framing = FrameLikeTheServer(bytes);
    const std::vector<TLibraryMessage> read = ReadLikeTheLibrary(bytes);
    for (size_t i = 0; i < read.size(); ++i) {
        if (i >= framing.ends.size())
            return framing.lost || read[i].result != GST_RTSP_OK;
        if (read[i].result != GST_RTSP_OK)
            return read[i].result != GST_RTSP_EEOF;
        if (framing.ends[i] != read[i].end)
            return false;
    }
    return true;
}
