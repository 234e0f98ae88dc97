// The texts of the dynamic-DNS exchanges: the request blocks the station sends and the readers of
// the two replies. No sockets; tests and fuzzing feed them directly.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kDdnsReplyBufferSize = 4096;

// The form header block (request line, fixed headers, host line, Content-Length, blank line) and
// the body; empty when it would pass 4096 bytes.
std::string BuildFormPostHeader(const char* requestLine, const char* hostLine, const BYTE* body, int32_t bodyLength);
// The update request for address a (host byte order) with Basic credentials "user:password".
// The host name is percent-encoded where it is not a plain name character.
std::string BuildDynDnsRequest(uint32_t address, const std::string& user, const std::string& password,
                               const std::string& hostName, const std::string& serverHost);
// "a.b.c.d" from the most significant byte.
std::string FormatDottedAddress(uint32_t address);

enum class DdnsReply
{
    Failed,     // a status other than 200 once the status line is whole (or a closed connection): the exchange ends with 0
    Incomplete, // keep receiving
    Done,       // the answer is there
};

// The check page, lower-cased: Done with *address set (0 when the text after the key is no
// address, or is 255.255.255.255) once it holds "current ip address".
DdnsReply ReadCheckIpPage(std::string_view lowered, uint32_t* address);
// The update reply, lower-cased: Done when it holds "good <a>" or "nochg <a>" for this address
// text (not a longer address that begins with it).
DdnsReply ReadDynDnsReply(std::string_view lowered, const std::string& addressText);
