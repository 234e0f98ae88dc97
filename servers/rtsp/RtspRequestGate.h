// New RTSP connections wait in the server's loop, costing a descriptor and a poll entry but no
// thread, until their first request head has arrived whole. The gate reads that head off the
// socket and hands it over with the socket, so the library parses it from memory: its reader
// takes a head a byte at a time and loses a byte it has taken when the bytes run out at a line
// end, so a request arriving in pieces would otherwise never be answered. A connection that has
// not sent a whole head within the limit is closed; one beyond the bounds of its address or of
// the server is refused at once, or, when the server is full, takes the place of the connection
// that has waited longest for its first request.
#pragma once

#include "servers/rtsp/RtspConnectionLimits.h"

#include <gio/gio.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// A connection whose first head has arrived, for the server to serve.
struct TRtspHandOver
{
    GSocket* socket = nullptr; // the receiver owns it
    std::string ip;
    int port = 0;
    // What the gate read: the first head (for a '$' frame first, nothing).
    std::string head;
    // Where the message after the head starts, counted from the connection's first byte, and
    // whether the framing of the later messages is known from there.
    guint64 nextMessage = 0;
    bool framed = false;
    std::unique_ptr<CRtspConnectionPlace> place;
};

// The gate's part in the bytes of a connection waiting for its first head: of the `size` bytes
// waiting on the socket after the `held` ones already taken, how many to take off it (never one
// past the head), and what then becomes of the connection.
struct TFirstHeadStep
{
    enum class Then
    {
        Wait,
        HandOver,
        Refuse, // a NUL in the head
    };
    size_t take = 0;
    Then then = Then::Wait;
    // A '$' frame comes first: the line ends taken before it are dropped, the frame left to the library.
    bool dropHeld = false;
    // Handed over: where the next message starts, and whether the framing from there is known.
    uint64_t nextMessage = 0;
    bool framed = false;
};
TFirstHeadStep StepFirstHead(const std::string& held, const char* arrived, size_t size);

class CRtspRequestGate
{
public:
    using HandOverFn = std::function<void(TRtspHandOver&)>;

    CRtspRequestGate(GstRTSPServer* server, GMainContext* context, std::shared_ptr<CRtspConnectionLedger> ledger,
                     HandOverFn handOver)
        : m_server(server), m_context(context), m_ledger(std::move(ledger)), m_handOver(std::move(handOver))
    {
    }
    CRtspRequestGate(const CRtspRequestGate&) = delete;
    CRtspRequestGate& operator=(const CRtspRequestGate&) = delete;
    ~CRtspRequestGate() { Stop(); }

    // Listens on the server's address and port; FALSE with the reason in *error.
    bool Listen(GError** error);
    // Closes the connections whose first request has not arrived in time; the loop calls it often.
    void DropLate();
    // Stops listening and closes every connection still waiting.
    void Stop();

private:
    struct TWaiting
    {
        GSource* source = nullptr;
        gint64 deadline = 0;
        std::string ip;
        int port = 0;
        std::string head; // the bytes of the first head read so far
        std::unique_ptr<CRtspConnectionPlace> place;
    };
    static gboolean OnListenerReady(GSocket* listener, GIOCondition, gpointer gate);
    static gboolean OnConnectionReady(GSocket* socket, GIOCondition, gpointer gate);
    void Accept();
    bool Admit(const std::string& ip);
    void Read(GSocket* socket);
    void HandOver(GSocket* socket, guint64 nextMessage, bool framed);
    void Refuse(GSocket* socket);
    void Drop(GSocket* socket);

    GstRTSPServer* m_server;
    GMainContext* m_context;
    std::shared_ptr<CRtspConnectionLedger> m_ledger;
    HandOverFn m_handOver;
    GSocket* m_listener = nullptr;
    GSource* m_listenSource = nullptr;
    std::map<GSocket*, TWaiting> m_waiting;
};
