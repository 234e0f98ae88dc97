/*
 * Decides from the file's type and permissions whether to run it directly or pass it to xdg-open,
 * and starts either through Spawn. Spawn turns the outcome into a Windows-style result, where
 * above 32 means started, and leaves the child to a detached thread that collects its exit status.
 */
#include "platform/ShellExecute.h"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Waits for the one child it was given, so no other code's children are taken.
void ReapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait; giving up then would leave a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

HINSTANCE Spawn(const char* program, bool searchPath, const std::string& argument0, const char* path)
{
    // argv needs writable char pointers, so the strings are copied; the copies outlive the spawn
    // call.
    std::string arg0 = argument0;
    std::string arg1 = path;
    char* argv[3] = {arg0.data(), nullptr, nullptr};
    if (searchPath)
        argv[1] = arg1.data();
    pid_t pid = -1;
    const int error = searchPath ? posix_spawnp(&pid, program, nullptr, nullptr, argv, environ)
                                 : posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0)
        return error == EACCES || error == EPERM ? SE_ERR_ACCESSDENIED : SE_ERR_FNF;
    ReapLater(pid);
    // The smallest value that counts as success.
    return 33;
}

} // namespace

HINSTANCE ShellExecute(HWND, const char* verb, const char* file, const char*, const char*, int)
{
    if (file == nullptr || *file == '\0')
        return SE_ERR_FNF;
    if (verb != nullptr && strcasecmp(verb, "open") != 0)
        return SE_ERR_NOASSOC;
    struct stat st{};
    if (stat(file, &st) != 0)
        return SE_ERR_FNF;
    // Directories usually carry the execute bit as well, so the regular-file test sends them to
    // the opener.
    if (S_ISREG(st.st_mode) && access(file, X_OK) == 0)
        return Spawn(file, false, file, file);
    return Spawn("xdg-open", true, "xdg-open", file);
}

bool StartDesktopOpener(const std::string& url)
{
    return !url.empty() && Spawn("xdg-open", true, "xdg-open", url.c_str()) > 32;
}
