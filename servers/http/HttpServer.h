// The station's web server: one listen thread on nWebServerPort serving one connection at a time,
// one request per connection, GET only. Every request passes the login check before the URL table
// is looked at; the table (WebFileTable.h) is all it serves.
#pragma once

#include "platform/WinTypes.h"
#include "servers/http/HttpRequest.h"

#include <cstddef>
#include <string_view>

constexpr int HTTP_KEEP_SOCKET = 318;
constexpr size_t HTTP_REQUEST_BUFFER_SIZE = 32768;

// Starts the listen thread (port 0: any free port, see GetWebServerPort). 1 when started; 0 when
// it runs already or the thread cannot be made (message box 179/214).
int StartWebServer(WORD port);
// Logs the stop and waits for the listen thread, which ends within one 2 s wait once the running
// flag is clear. 1.
int StopWebServer();
// The port the server listens on, 0 while it does not.
WORD GetWebServerPort();

// Authorizes, looks the URL up and answers. HTTP_KEEP_SOCKET when the connection was handed on.
int HandleHttpRequest(int socket, const THTTP_REQUEST& request);

// Sends the header text, then the body. 1 when all went out, 0 when a send failed or the reader
// made no progress for 10 s.
int SendHttpResponse(int socket, std::string_view header, const void* body, size_t length);
int SendInPieces(int socket, const void* data, size_t length);
int SendNotFound(int socket);     // -1
int SendUnauthorized(int socket); // 0
