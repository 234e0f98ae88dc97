#include "platform/SingleInstance.h"

#include "core/Messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char kSingleInstanceName[] = "{6DB4B422_4B7C_4CAF_8CFF_5D002C2916D8}";

namespace {

constexpr int kRequestWaitMs = 2000;

// The one request the channel takes; anything else is dropped unanswered.
std::string RestoreRequestText()
{
    char text[64];
    std::snprintf(text, sizeof text, "%u %lu %ld\n", UM_TRAY_NOTIFY,
                  static_cast<unsigned long>(kRestoreRequestWParam), static_cast<long>(kRestoreRequestLParam));
    return text;
}

constexpr char kReply[] = "ok\n";

// A folder only this user can enter, so no other user can take the lock or the socket name.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string SocketPath()
{
    const std::string folder = SingleInstanceFolder();
    return folder.empty() ? std::string() : folder + "/" + kSingleInstanceName;
}

// Reads until a line end, up to the buffer's size, for at most kRequestWaitMs.
std::string ReadLine(int fd)
{
    std::string line;
    char buffer[64];
    while (line.size() < sizeof buffer && line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kRequestWaitMs) <= 0)
            break;
        const ssize_t n = recv(fd, buffer, sizeof buffer - line.size(), 0);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

} // namespace

std::string SingleInstanceFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (IsPrivateFolder(runtime))
            return runtime;
    }
    const std::string fallback = "/tmp/halcyonwatch-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(fallback) ? fallback : std::string();
}

CSingleInstance::~CSingleInstance()
{
    Release();
}

bool CSingleInstance::Acquire()
{
    if (m_lockFd >= 0)
        return true;
    const std::string folder = SingleInstanceFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + "/" + kSingleInstanceName + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool CSingleInstance::OpenWindowChannel(RequestHandler handler)
{
    // Only the lock holder may take over the socket name (a stale one from a crash included).
    if (m_lockFd < 0 || m_listenFd >= 0 || !handler)
        return false;
    const std::string path = SocketPath();
    sockaddr_un address;
    if (!MakeAddress(path, &address))
        return false;
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        close(fd);
        if (wake >= 0)
            close(wake);
        unlink(path.c_str());
        return false;
    }
    m_listenFd = fd;
    m_wakeFd = wake;
    m_socketPath = path;
    m_handler = std::move(handler);
    m_thread = std::thread(&CSingleInstance::Serve, this);
    return true;
}

void CSingleInstance::CloseWindowChannel()
{
    if (m_listenFd < 0)
        return;
    const uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) != sizeof one)
        std::perror("single instance: wake");
    if (m_thread.joinable())
        m_thread.join();
    close(m_listenFd);
    close(m_wakeFd);
    unlink(m_socketPath.c_str());
    m_listenFd = m_wakeFd = -1;
    m_socketPath.clear();
    m_handler = nullptr;
}

void CSingleInstance::Release()
{
    CloseWindowChannel();
    if (m_lockFd >= 0) {
        close(m_lockFd); // drops the flock; the file stays, so every instance locks the same one
        m_lockFd = -1;
    }
}

void CSingleInstance::Serve()
{
    const std::string expected = RestoreRequestText();
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ucred peer{};
        socklen_t len = sizeof peer;
        const bool sameUser = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                              peer.uid == geteuid();
        if (sameUser && ReadLine(client) == expected) {
            m_handler(UM_TRAY_NOTIFY, kRestoreRequestWParam, kRestoreRequestLParam);
            send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        }
        close(client);
    }
}

bool CSingleInstance::SendRestoreRequest()
{
    sockaddr_un address;
    if (!MakeAddress(SocketPath(), &address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval tv{kRequestWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string request = RestoreRequestText();
    bool taken = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        taken = ReadLine(fd) == kReply;
    close(fd);
    return taken;
}
