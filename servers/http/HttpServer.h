// The station's web server on nWebServerPort: one listen thread reads the request heads of every
// connection at once (WebListenLoop.h: each head must be whole within 2 s of the accept, at most
// kWebConnectionsPerAddress at a time from one address), answers a malformed one itself (400, 405,
// 408, 414, 431, 505), checks its login in the address's turn (429 when the address has one
// waiting already), and hands each good one to a pool of workers, which look the URL up in the
// table (WebFileTable.h) and answer; a current picture encoded already it sends itself. One request
// per connection; GET, and HEAD for everything but the streams and the camera moves.
#pragma once

#include "core/AddressPlaces.h"
#include "core/UserAccounts.h"
#include "platform/WinTypes.h"
#include "servers/http/HttpRequest.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

constexpr int HTTP_KEEP_SOCKET = 318;
constexpr size_t HTTP_REQUEST_BUFFER_SIZE = 32768;
// Connections the server holds, from the accept until the reply is sent (its head arriving, its
// login waiting for a turn, its error reply draining, waiting for a worker, answered): at most
// kWebConnectionsPerAddress of one address and kWebConnections in all. Past them room is made
// under the station's one rule (core/AddressPlaces.h): the connection of whoever holds the most
// that has proven least (nothing sent whole, then a login waiting, then answered) is closed,
// the oldest first. A live stream's connection leaves them for a stream slot (WebStreamClients.h).
// 4,096 connections fit the station's descriptor budget (RaiseDescriptorLimit in
// platform/DescriptorLimit.h) beside its cameras, recordings and other servers.
constexpr int kWebConnectionsPerAddress = 64;
constexpr int kWebConnections = 4096;
// What the listen thread answers a connection that has proven nothing (a 401, a refusal of a bad
// head, a 429) keeps a pace per address: as many at once as the address may hold connections, then
// one per kWebStrangerAnswerPaceMs; an answer not due within a head's time limit is not given (the
// connection is closed). A stranger closed after each answer and reconnecting at once would
// otherwise draw an answer per connect, thousands a second. A checked login gives one back.
constexpr int kWebStrangerAnswerPaceMs = 2000;

// Starts the listen thread (port 0: any free port, see GetWebServerPort). 1 when started; 0 when
// it runs already or the thread cannot be made (message box 179/214).
int StartWebServer(WORD port);
// Logs the stop and waits for the listen thread, which ends within a quarter second once the
// running flag is clear, after its workers have finished the requests in hand (those still
// waiting for a worker are closed unanswered), then ends the live streams. 1.
int StopWebServer();
// The port the server listens on, 0 while it does not.
WORD GetWebServerPort();
// The bounds the next start uses (tests; 0 for the figures above).
void SetWebConnectionLimits(int perAddress, int total);
// The pace of strangers' answers the next start uses: so many at once, then one per `paceMs`
// (tests; 0 for the figures above).
void SetWebStrangerAnswerPace(int atOnce, int paceMs);
// The running server's connection places; null while none runs (tests, benchmarks).
std::shared_ptr<CAddressPlaces> GetWebConnectionPlaces();

// What the login check found of a request, for the worker that answers it.
struct THTTP_LOGIN
{
    int granted = 0;
    char user[BASIC_AUTH_USER_SIZE] = {}; // the checked name; empty when none was
};

// The login check of a request (CheckBasicAuth; no header skips it): 1 when the request may be
// answered, with the checked user name in login->user. Counts nothing: the listen thread runs it
// in the address's turn (core/LoginThrottle.h).
int CheckHttpLogin(const THTTP_REQUEST& request, THTTP_LOGIN* login);

// Answers a request whose login was checked: 401 when it was refused, else the URL looked up and
// answered. HTTP_KEEP_SOCKET when the connection was handed on.
int HandleHttpRequest(int socket, const THTTP_REQUEST& request, const THTTP_LOGIN& login);

// A short reply of its status alone (the listen thread's refusals, a HEAD of a stream) that closes
// the connection; `retryMs`: when the client may come back (a busy login), 0 for none.
std::string HttpStatusReply(int status, DWORD retryMs = 0);

// The whole 401 reply to a refused login (its page left out for a HEAD request): small enough for
// any socket's buffer, so the listen thread sends it without a worker.
std::string HttpUnauthorizedReply(bool headOnly);

// Sends the header text, then the body. 1 when all went out, 0 when a send failed or the reader
// made no progress for 10 s.
int SendHttpResponse(int socket, std::string_view header, const void* body, size_t length);
int SendInPieces(int socket, const void* data, size_t length);
int SendNotFound(int socket);     // -1
int SendUnauthorized(int socket); // 0
