// Peers and test data for the mail tests: the Python fixture (aiosmtpd, openssl s_server, bare
// TLS scripts, certificates, message inspection), a fixed clock, a scratch folder.
#pragma once

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mailtest {

inline std::string FixturePath()
{
    return std::string(HW_SOURCE_DIR) + "/tests/fixtures/smtp_peer.py";
}

// Debian's interpreter, which has aiosmtpd and cryptography.
inline const char* Python()
{
    return "/usr/bin/python3";
}

// The fixture as a child process: stdin kept open (closing it ends the child), stdout read by
// lines with a time-out.
class PeerProcess
{
public:
    explicit PeerProcess(std::vector<std::string> args, std::string script = FixturePath())
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        args.insert(args.begin(), {Python(), script});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, Python(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~PeerProcess()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_stdout >= 0)
            close(m_stdout);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Writes one line to the fixture's stdin.
    bool WriteLine(const std::string& line)
    {
        const std::string text = line + "\n";
        return write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // One line without its LF; empty after the time-out or at the end.
    std::string ReadLine(int timeoutMs = 20000)
    {
        for (;;)
        {
            const size_t lf = m_pending.find('\n');
            if (lf != std::string::npos)
            {
                std::string line = m_pending.substr(0, lf);
                m_pending.erase(0, lf + 1);
                return line;
            }
            pollfd p{m_stdout, POLLIN, 0};
            char buf[4096];
            ssize_t n = 0;
            if (poll(&p, 1, timeoutMs) != 1 || (n = read(m_stdout, buf, sizeof buf)) <= 0)
                return {};
            m_pending.append(buf, static_cast<size_t>(n));
        }
    }

    // The port from the fixture's "port N" line (0 when it did not come).
    uint16_t Port()
    {
        const std::string line = ReadLine();
        return line.rfind("port ", 0) == 0 ? static_cast<uint16_t>(std::stoi(line.substr(5))) : 0;
    }

    // One received mail: the "mail ..." line and the description, without "end".
    std::vector<std::string> ReadMail(int timeoutMs = 20000)
    {
        std::vector<std::string> lines;
        for (std::string line = ReadLine(timeoutMs); !line.empty() && line != "end"; line = ReadLine(timeoutMs))
            lines.push_back(line);
        return lines;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_pending;
};

// The message text as Python's email package reads it.
inline std::vector<std::string> Describe(const std::string& messageText)
{
    char path[] = "/tmp/hw-mail-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, messageText.data(), messageText.size()), ssize_t(messageText.size()));
    close(fd);
    PeerProcess inspect({"inspect", path});
    std::vector<std::string> lines;
    for (std::string line = inspect.ReadLine(); !line.empty(); line = inspect.ReadLine())
        lines.push_back(line);
    unlink(path);
    return lines;
}

// The test CA and server certificates, made once per test program; SSL_CERT_FILE names the CA.
inline const std::string& CertFolder()
{
    // Never destroyed, so the clean-up at exit can still read it.
    static const std::string* folder = [] {
        char templ[] = "/tmp/hw-certs-XXXXXX";
        auto* dir = new std::string(mkdtemp(templ) ? templ : "");
        PeerProcess certs({"certs", *dir});
        certs.ReadLine(60000); // ends when the fixture has written them
        setenv("SSL_CERT_FILE", (*dir + "/ca.pem").c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(CertFolder()); });
        return dir;
    }();
    return *folder;
}

inline std::string Cert(const std::string& stem)
{
    return CertFolder() + "/" + stem + ".pem";
}

inline std::string Key(const std::string& stem)
{
    return CertFolder() + "/" + stem + ".key";
}

// Fixed tick and local time; Now and Sleep are real.
class FixedClock : public IClock
{
public:
    DWORD tick = 0x1234ABCD;
    SYSTEMTIME local{2026, 12, 6, 12, 16, 5, 9, 0}; // Sat, 12 Dec 2026 16:05:09
    DWORD TickCount() override { return tick; }
    time_t Now() override { return time(nullptr); }
    void LocalTime(SYSTEMTIME* out) override { *out = local; }
    void Sleep(DWORD ms) override { usleep(ms * 1000); }
};

class ScopedClock
{
public:
    explicit ScopedClock(IClock* clock) { SetClock(clock); }
    ~ScopedClock() { SetClock(nullptr); }
};

inline std::string WriteFile(const std::string& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace mailtest
