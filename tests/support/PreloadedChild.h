// Runs one test of this program again in a child process with a shim preloaded (LD_PRELOAD) and
// the variables the shim reads, for faults a test cannot make in its own process.
#pragma once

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

// The child's exit status, or -1 when it had not ended after `limitSeconds` (it is then killed).
// `variables`: "NAME=value" for the shim; the parent's own values of those names are left out.
inline int RunTestPreloaded(const std::string& test, const std::string& shim, const std::vector<std::string>& variables,
                            int limitSeconds)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    std::vector<std::string> env = {"LD_PRELOAD=" + shim};
    env.insert(env.end(), variables.begin(), variables.end());
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool ours = name == "LD_PRELOAD=";
        for (const std::string& v : variables)
            ours = ours || v.rfind(name, 0) == 0;
        if (name == "ASAN_OPTIONS=")
            asan += ":" + entry.substr(name.size());
        else if (!ours)
            env.push_back(entry);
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
