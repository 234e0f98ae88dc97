// A one-connection SMTP server on 127.0.0.1 that plays a script written in the test, for the
// replies real servers rarely give.
#pragma once

#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mailtest {

class ScriptedConnection
{
public:
    explicit ScriptedConnection(int fd) : m_fd(fd) {}

    // One line without CR LF; "<closed>" when the client went or nothing came in 15 s.
    std::string ReadLine()
    {
        for (;;)
        {
            const size_t lf = m_pending.find('\n');
            if (lf != std::string::npos)
            {
                std::string line = m_pending.substr(0, lf);
                m_pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
                return line;
            }
            char buf[4096];
            if (WaitReadable(m_fd, 15000) != 1)
                return "<closed>";
            const ssize_t n = RecvSocket(m_fd, buf, sizeof buf);
            if (n <= 0)
                return "<closed>";
            m_pending.append(buf, static_cast<size_t>(n));
        }
    }
    // The mail text up to the "." line.
    std::string ReadData()
    {
        std::string data;
        for (std::string line = ReadLine(); line != "." && line != "<closed>"; line = ReadLine())
            data += line + "\r\n";
        return data;
    }
    // Exactly n bytes (or what came before the client went).
    std::string ReadBytes(size_t n)
    {
        while (m_pending.size() < n)
        {
            char buf[4096];
            if (WaitReadable(m_fd, 15000) != 1)
                break;
            const ssize_t got = RecvSocket(m_fd, buf, sizeof buf);
            if (got <= 0)
                break;
            m_pending.append(buf, static_cast<size_t>(got));
        }
        std::string bytes = m_pending.substr(0, n);
        m_pending.erase(0, bytes.size());
        return bytes;
    }
    void Send(const std::string& text) { SendAll(m_fd, text.data(), text.size()); }
    // Greeting and EHLO answered with the given extension lines (after the host line).
    void Hello(const std::vector<std::string>& extensions = {})
    {
        Send("220 scripted ready\r\n");
        ReadLine();
        std::string reply = "250";
        reply += extensions.empty() ? " scripted\r\n" : "-scripted\r\n";
        for (size_t i = 0; i < extensions.size(); ++i)
            reply += (i + 1 == extensions.size() ? "250 " : "250-") + extensions[i] + "\r\n";
        Send(reply);
    }
    // Answers the rest of a mail dialogue with success codes until QUIT or the end.
    void AcceptRest()
    {
        for (std::string line = ReadLine(); line != "<closed>"; line = ReadLine())
        {
            if (line.rfind("DATA", 0) == 0)
            {
                Send("354 go on\r\n");
                ReadData();
                Send("250 queued\r\n");
            }
            else if (line.rfind("QUIT", 0) == 0)
            {
                Send("221 bye\r\n");
                return;
            }
            else
                Send("250 ok\r\n");
        }
    }

    std::vector<std::string> lines; // every line received

private:
    int m_fd;
    std::string m_pending;
};

class ScriptedServer
{
public:
    using Script = std::function<void(ScriptedConnection&)>;

    explicit ScriptedServer(Script script) : m_listener(CreateListener(INADDR_LOOPBACK, 0, 4))
    {
        port = GetBoundPort(m_listener);
        m_thread = std::thread([this, script = std::move(script)] {
            if (WaitReadable(m_listener, 20000) != 1)
                return;
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            ScriptedConnection connection(fd);
            script(connection);
            lines = connection.lines;
            CloseSocket(fd);
        });
    }
    ~ScriptedServer() { Finish(); }

    // Waits for the script to end; then `lines` holds what the client sent.
    void Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
        m_listener = -1;
    }

    uint16_t port = 0;
    std::vector<std::string> lines;

private:
    int m_listener;
    std::thread m_thread;
};

} // namespace mailtest
