#include "servers/http/HttpServer.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/LoginThrottle.h"
#include "core/UserAccounts.h"
#include "platform/Clock.h"
#include "platform/DescriptorLimit.h"
#include "platform/KernelObject.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "servers/http/WebFileTable.h"
#include "core/ListenLoop.h"
#include "servers/http/WebListenLoop.h"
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
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Each listener has a queue of SOMAXCONN: thousands of clients may connect at once now that they
// are read side by side, and a short queue would drop the connects of good clients behind them for
// a second at a time. A crowd past the connections' total that reconnects as fast as it is refused keeps its excess
// waiting in the listen queue; the kernel drops the connect of whoever comes to a full queue (the
// owner's then waits a second for its retry), and no queue holds more than SOMAXCONN. Listeners of
// the one port share the arrivals between their queues: 20,000 connections of 1,000 addresses
// leave room in them.
constexpr int kListenQueues = 8;
constexpr int64_t kStallLimitMs = 10000;  // a reply that makes no progress this long is dropped
constexpr size_t kPieceSize = 1024;
constexpr int kWorkerCount = 8;

constexpr UINT kErrorCaption = 179;
constexpr UINT kSocketFailed = 210;
constexpr UINT kListenFailed = 211;
constexpr UINT kThreadFailed = 214;
constexpr UINT kPortInUse = 444;
constexpr UINT kListening = 445;
constexpr UINT kStopped = 447;

HANDLE g_WebServerThread = nullptr;
DWORD g_WebServerThreadId = 0;
const TWEB_FILE* g_WebFiles = nullptr;
std::atomic<WORD> g_WebServerPort{0};
std::atomic<int> g_PerAddressLimit{0};
std::atomic<int> g_StrangerAnswersAtOnce{0};
std::atomic<int> g_StrangerAnswerPaceMs{0};
std::atomic<int> g_TotalLimit{0};
// The descriptors the process may hold: below the station's budget, fewer places for strangers.
std::atomic<unsigned> g_DescriptorLimit{kStationDescriptors};
std::mutex g_PlacesLock;
std::shared_ptr<CAddressPlaces> g_WebPlaces;
// Set while a worker answers a HEAD request: replies go out without their bodies.
thread_local bool t_HeadOnly = false;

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

} // namespace

std::string HttpStatusReply(int status, DWORD retryMs)
{
    return std::string("HTTP/1.1 ") + StatusText(status) + "\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
        + (status == HTTP_STATUS_NOT_ALLOWED ? "Allow: GET, HEAD\r\n" : "")
        + (retryMs > 0 ? "Retry-After: " + std::to_string(RetryAfterSeconds(retryMs)) + "\r\n" : "")
        + "Content-Length: 0\r\n\r\n";
}

namespace {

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
    // Wakes every worker. The jobs still queued are dropped, their connections closed: a stop
    // waits only for the requests in hand.
    void Stop()
    {
        std::deque<TWEB_JOB> dropped;
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
            dropped.swap(m_jobs);
        }
        m_ready.notify_all();
        for (TWEB_JOB& job : dropped)
            CloseSocket(job.socket);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<TWEB_JOB> m_jobs;
    bool m_stopping = false;
};

CWebJobQueue g_WebJobs;

// Answers the job; its connection's place is given back once the reply is out (a live stream's
// connection has a stream slot's place from then on).
void ServeJob(TWEB_JOB job)
{
    if (!job.rest.empty()) {
        if (SetNonBlocking(job.socket, false))
            SendInPieces(job.socket, job.rest.data(), job.rest.size());
        CloseSocket(job.socket);
        return;
    }
    THTTP_REQUEST request;
    // The head was checked by the listen thread; parsed again here for views into this copy.
    if (ParseHttpRequest(job.head.data(), job.head.size(), &request) == 0 && SetNonBlocking(job.socket, false)
        && HandleHttpRequest(job.socket, request, job.login) == HTTP_KEEP_SOCKET)
        return;
    CloseSocket(job.socket);
}

void WebWorker()
{
    NameCurrentThread("web-worker");
    TWEB_JOB job;
    while (g_WebJobs.Pop(&job))
        ServeJob(std::move(job));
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

// A current picture encoded already is answered on the listen thread, as a file would be: no
// hand-off to a worker and no wait for the channel. True when the job is done (its socket closed);
// false leaves it to a worker, with `rest` set when the reply is begun.
bool AnswerAtOnce(TWEB_JOB& job)
{
    THTTP_REQUEST request;
    if (job.login.granted == 0 || g_WebFiles == nullptr
        || ParseHttpRequest(job.head.data(), job.head.size(), &request) != 0 || request.headOnly
        || request.url != g_WebFiles[WEBFILE_VIDEO_JPG].url)
        return false;
    const int channel = RequestChannel(request);
    // One buffer for the thread's whole run, as large as the largest picture served.
    thread_local std::vector<BYTE> picture;
    std::string head;
    if (channel < 0 || !VideoJpegReadyNow(channel, job.login.user, &head, &picture))
        return false;
    iovec parts[2] = {{head.data(), head.size()}, {picture.data(), picture.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t sent = sendmsg(job.socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    const size_t total = head.size() + picture.size();
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        CloseSocket(job.socket);
        return true;
    }
    const size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
    if (done == total) {
        CloseSocket(job.socket);
        return true;
    }
    if (done < head.size())
        job.rest.assign(head, done);
    job.rest.append(reinterpret_cast<const char*>(picture.data()) + std::max(done, head.size()) - head.size(),
                    total - std::max(done, head.size()));
    return false;
}

DWORD WebServerThreadProc(void* param)
{
    NameCurrentThread("web-listen");
    const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(param));
    EListenFailure failure = EListenFailure::None;
    const std::vector<int> listeners = OpenListeners(port, kListenQueues, &failure);
    if (failure == EListenFailure::Bind)
        WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kPortInUse, static_cast<int>(port)));
    else if (failure != EListenFailure::None)
        ShowMessageBox(kErrorCaption, failure == EListenFailure::Socket ? kSocketFailed : kListenFailed);
    if (listeners.empty())
        return 0;
    const int perAddress = g_PerAddressLimit.load(), total = g_TotalLimit.load();
    auto places = MakeRationedPlaces(perAddress > 0 ? perAddress : kWebConnectionsPerAddress,
                                     total > 0 ? total : FitToDescriptorLimit(kWebConnections, g_DescriptorLimit.load()));
    {
        std::lock_guard guard(g_PlacesLock);
        g_WebPlaces = places;
    }
    g_WebServerPort.store(GetBoundPort(listeners[0]));
    WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kListening, static_cast<int>(port)));

    // Heads are read here, from every connection at once; the workers answer them, so a client
    // that is slow to send or to read holds only its own connection.
    g_WebJobs.Start();
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkerCount; ++i)
        workers.emplace_back(WebWorker);
    const int atOnce = g_StrangerAnswersAtOnce.load(), paceMs = g_StrangerAnswerPaceMs.load();
    RunWebListenLoop(listeners, g_Running, places,
                     atOnce > 0 ? atOnce : perAddress > 0 ? perAddress : kWebConnectionsPerAddress,
                     paceMs > 0 ? paceMs : kWebStrangerAnswerPaceMs, [](TWEB_JOB job) {
        if (!AnswerAtOnce(job))
            g_WebJobs.Push(std::move(job));
    });

    g_WebServerPort.store(0);
    for (const int fd : listeners)
        CloseSocket(fd);
    g_WebJobs.Stop();
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard guard(g_PlacesLock);
    g_WebPlaces.reset();
    return 0;
}

} // namespace

int StartWebServer(WORD port)
{
    if (g_WebServerThread != nullptr)
        return 0;
    BuildWebFileTable(&g_WebFiles);
    InitWebStreamClients();
    g_DescriptorLimit.store(RaiseDescriptorLimit());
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

void SetWebConnectionLimits(int perAddress, int total)
{
    g_PerAddressLimit.store(perAddress);
    g_TotalLimit.store(total);
}

void SetWebStrangerAnswerPace(int atOnce, int paceMs)
{
    g_StrangerAnswersAtOnce.store(atOnce);
    g_StrangerAnswerPaceMs.store(paceMs);
}

std::shared_ptr<CAddressPlaces> GetWebConnectionPlaces()
{
    std::lock_guard guard(g_PlacesLock);
    return g_WebPlaces;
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
        SendHttpResponse(socket, HttpStatusReply(HTTP_STATUS_NOT_ALLOWED), nullptr, 0);
        return 0;
    }
    const int channel = RequestChannel(request);
    switch (index) {
    case WEBFILE_VIDEO_JPG:
        return channel < 0 ? SendNotFound(socket) : ServeVideoJpeg(socket, channel, user);
    case WEBFILE_VIDEO_ASF:
        return channel < 0 ? SendNotFound(socket) : ServeVideoAsf(socket, request, channel, user);
    case WEBFILE_VIDEO_FLV:
        return channel < 0 ? SendNotFound(socket) : ServeVideoFlv(socket, channel, user);
    case WEBFILE_PTZ_CGI: // a camera move names its channel
        return channel < 0 || !request.hasQuery ? SendNotFound(socket) : HandlePtzCgi(channel, request.query, user);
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
    const std::string reply = HttpUnauthorizedReply(t_HeadOnly);
    SendHttpResponse(socket, reply, nullptr, 0);
    return 0;
}

std::string HttpUnauthorizedReply(bool headOnly)
{
    if (g_WebFiles == nullptr)
        BuildWebFileTable(&g_WebFiles);
    const TWEB_FILE& page = g_WebFiles[WEBFILE_UNAUTHORIZED];
    std::string reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Halcyonwatch\"\r\n"
                        "Content-Type: text/html\r\nServer: Halcyonwatch\r\nConnection: close\r\n"
                        "Content-Length: "
        + std::to_string(page.length) + "\r\n\r\n";
    if (!headOnly)
        reply.append(reinterpret_cast<const char*>(page.content), static_cast<size_t>(page.length));
    return reply;
}
