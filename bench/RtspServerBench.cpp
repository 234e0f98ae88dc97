// CPU of the RTSP server per client of a 1080p H.264 channel at 25 frames a second, beside one
// gst-launch pipeline that payloads the same frames to a UDP port: ratio per client count, one run.
//   RtspServerBench [seconds per measurement, default 4]
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/Media.h"
#include "core/FrameWord.h"
#include "core/StationGlobals.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspServer.h"
#include "bench/EncodedPatternFrames.h"
#include "tests/channel/ChannelTestAccess.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

// Compares the processor time this process spends per ffmpeg player, with 1, 8 and 32 of them, to
// that of a single gst-launch pipeline. The frames are encoded once; a feeder thread then loops
// them into the channel while a server thread runs beside it. Players and peer are child
// processes, so their time stays out of the server's figure. The peer is measured first and ended
// before any player starts.
extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 50;

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname. The socket is closed on return, so the port is not reserved for the caller.
WORD FreePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

pid_t Spawn(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // call returns.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Kill(pid_t pid)
{
    // The check matters: kill with -1 would signal every process this user may signal. The waitpid
    // reaps the child, so no zombie is left.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// User plus system time of all threads in this process, so the feeder's share is counted with the
// server's. Children are not included.
double OwnCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Must be called before Kill reaps the child, as its /proc entry goes then; an unreadable entry
// gives 0. The times are in clock ticks: 250 ticks at 100 a second make 2.5 s.
double ChildCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or brackets, so splitting
    // starts after the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        // For the last field `space` is npos, and substr then simply runs to the end of the text.
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    // utime and stime are fields 14 and 15; fields[0] here is field 3.
    return fields.size() > 12 ? double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK))
                              : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A missing, zero, negative or non-numeric argument falls back to 4.
    const int seconds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 4;
    MediaInit();
    g_ChannelCount = 1;
    TMEDIA_SESSION* session = OpenPatternEncoder(kWidth, kHeight, 4000);
    if (session == nullptr) {
        std::fprintf(stderr, "no H.264 encoder\n");
        return 1;
    }
    std::printf("encoding %d frames of %dx%d ...\n", kFrames, kWidth, kHeight);
    // A key frame every fifth picture: each joining player waits for one while its DESCRIBE
    // holds the server's loop (a capture channel makes one on request instead).
    const std::vector<TEncodedFrame> frames = EncodePatternFrames(session, kWidth, kHeight, kFrames, 5);

    // The channel as a capture device's would be: these frames in a loop, 25 a second.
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
            // The deadline moves on by a fixed 40 ms, so time spent in DistributeFrame does not
            // slow the rate. The 50 frames make a lap of 2 s.
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });

    const WORD port = FreePort(SOCK_STREAM);
    SetRtspServerAddress("127.0.0.1");
    std::atomic<BYTE> stop{0};
    std::thread server([&] { RunRtspServer(&stop, port, 0); });
    // Gives the server thread time to start before players connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp";

    // The peer: one pipeline payloading the same frames at the same rate to a UDP port.
    const std::string file = "/tmp/rtsp-bench-" + std::to_string(getpid()) + ".h264";
    {
        // The enclosing block closes the file, so everything is written out before the pipeline
        // opens it.
        std::ofstream out(file, std::ios::binary);
        // The first call, without a buffer, yields the size; the second fills the buffer. The
        // configuration goes ahead of the frames.
        std::vector<BYTE> config(size_t(MediaGetVideoConfig(session, nullptr, 0)));
        MediaGetVideoConfig(session, config.data(), int(config.size()));
        out.write(reinterpret_cast<const char*>(config.data()), std::streamsize(config.size()));
        // Each lap lasts 2 s, so the file outlasts the warm-up and the measurement: 4 seconds give
        // 4 laps, or 8 s of video against the 5 s needed.
        for (int lap = 0; lap < 2 + seconds / 2; ++lap)
            for (const TEncodedFrame& f : frames)
                out.write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
    }
    // With sync=true the sink keeps to the 25 frames a second; otherwise the pipeline would race
    // through the file and its time per second would mean nothing.
    const pid_t peer = Spawn({"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!",
                              "video/x-h264,stream-format=byte-stream,framerate=25/1", "!", "h264parse", "!",
                              "rtph264pay", "config-interval=-1", "!", "udpsink", "host=127.0.0.1",
                              "port=" + std::to_string(FreePort(SOCK_DGRAM)), "sync=true"});
    // Start-up work falls before the first reading and so drops out of the difference.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double peerStart = ChildCpuSeconds(peer);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double peerCpu = (ChildCpuSeconds(peer) - peerStart) / seconds;
    Kill(peer);
    std::remove(file.c_str());
    std::printf("peer pipeline: %.4f CPU seconds per second\n", peerCpu);

    std::printf("%8s %8s %14s %14s %10s\n", "clients", "playing", "server cpu/s", "per client", "ratio");
    for (int clients : {1, 8, 32}) {
        std::vector<pid_t> players;
        for (int i = 0; i < clients; ++i)
            players.push_back(Spawn({"ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url, "-c",
                                     "copy", "-f", "null", "-"}));
        // A slot with `info` set counts as one playing client.
        auto playingNow = [] {
            int n = 0;
            for (TLIVE_VIDEO_SLOT& slot : g_LiveVideoSlots)
                n += slot.info != nullptr;
            return n;
        };
        // Waits up to 60 s for all players, then measures with those that made it; the playing
        // column shows how many.
        for (int wait = 0; wait < 600 && playingNow() < clients; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Leaves the cost of joining out of the measured span.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double start = OwnCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = (OwnCpuSeconds() - start) / seconds;
        const int playing = playingNow();
        for (pid_t p : players)
            Kill(p);
        // Lets the slots empty, for up to 10 s, so that the next round does not count players of
        // this one.
        for (int wait = 0; wait < 100 && playingNow() > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // With 8 clients and 0.08 CPU seconds per second this is 0.01 each; against a peer at 0.02
        // the ratio is 0.50. A peer reading of 0 prints 0.00 instead of dividing.
        const double perClient = cpu / clients;
        std::printf("%8d %8d %14.4f %14.4f %10.2f\n", clients, playing, cpu, perClient,
                    peerCpu > 0 ? perClient / peerCpu : 0.0);
    }

    // The order matters: both threads end before the channel leaves the global table, and the
    // channel lets go of the session before that is closed.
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
