// The web server on a free loopback-reachable port, channels whose pictures the tests set, a fixed
// clock, and the real clients (curl, ffprobe, chromium) run as child processes.
#pragma once

#include "core/AppState.h"
#include "core/JpegCodec.h"
#include "core/LoginThrottle.h"
#include "core/MainApp.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "servers/http/HttpServer.h"
#include "servers/http/WebChannels.h"
#include "servers/http/WebFileTable.h"
#include "support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace webtest {

using Bytes = std::vector<BYTE>;

// Thursday 5 March 2026, 09:04:03 UTC.
constexpr time_t kFixedTime = 1772701443;
constexpr const char* kFixedDate = "Thu, 5 Mar 2026 09:04:03 GMT";

class FixedClock : public IClock
{
public:
    DWORD TickCount() override
    {
        using namespace std::chrono;
        return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    time_t Now() override { return kFixedTime; }
    void LocalTime(SYSTEMTIME* out) override { *out = SYSTEMTIME{2026, 3, 4, 5, 9, 4, 3, 0}; }
    void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// A JPEG of a moving test pattern: `phase` shifts the bars, so two phases give two pictures.
inline Bytes MakeJpeg(int width, int height, int phase)
{
    std::vector<BYTE> y(static_cast<size_t>(width * height)), u(static_cast<size_t>(width * height / 4)),
        v(static_cast<size_t>(width * height / 4));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            y[static_cast<size_t>(row * width + col)] = static_cast<BYTE>(((col + phase * 8) / 16 % 2) ? 200 : 40);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<BYTE>(90 + phase * 13 % 60);
        v[i] = static_cast<BYTE>(160 - phase * 7 % 60);
    }
    Bytes out(JPEG_OUTPUT_LIMIT);
    const int length = JpegCompressYuv420ToMemory(out.data(), y.data(), u.data(), v.data(), width, height, width,
                                                  width / 2, 80);
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// `jpeg` grown to `size` bytes by comment segments of varied bytes after its start marker: a
// picture as long as a 4K camera's, which every JPEG reader still decodes as `jpeg`.
inline Bytes PaddedJpeg(const Bytes& jpeg, size_t size)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    uint32_t seed = static_cast<uint32_t>(size);
    for (;;) {
        const size_t total = out.size() + jpeg.size() - 2;
        if (total + 4 > size)
            break; // no room for one more segment: the picture is up to 3 bytes short
        const size_t length = std::min<size_t>(65535, size - total - 2); // counts itself, not the marker
        out.insert(out.end(), {0xFF, 0xFE, BYTE(length >> 8), BYTE(length)});
        for (size_t i = 2; i < length; ++i)
            out.push_back(BYTE((seed = seed * 1103515245u + 12345u) >> 24));
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Channels whose current JPEG the test sets; any thread may change them while the server reads.
class TestWebChannels : public IWebChannels
{
public:
    int GetWebJpeg(DWORD channel, std::vector<BYTE>& buffer) override
    {
        std::unique_lock lock(m_lock);
        ++m_asked;
        ++m_waiting;
        m_encoded.wait(lock, [&] { return m_encoding.count(channel) == 0; });
        --m_waiting;
        return Copy(channel, buffer);
    }
    int PeekWebJpeg(DWORD channel, std::vector<BYTE>& buffer) override
    {
        std::lock_guard lock(m_lock);
        if (m_encoding.count(channel) != 0)
            return 0;
        ++m_asked; // answered here: GetWebJpeg is not asked
        return Copy(channel, buffer);
    }
    // The channel's picture is being encoded: GetWebJpeg waits for Encoded, PeekWebJpeg has none.
    void HoldEncoding(DWORD channel)
    {
        std::lock_guard lock(m_lock);
        m_encoding.insert({channel, 1});
    }
    void Encoded(DWORD channel)
    {
        {
            std::lock_guard lock(m_lock);
            m_encoding.erase(channel);
        }
        m_encoded.notify_all();
    }
    // How many GetWebJpeg calls wait for an encoding.
    int Waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }
    int HasSource(DWORD channel) override
    {
        std::lock_guard lock(m_lock);
        return m_sources.count(channel) != 0 ? 1 : 0;
    }
    void SetPicture(DWORD channel, Bytes jpeg)
    {
        std::lock_guard lock(m_lock);
        m_sources.insert({channel, 1});
        m_pictures[channel] = std::move(jpeg);
    }
    void SetSource(DWORD channel, bool has)
    {
        std::lock_guard lock(m_lock);
        if (has)
            m_sources.insert({channel, 1});
        else
            m_sources.erase(channel);
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_pictures.clear();
        m_sources.clear();
    }
    int Asked()
    {
        std::lock_guard lock(m_lock);
        return m_asked;
    }

private:
    int Copy(DWORD channel, std::vector<BYTE>& buffer)
    {
        auto found = m_pictures.find(channel);
        if (found == m_pictures.end())
            return 0;
        buffer = found->second;
        return static_cast<int>(found->second.size());
    }

    std::mutex m_lock;
    std::condition_variable m_encoded;
    std::map<DWORD, Bytes> m_pictures;
    std::map<DWORD, int> m_sources;
    std::map<DWORD, int> m_encoding;
    int m_asked = 0;
    int m_waiting = 0;
};

inline void Account(int slot, const char* name, const char* password)
{
    std::strcpy(g_SystemConfig.username[slot], name);
    std::strcpy(g_SystemConfig.password[slot], password);
}

// Accounts of the rights tests: "viewer" may watch channel 1 (index 0) but not steer, "pilot" may
// watch channel 1 and steer, "other" may watch channel 2 only.
inline void SetUpAccounts()
{
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    Account(0, "viewer", "seen");
    Account(1, "pilot", "steer");
    Account(2, "other", "elsewhere");
    g_SystemConfig.viewchannel[0][0] = 1;
    g_SystemConfig.viewchannel[1][0] = 1;
    g_SystemConfig.viewptz[1] = 1;
    g_SystemConfig.viewchannel[2][1] = 1;
}

struct ToolResult
{
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs a program with its arguments (no shell); stdout and stderr collected apart (stderr through
// an unlinked file, so neither pipe can fill while the other is read). The program runs in a
// process group of its own: past `timeout` the whole group is killed, since a browser's helpers
// can keep the output pipe open after the browser itself has hung.
inline ToolResult RunTool(const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    ToolResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    char errName[] = "/tmp/hw-tool-err-XXXXXX";
    const int errFd = mkostemp(errName, O_CLOEXEC);
    if (errFd >= 0)
        unlink(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[1]);
    if (spawned == 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[65536];
        ssize_t n = 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{pipeFds[0], POLLIN, 0};
            const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled == 0) {
                result.timedOut = true;
                kill(-pid, SIGKILL);
                break;
            }
            n = read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.out.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Helpers the program left behind in its group go with it.
        kill(-pid, SIGKILL);
        result.exitCode = WIFEXITED(status) && !result.timedOut ? WEXITSTATUS(status) : -1;
        if (errFd >= 0 && lseek(errFd, 0, SEEK_SET) == 0)
            while ((n = read(errFd, buffer, sizeof buffer)) > 0)
                result.err.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (errFd >= 0)
        close(errFd);
    return result;
}

// The whole reply (head and body) that a raw loopback client gets for the bytes it sends;
// `source` is the loopback address it connects from (host order).
inline std::string RawExchange(WORD port, const std::string& request, int timeoutMs = 15000,
                               uint32_t source = INADDR_LOOPBACK)
{
    const int fd = CreateTcpSocket();
    if (fd < 0 || (source != INADDR_LOOPBACK && !BindLoopbackSource(fd, source))
        || !ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000)) {
        CloseSocket(fd);
        return "<no connection>";
    }
    SendAll(fd, request.data(), request.size());
    std::string reply;
    char buffer[65536];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until && WaitReadable(fd, 1000) >= 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n > 0)
            reply.append(buffer, static_cast<size_t>(n));
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    CloseSocket(fd);
    return reply;
}

inline std::string Body(const TWEB_FILE& entry)
{
    return std::string(reinterpret_cast<const char*>(entry.content), static_cast<size_t>(entry.length));
}

// The server for a whole test suite: started once (a stop waits out one 2 s poll), with the fixed
// clock and the test channels in place.
class WebServerSuite : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        SetClock(&Clock());
        SetWebChannels(&Channels());
        g_Running.store(1);
        g_ChannelCount = 4;
        g_LanguageIndex = 1;
        SetUpAccounts();
        // Every client of the tests is one address: refusals slow nothing, and its answers keep no
        // pace, unless a test asks.
        GetLoginThrottle(RemoteServer::Http).SetDelays(0, 0);
        SetWebStrangerAnswerPace(1 << 30, 0);
        ASSERT_EQ(StartWebServer(0), 1);
        for (int i = 0; i < 500 && GetWebServerPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(GetWebServerPort(), 0);
    }
    static void TearDownTestSuite()
    {
        g_Running.store(0);
        StopWebServer();
        g_Running.store(1);
        SetWebChannels(nullptr);
        SetClock(nullptr);
        SetWebStrangerAnswerPace(0, 0);
        GetLoginThrottle(RemoteServer::Http).SetDelays(kLoginDelayFirstMs, kLoginDelayCapMs);
        GetLoginThrottle(RemoteServer::Http).Reset();
    }

protected:
    void SetUp() override
    {
        SetUpAccounts();
        g_ChannelCount = 4;
        Channels().Clear();
    }
    static FixedClock& Clock()
    {
        static FixedClock clock;
        return clock;
    }
    static TestWebChannels& Channels()
    {
        static TestWebChannels channels;
        return channels;
    }
    static WORD Port() { return GetWebServerPort(); }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    static std::string Raw(const std::string& request) { return RawExchange(Port(), request); }
    // curl's whole reply (head and body) and exit code.
    static ToolResult Curl(const std::string& path, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"curl", "-s", "-i", "--max-time", "20", "-H", "Expect:"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Url(path));
        return RunTool(args);
    }
};

} // namespace webtest
