// New RTSP connections wait in the server's loop, costing a descriptor and a poll entry but no
// thread, until their first request head has arrived whole (RtspHeadReader.h); the gate then takes
// that head off the socket and hands it over with the socket, so the library parses it from
// memory. A connection that has not sent a whole head within the limit is closed. Every connection
// takes a place among the server's connections at the accept (core/AddressPlaces.h): when its
// address or the server is full, room is made from whoever holds most, a connection still waiting
// here or one the server serves, or it is refused at once. An HTTP request (a tunnel), or a request
// of a method the library does not know, is answered 501 and closed, at the pace of the address's
// unproven connections (RtspConnectionLimits.h): until its answer is due it is held, unpolled.
#pragma once

#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspHeadReader.h"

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
    std::unique_ptr<CAddressPlace> place;
};

// What the gate makes of the `size` bytes waiting on a connection that has sent no whole head yet:
// wait for more, hand the connection over (its first `head` bytes taken off the socket, never a
// byte past them), or refuse it.
struct TFirstHeadStep
{
    enum class Then
    {
        Wait,
        HandOver,
        Refuse,         // a NUL in the head
        RefuseHttp,     // an HTTP request: a tunnel, which the server does not serve
        NotImplemented, // a head of a method the library does not know
    };
    // The head's bytes, as far as they have come (none for a '$' frame first).
    size_t head = 0;
    Then then = Then::Wait;
    // Handed over: where the next message starts, and whether the framing from there is known.
    uint64_t nextMessage = 0;
    bool framed = false;
};
TFirstHeadStep StepFirstHead(const char* waiting, size_t size);

class CRtspRequestGate
{
public:
    using HandOverFn = std::function<void(TRtspHandOver&)>;
    // Ends a served connection whose place was taken for a newcomer.
    using EvictFn = std::function<void(CAddressPlaces::TPlaceId)>;

    CRtspRequestGate(GstRTSPServer* server, GMainContext* context, std::shared_ptr<CAddressPlaces> places,
                     HandOverFn handOver, EvictFn evictServed)
        : m_server(server), m_context(context), m_places(std::move(places)), m_handOver(std::move(handOver)),
          m_evictServed(std::move(evictServed))
    {
    }
    CRtspRequestGate(const CRtspRequestGate&) = delete;
    CRtspRequestGate& operator=(const CRtspRequestGate&) = delete;
    ~CRtspRequestGate() { Stop(); }

    // Listens on the server's address and port; FALSE with the reason in *error.
    bool Listen(GError** error);
    // Answers the held connections whose answer is due, and closes those whose first request has
    // not arrived in time; the loop calls it often.
    void DropLate();
    // Writes the count of failed accepts (out of descriptors) whose minute has passed; the first
    // of a minute is logged at once.
    void LogAcceptErrors();
    // Stops listening and closes every connection still waiting.
    void Stop();

private:
    struct TWaiting
    {
        GSource* source = nullptr;
        gint64 deadline = 0;
        std::string ip;
        int port = 0;
        CRtspHeadReader reader;
        std::unique_ptr<CAddressPlace> place;
        std::string reply; // held for its pace (no longer polled): what it is answered at its deadline
    };
    static gboolean OnListenerReady(GSocket* listener, GIOCondition, gpointer gate);
    static gboolean OnConnectionReady(GSocket* socket, GIOCondition, gpointer gate);
    void Accept();
    void PauseAccepting(guint ms);
    void WatchListener();
    std::unique_ptr<CAddressPlace> Admit(const std::string& ip);
    void Read(GSocket* socket);
    void HandOver(GSocket* socket, std::string head, guint64 nextMessage, bool framed);
    void Answer(GSocket* socket, std::string reply);
    void Refuse(GSocket* socket, const std::string& reply);
    void Drop(GSocket* socket);

    GstRTSPServer* m_server;
    GMainContext* m_context;
    std::shared_ptr<CAddressPlaces> m_places;
    HandOverFn m_handOver;
    EvictFn m_evictServed;
    GSocket* m_listener = nullptr;
    GSource* m_listenSource = nullptr;
    GSource* m_resumeSource = nullptr;
    std::map<GSocket*, TWaiting> m_waiting;
    std::map<CAddressPlaces::TPlaceId, GSocket*> m_byPlace;
};
