// The request-head writer shared by the camera requests and the watchdog heartbeat's reply.
#pragma once

#include "platform/WinTypes.h"

#include <optional>
#include <string>
#include <string_view>

// Heads are assembled in a buffer of this size; a longer one is refused, never cut.
constexpr size_t kHttpRequestHeadMax = 4096;

// The head, each line ended by CR LF: the first line, "Accept: */*", the authorization line when
// not empty, "User-Agent: HTTP agent", the host line, "Cache-Control: no-cache", the extra line
// when one is given, then an empty line. Empty when it would exceed kHttpRequestHeadMax.
std::string BuildHttpRequestHead(std::string_view firstLine, std::string_view hostLine,
                                 std::string_view authorizationLine,
                                 std::optional<std::string_view> extraLine = std::nullopt);

// Writes that head onto a connected socket. 1 when every byte went out in one send, else 0.
// The first line is normally a request line; the heartbeat passes a status line.
BOOL SendHttpRequest(int socket, std::string_view firstLine, std::string_view hostLine,
                     std::string_view authorizationLine,
                     std::optional<std::string_view> extraLine = std::nullopt);
