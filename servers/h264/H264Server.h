// The station-protocol server: one listen thread (core/ListenLoop.h) reads every connection that
// has input and dispatches its messages to the connection's session; each started stream has its own
// sender thread; a reaper thread deletes the senders of closed sessions.
//
// Start-up calls StartH264Server(nH264ServerPort) once the channel table is filled; shutdown
// clears g_Running, then calls StopH264Server() before the channels are deleted.
#pragma once

#include "core/AddressPlaces.h"
#include "platform/WinTypes.h"

#include <memory>

class CH264Session;

// The sessions the server holds: at most kH264SessionsPerAddress of one address (every channel of
// a peer station connecting at once, and as many more) and MAX_H264_SESSIONS in all. Past them
// room is made under the station's one rule (core/AddressPlaces.h): the session of whoever holds
// the most that has proven least (not logged in, then a login waiting its turn, then logged in,
// then streaming) is closed, the oldest first.
constexpr int MAX_H264_SESSIONS = 960;
constexpr int kH264SessionsPerAddress = 64;
// A session must have logged in this long after its accept, whatever it sends meanwhile.
constexpr DWORD kH264LoginLimitMs = 10000;
constexpr int32_t H264_SERVER_RECEIVE_BYTES = 32768;
// A channel's streams: at most kH264StreamsPerAddress to one address, kH264StreamsPerUser to one
// account (wherever it watches from) and the channel's stream slots in all, shared with the web
// server's streams. Past them room is made on the ladder of worth (ranked): an account or address
// at its share loses its own oldest stream, a full channel a stream of a lower rank, else the
// oldest stream of an address of the same rank holding more than the newcomer's. So a guest's
// streams never take the owner's place. Taking a stream's place is rationed as the sessions' are (as
// many at once as the share, then one a second), so a guest restarting streams in a loop is
// refused instead of costing a stream's start each time.
constexpr int kH264StreamsPerAddress = 16;
constexpr int kH264StreamsPerUser = 32;

// 1 when the listen thread was started; 0 when the server already runs or the thread failed.
int StartH264Server(WORD port);
// Waits for the listen thread, which ends within about a second of g_Running being cleared. 1.
int StopH264Server();

// A session that has not started a stream this long after its accept is closed.
void SetH264IdleLimitMs(DWORD ms);
// A session that has not logged in this long after its accept is closed (tests shorten it).
void SetH264LoginLimitMs(DWORD ms);
// The bounds the next start uses (tests; 0 for the figures above).
void SetH264SessionLimits(int perAddress, int total);
// The running server's session places; null while none runs (tests, benchmarks).
std::shared_ptr<CAddressPlaces> GetH264SessionPlaces();
// The places of a stream of `channel` for `session` among the channel's streams of its address
// and of its account, other sessions closed to make room; false when refused (a refusal is
// answered by the caller). True without places while no server runs. On the listen thread.
bool ClaimH264StreamPlaces(const CH264Session& session, int channel);
// The running server's stream places of `channel` by address and by account (tests).
std::shared_ptr<CAddressPlaces> GetH264StreamPlaces(int channel, bool byUser);
// The port the listener is bound to (0 while not listening): tests start on port 0.
WORD GetH264ServerPort();
