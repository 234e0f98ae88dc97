// How many cameras one machine carries: N channels (1, 4, 16, 32), each fed 640x480 MJPEG at
// 25 fps by the fake camera on 127.0.0.1, decoding, motion detection and recording by motion on,
// the render pass every 33 ms and the second count each second as the window drives them. Prints
// the process's CPU seconds per channel-second next to libavcodec decoding the same pictures in
// the same run, and the pictures lost on the way (gaps in each channel's picture sequence, read
// from a stream client on every channel). Usage: ChannelCountBench [seconds per case, default 10]
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "channel/media/Media.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StreamQueue.h"
#include "core/SurfaceFormats.h"
#include "platform/DriveMap.h"
#include "platform/MultimediaTimer.h"
#include "platform/ui/Window.h"
#include "sources/CameraTable.h"
#include "sources/receivers/ReceiverSources.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kFps = 25;
constexpr int kLoop = 50;             // distinct pictures the camera repeats
constexpr int kChannelsPerCamera = 8; // one camera process serves this many channels
constexpr WORD kModelMjpeg = 8;

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::vector<BYTE> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fake camera as a child process; its port from its first output line.
class Camera
{
public:
    explicit Camera(const std::vector<std::string>& pictures)
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The camera ends when its input closes: it lives as long as this pipe.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {"python3", std::string(HW_SOURCE_DIR) + "/tests/fixtures/fake_camera.py",
                                        "--fps", std::to_string(kFps), "--stream-seconds", "3600"};
        for (const std::string& p : pictures)
            all.insert(all.end(), {"--jpeg", p});
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnp(&m_Pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        m_In = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        m_Out = out[0];
        if (line.rfind("PORT ", 0) == 0)
            port = uint16_t(std::stoi(line.substr(5)));
    }
    ~Camera()
    {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
        close(m_Out);
        close(m_In);
    }
    uint16_t port = 0;

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    int m_In = -1;
};

class QuietWnd : public CWnd
{
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (getenv("BENCH_DEBUG"))
            std::fprintf(stderr, "post %u %lu %lx\n", msg, (unsigned long)w, (unsigned long)l);
        return 0;
    }
};

class ReceiveOnlySources : public CReceiverSources
{
public:
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
};

class RecordLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD key, const char* brand) override { return ::IsCameraBrand(key, brand); }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return "C:\\Rec"; }
};

// One channel with a stream client whose pictures tell the sequence position.
struct TBenchChannel
{
    std::unique_ptr<CChannel> channel;
    CStreamQueue queue;
    int last = -1;
    long received = 0;
    long lost = 0;
    std::vector<BYTE> surface = std::vector<BYTE>(640 * 480 * 4);
    std::atomic<long> rendered{0};
};

struct TRun
{
    std::vector<std::unique_ptr<TBenchChannel>>* channels;
};

void OnRender(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
{
    auto* channels = reinterpret_cast<std::vector<std::unique_ptr<TBenchChannel>>*>(user);
    for (auto& c : *channels) {
        int32_t w = 640, h = 480;
        if (c->channel->RenderFrame(c->surface.data(), SURFACE_FMT_RGB32, &w, &h, 640 * 4) == 1)
            c->rendered.fetch_add(1);
    }
}

void OnSecond(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
{
    auto* channels = reinterpret_cast<std::vector<std::unique_ptr<TBenchChannel>>*>(user);
    g_SecondCount.fetch_add(1);
    for (auto& c : *channels)
        c->channel->TakeFrameCount();
}

struct TResult
{
    int channels;
    double cpuPerChannelSecond;
    double decodePerChannelSecond;
    long pictures;
    long lost;
    long rendered;
};

// libavcodec alone on `count` pictures of the same loop: CPU seconds on this thread.
double BareDecode(const std::vector<std::vector<BYTE>>& loop, long count)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const double start = ThreadCpuSeconds();
    for (long n = 0; n < count; ++n) {
        const std::vector<BYTE>& p = loop[size_t(n % long(loop.size()))];
        av_new_packet(packet, int(p.size()));
        std::memcpy(packet->data, p.data(), p.size());
        avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(ctx, frame) == 0)
            ;
    }
    const double cpu = ThreadCpuSeconds() - start;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return cpu;
}

TResult RunCase(int count, int seconds, const std::vector<std::string>& files, const std::vector<std::vector<BYTE>>& loop,
                const std::unordered_map<std::string, int>& positions)
{
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int i = 0; i < (count + kChannelsPerCamera - 1) / kChannelsPerCamera; ++i)
        cameras.push_back(std::make_unique<Camera>(files));
    if (getenv("BENCH_DEBUG"))
        std::fprintf(stderr, "camera port %u\n", cameras[0]->port);

    std::vector<std::unique_ptr<TBenchChannel>> channels;
    for (int i = 0; i < count; ++i) {
        g_RecordConfig[i] = TRECORD_CONFIG{};
        g_RecordConfig[i].recfile = REC_FILE_AVI;
        g_RecordConfig[i].enc_method = 10;
        g_MotionConfig[i] = TMOTION_CONFIG{};
        std::memset(g_MotionConfig[i].motregion, 1, sizeof g_MotionConfig[i].motregion);
        g_MotionConfig[i].motsmart = 30;
        g_MotionConfig[i].rectime = 5;
        g_MotionConfig[i].prerectime = 3;
        auto c = std::make_unique<TBenchChannel>();
        c->channel = std::make_unique<CChannel>(i);
        c->channel->AddStreamClient(&c->queue);
        c->channel->SetMotionDetection(1);
        TCHANNEL_CONFIG config{};
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = cameras[size_t(i / kChannelsPerCamera)]->port;
        config.ipcamera = 1;
        config.ipcammodel = kModelMjpeg;
        std::snprintf(config.accessname, sizeof config.accessname, "videostream.cgi");
        std::snprintf(config.username, sizeof config.username, "admin");
        c->channel->SetConnectionSettings(config);
        PostThreadMessage(c->channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0);
        channels.push_back(std::move(c));
    }
    const UINT render = timeSetEvent(33, 1, OnRender, uintptr_t(&channels), TIME_PERIODIC);
    const UINT second = timeSetEvent(1000, 1, OnSecond, uintptr_t(&channels), TIME_PERIODIC);

    std::vector<BYTE> buffer(1 << 20);
    bool measuring = false;
    auto drain = [&] {
        for (auto& c : channels) {
            DWORD word = 0;
            int32_t n = 0;
            while ((n = c->queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0) {
                auto found = positions.find(std::string(reinterpret_cast<const char*>(buffer.data()), size_t(n)));
                if (found == positions.end())
                    continue; // the stream header
                if (measuring) {
                    ++c->received;
                    if (c->last >= 0)
                        c->lost += (found->second - c->last - 1 + kLoop) % kLoop;
                }
                c->last = found->second;
            }
        }
    };
    auto spin = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            drain();
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    spin(4000); // connected, pre-record full, recording begun
    for (auto& c : channels)
        c->rendered.store(0);
    measuring = true;
    const double cpu0 = ProcessCpuSeconds();
    spin(seconds * 1000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    measuring = false;

    timeKillEvent(render);
    timeKillEvent(second);
    TResult r{count, 0, 0, 0, 0, 0};
    for (auto& c : channels) {
        PostThreadMessage(c->channel->GetThreadId(), UM_DISCONNECT, 0, 0);
        r.pictures += c->received;
        r.lost += c->lost;
        r.rendered += c->rendered.load();
    }
    spin(1500);
    for (auto& c : channels)
        c->channel->RemoveStreamClient(&c->queue);
    channels.clear();
    cameras.clear();

    const double channelSeconds = double(count) * seconds;
    r.cpuPerChannelSecond = cpu / channelSeconds;
    r.decodePerChannelSecond = BareDecode(loop, r.pictures) / channelSeconds;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    char folder[] = "/tmp/hw-channel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    const fs::path root = folder;
    fs::create_directories(root / "Rec");
    fs::create_directories(root / "pictures");
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
                             std::to_string(kLoop) + " -q:v 5 " + (root / "pictures" / "p%03d.jpg").string();
    if (std::system(make.c_str()) != 0)
        return 1;
    std::vector<std::string> files;
    std::vector<std::vector<BYTE>> loop;
    std::unordered_map<std::string, int> positions;
    for (int i = 1; i <= kLoop; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        files.push_back((root / "pictures" / name).string());
        loop.push_back(ReadBytes(files.back()));
        positions[std::string(loop.back().begin(), loop.back().end())] = i - 1;
    }

    setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
    ReloadDriveMap();
    std::snprintf(g_SystemConfig.sRecSnapPath, sizeof g_SystemConfig.sRecSnapPath, "Rec");
    MediaInit();
    CMainApp app;
    QuietWnd wnd;
    app.SetMainWnd(&wnd);
    ReceiveOnlySources sources;
    SetChannelSources(&sources);
    RecordLinks links;
    SetChannelLinks(&links);

    std::vector<TResult> results;
    for (int count : {1, 4, 16, 32}) {
        results.push_back(RunCase(count, seconds, files, loop, positions));
        std::fprintf(stderr, "%d channels done\n", count);
    }

    SetChannelLinks(nullptr);
    SetChannelSources(nullptr);
    app.SetMainWnd(nullptr);
    MediaExit();

    std::printf("\n640x480 MJPEG at %d fps from the fake camera, %d s per case, decode + motion + recording\n", kFps,
                seconds);
    std::printf("%8s %14s %14s %8s %10s %8s %10s\n", "channels", "CPU s/ch-s", "bare decode", "ratio", "pictures",
                "lost", "rendered");
    for (const TResult& r : results)
        std::printf("%8d %14.4f %14.4f %8.2f %10ld %8ld %10ld\n", r.channels, r.cpuPerChannelSecond,
                    r.decodePerChannelSecond, r.cpuPerChannelSecond / r.decodePerChannelSecond, r.pictures, r.lost,
                    r.rendered);
    fs::remove_all(root);
    return 0;
}
