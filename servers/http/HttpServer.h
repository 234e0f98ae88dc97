// The station's web server on nWebServerPort: one listen thread reads the request heads of every
// connection at once with poll (each head must be whole within 2 s of the accept), answers a
// malformed one itself (400, 405, 408, 414, 431), and hands each good one to a pool of workers,
// which authorize, look the URL up in the table (WebFileTable.h) and answer. One request per
// connection; GET, and HEAD for everything but the streams and the camera moves.
#pragma once

#include "platform/WinTypes.h"
#include "servers/http/HttpRequest.h"

#include <cstddef>
#include <string>
#include <string_view>

constexpr int HTTP_KEEP_SOCKET = 318;
constexpr size_t HTTP_REQUEST_BUFFER_SIZE = 32768;

// Starts the listen thread (port 0: any free port, see GetWebServerPort). 1 when started; 0 when
// it runs already or the thread cannot be made (message box 179/214).
int StartWebServer(WORD port);
// Logs the stop and waits for the listen thread, which ends within a quarter second once the
// running flag is clear, after its workers have finished the requests in hand. 1.
int StopWebServer();
// The port the server listens on, 0 while it does not.
WORD GetWebServerPort();

// Authorizes, looks the URL up and answers. HTTP_KEEP_SOCKET when the connection was handed on.
// A refused credential counts against `peer` (the client's address text) in the login throttle.
int HandleHttpRequest(int socket, const THTTP_REQUEST& request, const std::string& peer = std::string());

// Sends the header text, then the body. 1 when all went out, 0 when a send failed or the reader
// made no progress for 10 s.
int SendHttpResponse(int socket, std::string_view header, const void* body, size_t length);
int SendInPieces(int socket, const void* data, size_t length);
int SendNotFound(int socket);     // -1
int SendUnauthorized(int socket); // 0
