// New RTSP connections wait in the server's loop until their first request head has arrived
// whole; only then does the library's client read them. The library reads a head a byte at a time
// and drops a line's CR when it is the last byte to have arrived, so a request whose bytes come
// one by one would otherwise never be answered. Waiting costs a descriptor and a poll entry, not
// a thread.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <map>
#include <vector>

class CRtspRequestGate
{
public:
    CRtspRequestGate(GstRTSPServer* server, GMainContext* context) : m_server(server), m_context(context) {}
    CRtspRequestGate(const CRtspRequestGate&) = delete;
    CRtspRequestGate& operator=(const CRtspRequestGate&) = delete;
    ~CRtspRequestGate() { Stop(); }

    // Listens on the server's address and port; FALSE with the reason in *error.
    bool Listen(GError** error);
    // Hands over the connections that have waited their longest; the loop calls it often.
    void HandOverLate();
    // Stops listening and closes every connection still waiting.
    void Stop();

private:
    struct TWaiting
    {
        GSource* source;
        gint64 deadline;
    };
    static gboolean OnListenerReady(GSocket* listener, GIOCondition, gpointer gate);
    static gboolean OnConnectionReady(GSocket* socket, GIOCondition, gpointer gate);
    void Accept();
    void Check(GSocket* socket);
    void HandOver(GSocket* socket);
    void Drop(GSocket* socket);

    GstRTSPServer* m_server;
    GMainContext* m_context;
    GSocket* m_listener = nullptr;
    GSource* m_listenSource = nullptr;
    std::map<GSocket*, TWaiting> m_waiting;
    std::vector<char> m_peek;
};
