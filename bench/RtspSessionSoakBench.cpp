// What RTSP sessions leave behind: ffmpeg players come and go on one H.264 channel, each a whole
// DESCRIBE, SETUP, PLAY and TEARDOWN, a few at a time; the process's resident memory, threads and
// descriptors after the first 100 sessions beside the same after all of them. One run.
//   RtspSessionSoakBench [sessions, default 1000] [players at a time, default 8] [seconds each, default 1]
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/Media.h"
#include "core/FrameWord.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspServer.h"
#include "bench/EncodedPatternFrames.h"
#include "tests/channel/ChannelTestAccess.h"
#include "tests/support/LoopbackPorts.h"

#include <dirent.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFrames = 50;

// Runs a program to its end; its exit code.
int Run(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long StatusField(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return std::atol(line.c_str() + std::string(name).size());
    return -1;
}

int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n - 3; // ".", ".." and the one opendir holds
}

struct TSample
{
    long rssKb;
    long threads;
    int descriptors;
};

// Once the sessions' threads have had time to end.
TSample Settle()
{
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return {StatusField("VmRSS:"), StatusField("Threads:"), OpenDescriptors()};
}

} // namespace

int main(int argc, char** argv)
{
    const int sessions = argc > 1 && std::atoi(argv[1]) > 100 ? std::atoi(argv[1]) : 1000;
    const int parallel = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 8;
    const int seconds = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 1;
    MediaInit();
    g_ChannelCount = 1;
    TMEDIA_SESSION* session = OpenPatternEncoder(kWidth, kHeight, 800);
    if (session == nullptr) {
        std::fprintf(stderr, "no H.264 encoder\n");
        return 1;
    }
    // A key frame every fifth picture: each joining player waits for one while its DESCRIBE
    // holds the server's loop (a capture channel makes one on request instead).
    const std::vector<TEncodedFrame> frames = EncodePatternFrames(session, kWidth, kHeight, kFrames, 5);

    CChannel channel(0);
    CChannelTestAccess::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
    CChannelTestAccess::SetEncoderSession(channel, session);
    CChannelTestAccess::SetMediaPresent(channel, 1, 0);
    g_Channels[0] = &channel;
    std::atomic<bool> feed{true};
    std::thread feeder([&] {
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; feed; i = (i + 1) % frames.size()) {
            const TEncodedFrame& f = frames[i];
            channel.DistributeFrame(f.bytes.data(), int32_t(f.bytes.size()),
                                    MakeFrameWord(true, 1, DWORD(f.bytes.size()), f.key, 0, 0));
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });

    // With the login on, as a station open to its network runs: every request is checked.
    std::strcpy(g_SystemConfig.username[0], "viewer");
    std::strcpy(g_SystemConfig.password[0], "pw");
    g_SystemConfig.viewchannel[0][0] = 1;
    const WORD port = FreeLoopbackPort();
    SetRtspServerAddress("127.0.0.1");
    std::atomic<BYTE> stop{0};
    std::thread server([&] { RunRtspServer(&stop, port, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    AddRtspUser("viewer", "pw"); // for a server that does not take the accounts itself
    const std::string url = "rtsp://viewer:pw@127.0.0.1:" + std::to_string(port) + "/live.sdp";
    const TSample start = {StatusField("VmRSS:"), StatusField("Threads:"), OpenDescriptors()};

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    auto play = [&](int upTo) {
        std::vector<std::thread> players;
        for (int p = 0; p < parallel; ++p)
            players.emplace_back([&] {
                while (next.fetch_add(1) < upTo)
                    if (Run({"ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url, "-t",
                             std::to_string(seconds), "-c", "copy", "-f", "null", "-"}) != 0)
                        failed.fetch_add(1);
            });
        for (std::thread& t : players)
            t.join();
        next = upTo;
    };
    const auto began = std::chrono::steady_clock::now();
    play(100);
    const TSample first = Settle();
    play(sessions);
    const TSample last = Settle();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::printf("%d sessions of %d s, %d at a time, %d failed, %.0f s\n", sessions, seconds, parallel, failed.load(),
                elapsed);
    std::printf("%-22s %10s %8s %12s\n", "", "RSS kB", "threads", "descriptors");
    std::printf("%-22s %10ld %8ld %12d\n", "before any session", start.rssKb, start.threads, start.descriptors);
    std::printf("%-22s %10ld %8ld %12d\n", "after 100 sessions", first.rssKb, first.threads, first.descriptors);
    std::printf("%-22s %10ld %8ld %12d\n", ("after " + std::to_string(sessions)).c_str(), last.rssKb, last.threads,
                last.descriptors);
    std::printf("growth after the first 100: %ld kB (%.1f kB a session)\n", last.rssKb - first.rssKb,
                double(last.rssKb - first.rssKb) / (sessions - 100));

    stop = 1;
    server.join();
    feed = false;
    feeder.join();
    g_Channels[0] = nullptr;
    CChannelTestAccess::SetEncoderSession(channel, nullptr);
    channel.PostQuit();
    MediaCloseSession(session);
    MediaExit();
    return 0;
}
