// A name lookup that never ends, for the mail tests: a test runs again in a child process with the
// hung-lookup shim preloaded, where looking up kHungHost never returns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mailtest {

constexpr const char* kHungHost = "hung.mail.test";

// True when the child process runs with the shim.
inline bool InHungLookupChild()
{
    const char* host = std::getenv("HW_HUNG_HOST");
    return host != nullptr && std::strcmp(host, kHungHost) == 0;
}

// Runs one of this program's tests in a child process whose lookups of kHungHost never end: its
// exit status, or -1 when it had not ended after `limitSeconds` (it is then killed).
inline int RunWithHungLookup(const std::string& test, int limitSeconds)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + HW_HUNG_LOOKUP_SHIM,
                                    std::string("HW_HUNG_HOST=") + kHungHost};
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan += std::string(":") + (*e + 13);
        else if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "HW_HUNG_HOST=", 13) != 0)
            env.push_back(*e);
    }
    env.push_back(asan);
    std::vector<char*> argp, envp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    for (int waited = 0; waited < limitSeconds * 10; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

} // namespace mailtest
