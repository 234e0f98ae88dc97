#include "servers/http/HttpServer.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/UserAccounts.h"
#include "platform/Clock.h"
#include "platform/KernelObject.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "servers/http/WebFileTable.h"
#include "servers/http/WebResources.h"
#include "servers/http/WebStreamClients.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 15;
constexpr DWORD kWaitMs = 2000;           // every wait of the listen thread, and the whole head
constexpr DWORD kClientTimeoutMs = 3000;  // receive and send time-outs of a connection
constexpr int64_t kStallLimitMs = 10000;  // a reply that makes no progress this long is dropped
constexpr size_t kPieceSize = 1024;
constexpr DWORD kAcceptBackoffMs = 500;

constexpr UINT kErrorCaption = 179;
constexpr UINT kSocketFailed = 210;
constexpr UINT kListenFailed = 211;
constexpr UINT kAcceptFailed = 212;
constexpr UINT kOptionFailed = 213;
constexpr UINT kThreadFailed = 214;
constexpr UINT kPortInUse = 444;
constexpr UINT kListening = 445;
constexpr UINT kConnection = 446;
constexpr UINT kStopped = 447;

HANDLE g_WebServerThread = nullptr;
DWORD g_WebServerThreadId = 0;
const TWEB_FILE* g_WebFiles = nullptr;
std::atomic<WORD> g_WebServerPort{0};

using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - then).count();
}

bool HeadComplete(const char* head, size_t length)
{
    const std::string_view text(head, length);
    return text.find("\r\n\r\n") != std::string_view::npos || text.find("\n\n") != std::string_view::npos;
}

// Reads the request head until its blank line, a full buffer, or 2 s after the accept, whichever
// comes first: a head split over several segments is read whole. Returns the bytes read; 0 also
// for a head that fills the buffer without ending, which is no request the server can answer.
size_t ReceiveHead(int socket, char* buffer, size_t capacity)
{
    const SteadyClock::time_point accepted = SteadyClock::now();
    size_t received = 0;
    while (received < capacity) {
        const int64_t left = static_cast<int64_t>(kWaitMs) - MsSince(accepted);
        if (left <= 0 || WaitReadable(socket, static_cast<DWORD>(left)) != 1)
            break;
        const ssize_t got = RecvSocket(socket, buffer + received, capacity - received);
        if (got <= 0)
            break;
        received += static_cast<size_t>(got);
        if (HeadComplete(buffer, received))
            return received;
    }
    return received < capacity ? received : 0;
}

int FixedFileReply(int socket, int index, const THTTP_REQUEST& request)
{
    const TWEB_FILE& entry = g_WebFiles[index];
    const std::string date = FormatHttpDate();
    if (request.ifModifiedSince == entry.lastModified && request.ifNoneMatch == entry.etag) {
        const std::string head = "HTTP/1.1 304 Not Modified\r\nServer: Halcyonwatch\r\nDate: " + date
            + "\r\nETag: \"" + entry.etag + "\"\r\nContent-Length: 0\r\n\r\n";
        SendHttpResponse(socket, head, nullptr, 0);
        return index;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nServer: Halcyonwatch\r\nDate: " + date + "\r\nContent-Type: "
        + entry.mime + "\r\nAccept-Ranges: bytes\r\nLast-Modified: " + entry.lastModified + "\r\nETag: \""
        + entry.etag + "\"\r\nContent-Length: " + std::to_string(static_cast<uint32_t>(entry.length)) + "\r\n\r\n";
    SendHttpResponse(socket, head, entry.content, static_cast<size_t>(entry.length));
    return index;
}

// The channel of a snapshot or PTZ request: index 0 without a query, -1 for a bad one.
int RequestChannel(const THTTP_REQUEST& request)
{
    return request.hasQuery ? ParseChannelQuery(request.query) : 0;
}

// Serves one connection; false when it was handed on and must be left open.
bool ServeConnection(int client, char* buffer)
{
    const size_t received = ReceiveHead(client, buffer, HTTP_REQUEST_BUFFER_SIZE - 1);
    if (received == 0)
        return true;
    buffer[received] = '\0';
    THTTP_REQUEST request;
    if (ParseHttpRequest(buffer, received, &request) != 0)
        return true;
    return HandleHttpRequest(client, request) != HTTP_KEEP_SOCKET;
}

DWORD WebServerThreadProc(void* param)
{
    const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(param));
    const int listener = CreateTcpSocket();
    if (listener < 0) {
        ShowMessageBox(kErrorCaption, kSocketFailed);
        return 0;
    }
    SetReuseAddress(listener);
    const sockaddr_in address = MakeAddress(INADDR_ANY, port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kPortInUse, static_cast<int>(port)));
        close(listener);
        return 0;
    }
    if (listen(listener, kListenBacklog) != 0) {
        ShowMessageBox(kErrorCaption, kListenFailed);
        close(listener);
        return 0;
    }
    // A client that resets between the wait and the accept must not block the loop.
    SetNonBlocking(listener, true);
    g_WebServerPort.store(GetBoundPort(listener));
    WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kListening, static_cast<int>(port)));
    auto buffer = std::make_unique<char[]>(HTTP_REQUEST_BUFFER_SIZE);

    while (g_Running.load() != 0) {
        if (WaitReadable(listener, kWaitMs) != 1)
            continue;
        sockaddr_in peer = {};
        socklen_t peerLength = sizeof peer;
        const int client = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (client < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED && error != EINTR)
                ShowMessageBox(kErrorCaption, kAcceptFailed);
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                Sleep(kAcceptBackoffMs);
            continue;
        }
        MessageBoxFailureEnded(kErrorCaption, kAcceptFailed);
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kConnection, dotted));
        if (!SetRecvBufferSize(client, static_cast<int>(HTTP_REQUEST_BUFFER_SIZE))
            || !SetRecvTimeout(client, kClientTimeoutMs) || !SetSendTimeout(client, kClientTimeoutMs)) {
            ShowMessageBox(kErrorCaption, kOptionFailed);
            CloseSocket(client);
            break;
        }
        if (ServeConnection(client, buffer.get()))
            CloseSocket(client);
    }
    g_WebServerPort.store(0);
    CloseSocket(listener);
    return 0;
}

} // namespace

int StartWebServer(WORD port)
{
    if (g_WebServerThread != nullptr)
        return 0;
    BuildWebFileTable(&g_WebFiles);
    InitWebStreamClients();
    g_WebServerThread = CreateThread(nullptr, 0, &WebServerThreadProc,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(port)), 0, &g_WebServerThreadId);
    if (g_WebServerThread == nullptr) {
        ShowMessageBox(kErrorCaption, kThreadFailed);
        return 0;
    }
    return 1;
}

int StopWebServer()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kStopped, text));
    if (g_WebServerThread != nullptr) {
        WaitForSingleObject(g_WebServerThread, INFINITE);
        CloseHandle(g_WebServerThread);
        g_WebServerThread = nullptr;
        g_WebServerThreadId = 0;
    }
    StopWebStreamClients();
    return 1;
}

WORD GetWebServerPort()
{
    return g_WebServerPort.load();
}

int HandleHttpRequest(int socket, const THTTP_REQUEST& request)
{
    if (g_WebFiles == nullptr)
        BuildWebFileTable(&g_WebFiles);
    char user[BASIC_AUTH_USER_SIZE] = {};
    const std::string credential(request.credential);
    // Every request passes the same check: no header lets one skip it.
    if (CheckBasicAuth(request.hasCredential ? credential.c_str() : nullptr, user) == 0)
        return SendUnauthorized(socket);

    const std::string url(request.url);
    const int index = FindWebFile(g_WebFiles, url.c_str());
    if (index < 0)
        return SendNotFound(socket);
    switch (index) {
    case WEBFILE_VIDEO_JPG: {
        const int channel = RequestChannel(request);
        return channel < 0 ? SendNotFound(socket) : ServeVideoJpeg(socket, channel, user);
    }
    case WEBFILE_VIDEO_ASF: {
        const int channel = RequestChannel(request);
        return channel < 0 ? SendNotFound(socket)
                           : ServeVideoAsf(socket, request.hasClientId, request.clientId, channel, user);
    }
    case WEBFILE_VIDEO_FLV: {
        const int channel = RequestChannel(request);
        return channel < 0 ? SendNotFound(socket) : ServeVideoFlv(socket, channel, user);
    }
    case WEBFILE_PTZ_CGI: {
        const int channel = request.hasQuery ? ParseChannelQuery(request.query) : -1;
        return channel < 0 ? SendNotFound(socket) : HandlePtzCgi(channel, request.query, user);
    }
    case WEBFILE_CONFIG_XML:
        return ServeConfigXml(socket, request.query);
    case WEBFILE_MOBILE_HTML:
    case WEBFILE_MOBILE:
        return ServeMobilePage(socket, index);
    case WEBFILE_QTVIEWER_SMIL:
        return ServeSmilPage(socket, request.query);
    default:
        return FixedFileReply(socket, index, request);
    }
}

int SendInPieces(int socket, const void* data, size_t length)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    size_t sent = 0;
    SteadyClock::time_point progress = SteadyClock::now();
    while (sent < length) {
        const ssize_t n = send(socket, bytes + sent, std::min(kPieceSize, length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            progress = SteadyClock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return 0;
        // A slow reader keeps the reply going as long as it takes something; one that takes
        // nothing for 10 s is dropped so the next client gets the thread.
        const int64_t left = kStallLimitMs - MsSince(progress);
        if (left <= 0 || WaitWritable(socket, static_cast<DWORD>(left)) < 0)
            return 0;
    }
    return 1;
}

int SendHttpResponse(int socket, std::string_view header, const void* body, size_t length)
{
    if (SendInPieces(socket, header.data(), header.size()) == 0)
        return 0;
    if (length == 0)
        return 1;
    return SendInPieces(socket, body, length);
}

int SendNotFound(int socket)
{
    const TWEB_FILE& page = g_WebFiles[WEBFILE_NOT_FOUND];
    const std::string head = "HTTP/1.1 404 Not Found\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
                             "Content-Type: text/html\r\nContent-Length: "
        + std::to_string(page.length) + "\r\n\r\n";
    SendHttpResponse(socket, head, page.content, static_cast<size_t>(page.length));
    return -1;
}

int SendUnauthorized(int socket)
{
    const TWEB_FILE& page = g_WebFiles[WEBFILE_UNAUTHORIZED];
    const std::string head = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Halcyonwatch\"\r\n"
                             "Content-Type: text/html\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
                             "Content-Length: "
        + std::to_string(page.length) + "\r\n\r\n";
    SendHttpResponse(socket, head, page.content, static_cast<size_t>(page.length));
    return 0;
}
