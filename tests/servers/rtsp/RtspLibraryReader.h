// The library's own reader over bytes a peer sent and then stopped: where each message it takes
// ends, to hold the server's framing against (tests and the framing fuzz target).
#pragma once

#include "servers/rtsp/RtspFraming.h"

#include <gio/gio.h>
#include <gst/rtsp/gstrtspconnection.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        abort();
    const int station = accept(listener, nullptr, nullptr);
    // Larger than any input, so the whole of it is in the station's buffer before reading starts.
    const int buffer = 1 << 20;
    setsockopt(station, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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

// Where the server's framing puts the ends of the same messages, as long as it knows them.
inline std::vector<size_t> FrameLikeTheServer(const std::string& bytes)
{
    std::vector<size_t> ends;
    size_t at = 0;
    for (;;) {
        const TRtspFrame frame = FrameRtspMessage(bytes.data() + at, bytes.size() - at);
        if (frame.kind == TRtspFrame::Kind::Incomplete || at + frame.headLength + frame.bodyLength > bytes.size())
            break;
        at += frame.headLength + frame.bodyLength;
        ends.push_back(at);
        if (!frame.exact || frame.http)
            break;
    }
    return ends;
}
