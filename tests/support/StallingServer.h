// A server on 127.0.0.1 that stalls: it sends its greeting, answers the commands it knows (by their
// first word) and from the first one it does not know answers nothing more, until the client
// leaves. One client at a time, for as long as the object lives.
#pragma once

#include "platform/Sockets.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include <sys/socket.h>

class StallingServer
{
public:
    // answers: first word of a command, its answer line (CR LF added).
    explicit StallingServer(std::string greeting = {}, std::map<std::string, std::string> answers = {})
        : m_greeting(std::move(greeting)), m_answers(std::move(answers)),
          m_listener(CreateListener(INADDR_LOOPBACK, 0, 4))
    {
        port = GetBoundPort(m_listener);
        m_thread = std::thread([this] { Serve(); });
    }
    ~StallingServer()
    {
        m_stop = true;
        m_thread.join();
        CloseSocket(m_listener);
    }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    uint16_t port = 0;
    std::atomic<bool> connected{false};
    std::atomic<bool> stalled{false}; // a command it does not know came: it says nothing more

private:
    void Serve()
    {
        while (!m_stop) {
            if (WaitReadable(m_listener, 100) != 1)
                continue;
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            connected = true;
            Say(fd, m_greeting);
            std::string pending;
            char buffer[256];
            for (bool open = true; open && !m_stop;) {
                if (WaitReadable(fd, 100) != 1)
                    continue;
                const ssize_t n = RecvSocket(fd, buffer, sizeof buffer);
                open = n > 0;
                if (open)
                    pending.append(buffer, size_t(n));
                for (size_t lf; open && (lf = pending.find('\n')) != std::string::npos; pending.erase(0, lf + 1)) {
                    const auto known = m_answers.find(pending.substr(0, pending.find_first_of(" \r\n")));
                    if (known == m_answers.end() || stalled)
                        stalled = true;
                    else
                        Say(fd, known->second);
                }
            }
            CloseSocket(fd);
        }
    }
    static void Say(int fd, const std::string& line)
    {
        if (!line.empty())
            SendAll(fd, (line + "\r\n").data(), line.size() + 2);
    }

    std::string m_greeting;
    std::map<std::string, std::string> m_answers;
    int m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
