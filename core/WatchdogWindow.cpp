/*
 * Finds the watchdog by connecting a datagram socket to its title, and sends messages over that
 * socket. The open socket is itself the found state: PostMessage fails without it, and Forget
 * closes it.
 */
#include "core/WatchdogWindow.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool CWatchdogWindow::Find(const std::string& title)
{
    Forget();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, no file, no trailing zero.
    if (title.empty() || title.size() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + 1, title.data(), title.size());
    // Abstract names are compared over their full length, so this counts just the zero byte and
    // the title.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + title.size());

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting fails when no socket is bound to the name, which makes it the lookup itself.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return false;
    }
    m_socket = fd;
    return true;
}

BOOL CWatchdogWindow::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (m_socket < 0)
        return FALSE;
    char text[64];
    int length = std::snprintf(text, sizeof text, "%u %llu %lld", msg, static_cast<unsigned long long>(wParam),
                               static_cast<long long>(lParam));
    // A full receive queue gives FALSE instead of blocking the caller.
    return send(m_socket, text, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT) == length ? TRUE : FALSE;
}

void CWatchdogWindow::Forget()
{
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}
