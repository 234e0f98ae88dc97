/*
 * Elects one process per user with an flock in a private folder, then lets later processes reach
 * the winner over a Unix socket in that same folder. TryAcquire has to succeed before
 * OpenWindowChannel, which starts a thread in Serve; SendRestoreRequest is the asking end and
 * needs no object. Both ends build the request text and the socket path with the same helpers, so
 * they meet only when their environment leads them to the same folder. The channel's fields are
 * set before the thread starts and cleared after it is joined, which is why Serve reads them
 * without a mutex.
 */
#include "platform/SingleInstance.h"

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
constexpr int kAcceptBackoffMs = 200;

// The one request the channel takes; anything else is dropped unanswered.
std::string RestoreRequestText(UINT message)
{
    // The longest text, with a ten-digit message, is 19 bytes, well inside this buffer and the 64
    // bytes ReadLine accepts; message 1025 gives "1025 128 515" and a line end.
    char text[64];
    std::snprintf(text, sizeof text, "%u %lu %ld\n", message,
                  static_cast<unsigned long>(kRestoreRequestWParam), static_cast<long>(kRestoreRequestLParam));
    return text;
}

constexpr char kReply[] = "ok\n";

// A folder only this user can enter, so no other user can take the lock or the socket name.
// Otherwise *why says what is wrong with it.
bool IsPrivateFolder(const std::string& path, std::string* why)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test even
    // when its target would pass.
    if (lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = path + ": not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = path + ": owned by another user";
        return false;
    }
    // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        *why = path + ": open to other users";
        return false;
    }
    return true;
}

// A folder of ours, made owner-only when it does not exist yet.
bool MakePrivateFolder(const std::string& path, std::string* why)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return IsPrivateFolder(path, why);
}

bool MakeAddress(const std::string& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    // The closing NUL must fit too, so a path as long as sun_path is refused rather than cut
    // short; an empty path, which SocketPath returns when there is no folder, stops here as well.
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string SocketPath()
{
    const std::string folder = SingleInstanceFolder(nullptr);
    return folder.empty() ? std::string() : folder + "/" + kSingleInstanceName;
}

// Reads until a line end, up to the buffer's size, for at most kRequestWaitMs; gives up at once
// when `stopFd` (if any) becomes readable.
std::string ReadLine(int fd, int stopFd = -1)
{
    std::string line;
    char buffer[64];
    while (line.size() < sizeof buffer && line.find('\n') == std::string::npos) {
        // With no stopFd only the first entry is passed to poll, so p[1].revents keeps its initial
        // 0 and cannot end the loop.
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(p, stopFd >= 0 ? 2 : 1, kRequestWaitMs) <= 0 || (p[1].revents & POLLIN))
            break;
        // Asking only for the room left keeps the line within 64 bytes. A time-out, a stop or a
        // closed peer returns the part read so far, which callers reject by comparing the whole
        // text.
        const ssize_t n = recv(fd, buffer, sizeof buffer - line.size(), 0);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

} // namespace

std::string SingleInstanceFolder(std::string* why)
{
    std::string reasons;
    std::string reason;
    auto note = [&] {
        reasons += (reasons.empty() ? "" : "; ") + reason;
    };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (IsPrivateFolder(runtime, &reason))
            return runtime;
        note();
    }
    // Beside the user's own files no other user can have made it first; /tmp only without a home.
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        const std::string own = std::string(home) + "/.halcyonwatch-run";
        if (MakePrivateFolder(own, &reason))
            return own;
        note();
    } else {
        const std::string shared = "/tmp/halcyonwatch-" + std::to_string(geteuid());
        if (MakePrivateFolder(shared, &reason))
            return shared;
        note();
    }
    if (why)
        *why = reasons;
    return {};
}

CSingleInstance::~CSingleInstance()
{
    Release();
}

EInstanceLock CSingleInstance::TryAcquire(std::string* why)
{
    std::string reason;
    if (!why)
        why = &reason;
    // A second open and flock would conflict with the lock this object already holds, so a
    // repeated call is answered from the field.
    if (m_lockFd >= 0)
        return EInstanceLock::Ours;
    const std::string folder = SingleInstanceFolder(why);
    if (folder.empty()) {
        *why = "no private runtime folder (" + *why + ")";
        return EInstanceLock::Error;
    }
    const std::string path = folder + "/" + kSingleInstanceName + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return EInstanceLock::Error;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, so the value is kept for the tests and the message below.
        const int error = errno;
        if (error == EINTR)
            continue;
        close(fd);
        if (error == EWOULDBLOCK)
            return EInstanceLock::HeldByOther;
        *why = path + ": " + std::strerror(error);
        return EInstanceLock::Error;
    }
    m_lockFd = fd;
    return EInstanceLock::Ours;
}

bool CSingleInstance::OpenWindowChannel(UINT message, RequestHandler handler)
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
    // chmod comes before listen, so nobody can connect while the file still has the mode the umask
    // gave it.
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
    m_message = message;
    m_thread = std::thread(&CSingleInstance::Serve, this);
    return true;
}

// Stops the thread before closing what it polls. The eventfd is never read, so once written it
// stays readable for whichever poll the thread reaches next: in Serve, in ReadLine or in the
// back-off. A handler already running is waited for, so the handler itself must not call this: it
// would join its own thread.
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
    // The channel goes first, while the lock still keeps others out: a new holder could otherwise
    // have its fresh socket file unlinked here.
    CloseWindowChannel();
    if (m_lockFd >= 0) {
        close(m_lockFd); // drops the flock; the file stays, so every instance locks the same one
        m_lockFd = -1;
    }
}

void CSingleInstance::Serve()
{
    const std::string expected = RestoreRequestText(m_message);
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
        if (client < 0) {
            // Out of descriptors the connection stays queued and the socket readable: wait a
            // little (or for the stop) instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd stop{m_wakeFd, POLLIN, 0};
                if (poll(&stop, 1, kAcceptBackoffMs) > 0)
                    return;
            }
            continue;
        }
        ucred peer{};
        socklen_t len = sizeof peer;
        const bool sameUser = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                              peer.uid == geteuid();
        // Clients are served one at a time. The reply goes out after the handler returns, so a
        // slow handler can make the asking side time out and report false.
        if (sameUser && ReadLine(client, m_wakeFd) == expected) {
            m_handler(m_message, kRestoreRequestWParam, kRestoreRequestLParam);
            send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        }
        close(client);
    }
}

bool CSingleInstance::SendRestoreRequest(UINT message)
{
    sockaddr_un address;
    if (!MakeAddress(SocketPath(), &address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // 2000 / 1000 gives 2 whole seconds; with tv_usec at 0, a wait that is not a multiple of 1000
    // would lose its fraction.
    timeval tv{kRequestWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string request = RestoreRequestText(message);
    bool taken = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        taken = ReadLine(fd) == kReply;
    close(fd);
    return taken;
}
