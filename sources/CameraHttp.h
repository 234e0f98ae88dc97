// The HTTP pieces every exchange with a network camera uses: the resolver, the command head
// writer, the bounded connect, the one-shot CGI command sender, and Basic and Digest
// authorization (RFC 2617). A channel owns its Digest state and locks it; the functions here
// take what they need as arguments, so the stream receivers and the command layer share them.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

// Reply buffer of the command sender, and the limits a camera's challenge must keep.
constexpr size_t CGI_REPLY_BUFFER_SIZE = 64000;
constexpr size_t DIGEST_CHALLENGE_MAX = 1023;
constexpr size_t DIGEST_REALM_MAX = 127;
constexpr size_t DIGEST_NONCE_MAX = 511;
constexpr size_t DIGEST_OPAQUE_MAX = 127;
constexpr int32_t DIGEST_BASIC_MODE = -10000; // a new channel's nonce count

// A host name or dotted address to IPv4 in host byte order; 0 for an empty or unknown name.
uint32_t ResolveHostAddress(const char* name);

// "Host: <host>:<port>", also for port 80.
std::string BuildHostLine(const char* host, WORD port);
// "Authorization: Basic <base64 of user:password>", or "" (no header) without a user name.
std::string BuildBasicAuthorization(const char* user, const char* password);

// Writes the command head (request line, Accept, authorization when not empty, User-Agent, host,
// Content-Length, Cache-Control, empty line) and the body in one send: 1 when all went out.
BOOL SendHttpCommandRequest(int socket, std::string_view requestLine, std::string_view hostLine,
                            std::string_view authorizationLine, std::optional<std::string_view> body);

// A user name or password for a request line's query: CR, LF, space, '&' and '#' percent-encoded,
// so that a credential can neither end the line nor the query; everything else as it stands.
std::string EncodeRequestCredential(std::string_view text);

// The text between the first two double quotes within length: 1 and the value, or 0.
int ExtractQuotedValue(const char* text, size_t length, std::string* value);

// The method and the whole request URI of a request line ("GET /a/b?c HTTP/1.1" gives "GET" and
// "/a/b?c"): the Digest response covers exactly what is requested.
std::string GetRequestMethod(std::string_view requestLine);
std::string GetRequestUri(std::string_view requestLine);

// A channel's Digest state: Basic while the nonce count is negative.
struct TCameraDigestState
{
    int32_t nonceCount = DIGEST_BASIC_MODE;
    std::string clientNonce; // 24 lower-case hex digits from a secure random source
    std::string realm;
    std::string nonce;
    std::string opaque;
};

// Accepts a "WWW-Authenticate: Digest ..." line into state (the caller holds the channel's lock):
// realm and nonce quoted and required; algorithm absent, MD5 or "MD5" (any case), another
// algorithm refused; opaque optional. On acceptance the nonce count becomes 0 and a new client
// nonce is made: 1. Otherwise 0, and the nonce count is unchanged.
int ParseDigestChallenge(TCameraDigestState* state, std::string_view line);

// The challenge says only that the nonce aged (stale=true), not that the credentials are wrong.
bool IsStaleChallenge(std::string_view challenge);

// The Digest challenges one connection attempt of a stream answers: the first, and one that says
// its nonce aged; any other is a refusal of the credentials. Following every challenge would go
// round without end against a camera that never accepts. A reply the camera accepted starts the
// count again (a long attempt's nonce may age more than once).
class CDigestChallenges
{
public:
    // True when this challenge is to be answered on the same attempt.
    bool ShouldAnswer(std::string_view challenge);
    void OnAccepted();

private:
    int m_answered = 0;
    bool m_staleAnswered = false;
};

// The Digest authorization line for nonce count nc from a copy of the state.
std::string BuildDigestAuthorizationLine(const TCameraDigestState& state, int32_t nc, const char* user,
                                         const char* password, std::string_view method, std::string_view uri);

// How long a command waits for the camera: for the connect, and for the reply's first byte.
struct TCameraWaits
{
    DWORD connectMs;
    DWORD replyMs;
};
constexpr TCameraWaits kCameraWaits{15000, 6000};
// For a camera that has left its last commands unanswered: its commands reach it without each
// holding the next ones for the whole wait, and an answer within it ends the short waits.
constexpr TCameraWaits kSilentCameraWaits{1000, 500};

// A blocking TCP socket connected to address:port with a 9800 ms send time-out, or -1. The connect
// waits up to connectMs in rounds of 1 s (15 by default) and gives up when stop is set before a
// round; a refused connect fails at once. A socket that cannot be created shows box 179/210.
int ConnectCameraSocketUntil(uint32_t address, WORD port, const std::atomic<bool>& stop,
                             DWORD connectMs = kCameraWaits.connectMs);

enum : int
{
    CGI_FAILED = -1,          // no socket, no connection, stopped while connecting, send failed
    CGI_NO_REPLY = -2,        // sent, but not a byte came back
    CGI_DONE = 0,             // sent without waiting, or a reply came and ended
    CGI_UNAUTHORIZED = 1,     // status 401 without a usable Digest challenge
    CGI_DIGEST_CHALLENGE = 2, // 401 with a Digest challenge, now in *authorizationLine
};

// A camera's reply to a command on the connected socket fd, read as SendCgiCommandUntil reads it:
// CGI_* (a Digest challenge is put in *authorizationLine).
int ReadCgiReply(int fd, std::string* authorizationLine, const std::atomic<bool>& stop,
                 DWORD replyMs = kCameraWaits.replyMs);

// One command on its own connection: connect, send, and (when waitForReply) read the reply.
// Before the first byte the wait is replyMs in polls of 20 ms (301 by default); once the reply
// head is complete, three quiet polls end it. A head split across reads is gathered before it is
// judged.
int SendCgiCommandUntil(uint32_t address, WORD port, std::string_view requestLine, std::string_view hostLine,
                        std::string* authorizationLine, std::optional<std::string_view> body, BYTE waitForReply,
                        const std::atomic<bool>& stop, TCameraWaits waits = kCameraWaits);
