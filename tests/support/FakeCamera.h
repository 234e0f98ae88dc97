// Runs tests/fixtures/fake_camera.py on 127.0.0.1 for one test: the camera's port, and the
// requests it received (one JSON line each in its log).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class FakeCamera
{
public:
    // args: the camera's options ("--auth", "digest", ...).
    explicit FakeCamera(const std::vector<std::string>& args = {})
    {
        char logTemplate[] = "/tmp/hw-fake-camera-XXXXXX";
        const int logFd = mkstemp(logTemplate);
        EXPECT_GE(logFd, 0);
        close(logFd);
        m_Log = logTemplate;
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(HW_SOURCE_DIR) + "/tests/fixtures/fake_camera.py";
        std::vector<std::string> all = {"python3", script, "--log", m_Log};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&m_Pid, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_Stdin = in[1];
        m_Stdout = out[0];
        // Its interpreter's start-up takes what the machine's load makes of it: the port line is
        // awaited until it comes or the camera ends, not for a fixed silence.
        const std::string line = ReadLine(-1);
        EXPECT_EQ(line.rfind("PORT ", 0), 0u) << line;
        if (line.rfind("PORT ", 0) == 0)
            port = static_cast<uint16_t>(std::stoi(line.substr(5)));
    }

    ~FakeCamera()
    {
        close(m_Stdin);
        kill(m_Pid, SIGTERM);
        int status = 0;
        waitpid(m_Pid, &status, 0);
        close(m_Stdout);
        unlink(m_Log.c_str());
    }

    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    // The log lines of the requests received so far, oldest first.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_Log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    uint16_t port = 0;

    // The camera's next line on its standard output ("SENT n"), or what came of it within
    // `timeoutMs` of silence (-1: until the camera ends).
    std::string ReadLine(int timeoutMs = 20000)
    {
        std::string line;
        char c;
        for (;;)
        {
            pollfd p{m_Stdout, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1 || read(m_Stdout, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }

private:
    pid_t m_Pid = -1;
    int m_Stdin = -1;
    int m_Stdout = -1;
    std::string m_Log;
};
