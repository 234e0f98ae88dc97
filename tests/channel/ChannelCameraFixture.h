// What the channel's camera tests share: a channel pointed at the fake camera, and the requests
// the camera logged.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelTestAccess.h"
#include "core/CameraCodes.h"
#include "support/FakeCamera.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A channel connected to a camera of the given model on the fake camera's port.
inline void ConnectTo(CChannel& channel, WORD modelKey, uint16_t port, const char* user = "admin",
               const char* password = "secret")
{
    TCHANNEL_CONFIG& c = CChannelTestAccess::Connection(channel);
    c = {};
    c.ipcammodel = modelKey;
    strcpy(c.netipaddr, "127.0.0.1");
    c.netport = port;
    strcpy(c.username, user);
    strcpy(c.passwd, password);
    CChannelTestAccess::SetSourceType(channel, SOURCE_HTTP_JPEG);
    CChannelTestAccess::SetReceiveStop(channel, false);
}

// The request targets the camera logged, in order.
inline std::vector<std::string> Targets(const FakeCamera& camera)
{
    std::vector<std::string> targets;
    const std::regex target("\"target\": \"([^\"]*)\"");
    for (const std::string& line : camera.Requests())
    {
        std::smatch m;
        if (std::regex_search(line, m, target))
            targets.push_back(m[1]);
    }
    return targets;
}

inline std::string Field(const std::string& line, const char* key)
{
    std::smatch m;
    const std::regex field(std::string(key) + "=\\\\?\"?([0-9a-f]+)");
    return std::regex_search(line, m, field) ? std::string(m[1]) : std::string();
}


// A camera on loopback that takes requests and answers only when told: the requests a caller
// makes are read as they come, and whether the caller still waits for its answer is seen.
class CSilentCamera
{
public:
    CSilentCamera()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 8);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~CSilentCamera() { ::close(m_listen); }
    CSilentCamera(const CSilentCamera&) = delete;
    CSilentCamera& operator=(const CSilentCamera&) = delete;

    // The next connection within 20 s (-1 when none came) and its request's head.
    int Accept(std::string* request)
    {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1)
            return -1;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        char chunk[1024];
        pollfd in{fd, POLLIN, 0};
        while (fd >= 0 && request->find("\r\n\r\n") == std::string::npos && ::poll(&in, 1, 20000) == 1) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request->append(chunk, static_cast<size_t>(n));
        }
        return fd;
    }
    // The caller has neither closed nor sent more: it still waits for the answer.
    static bool StillWaiting(int fd)
    {
        pollfd open{fd, POLLIN, 0};
        return ::poll(&open, 1, 0) == 0;
    }
    static void AnswerAndClose(int fd)
    {
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(fd);
    }

    uint16_t port = 0;

private:
    int m_listen = -1;
};
