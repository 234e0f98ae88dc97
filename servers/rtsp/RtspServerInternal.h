// What the RTSP server's files share: RtspServer.cpp (the server object and its loop),
// RtspClient.cpp (the connections) and RtspAuth.cpp (the Digest login). Not for use elsewhere.
#pragma once

#include "core/AddressPlaces.h"
#include "platform/WinTypes.h"
#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspRequestGate.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <string>

// One connection's logins and sessions (read and changed only on the connection's own thread),
// what the gate read of it, when it last asked more than OPTIONS or GET_PARAMETER, its place among
// the server's connections, and whether that place was taken for a newcomer.
struct HwRtspClient
{
    GstRTSPClient parent;
    int refusals;
    gboolean loggedIn;
    gboolean hadSession;
    int unprovenReplies;
    int pacedReplies; // of those, the ones its address's pace of answers counted
    guint64 firstMessageEnd;
    gboolean framed;
    gint64 servedSinceUs;
    std::atomic<gint64> lastRenewUs;
    // Made on the gate's thread and read on the connection's: handed over through GLib's thread
    // pool, whose locks a race detector cannot see, so published here.
    std::atomic<CAddressPlace*> place;
    std::atomic<bool> leaving;
    int accountWorth; // its account's rung once logged in; 0 before
    gchar* account;   // its account's checked name once logged in (its share of the door)
    // Asked for its credentials (a 401 with the login on): its login is in progress from then on,
    // unless its address's wrong guesses hold its logins back (SetWorth).
    std::atomic<bool> challenged;
    // A login of it was refused, or answered busy: its address has guessed wrong, and it ranks
    // below any stranger (as a login waiting for its address's turn does), so guessers never rank
    // above the owner's new connection, nor above him between his challenge and his answer.
    gboolean turnedAway;
};

struct HwRtspServer
{
    GstRTSPServer parent;
    // The connection being handed over by the gate, while the library makes its client.
    TRtspHandOver* handOver;
};

// Connections (until their finalizer has run) and media (until they are disposed) of the running
// server; they finish on their own threads, and the server returns only after them.
extern std::atomic<int> g_LiveObjects;

// --- RtspClient.cpp ---

extern std::atomic<bool> g_ServerStopping;
void EndOwnThreadWaits();
bool WaitOnOwnThread(GstRTSPClient* client, DWORD waitMs);
std::string PeerAddress(GstRTSPClient* client);
void SetWorth(GstRTSPClient* client, EPlaceProof proof, bool inUse = false);
void TurnAway(GstRTSPClient* client);
// The server's create_client: every connection is one of ours, with its place from the gate.
GstRTSPClient* CreateClient(GstRTSPServer* server);
void EvictServed(CAddressPlaces::TPlaceId id);
// The pool giving every connection a thread of its own, its later heads held whole there.
GstRTSPThreadPool* CreateRtspThreadPool();

// --- RtspServer.cpp ---

gchar* MakeStreamPath(GstRTSPMountPoints* mounts, const GstRTSPUrl* uri);

// --- RtspAuth.cpp ---

// Empties the user table; with the login on, makes the auth and loads the station's accounts.
// Null with the login off.
GstRTSPAuth* CreateRtspAuth(int loginOn);
// Empties the user table and drops the auth, once the server has ended.
void ForgetUsers();
// A connection has ended: the nonces it logged in with are spent.
void ForgetConnectionNonces(GObject* connection);
