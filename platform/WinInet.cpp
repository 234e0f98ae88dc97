/*
 * Runs FTP uploads through libcurl's multi interface while callers see plain blocking calls. A
 * root handle holds settings, InternetConnect copies them into a connection and logs in, and
 * FtpOpenFile starts an upload that stays paused between writes. Control goes through Drive, which
 * pumps the transfer until a condition holds or the transfer ends; data goes from the caller's
 * buffer through ReadBlock into libcurl. A connection has a single easy handle, so one file at a
 * time may be open, and it must be closed before a folder change or the next upload. Nothing here
 * takes a lock, so the calls on one connection and its file must not overlap.
 */
#include "platform/WinInet.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

// Base of the three handle types. The public functions check kind before they cast down, so each
// derived type must pass its own Kind to the constructor.
struct CInternetHandle
{
    enum class Kind
    {
        Root,
        Connection,
        File
    };
    explicit CInternetHandle(Kind k) : kind(k) {}
    virtual ~CInternetHandle() = default;
    Kind kind;
    DWORD connectTimeoutMs = 60000;
    DWORD sendTimeoutMs = 60000;
    // Null means that no cancel check was set, and the calls then run to their own end.
    bool (*cancelled)() = nullptr;
};

namespace {

// Once per process; libcurl's global set-up is not thread-safe on its own.
bool InitCurl()
{
    // The language runs a static local's initialiser once even when threads race to it. A failed
    // set-up is remembered too and is not tried again.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// How long an upload may stand without taking a byte before it is given up.
constexpr auto kStallLimit = std::chrono::seconds(30);

struct CRoot : CInternetHandle
{
    CRoot() : CInternetHandle(Kind::Root) {}
    std::string agent;
    std::string proxy;
};

struct CFile;

// An FTP session: one easy handle, reused for every transfer, and the multi handle that keeps its
// control connection open between them.
struct CConnection : CInternetHandle
{
    CConnection() : CInternetHandle(Kind::Connection) {}
    ~CConnection() override
    {
        // A cancelled session's server is told nothing more: its QUIT would be waited for.
        if (IsCancelled())
            ShutDownSockets();
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        // libcurl may close cached sockets here and call CloseCurlSocket with this object. That
        // works because the members, sockets among them, are destroyed only after this body has
        // run.
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }
    bool IsCancelled() const { return cancelled != nullptr && cancelled(); }
    void ShutDownSockets()
    {
        // Shuts the sockets down but leaves them open: libcurl still owns the descriptors and
        // closes them itself through CloseCurlSocket.
        for (const curl_socket_t fd : sockets)
            shutdown(fd, SHUT_RDWR);
    }
    CURL* easy = nullptr;
    CURLM* multi = nullptr; // owns the connection cache, so the control connection is kept
    std::string base;       // "ftp://host:port/"
    std::string folder;     // encoded path below base, ending in "/" unless empty
    // Not null while an upload uses the easy handle; folder changes and further opens are refused
    // until CloseFile resets it.
    CFile* openFile = nullptr;
    std::set<curl_socket_t> sockets; // every socket libcurl holds open for this connection
};

struct CFile : CInternetHandle
{
    CFile() : CInternetHandle(Kind::File) {}
    CConnection* connection = nullptr;
    // Points into the caller's buffer, without a copy, and is set only while InternetWriteFile
    // runs.
    const BYTE* pending = nullptr;
    size_t pendingLength = 0;
    size_t pendingOffset = 0;
    bool started = false; // the server accepted the upload and asked for bytes
    bool end = false;     // no more bytes: complete the file
    // Makes the next ReadBlock fail the transfer, so that the upload does not end like a complete
    // file.
    bool abort = false;
    // The transfer ended before the file was closed: further writes are refused, and CloseFile has
    // nothing left to drive.
    bool done = false;
    CURLcode result = CURLE_OK;
};

// The text is pasted into a URL, so blanks, control characters, non-ASCII bytes and the listed URL
// delimiters are refused; "host/x" or "user@host" would otherwise change what the URL means.
bool IsHostText(const char* server)
{
    if (server == nullptr || *server == '\0')
        return false;
    for (const char* p = server; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c >= 0x7F || strchr("/?#@\\[]%", c) != nullptr)
            return false;
    }
    return true;
}

// Escapes one path part, so that a '#' or '?' in a name cannot cut the URL short: "a b#1" becomes
// "a%20b%231".
std::string Encode(CURL* easy, const std::string& text)
{
    char* escaped = curl_easy_escape(easy, text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return out;
}

// "a/b" -> "a/b/"; "/a" -> "%2Fa/" (from the root); each name percent-encoded.
std::string EncodeFolder(CURL* easy, std::string folder)
{
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    std::string out;
    // In an FTP URL a leading slash only separates host and path, so a path from the root needs an
    // encoded one: "/pub/my files" gives "%2Fpub/my%20files/".
    bool fromRoot = !folder.empty() && folder[0] == '/';
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos)
            slash = folder.size();
        const std::string name = folder.substr(start, slash - start);
        // Leading, doubled and trailing slashes yield empty names, which are skipped: "a//b/"
        // gives "a/b/".
        if (!name.empty()) {
            out += (fromRoot ? "%2F" : "") + Encode(easy, name) + "/";
            fromRoot = false;
        }
        start = slash + 1;
    }
    // Still set only when no name followed the slash, that is for the root itself.
    if (fromRoot)
        out = "%2F/";
    return out;
}

std::string ProxyUrl(std::string proxy)
{
    const size_t entry = proxy.find("ftp=");
    if (entry != std::string::npos) {
        proxy = proxy.substr(entry + 4);
        const size_t endOfEntry = proxy.find_first_of("; ");
        proxy = proxy.substr(0, endOfEntry);
    }
    if (proxy.find("://") == std::string::npos)
        proxy = "http://" + proxy;
    return proxy;
}

// libcurl's read callback. It hands over what is left of the current block, at most the room
// offered: 100000 pending bytes with room for 65536 go out as 65536 and then 34464.
size_t ReadBlock(char* buffer, size_t size, size_t count, void* user)
{
    auto* file = static_cast<CFile*>(user);
    if (file->abort)
        return CURL_READFUNC_ABORT;
    file->started = true;
    const size_t room = size * count;
    const size_t left = file->pendingLength - file->pendingOffset;
    if (left > 0) {
        const size_t n = left < room ? left : room;
        memcpy(buffer, file->pending + file->pendingOffset, n);
        file->pendingOffset += n;
        return n;
    }
    // Returning 0 would tell libcurl that the file is complete, so an empty block pauses the
    // upload until InternetWriteFile or CloseFile resumes it.
    return file->end ? 0 : CURL_READFUNC_PAUSE;
}

// Runs the connection's transfer until `until` holds or it ends; the result of an ended transfer
// goes to *result. False when it ended.
template <class Until> bool Drive(CConnection& connection, CURLcode* result, Until until)
{
    // The stall clock starts with each call, and only `until` can move it on. A condition that
    // ignores it, as in RunCommand and CloseFile, gives the whole call about 30 seconds.
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(connection.multi, &running) != CURLM_OK) {
            *result = CURLE_FAILED_INIT;
            return false;
        }
        int queued = 0;
        // Looked at before `until`, so a transfer that ended in this same round is reported as
        // ended even if the condition now holds.
        while (CURLMsg* msg = curl_multi_info_read(connection.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == connection.easy) {
                *result = msg->data.result;
                return false;
            }
        }
        if (until(&lastProgress))
            return true;
        if (connection.IsCancelled()) {
            connection.ShutDownSockets();
            *result = CURLE_ABORTED_BY_CALLBACK;
            return false;
        }
        if (std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
            *result = CURLE_OPERATION_TIMEDOUT;
            return false;
        }
        // Sleeps until a socket is ready, but for 50 ms at most, so that the cancel check and the
        // stall limit are looked at regularly.
        curl_multi_poll(connection.multi, nullptr, 0, 50, nullptr);
    }
}

// Every socket libcurl opens and closes for a connection, so that a cancel can shut them down.
curl_socket_t OpenCurlSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    // SOCK_CLOEXEC keeps a program started by this process from inheriting the socket and holding
    // the connection open.
    const curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        static_cast<CConnection*>(user)->sockets.insert(fd);
    return fd;
}

int CloseCurlSocket(void* user, curl_socket_t fd)
{
    // Erased before the close: the system may reuse the number at once, and a later
    // ShutDownSockets would then hit a stranger's socket.
    static_cast<CConnection*>(user)->sockets.erase(fd);
    return close(fd);
}

// Applied again before each transfer, so a time-out changed on the connection takes effect with
// the next one.
void SetCommonOptions(CConnection& connection)
{
    CURL* easy = connection.easy;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connection.connectTimeoutMs));
    // The send time-out: a transfer that moves less than a byte a second for that long fails.
    const long seconds = static_cast<long>((connection.sendTimeoutMs + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Whole seconds, rounded up: 1500 ms gives 2. Zero becomes 1, because libcurl takes 0 as no
    // limit at all.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds > 0 ? seconds : 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(connection.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 30L);
}

// A transfer without a body (login, folder change): true when the server accepted it.
bool RunCommand(CConnection& connection, const std::string& url)
{
    CURL* easy = connection.easy;
    SetCommonOptions(connection);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    // Options stay on the easy handle, so the upload mode of an earlier file has to be switched
    // off.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
    curl_multi_add_handle(connection.multi, easy);
    CURLcode result = CURLE_OK;
    Drive(connection, &result, [](auto*) { return false; });
    // The handle must leave the multi handle before it can be added for the next transfer; the
    // control connection stays in the multi handle's cache.
    curl_multi_remove_handle(connection.multi, easy);
    return result == CURLE_OK;
}

// Ends the upload and frees the file on every path, so the handle is invalid afterwards whatever
// is returned. An abort returns TRUE; otherwise TRUE means that libcurl reported the whole upload
// as successful.
BOOL CloseFile(CFile* file, bool abort)
{
    CConnection& connection = *file->connection;
    bool ok = false;
    if (!file->done) {
        file->end = true;
        file->abort = abort;
        // The upload is normally paused in ReadBlock; resuming makes libcurl ask again and meet
        // the end or abort flag set just above.
        curl_easy_pause(connection.easy, CURLPAUSE_CONT);
        CURLcode result = CURLE_OK;
        Drive(connection, &result, [](auto*) { return false; });
        ok = !abort && result == CURLE_OK;
    }
    curl_multi_remove_handle(connection.multi, connection.easy);
    connection.openFile = nullptr;
    delete file;
    return ok || abort ? TRUE : FALSE;
}

} // namespace

HINTERNET InternetOpen(const char* agent, DWORD accessType, const char* proxy, const char*, DWORD)
{
    if (!InitCurl())
        return nullptr;
    auto* root = new CRoot;
    root->agent = agent != nullptr ? agent : "";
    if (accessType == INTERNET_OPEN_TYPE_PROXY && proxy != nullptr && *proxy != '\0')
        root->proxy = ProxyUrl(proxy);
    return root;
}

BOOL InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length)
{
    if (handle == nullptr || buffer == nullptr || length < sizeof(DWORD))
        return FALSE;
    DWORD value = 0;
    // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
    memcpy(&value, buffer, sizeof value);
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
        handle->connectTimeoutMs = value;
    else if (option == INTERNET_OPTION_SEND_TIMEOUT)
        handle->sendTimeoutMs = value;
    else
        return FALSE;
    return TRUE;
}

BOOL InternetSetCancelCheck(HINTERNET internet, bool (*cancelled)())
{
    if (internet == nullptr || internet->kind != CInternetHandle::Kind::Root)
        return FALSE;
    internet->cancelled = cancelled;
    return TRUE;
}

HINTERNET InternetConnect(HINTERNET internet, const char* server, WORD port, const char* user,
                          const char* password, DWORD service, DWORD flags, uintptr_t)
{
    if (internet == nullptr || internet->kind != CInternetHandle::Kind::Root || service != INTERNET_SERVICE_FTP ||
        !IsHostText(server))
        return nullptr;
    // Settings are copied, so later changes to the root do not reach this connection, and the root
    // may be closed before it.
    const auto& root = static_cast<const CRoot&>(*internet);
    auto* connection = new CConnection;
    connection->connectTimeoutMs = root.connectTimeoutMs;
    connection->sendTimeoutMs = root.sendTimeoutMs;
    connection->easy = curl_easy_init();
    connection->multi = curl_multi_init();
    if (connection->easy == nullptr || connection->multi == nullptr) {
        delete connection;
        return nullptr;
    }
    CURL* easy = connection->easy;
    // Set before the login below, so that a cancel can end that as well.
    connection->cancelled = root.cancelled;
    // In place before the first transfer, so that the control connection's socket is recorded too.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenCurlSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, connection);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseCurlSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, connection);
    connection->base = "ftp://" + std::string(server) + ":" + std::to_string(port != 0 ? port : 21) + "/";
    curl_easy_setopt(easy, CURLOPT_USERAGENT, root.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
    if (user != nullptr && *user != '\0') {
        curl_easy_setopt(easy, CURLOPT_USERNAME, user);
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password != nullptr ? password : "");
    }
    // Without the passive flag the server connects back for the data; "-" lets libcurl choose the
    // local address to announce.
    if ((flags & INTERNET_FLAG_PASSIVE) == 0)
        curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    if (!root.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, root.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    // Fetching the bare base URL without a body connects and logs in, so a wrong password shows up
    // here and not at the first upload.
    if (!RunCommand(*connection, connection->base)) {
        delete connection;
        return nullptr;
    }
    return connection;
}

BOOL FtpSetCurrentDirectory(HINTERNET handle, const char* directory)
{
    if (handle == nullptr || handle->kind != CInternetHandle::Kind::Connection)
        return FALSE;
    auto& connection = static_cast<CConnection&>(*handle);
    if (connection.openFile != nullptr)
        return FALSE;
    const std::string folder = EncodeFolder(connection.easy, directory != nullptr ? directory : "");
    // The path is always built from the login folder, not from the previous one: "a" followed by
    // "b" ends in "b/", not "a/b/". The stored folder changes only after the server has accepted
    // it.
    if (!RunCommand(connection, connection.base + folder))
        return FALSE;
    connection.folder = folder;
    return TRUE;
}

HINTERNET FtpOpenFile(HINTERNET handle, const char* fileName, DWORD access, DWORD, uintptr_t)
{
    if (handle == nullptr || handle->kind != CInternetHandle::Kind::Connection || access != GENERIC_WRITE ||
        fileName == nullptr || *fileName == '\0')
        return nullptr;
    auto& connection = static_cast<CConnection&>(*handle);
    if (connection.openFile != nullptr)
        return nullptr;
    auto* file = new CFile;
    file->connection = &connection;
    CURL* easy = connection.easy;
    SetCommonOptions(connection);
    const std::string url = connection.base + connection.folder + Encode(easy, fileName);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    // -1 stands for a size not known beforehand; the upload ends when ReadBlock returns 0.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadBlock);
    curl_easy_setopt(easy, CURLOPT_READDATA, file);
    curl_multi_add_handle(connection.multi, easy);
    connection.openFile = file;
    CURLcode result = CURLE_OK;
    // Nothing is pending yet, so the first ReadBlock sets started and pauses, and the file is
    // handed out in that state.
    if (!Drive(connection, &result, [file](auto*) { return file->started; })) {
        // Set before CloseFile, which would otherwise drive the ended transfer again.
        file->done = true;
        file->result = result;
        CloseFile(file, false);
        return nullptr;
    }
    return file;
}

BOOL InternetWriteFile(HINTERNET handle, const void* buffer, DWORD count, DWORD* written)
{
    if (written != nullptr)
        *written = 0;
    if (handle == nullptr || handle->kind != CInternetHandle::Kind::File || buffer == nullptr)
        return FALSE;
    auto* file = static_cast<CFile*>(handle);
    if (file->done)
        return FALSE;
    // The block must be in place before the upload is resumed, as ReadBlock may ask for it at
    // once.
    file->pending = static_cast<const BYTE*>(buffer);
    file->pendingLength = count;
    file->pendingOffset = 0;
    curl_easy_pause(file->connection->easy, CURLPAUSE_CONT);
    size_t seen = 0;
    CURLcode result = CURLE_OK;
    // Waits until libcurl has copied the whole block. That does not yet mean the server has stored
    // it; the result of closing the file tells. Each advance restarts the stall clock, so a slow
    // but moving upload is not given up.
    const bool taken = Drive(*file->connection, &result, [file, &seen](auto* lastProgress) {
        if (file->pendingOffset != seen) {
            seen = file->pendingOffset;
            *lastProgress = std::chrono::steady_clock::now();
        }
        return file->pendingOffset == file->pendingLength;
    });
    // The buffer belongs to the caller again after the return, so no pointer to it is kept.
    file->pending = nullptr;
    file->pendingLength = file->pendingOffset = 0;
    if (!taken) {
        // The file stays allocated after a failed write; the caller still has to close or abort
        // it.
        file->done = true;
        file->result = result;
        return FALSE;
    }
    if (written != nullptr)
        *written = count;
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle)
{
    if (handle == nullptr)
        return FALSE;
    switch (handle->kind) {
    case CInternetHandle::Kind::File:
        return CloseFile(static_cast<CFile*>(handle), false);
    case CInternetHandle::Kind::Connection: {
        auto* connection = static_cast<CConnection*>(handle);
        // A file still open is aborted, not completed, and its handle is freed here, so the caller
        // must not close it afterwards.
        if (connection->openFile != nullptr)
            CloseFile(connection->openFile, true);
        delete connection;
        return TRUE;
    }
    case CInternetHandle::Kind::Root:
        delete static_cast<CRoot*>(handle);
        return TRUE;
    }
    return FALSE;
}

BOOL FtpAbortFile(HINTERNET handle)
{
    if (handle == nullptr || handle->kind != CInternetHandle::Kind::File)
        return FALSE;
    return CloseFile(static_cast<CFile*>(handle), true);
}
