#include "servers/http/HttpServer.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/LoginThrottle.h"
#include "core/PeerEventLog.h"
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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Thousands of clients may connect at once now that they are read side by side; a short queue
// would drop the connects of good clients behind them for a second at a time.
constexpr int kListenBacklog = SOMAXCONN;
constexpr DWORD kHeadLimitMs = 2000;    // the whole head must arrive within this after the accept
constexpr DWORD kDrainMs = 1000;        // after an error reply, what the client still sends is dropped this long
constexpr int kPollMs = 250;            // the loop's longest sleep: stop flag, time limits, waiting requests
constexpr DWORD kClientTimeoutMs = 3000;  // receive and send time-outs of a connection being answered
constexpr int64_t kStallLimitMs = 10000;  // a reply that makes no progress this long is dropped
constexpr size_t kPieceSize = 1024;
constexpr DWORD kAcceptBackoffMs = 500;
constexpr int kAcceptsPerPass = 64;
constexpr int kWorkerCount = 8;
constexpr size_t kHeadCapacity = HTTP_REQUEST_BUFFER_SIZE - 1;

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
constexpr UINT kConnectionCount = 700;
constexpr UINT kConnectionSummary = 701;
constexpr int HTTP_STATUS_TOO_MANY_REQUESTS = 429;

HANDLE g_WebServerThread = nullptr;
DWORD g_WebServerThreadId = 0;
const TWEB_FILE* g_WebFiles = nullptr;
std::atomic<WORD> g_WebServerPort{0};
// Set while a worker answers a HEAD request: replies go out without their bodies.
thread_local bool t_HeadOnly = false;
// Connections are logged counted per address, never one line each.
CPeerEventLog g_WebRequestLog(kConnectionCount, kConnectionSummary);

using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - then).count();
}

const char* StatusText(int status)
{
    switch (status) {
    case HTTP_STATUS_BAD_REQUEST:
        return "400 Bad Request";
    case HTTP_STATUS_NOT_ALLOWED:
        return "405 Method Not Allowed";
    case HTTP_STATUS_TIMEOUT:
        return "408 Request Timeout";
    case HTTP_STATUS_URI_TOO_LONG:
        return "414 URI Too Long";
    case HTTP_STATUS_TOO_MANY_REQUESTS:
        return "429 Too Many Requests";
    case HTTP_STATUS_VERSION_NOT_SUPPORTED:
        return "505 HTTP Version Not Supported";
    default:
        return "431 Request Header Fields Too Large";
    }
}

// `retryMs`: when the client may come back (a busy login), 0 for none.
std::string StatusReply(int status, DWORD retryMs = 0)
{
    return std::string("HTTP/1.1 ") + StatusText(status) + "\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
        + (status == HTTP_STATUS_NOT_ALLOWED ? "Allow: GET, HEAD\r\n" : "")
        + (retryMs > 0 ? "Retry-After: " + std::to_string(RetryAfterSeconds(retryMs)) + "\r\n" : "")
        + "Content-Length: 0\r\n\r\n";
}

// A request whose head has arrived, for a worker to answer.
struct TWEB_JOB
{
    int socket = -1;
    std::string head;
    THTTP_LOGIN login;
};

// The heads read by the listen thread wait here for one of the workers.
class CWebJobQueue
{
public:
    void Push(TWEB_JOB job)
    {
        {
            std::lock_guard lock(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }
    // False once the queue is stopped and empty.
    bool Pop(TWEB_JOB* job)
    {
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return false;
        *job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return true;
    }
    void Start()
    {
        std::lock_guard lock(m_lock);
        m_stopping = false;
    }
    // Wakes every worker; jobs still queued are served first.
    void Stop()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<TWEB_JOB> m_jobs;
    bool m_stopping = false;
};

CWebJobQueue g_WebJobs;

void ServeJob(TWEB_JOB& job)
{
    THTTP_REQUEST request;
    // The head was checked by the listen thread; parsed again here for views into this copy.
    if (ParseHttpRequest(job.head.data(), job.head.size(), &request) == 0 && SetNonBlocking(job.socket, false)
        && HandleHttpRequest(job.socket, request, job.login) == HTTP_KEEP_SOCKET)
        return;
    CloseSocket(job.socket);
}

void WebWorker()
{
    TWEB_JOB job;
    while (g_WebJobs.Pop(&job))
        ServeJob(job);
}

// A connection whose head is still being read, or that waits before it is handed to a worker.
struct TWEB_CONNECTION
{
    enum class EState
    {
        Reading,  // the head is arriving; it must be whole within kHeadLimitMs of the accept
        Waiting,  // whole, its login's turn reserved at `due`: checked and handed on then
        Draining, // answered with an error: input is read and dropped until `due`, then closed
    };
    int socket = -1;
    std::string peer;
    EState state = EState::Reading;
    DWORD accepted = 0;
    DWORD due = 0;
    std::string head;
    THTTP_LOGIN login;
};

// What the listen thread holds: its connections, and how many of them each address has.
struct TWEB_LISTENER
{
    int socket = -1;
    std::vector<TWEB_CONNECTION> connections;
    std::unordered_map<std::string, int> perAddress;
};

void Close(TWEB_CONNECTION& connection)
{
    CloseSocket(connection.socket);
    connection.socket = -1;
}

// Sends a short error reply without waiting (it fits the socket's buffer) and lets the client's
// remaining input drain, so the reply is not lost to a reset.
void Refuse(TWEB_CONNECTION& connection, int status, DWORD now, DWORD retryMs = 0)
{
    const std::string reply = StatusReply(status, retryMs);
    send(connection.socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(connection.socket, SHUT_WR);
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.state = TWEB_CONNECTION::EState::Draining;
    connection.due = now + kDrainMs;
}

void HandOn(TWEB_CONNECTION& connection)
{
    g_WebJobs.Push(TWEB_JOB{connection.socket, std::move(connection.head), connection.login});
    connection.socket = -1;
}

// The login of a whole head: a request without one is answered as it stands (with logins on,
// 401); one with a login is checked in its address's turn, or waits for the turn it reserved, or
// is told to come back when the address has a turn waiting already.
void CheckLoginInTurn(TWEB_CONNECTION& connection, const THTTP_REQUEST& request, DWORD now)
{
    if (!request.hasCredential) {
        CheckHttpLogin(request, &connection.login);
        HandOn(connection);
        return;
    }
    bool granted = false;
    const TLoginTurn turn = GetLoginThrottle(RemoteServer::Http).Check(
        connection.peer, request.credential, [&] { return CheckHttpLogin(request, &connection.login) != 0; }, &granted);
    switch (turn.when) {
    case ELoginTurn::Now:
        HandOn(connection);
        break;
    case ELoginTurn::Later:
        connection.state = TWEB_CONNECTION::EState::Waiting;
        connection.due = now + turn.waitMs;
        break;
    case ELoginTurn::Busy:
        Refuse(connection, HTTP_STATUS_TOO_MANY_REQUESTS, now, turn.waitMs);
        break;
    }
}

// A waiting login whose turn has come.
void CheckReservedLogin(TWEB_CONNECTION& connection)
{
    THTTP_REQUEST request;
    if (ParseHttpRequest(connection.head.data(), connection.head.size(), &request) == 0)
        GetLoginThrottle(RemoteServer::Http).CheckReserved(connection.peer, request.credential, [&] {
            return CheckHttpLogin(request, &connection.login) != 0;
        });
    HandOn(connection);
}

// Takes what arrived; once the head is whole, answers an error at once or hands the request on.
void ReadHead(TWEB_CONNECTION& connection, char* buffer, DWORD now)
{
    const size_t room = kHeadCapacity - connection.head.size();
    const ssize_t got = recv(connection.socket, buffer, room, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        // A head cut off by the client's end is no request to answer as if it were whole.
        if (got == 0 && !connection.head.empty())
            Refuse(connection, HTTP_STATUS_BAD_REQUEST, now);
        else
            Close(connection);
        return;
    }
    connection.head.append(buffer, static_cast<size_t>(got));
    const size_t end = FindHttpHeadEnd(connection.head);
    if (end == std::string::npos) {
        if (connection.head.size() >= kHeadCapacity)
            Refuse(connection,
                   connection.head.find('\n') == std::string::npos ? HTTP_STATUS_URI_TOO_LONG
                                                                   : HTTP_STATUS_HEAD_TOO_LARGE,
                   now);
        return;
    }
    connection.head.resize(end);
    THTTP_REQUEST request;
    const int status = ParseHttpRequest(connection.head.data(), connection.head.size(), &request);
    if (status != 0) {
        Refuse(connection, status, now);
        return;
    }
    CheckLoginInTurn(connection, request, now);
}

void Drain(TWEB_CONNECTION& connection, char* buffer)
{
    const ssize_t got = recv(connection.socket, buffer, kHeadCapacity, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        Close(connection);
}

bool Reached(DWORD now, DWORD due)
{
    return static_cast<int32_t>(now - due) >= 0;
}

// Accepts every waiting client, up to a pass's share.
void AcceptClients(TWEB_LISTENER& listener)
{
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        sockaddr_in peer = {};
        socklen_t peerLength = sizeof peer;
        const int client =
            accept4(listener.socket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED && error != EINTR)
                ShowMessageBox(kErrorCaption, kAcceptFailed);
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                Sleep(kAcceptBackoffMs);
            return;
        }
        MessageBoxFailureEnded(kErrorCaption, kAcceptFailed);
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        if (g_WebRequestLog.Note(dotted))
            WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kConnection, dotted));
        // One address cannot take the descriptors of all: past its share it is closed unanswered.
        int& held = listener.perAddress[dotted];
        if (held >= kWebConnectionsPerAddress) {
            CloseSocket(client);
            continue;
        }
        if (!SetRecvBufferSize(client, static_cast<int>(HTTP_REQUEST_BUFFER_SIZE))
            || !SetRecvTimeout(client, kClientTimeoutMs) || !SetSendTimeout(client, kClientTimeoutMs)) {
            // Only this connection is lost; the server goes on for the others.
            ShowMessageBox(kErrorCaption, kOptionFailed);
            CloseSocket(client);
            continue;
        }
        TWEB_CONNECTION connection;
        connection.socket = client;
        connection.peer = dotted;
        connection.accepted = GetTickCount();
        listener.connections.push_back(std::move(connection));
        ++held;
    }
}

// One pass of the listen thread: every connection's input, every time limit, then new clients.
void ServePass(TWEB_LISTENER& listener, char* buffer)
{
    std::vector<TWEB_CONNECTION>* connections = &listener.connections;
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    fds.reserve(connections->size() + 1);
    fds.push_back({listener.socket, POLLIN, 0});
    for (size_t k = 0; k < connections->size(); ++k)
        if ((*connections)[k].state != TWEB_CONNECTION::EState::Waiting) {
            fds.push_back({(*connections)[k].socket, POLLIN, 0});
            owners.push_back(k);
        }
    const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), kPollMs);
    DWORD now = GetTickCount();
    for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        TWEB_CONNECTION& connection = (*connections)[owners[i - 1]];
        if (connection.state == TWEB_CONNECTION::EState::Reading)
            ReadHead(connection, buffer, now);
        else
            Drain(connection, buffer);
    }
    now = GetTickCount();
    for (TWEB_CONNECTION& connection : *connections) {
        if (connection.socket < 0)
            continue;
        switch (connection.state) {
        case TWEB_CONNECTION::EState::Reading:
            if (now - connection.accepted >= kHeadLimitMs) {
                // A client that sent nothing gets nothing; a head left unfinished is answered.
                if (connection.head.empty())
                    Close(connection);
                else
                    Refuse(connection, HTTP_STATUS_TIMEOUT, now);
            }
            break;
        case TWEB_CONNECTION::EState::Waiting:
            if (Reached(now, connection.due))
                CheckReservedLogin(connection);
            break;
        case TWEB_CONNECTION::EState::Draining:
            if (Reached(now, connection.due))
                Close(connection);
            break;
        }
    }
    connections->erase(std::remove_if(connections->begin(), connections->end(),
                                      [&](const TWEB_CONNECTION& c) {
                                          if (c.socket >= 0)
                                              return false;
                                          const auto held = listener.perAddress.find(c.peer);
                                          if (held != listener.perAddress.end() && --held->second <= 0)
                                              listener.perAddress.erase(held);
                                          return true;
                                      }),
                       connections->end());
    if (ready > 0 && (fds[0].revents & POLLIN) != 0)
        AcceptClients(listener);
    LogDueLoginRefusals();
    g_WebRequestLog.LogDue();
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

    // Heads are read here, from every connection at once; the workers answer them, so a client
    // that is slow to send or to read holds only its own connection.
    g_WebJobs.Start();
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkerCount; ++i)
        workers.emplace_back(WebWorker);
    TWEB_LISTENER state;
    state.socket = listener;
    while (g_Running.load() != 0)
        ServePass(state, buffer.get());

    g_WebServerPort.store(0);
    CloseSocket(listener);
    for (TWEB_CONNECTION& connection : state.connections)
        Close(connection);
    g_WebJobs.Stop();
    for (std::thread& worker : workers)
        worker.join();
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

int CheckHttpLogin(const THTTP_REQUEST& request, THTTP_LOGIN* login)
{
    *login = THTTP_LOGIN{};
    std::string credential(request.credential);
    login->granted = CheckBasicAuth(request.hasCredential ? credential.c_str() : nullptr, login->user);
    explicit_bzero(credential.data(), credential.size());
    return login->granted;
}

int HandleHttpRequest(int socket, const THTTP_REQUEST& request, const THTTP_LOGIN& login)
{
    if (g_WebFiles == nullptr)
        BuildWebFileTable(&g_WebFiles);
    // A HEAD request gets the head of the GET reply, whatever its status, and never a body.
    struct THeadOnly
    {
        explicit THeadOnly(bool on) { t_HeadOnly = on; }
        ~THeadOnly() { t_HeadOnly = false; }
    } headOnly(request.headOnly);
    if (login.granted == 0)
        return SendUnauthorized(socket);
    const char* user = login.user;

    const std::string url(request.url);
    const int index = FindWebFile(g_WebFiles, url.c_str());
    if (index < 0)
        return SendNotFound(socket);
    // HEAD gets the GET reply without its body; a stream or a camera move has no such reply.
    if (request.headOnly && (index == WEBFILE_VIDEO_ASF || index == WEBFILE_VIDEO_FLV || index == WEBFILE_PTZ_CGI)) {
        SendHttpResponse(socket, StatusReply(HTTP_STATUS_NOT_ALLOWED), nullptr, 0);
        return 0;
    }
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
    if (length == 0 || t_HeadOnly)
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
