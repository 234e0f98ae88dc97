/*
 * Sends a CGI command to a camera over a fresh TCP connection and turns the answer into a CGI_*
 * result, with the pieces for Basic and Digest authorization beside it. SendCgiCommandUntil
 * connects, writes the request, optionally reads the reply and closes the socket. A Digest
 * challenge travels back through the string that carried the authorization line, so the caller
 * runs it through ParseDigestChallenge and builds a new line with BuildDigestAuthorizationLine
 * before sending again. No state is kept here between calls: the Digest state belongs to the
 * caller, and the stop flag is polled while connecting and reading.
 */
#include "sources/CameraHttp.h"

#include "core/Base64.h"
#include "core/HttpRequestWriter.h"
#include "core/Md5.h"
#include "core/RandomHex.h"
#include "platform/Sockets.h"
#include "platform/ui/MessageBox.h"
#include "sources/HeaderParameters.h"
#include "sources/HttpReplyParsers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoSocket = 210;
// Also the longest a set stop flag can go unnoticed during a connect, since it is checked between
// rounds.
constexpr DWORD kConnectRoundMs = 1000;
constexpr DWORD kSendTimeoutMs = 9800;
constexpr DWORD kReplyPollMs = 20;
constexpr int kQuietPollsAfterHead = 3;

std::string Lower(std::string_view text)
{
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // bytes above 127 can be.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The quoted value of a challenge parameter: false when the parameter is absent, not quoted or
// longer than its field.
bool QuotedParameter(std::string_view line, std::string_view name, size_t maxLength, std::string* value)
{
    // On false, *value is left as it was; an empty quoted value passes.
    const std::optional<THeaderParameter> found = FindHeaderParameter(line, ',', name);
    if (!found || !found->quoted || found->value.size() > maxLength)
        return false;
    *value = found->value;
    return true;
}

// What the first bytes of a reply say, once they can say it: the status by its code, a
// challenge from its header.
enum class Verdict { Undecided, Reply, Unauthorized, Challenge };

bool HeadIsIn(const std::string& head)
{
    // A full buffer counts as a finished head, so a head that never ends still gets judged.
    return FindReplyHeadEnd(head.data(), head.size()) != 0 || head.size() >= CGI_REPLY_BUFFER_SIZE;
}

// Runs again on the growing head after each read until it gives something other than Undecided. A
// status other than 401 settles it at once; a 401 has to wait for its challenge header.
Verdict Judge(const std::string& head, std::string* challengeLine)
{
    const int code = ParseReplyStatusCode(head.data(), head.size());
    if (code == REPLY_STATUS_PENDING)
        return Verdict::Undecided;
    if (code != 401)
        return Verdict::Reply;
    std::string challenge;
    const int found = FindDigestChallenge(head.data(), head.size(), &challenge);
    if (found > 0) {
        // An oversized challenge could not be parsed later, so it counts as a plain 401.
        if (challenge.size() > DIGEST_CHALLENGE_MAX)
            return Verdict::Unauthorized;
        *challengeLine = challenge;
        return Verdict::Challenge;
    }
    // A missing challenge means something only once the head is in; before that the header may
    // still be on its way.
    return found == 0 && HeadIsIn(head) ? Verdict::Unauthorized : Verdict::Undecided;
}

} // namespace

int ReadCgiReply(int fd, std::string* authorizationLine, const std::atomic<bool>& stop, DWORD replyMs)
{
    // With 6000 ms the limit is 300, and the wait ends on quiet poll 301. The lower bound of 3
    // keeps the restart value below from going negative.
    const int idleLimit = std::max(int(replyMs / kReplyPollMs), kQuietPollsAfterHead);
    std::string head;
    char chunk[4096];
    size_t total = 0;
    int idle = 0;
    Verdict verdict = Verdict::Undecided;
    while (!stop)
    {
        const int ready = WaitReadable(fd, kReplyPollMs);
        if (ready < 0)
            break;
        if (ready == 0)
        {
            if (++idle > idleLimit)
                break;
            continue;
        }
        const ssize_t n = RecvSocket(fd, chunk, sizeof(chunk));
        if (n <= 0)
            break;
        // Counts body bytes too, so the end can tell silence from a reply even after head has
        // stopped growing.
        total += static_cast<size_t>(n);
        // HeadIsIn is true at the size limit, so the subtraction cannot wrap around.
        if (!HeadIsIn(head))
            head.append(chunk, std::min(static_cast<size_t>(n), CGI_REPLY_BUFFER_SIZE - head.size()));
        if (verdict == Verdict::Undecided)
        {
            std::string challenge;
            verdict = Judge(head, &challenge);
            if (verdict == Verdict::Challenge)
            {
                *authorizationLine = challenge;
                return CGI_DIGEST_CHALLENGE;
            }
            // Both 401 outcomes return without draining the rest; an ordinary reply is read on
            // until it closes or goes quiet.
            if (verdict == Verdict::Unauthorized)
                return CGI_UNAUTHORIZED;
        }
        // Until the head is in, a slow camera gets the whole wait; after it, three quiet polls.
        idle = HeadIsIn(head) ? idleLimit + 1 - kQuietPollsAfterHead : 0;
    }
    // The reply may end before Judge could decide, for example when the connection closes inside a
    // 401 head. Without this check such a reply would pass as CGI_DONE.
    if (verdict == Verdict::Undecided && ParseLastStatusCode(head.data(), head.size()) == 401)
        return CGI_UNAUTHORIZED;
    return total > 0 ? CGI_DONE : CGI_NO_REPLY;
}

uint32_t ResolveHostAddress(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    in_addr address{};
    // The resolver goes first; a name it cannot resolve may still parse as a dotted address.
    if (ResolveHostIPv4(name, &address))
        return ntohl(address.s_addr);
    if (inet_pton(AF_INET, name, &address) == 1)
        return ntohl(address.s_addr);
    return 0;
}

std::string BuildHostLine(const char* host, WORD port)
{
    return std::string("Host: ") + (host ? host : "") + ":" + std::to_string(port);
}

std::string BuildBasicAuthorization(const char* user, const char* password)
{
    // A null password is treated as empty, giving "user:" before encoding.
    if (user == nullptr || user[0] == '\0')
        return {};
    return "Authorization: Basic " + Base64Encode(std::string(user) + ":" + (password ? password : ""));
}

BOOL SendHttpCommandRequest(int socket, std::string_view requestLine, std::string_view hostLine,
                            std::string_view authorizationLine, std::optional<std::string_view> body)
{
    const std::string_view bodyBytes = body.value_or(std::string_view());
    std::string request;
    request.reserve(kHttpRequestHeadMax);
    request.append(requestLine).append("\r\nAccept: */*\r\n");
    if (!authorizationLine.empty())
        request.append(authorizationLine).append("\r\n");
    request.append("User-Agent: HTTP agent\r\n").append(hostLine).append("\r\n");
    request.append("Content-Length: ").append(std::to_string(bodyBytes.size())).append("\r\n");
    request.append("Cache-Control: no-cache\r\n\r\n").append(bodyBytes);
    // The limit covers head and body together, and a request over it is refused before a byte is
    // sent.
    if (request.size() > kHttpRequestHeadMax)
        return 0;
    return SendSocket(socket, request.data(), request.size()) == static_cast<ssize_t>(request.size());
}

std::string EncodeRequestCredential(std::string_view text)
{
    std::string encoded;
    for (const char c : text)
    {
        // "a b&c" becomes "a%20b%26c". The escape buffer holds '%', two digits and the terminating
        // NUL.
        if (c == '\r' || c == '\n' || c == ' ' || c == '&' || c == '#')
        {
            char escape[4];
            snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned char>(c));
            encoded += escape;
        }
        else
        {
            encoded += c;
        }
    }
    return encoded;
}

int ExtractQuotedValue(const char* text, size_t length, std::string* value)
{
    // The search is bounded by length, so text needs no NUL. *value changes only on success, and
    // "" yields an empty value with 1.
    const char* end = text + length;
    const char* first = std::find(text, end, '"');
    if (first == end)
        return 0;
    const char* second = std::find(first + 1, end, '"');
    if (second == end)
        return 0;
    value->assign(first + 1, second);
    return 1;
}

std::string GetRequestMethod(std::string_view requestLine)
{
    // Without a space, find gives npos and the whole line is returned.
    return std::string(requestLine.substr(0, requestLine.find(' ')));
}

std::string GetRequestUri(std::string_view requestLine)
{
    const size_t start = requestLine.find(' ');
    if (start == std::string_view::npos)
        return {};
    const size_t end = requestLine.find(' ', start + 1);
    // With no second space, npos as the count takes the rest of the line.
    return std::string(requestLine.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
}

// Parses into locals and writes state only after the last check, so a refused challenge leaves the
// previous realm, nonce and counters usable.
int ParseDigestChallenge(TCameraDigestState* state, std::string_view line)
{
    if (line.size() > DIGEST_CHALLENGE_MAX)
        return 0;
    std::string realm, nonce, opaque;
    if (!QuotedParameter(line, "realm", DIGEST_REALM_MAX, &realm) ||
        !QuotedParameter(line, "nonce", DIGEST_NONCE_MAX, &nonce))
        return 0;
    const std::optional<THeaderParameter> algorithm = FindHeaderParameter(line, ',', "algorithm");
    if (algorithm && Lower(algorithm->value) != "md5")
        return 0;
    // An opaque that is present but unusable refuses the challenge, because the answer has to echo
    // it unchanged.
    if (FindHeaderParameter(line, ',', "opaque") && !QuotedParameter(line, "opaque", DIGEST_OPAQUE_MAX, &opaque))
        return 0;
    const std::string clientNonce = RandomHex(12);
    if (clientNonce.empty())
        return 0;
    state->realm = realm;
    state->nonce = nonce;
    state->opaque = opaque;
    state->clientNonce = clientNonce;
    // Zero also takes the channel out of Basic mode, which is marked by a negative count.
    state->nonceCount = 0;
    return 1;
}

bool IsStaleChallenge(std::string_view challenge)
{
    const std::optional<THeaderParameter> stale = FindHeaderParameter(challenge, ',', "stale");
    return stale && Lower(stale->value) == "true";
}

bool CDigestChallenges::ShouldAnswer(std::string_view challenge)
{
    const bool stale = IsStaleChallenge(challenge);
    // Between two accepted replies at most two challenges are answered: a plain one, then a stale
    // one. A stale one that comes first uses up both allowances, so a plain one after it is
    // refused.
    if (stale ? m_staleAnswered : m_answered > 0)
        return false;
    m_staleAnswered = m_staleAnswered || stale;
    ++m_answered;
    return true;
}

void CDigestChallenges::OnAccepted()
{
    m_answered = 0;
    m_staleAnswered = false;
}

// user and password must not be null. method and uri must match the request line actually sent, or
// the camera computes a different response.
std::string BuildDigestAuthorizationLine(const TCameraDigestState& state, int32_t nc, const char* user,
                                         const char* password, std::string_view method, std::string_view uri)
{
    const std::string ha1 = Md5Hex(std::string(user) + ":" + state.realm + ":" + password);
    const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
    char ncText[9];
    // Eight hex digits, so 10 gives "0000000a". The same text goes into the hash and the header,
    // which must agree.
    snprintf(ncText, sizeof(ncText), "%08x", static_cast<unsigned>(nc));
    const std::string response =
        Md5Hex(ha1 + ":" + state.nonce + ":" + ncText + ":" + state.clientNonce + ":auth:" + ha2);
    std::string line = std::string("Authorization: Digest username=\"") + user + "\",realm=\"" + state.realm +
                       "\",nonce=\"" + state.nonce + "\",uri=\"" + std::string(uri) + "\",cnonce=\"" +
                       state.clientNonce + "\",nc=" + ncText + ",algorithm=MD5,response=\"" + response +
                       "\",qop=\"auth\"";
    if (!state.opaque.empty())
        line += ",opaque=\"" + state.opaque + "\"";
    return line;
}

int ConnectCameraSocketUntil(uint32_t address, WORD port, const std::atomic<bool>& stop, DWORD connectMs)
{
    // Rounds up: 15000 ms gives 15 rounds, 1500 gives 2, and 0 still gives one.
    const DWORD rounds = std::max<DWORD>(1, (connectMs + kConnectRoundMs - 1) / kConnectRoundMs);
    const int fd = CreateTcpSocket();
    if (fd < 0)
    {
        ShowMessageBox(kCaptionError, kTextNoSocket);
        return -1;
    }
    bool connected = false;
    if (SetNonBlocking(fd, true))
    {
        // State 0 means still connecting and 1 connected; another value ends the loop as a
        // failure. A stop leaves it at 0, so the socket is closed below.
        int state = StartConnect(fd, MakeAddress(address, port));
        for (DWORD round = 0; state == 0 && round < rounds; ++round)
        {
            if (stop)
                break;
            state = WaitConnected(fd, kConnectRoundMs);
        }
        // Non-blocking mode serves just the bounded connect; the caller receives a blocking socket
        // and must close it.
        connected = state == 1 && SetNonBlocking(fd, false) && SetSendTimeout(fd, kSendTimeoutMs);
    }
    if (!connected)
    {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

int SendCgiCommandUntil(uint32_t address, WORD port, std::string_view requestLine, std::string_view hostLine,
                        std::string* authorizationLine, std::optional<std::string_view> body, BYTE waitForReply,
                        const std::atomic<bool>& stop, TCameraWaits waits)
{
    const int fd = ConnectCameraSocketUntil(address, port, stop, waits.connectMs);
    if (fd < 0)
        return CGI_FAILED;
    int result = CGI_FAILED;
    // The authorization line is sent before ReadCgiReply may overwrite the same string with a
    // challenge.
    if (SendHttpCommandRequest(fd, requestLine, hostLine, *authorizationLine, body))
        result = waitForReply ? ReadCgiReply(fd, authorizationLine, stop, waits.replyMs) : CGI_DONE;
    CloseSocket(fd);
    return result;
}
