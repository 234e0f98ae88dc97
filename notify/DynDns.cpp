/*
 * Finds the station's public address and reports a change of it to the update server.
 * CDdnsUpdater::Step runs on the DDNS thread, gets the address from GetPublicIpAddress, compares
 * it with the one it last knew for the host name and calls DynDnsUpdate when they differ. Both
 * exchanges go through CHttpsExchange, which must be opened before it sends and receives, and
 * whose waits give up once the running flag clears. The server settings are shared under
 * g_serverLock, the cached address through one atomic value.
 */
#include "notify/DynDns.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsRecords.h"
#include "core/TextField.h"
#include "notify/DdnsProviders.h"
#include "notify/DdnsReplies.h"
#include "notify/TlsSocket.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "sources/CameraHttp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kNoSocket = 210;
constexpr UINT kNoSocketOption = 213;
constexpr UINT kDdnsUpdated = 378;
constexpr UINT kDdnsUpdateFailed = 379;
constexpr UINT kDdnsUnchanged = 380;
constexpr DWORD kCacheMs = 600000;
// Connecting and receiving each get up to 15 rounds of 1000 ms, so each can take about 15 s.
constexpr int kRounds = 15;
constexpr DWORD kRoundMs = 1000;
constexpr DWORD kSendTimeoutMs = 6000;
// Step does nothing for a shorter domain: "a.com" has five characters and is skipped.
constexpr size_t kMinDomainLength = 6;

struct THostPort
{
    std::string host;
    WORD port = 443;

    // The Host header's value: the port is named when it is not HTTPS's own.
    std::string HostHeader() const { return port == 443 ? host : host + ":" + std::to_string(port); }
};

// Guards the two servers below. An empty host there means that none has been set, and Server then
// falls back to the default.
std::mutex g_serverLock;
THostPort g_checkServer;
THostPort g_updateServer;

// The address and the tick it was found at, together, so no reader pairs one with the other's
// older value; tick 0 means nothing is cached.
std::atomic<uint64_t> g_publicAddress{0};

bool ParseHostPort(const std::string& text, THostPort* out)
{
    // Splits at the last colon, so in "a:b:443" the host is "a:b", which the character check then
    // refuses. Without a colon the whole text is the host and the port stays 443.
    const size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    if (host.empty() || host.size() > 253)
        return false;
    for (unsigned char c : host)
        if (!(isalnum(c) || c == '-' || c == '.'))
            return false;
    int port = 443;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        // At most five digits keeps std::stoi within range; 99999 still converts and is refused by
        // the port check after it.
        if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
            return false;
        port = std::stoi(digits);
        if (port < 1 || port > 65535)
            return false;
    }
    // Written only after every check has passed, so a refused text leaves the caller's value
    // unchanged.
    out->host = host;
    out->port = static_cast<WORD>(port);
    return true;
}

THostPort Server(const THostPort& server, const char* fallback)
{
    // The reference points at a shared global, so it is read only under the lock. The caller gets
    // a copy and can run a long exchange without holding it.
    std::lock_guard<std::mutex> lock(g_serverLock);
    if (!server.host.empty())
        return server;
    THostPort parsed;
    ParseHostPort(fallback, &parsed);
    return parsed;
}

// One HTTPS exchange: connect in 1 s rounds, verify the server, send, then read in 1 s rounds.
class CHttpsExchange
{
public:
    ~CHttpsExchange()
    {
        // The TLS layer is closed while its socket is still open. The descriptor is negative when
        // no socket was created.
        m_tls.Close();
        if (m_fd >= 0) {
            ShutdownSocket(m_fd);
            CloseSocket(m_fd);
        }
    }

    bool Open(uint32_t address, const THostPort& server)
    {
        m_fd = CreateTcpSocket();
        if (m_fd < 0) {
            ShowMessageBox(kCaptionError, kNoSocket);
            return false;
        }
        if (!SetNonBlocking(m_fd, true))
            return false;
        // State 0 means still connecting and 1 connected; any other value ends the loop and fails
        // the check below. The socket is non-blocking only for this part, so that a clear running
        // flag is noticed between rounds, and is switched back before the TLS handshake.
        int state = StartConnect(m_fd, MakeAddress(address, server.port));
        for (int round = 0; state == 0 && round < kRounds && g_Running.load(); ++round)
            state = WaitConnected(m_fd, kRoundMs);
        if (state != 1 || !g_Running.load() || !SetNonBlocking(m_fd, false))
            return false;
        if (!SetSendTimeout(m_fd, kSendTimeoutMs)) {
            ShowMessageBox(kCaptionError, kNoSocketOption);
            return false;
        }
        // Bounds the handshake; replies are waited for in rounds below.
        SetRecvTimeout(m_fd, kRounds * kRoundMs);
        // The order matters: the context must exist before the socket is attached to it, and the
        // host name is handed over before the handshake.
        return m_context.CreateClient() && m_tls.Attach(m_context, m_fd, server.host) && m_tls.Handshake();
    }

    bool Send(const std::string& bytes)
    {
        // A partial write counts as a failure; the rest is not sent again.
        return !bytes.empty() && m_tls.Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }

    CTlsSocket& Socket() { return m_tls; }

    // Feeds the lower-cased bytes held so far to `read` after every receive, until it is no
    // longer Incomplete, the rounds run out, the buffer is full or the peer closes.
    template <class Reader> bool Receive(Reader read)
    {
        std::string held;
        // A round is used up whether it brought data or not, so a server that sends its reply in
        // many small pieces can run out of the 15 rounds.
        for (int round = 0; round < kRounds && g_Running.load() && held.size() < kDdnsReplyBufferSize; ++round) {
            if (!WaitRound())
                continue;
            char buffer[kDdnsReplyBufferSize];
            // Asks only for the room that is left: with 4000 bytes held it reads at most 96, so
            // the held text never passes 4096.
            const int n = m_tls.Read(buffer, static_cast<int>(kDdnsReplyBufferSize - held.size()));
            if (n == CTlsSocket::kReadAgain)
                continue;
            if (n <= 0)
                return false;
            for (int i = 0; i < n; ++i)
                held += static_cast<char>(tolower(static_cast<unsigned char>(buffer[i])));
            // The reader sees everything held and not just the new bytes, so an answer split over
            // two receives is still found.
            const DdnsReply reply = read(std::string_view(held));
            if (reply != DdnsReply::Incomplete)
                return reply == DdnsReply::Done;
        }
        return false;
    }

private:
    // Up to one second for data; real time, whatever clock the station's ticks come from.
    bool WaitRound()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoundMs);
        while (g_Running.load() && std::chrono::steady_clock::now() < end)
            if (m_tls.WaitReadable())
                return true;
        return false;
    }

    int m_fd = -1;
    // Declared before m_tls so that it is destroyed after it: members go in reverse order.
    CTlsContext m_context;
    CTlsSocket m_tls;
};

void LogStep(UINT text, const std::string& domain, uint32_t p)
{
    WriteEventLog(EVENTLOG_NETWORK, 0,
                  FormatLangString(text, domain, static_cast<int32_t>(p >> 24), static_cast<int32_t>((p >> 16) & 0xFF),
                                   static_cast<int32_t>((p >> 8) & 0xFF), static_cast<int32_t>(p & 0xFF)));
}

} // namespace

bool SetDdnsCheckServer(const std::string& hostPort)
{
    THostPort parsed;
    if (!ParseHostPort(hostPort, &parsed))
        return false;
    std::lock_guard<std::mutex> lock(g_serverLock);
    g_checkServer = parsed;
    return true;
}

bool SetDdnsUpdateServer(const std::string& hostPort)
{
    THostPort parsed;
    if (!ParseHostPort(hostPort, &parsed))
        return false;
    std::lock_guard<std::mutex> lock(g_serverLock);
    g_updateServer = parsed;
    return true;
}

void LoadDdnsServers()
{
    char text[300] = {};
    IniReadString("setting", "DdnsCheckServer", kDdnsCheckServerDefault, text, sizeof text, g_IniFilePath);
    // A text that cannot be parsed is replaced by the default here, while the setter alone would
    // keep the earlier server.
    if (!SetDdnsCheckServer(text))
        SetDdnsCheckServer(kDdnsCheckServerDefault);
    IniReadString("setting", "DdnsUpdateServer", kDdnsUpdateServerDefault, text, sizeof text, g_IniFilePath);
    if (!SetDdnsUpdateServer(text))
        SetDdnsUpdateServer(kDdnsUpdateServerDefault);
}

void ResetPublicIpAddressCache()
{
    g_publicAddress.store(0);
}

int SendFormPostHeader(CTlsSocket& socket, const char* requestLine, const char* hostLine, const BYTE* body,
                       int32_t bodyLength)
{
    const std::string block = BuildFormPostHeader(requestLine, hostLine, body, bodyLength);
    return !block.empty() && socket.Write(block.data(), static_cast<int>(block.size())) == static_cast<int>(block.size());
}

uint32_t GetPublicIpAddress()
{
    // Taken before the exchange, so the ten minutes count from the start of the lookup and not
    // from its end.
    const DWORD now = GetTickCount();
    const uint64_t cached = g_publicAddress.load();
    const DWORD cachedTick = static_cast<DWORD>(cached >> 32);
    if (cachedTick != 0 && TickWithin(now, cachedTick, kCacheMs))
        return static_cast<uint32_t>(cached);

    const THostPort server = Server(g_checkServer, kDdnsCheckServerDefault);
    const uint32_t address = ResolveHostAddress(server.host.c_str());
    if (address == 0)
        return 0;
    CHttpsExchange exchange;
    if (!exchange.Open(address, server))
        return 0;
    const std::string hostLine = "Host: " + server.HostHeader();
    if (!SendFormPostHeader(exchange.Socket(), "GET / HTTP/1.1", hostLine.c_str(), nullptr, 0))
        return 0;
    uint32_t found = 0;
    // Failures return without touching the cache, so the next call tries again at once.
    if (!exchange.Receive([&found](std::string_view held) { return ReadCheckIpPage(held, &found); }))
        return 0;
    // Tick and address go out in one store. Two threads that both miss the cache each run their
    // own exchange, and the later store stays.
    g_publicAddress.store(static_cast<uint64_t>(now) << 32 | found);
    return found;
}

int DynDnsUpdate(uint32_t address, const char* user, const char* password, const char* hostName)
{
    const THostPort server = Server(g_updateServer, kDdnsUpdateServerDefault);
    const uint32_t serverAddress = ResolveHostAddress(server.host.c_str());
    // Tested before the request is built, because a null user cannot become a std::string.
    if (serverAddress == 0 || user == nullptr || *user == '\0')
        return 0;
    const std::string addressText = FormatDottedAddress(address);
    const std::string request = BuildDynDnsRequest(address, user, password != nullptr ? password : "",
                                                   hostName != nullptr ? hostName : "", server.HostHeader());
    CHttpsExchange exchange;
    if (!exchange.Open(serverAddress, server) || !exchange.Send(request))
        return 0;
    return exchange.Receive([&addressText](std::string_view held) { return ReadDynDnsReply(held, addressText); })
               ? 1
               : 0;
}

void CDdnsUpdater::Step()
{
    std::string domain;
    std::string user;
    std::string password;
    {
        // The settings are copied under the lock and used after it is released, so the slow
        // network calls below do not hold up other users of the configuration.
        CScopedLock lock(g_SystemConfigLock);
        domain = FieldText(g_SystemConfig.dyndnsDomain);
        user = FieldText(g_SystemConfig.dyndnsUser);
        password = FieldText(g_SystemConfig.dyndnsPass);
    }
    if (domain.size() < kMinDomainLength || user.empty() || password.empty())
        return;
    // DNS is asked only until it gives an answer; from then on the address changes only through a
    // successful update. While it is still 0, any public address found counts as a change.
    if (m_hostAddress == 0)
        m_hostAddress = ResolveHostAddress(domain.c_str());
    const uint32_t p = GetPublicIpAddress();
    if (p != 0 && p != m_hostAddress) {
        if (DynDnsUpdate(p, user.c_str(), password.c_str(), domain.c_str())) {
            // Remembered only on success, so after a failed update the next step finds the same
            // difference and tries again.
            m_hostAddress = p;
            LogStep(kDdnsUpdated, domain, p);
        } else {
            LogStep(kDdnsUpdateFailed, domain, p);
        }
        return;
    }
    LogStep(kDdnsUnchanged, domain, p);
}

DWORD DdnsUpdateThreadProc(void*)
{
    CDdnsUpdater updater;
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0) && msg.message != UM_QUIT_THREAD) {
        // The update goes to the back of the queue, behind messages already waiting, so a quit
        // message posted earlier ends the thread before another step begins.
        if (msg.message == UM_DDNS_TICK)
            PostThreadMessage(GetCurrentThreadId(), UM_DDNS_UPDATE, 0, 0);
        else if (msg.message == UM_DDNS_UPDATE)
            updater.Step();
    }
    return 0;
}
