// A hung or crawling drive for the channel tests: a test runs again in a child process with the
// slow-drive shim preloaded, where every write to a file under a folder hangs (or takes a given
// time) while a marker file exists.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The variable the child reads its marker's path from.
constexpr const char* kHungDriveMarker = "HW_SLOW_DRIVE_WHILE";

// Runs one of this program's tests in a child process whose writes to files whose path holds
// `folder` hang (or take `writeMs` each) while `marker` exists. Its exit status.
inline int RunOnHungDrive(const std::string& test, const std::filesystem::path& marker, const std::string& folder,
                          int writeMs = 600000)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + HW_SLOW_DRIVE_SHIM, "HW_SLOW_DRIVE_FOLDER=" + folder,
                                    "HW_SLOW_DRIVE_MS=" + std::to_string(writeMs), std::string(kHungDriveMarker) + "=" + marker.string()};
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan += std::string(":") + (*e + 13);
        else if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "HW_SLOW_DRIVE_", 14) != 0)
            env.push_back(*e);
    }
    env.push_back(asan);
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the channel's side on a thread of its own; false when it has not returned in 20 s (the
// writes it would have waited for are held far longer).
inline bool ReturnsWhileTheDriveHangs(const std::function<void()>& channelSide, std::future<void>* running)
{
    *running = std::async(std::launch::async, channelSide);
    return running->wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}
