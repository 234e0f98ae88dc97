// How many cameras one machine carries: N channels (1, 4, 16, 32), each fed 640x480 MJPEG at
// 25 fps by the fake camera on 127.0.0.1, decoding, motion detection and recording by motion on,
// shown in the live grid as the station shows them: the grid window (Qt's offscreen platform, a
// 1920x1080 screen, the grid area 1688x960), its panes and emulated overlay, the station's own
// render thread and the 33 ms tick that drives it and the second count. The layout is the
// smallest of 1x1, 2x2, 4x4 and 6x6 that holds N channels. Prints the process's CPU seconds per
// channel-second next to libavcodec decoding the same pictures in the same run (twice: one
// decoder decoding them one after another, and N decoders each on its own thread paced at 25 fps
// as the channels are), the pictures lost on the way (gaps in each channel's picture sequence,
// read from a stream client on every channel), the render passes and window paints, and the
// frames each channel counted as dropped, by cause.
// The same again with H.264 over RTP (recorded as sent). Usage:
// ChannelCountBench [seconds per case, default 10] [MJPEG or H.264: that stream only] [rounds];
// BENCH_CHANNELS=n runs n channels only; BENCH_DISPLAY=pane shows the grid in pane mode (each
// pane blitted into the window) instead of the overlay; BENCH_DISPLAY=none leaves the display out
// (the 33 ms passes take every channel's picture as the render pass takes one for a pane off the
// page, and nothing is drawn), which gives what the rest of the station costs.
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "channel/media/CodecOpen.h"
#include "channel/media/Media.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StreamQueue.h"
#include "core/FrameUtils.h"
#include "core/StationGlobals.h"
#include "core/SurfaceFormats.h"
#include "core/TickState.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/MediaTick.h"
#include "mainwnd/RenderThread.h"
#include "platform/DriveMap.h"
#include "platform/MultimediaTimer.h"
#include "platform/Threads.h"
#include "platform/ui/Window.h"
#include "sources/CameraTable.h"
#include "sources/receivers/ReceiverSources.h"
#include "view/GridLayouts.h"
#include "view/IVideoGrid.h"
#include "view/VideoGridDlg.h"
#include "view/VideoPaneDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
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
#include <strings.h>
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
constexpr WORD kModelRtp = 0; // H.264 over RTP on one HTTP connection
constexpr int kGridWidth = 1688; // the grid area at GUI size 15 (a 1920x1080 screen)
constexpr int kGridHeight = 960;

// The smallest of the 1x1, 2x2, 4x4 and 6x6 layouts holding `channels`.
WPARAM LayoutFor(int channels)
{
    for (WPARAM square : {GRID_LAYOUT_SINGLE, GRID_LAYOUT_2X2, GRID_LAYOUT_4X4})
        if (channels <= int(square))
            return square;
    return GRID_LAYOUT_6X6;
}

// What one run of cases streams: the camera's arguments, how a channel reaches it, the pictures
// of the loop (the key a stream client's payload is found by) and the decoder to compare with.
struct TStream
{
    const char* name;
    std::vector<std::string> cameraArgs;
    WORD model;
    const char* path;
    AVCodecID codec;
    bool recordAlways; // else by motion
    std::vector<std::vector<BYTE>> loop;           // what the decoder is fed, picture by picture
    std::unordered_map<std::string, int> positions; // payload key -> place in the loop
};

// A payload without its leading start code: RTP units arrive with one, MJPEG pictures without.
std::string PayloadKey(const BYTE* data, size_t length)
{
    size_t skip = 0;
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        skip = 4;
    else if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        skip = 3;
    return std::string(reinterpret_cast<const char*>(data) + skip, length - skip);
}

// The NAL units of an Annex B access unit, as the fake camera cuts them (no start code, trailing
// zero bytes dropped).
std::vector<std::string> NalUnits(const std::vector<BYTE>& unit)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<std::string> nals;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
        while (n + 1 < starts.size() && end > starts[n] && unit[end - 1] == 0)
            --end;
        nals.emplace_back(reinterpret_cast<const char*>(unit.data()) + starts[n], end - starts[n]);
    }
    return nals;
}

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
    explicit Camera(const std::vector<std::string>& args)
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
        all.insert(all.end(), args.begin(), args.end());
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
    TCHANNEL_DROPS dropsBefore;
};

class NoOwner : public IVideoGridOwner
{
public:
    DWORD GetRenderThreadId() const override { return g_RenderThreadId.load(); }
    int GetLayoutGroup() const override { return 0; }
    BYTE GetSelectedChannel() const override { return 0; }
    void SetSelectedChannel(BYTE) override {}
    bool IsVideoOnlyView() const override { return false; }
};

// The grid as the station shows it, counting the window's paints.
class CountingGrid : public CVideoGridDlg
{
public:
    using CVideoGridDlg::CVideoGridDlg;
    std::atomic<long> paints{0};

protected:
    void paintEvent(QPaintEvent* event) override
    {
        paints.fetch_add(1);
        CVideoGridDlg::paintEvent(event);
    }
};

enum class EDisplay
{
    Overlay,
    Pane,
    None,
};

const char* DisplayName(EDisplay display)
{
    switch (display) {
    case EDisplay::Overlay:
        return "the live grid in overlay mode";
    case EDisplay::Pane:
        return "the live grid in pane mode";
    case EDisplay::None:
        return "no display (the pictures taken, nothing drawn)";
    }
    return "";
}

// The tick's passes without the display: each channel's picture is taken and its queue kept moving,
// as the render pass does for a pane off the page, and nothing is converted or drawn.
DWORD TakePicturesProc(void*)
{
    // Served once at the start and then once a tick's message, as the tick expects of the render
    // thread.
    g_RenderMsgServed.fetch_add(1);
    MSG msg{};
    while (GetMessage(&msg, nullptr, 0, 0) && msg.message != UM_QUIT_THREAD) {
        if (msg.message == UM_RENDER_FRAME || msg.message == UM_SHOW_FPS)
            g_RenderMsgServed.fetch_add(1);
        if (msg.message != UM_RENDER_FRAME)
            continue;
        for (int i = 0; i < g_ChannelCount; ++i) {
            if (CChannel* channel = g_Channels[i].load()) {
                int32_t width = 0;
                int32_t height = 0;
                channel->RenderFrame(nullptr, SURFACE_FMT_YV12, &width, &height, 0);
            }
        }
    }
    return 0;
}

struct TResult
{
    int channels;
    RECT pane; // the first pane's window in the grid
    double cpuPerChannelSecond;
    double decodePerChannelSecond;
    double concurrentPerChannelSecond;
    long pictures;
    long lost;
    long passes;
    long paints;
    long refused = 0;
    long skipped = 0;
    long overrun = 0;
    double recordedMB = 0;
};

// Bytes of every recording file under the record folder.
double RecordedMB(const fs::path& folder)
{
    std::error_code error;
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            bytes += entry.file_size(error);
    return double(bytes) / 1e6;
}

void DecodePicture(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame, const std::vector<BYTE>& p)
{
    av_new_packet(packet, int(p.size()));
    std::memcpy(packet->data, p.data(), p.size());
    avcodec_send_packet(ctx, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(ctx, frame) == 0)
        ;
}

// libavcodec alone on `count` pictures of the same loop: CPU seconds on this thread.
double BareDecode(AVCodecID id, const std::vector<std::vector<BYTE>>& loop, long count)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const double start = ThreadCpuSeconds();
    for (long n = 0; n < count; ++n)
        DecodePicture(ctx, packet, frame, loop[size_t(n % long(loop.size()))]);
    const double cpu = ThreadCpuSeconds() - start;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return cpu;
}

// libavcodec alone as the channels run it: `channels` decoders opened as the station opens them,
// each on its own thread taking the loop's pictures at 25 fps (the threads' ticks spread over the
// 40 ms). After a second of warm-up, the process's CPU over `seconds`; returns CPU seconds per
// picture decoded in that window.
double ConcurrentDecode(AVCodecID id, const std::vector<std::vector<BYTE>>& loop, int channels, int seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto tick = std::chrono::microseconds(1000000 / kFps);
    const auto begin = Clock::now() + std::chrono::milliseconds(100);
    const auto window = begin + std::chrono::seconds(1);
    const auto end = window + std::chrono::seconds(seconds);
    std::atomic<long> decoded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < channels; ++i) {
        threads.emplace_back([&, i] {
            AVCodecContext* ctx = OpenVideoDecoder(avcodec_find_decoder(id), 640, 480, nullptr, 0);
            AVPacket* packet = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            auto at = begin + tick * i / channels;
            for (long n = 0; at < end; ++n, at += tick) {
                std::this_thread::sleep_until(at);
                DecodePicture(ctx, packet, frame, loop[size_t(n % long(loop.size()))]);
                if (at >= window)
                    decoded.fetch_add(1);
            }
            av_frame_free(&frame);
            av_packet_free(&packet);
            avcodec_free_context(&ctx);
        });
    }
    std::this_thread::sleep_until(window);
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_until(end);
    for (std::thread& t : threads)
        t.join();
    return (ProcessCpuSeconds() - cpu0) / double(std::max(1L, decoded.load()));
}

TResult RunCase(int count, int seconds, const TStream& stream, const fs::path& recordFolder, EDisplay display)
{
    const double recordedBefore = RecordedMB(recordFolder);
    const std::unordered_map<std::string, int>& positions = stream.positions;
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int i = 0; i < (count + kChannelsPerCamera - 1) / kChannelsPerCamera; ++i)
        cameras.push_back(std::make_unique<Camera>(stream.cameraArgs));
    if (getenv("BENCH_DEBUG"))
        std::fprintf(stderr, "camera port %u\n", cameras[0]->port);

    // The grid window of a 1920x1080 screen's GUI size, its panes at the camera's picture size.
    NoOwner owner;
    const WPARAM layout = LayoutFor(count);
    const bool overlay = display != EDisplay::Pane;
    CountingGrid grid(&owner, overlay ? TRUE : FALSE, TRUE, BYTE(layout));
    grid.setGeometry(116, 60, kGridWidth, kGridHeight);
    grid.show();
    QApplication::processEvents();
    if (!grid.Init(count, 640, 480) || (grid.IsOverlayFormat() != 0) != overlay) {
        std::fprintf(stderr, "grid set-up failed\n");
        std::exit(1);
    }
    g_VideoGrid.store(&grid);
    g_ChannelCount = BYTE(count);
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
        c->channel->SetManualRecording(stream.recordAlways ? 1 : 0);
        TCHANNEL_CONFIG config{};
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = cameras[size_t(i / kChannelsPerCamera)]->port;
        config.ipcamera = 1;
        config.ipcammodel = stream.model;
        std::snprintf(config.accessname, sizeof config.accessname, "%s", stream.path);
        std::snprintf(config.username, sizeof config.username, "admin");
        c->channel->SetConnectionSettings(config);
        PostThreadMessage(c->channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0);
        g_Channels[i].store(c->channel.get());
        channels.push_back(std::move(c));
    }
    // The station's render thread, laid out as the main window lays it out at start.
    g_RenderMsgPosted.store(0);
    g_RenderMsgServed.store(0);
    DWORD renderId = 0;
    HANDLE renderThread = CreateThread(nullptr, 0, display == EDisplay::None ? TakePicturesProc : RenderThreadProc,
                                       nullptr, 0, &renderId);
    g_RenderThreadId.store(renderId);
    PostThreadMessage(renderId, UM_SET_LAYOUT, layout, 0);
    PostThreadMessage(renderId, UM_RELAYOUT, 0, 0);
    CTickPoster poster;
    CMediaTick tick(poster);
    const UINT timer = timeSetEvent(33, 1, OnMediaTimerTick, uintptr_t(&tick), TIME_PERIODIC);

    std::vector<BYTE> buffer(1 << 20);
    bool measuring = false;
    auto drain = [&] {
        for (auto& c : channels) {
            DWORD word = 0;
            int32_t n = 0;
            while ((n = c->queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0) {
                auto found = positions.find(PayloadKey(buffer.data(), size_t(n)));
                if (found == positions.end())
                    continue; // the stream header, or a unit that is not a picture's slice
                if (measuring) {
                    ++c->received;
                    if (c->last >= 0)
                        c->lost += (found->second - c->last - 1 + kLoop) % kLoop;
                }
                c->last = found->second;
            }
        }
    };
    // The GUI thread waits in Qt's event loop, as the station's does; the stream clients are read
    // on a timer of that loop, a picture time apart.
    auto spin = [&](int ms) {
        QEventLoop loop;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, drain);
        reader.start(1000 / kFps);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        drain();
    };
    spin(4000); // connected, pre-record full, recording begun
    for (auto& c : channels)
        c->dropsBefore = c->channel->GetDropCounts();
    const DWORD passes0 = g_RenderMsgServed.load();
    const long paints0 = grid.paints.load();
    measuring = true;
    const double cpu0 = ProcessCpuSeconds();
    spin(seconds * 1000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    measuring = false;

    TResult r{count, {}, 0, 0, 0, 0, 0, 0, 0};
    r.passes = long(g_RenderMsgServed.load() - passes0);
    r.paints = grid.paints.load() - paints0;
    if (CVideoPaneDlg* first = grid.GetPane(0))
        first->GetHostRect(&r.pane);
    timeKillEvent(timer);
    PostThreadMessage(renderId, UM_QUIT_THREAD, 0, 0);
    WaitForSingleObject(renderThread, INFINITE);
    CloseHandle(renderThread);
    g_RenderThreadId.store(0);
    for (int i = 0; i < count; ++i)
        g_Channels[i].store(nullptr);
    g_VideoGrid.store(nullptr);
    for (auto& c : channels) {
        const TCHANNEL_DROPS drops = c->channel->GetDropCounts();
        r.refused += long(drops.queueRefused - c->dropsBefore.queueRefused);
        r.skipped += long(drops.catchUpSkipped - c->dropsBefore.catchUpSkipped);
        r.overrun += long(drops.slotsOverrun - c->dropsBefore.slotsOverrun);
        PostThreadMessage(c->channel->GetThreadId(), UM_DISCONNECT, 0, 0);
        r.pictures += c->received;
        r.lost += c->lost;
    }
    spin(1500);
    for (auto& c : channels)
        c->channel->RemoveStreamClient(&c->queue);
    channels.clear();
    cameras.clear();
    grid.OnClose();

    r.recordedMB = RecordedMB(recordFolder) - recordedBefore;
    const double channelSeconds = double(count) * seconds;
    r.cpuPerChannelSecond = cpu / channelSeconds;
    r.decodePerChannelSecond = BareDecode(stream.codec, stream.loop, r.pictures) / channelSeconds;
    // Per picture, so both baselines are set against the pictures the channels took.
    r.concurrentPerChannelSecond = ConcurrentDecode(stream.codec, stream.loop, count, seconds) * double(r.pictures) / channelSeconds;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::vector<int> counts = getenv("BENCH_CHANNELS") ? std::vector<int>{std::atoi(getenv("BENCH_CHANNELS"))}
                                                            : std::vector<int>{1, 4, 16, 32};
    char folder[] = "/tmp/hw-channel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    const fs::path root = folder;
    // One 1920x1080 screen (Qt's default offscreen screen is smaller than the station's window).
    std::ofstream(root / "screen.json")
        << R"({"windowFrameMargins": false, "screens": [{"name": "main", "x": 0, "y": 0, "width": 1920, )"
           R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + (root / "screen.json").string()).c_str());
    int qtArgc = 1;
    QApplication qt(qtArgc, argv);
    fs::create_directories(root / "Rec");
    fs::create_directories(root / "pictures");
    TStream mjpeg{"MJPEG", {}, kModelMjpeg, "videostream.cgi", AV_CODEC_ID_MJPEG, false, {}, {}};
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
                             std::to_string(kLoop) + " -q:v 5 " + (root / "pictures" / "p%03d.jpg").string();
    if (std::system(make.c_str()) != 0)
        return 1;
    for (int i = 1; i <= kLoop; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        const std::string file = (root / "pictures" / name).string();
        mjpeg.cameraArgs.insert(mjpeg.cameraArgs.end(), {"--jpeg", file});
        mjpeg.loop.push_back(ReadBytes(file));
        mjpeg.positions[PayloadKey(mjpeg.loop.back().data(), mjpeg.loop.back().size())] = i - 1;
    }

    // The same pictures as H.264, a key frame a second, recorded all the time (whether these pictures
    // count as motion is the encoder's business).
    TStream h264{"H.264", {}, kModelRtp, "livestream/11?action=play&media=video_audio_data", AV_CODEC_ID_H264, true, {}, {}};
    const fs::path annexB = root / "pictures" / "loop.h264";
    const std::string encode = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
                               std::to_string(kLoop) +
                               " -c:v libx264 -preset veryfast -bf 0 -g 25 -b:v 1500k -x264-params "
                               "aud=1:sliced-threads=0:threads=1 -f h264 " +
                               annexB.string();
    if (std::system(encode.c_str()) != 0)
        return 1;
    const std::vector<BYTE> stream = ReadBytes(annexB);
    const BYTE aud[5] = {0, 0, 0, 1, 9};
    auto startCoded = [](std::vector<BYTE>& out, const std::string& nal) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    };
    auto record = [](std::vector<BYTE>& out, char kind, const std::vector<BYTE>& bytes) {
        out.push_back(BYTE(kind));
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(BYTE(bytes.size() >> shift));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    // As a camera sends it: the parameter sets before each key picture, the pictures' slices.
    std::vector<BYTE> config;
    std::vector<std::pair<bool, std::vector<BYTE>>> slices;
    for (size_t at = 0; at < stream.size();) {
        size_t next = at + 5;
        while (next + 5 <= stream.size() && std::memcmp(stream.data() + next, aud, 5) != 0)
            ++next;
        if (next + 5 > stream.size())
            next = stream.size();
        std::vector<BYTE> slice;
        bool key = false;
        for (const std::string& nal : NalUnits(std::vector<BYTE>(stream.begin() + long(at), stream.begin() + long(next)))) {
            const int type = nal.empty() ? 0 : nal[0] & 0x1F;
            if ((type == 7 || type == 8) && slices.empty())
                startCoded(config, nal);
            if (type == 1 || type == 5)
                startCoded(slice, nal);
            key = key || type == 5;
        }
        slices.emplace_back(key, std::move(slice));
        at = next;
    }
    std::vector<BYTE> clip;
    record(clip, 'C', config);
    for (auto& [key, slice] : slices) {
        record(clip, 'V', slice);
        // The receiver joins what arrives with one time stamp: the channel gets this.
        std::vector<BYTE> joined = key ? config : std::vector<BYTE>{};
        joined.insert(joined.end(), slice.begin(), slice.end());
        h264.positions[PayloadKey(joined.data(), joined.size())] = int(h264.loop.size());
        h264.loop.push_back(std::move(joined));
    }
    if (h264.loop.size() != size_t(kLoop) || h264.positions.size() != size_t(kLoop))
        return 1;
    const fs::path clipFile = root / "pictures" / "loop.rtpclip";
    std::ofstream(clipFile, std::ios::binary).write(reinterpret_cast<const char*>(clip.data()), std::streamsize(clip.size()));
    h264.cameraArgs = {"--rtp", clipFile.string(), "--width", "640", "--height", "480"};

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

    // Rounds in turn: every count once per round, so the machine's load falls on all alike.
    const char* displayAsked = getenv("BENCH_DISPLAY");
    EDisplay display = EDisplay::Overlay;
    if (displayAsked != nullptr && strcasecmp(displayAsked, "pane") == 0) {
        display = EDisplay::Pane;
    } else if (displayAsked != nullptr && strcasecmp(displayAsked, "none") == 0) {
        display = EDisplay::None;
    } else if (displayAsked != nullptr && strcasecmp(displayAsked, "overlay") != 0) {
        std::fprintf(stderr, "BENCH_DISPLAY: overlay, pane or none, not \"%s\"\n", displayAsked);
        return 2;
    }
    std::vector<std::pair<const TStream*, std::vector<std::vector<TResult>>>> tables; // [count][round]
    const char* only = argc > 2 ? argv[2] : "";
    for (const TStream* stream : {&mjpeg, &h264}) {
        if (*only != 0 && strcasecmp(only, stream->name) != 0)
            continue;
        tables.emplace_back(stream, std::vector<std::vector<TResult>>(counts.size()));
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < counts.size(); ++k) {
                tables.back().second[k].push_back(RunCase(counts[k], seconds, *stream, root / "Rec", display));
                std::fprintf(stderr, "%s: %d channels, round %d done\n", stream->name, counts[k], round + 1);
            }
        }
    }

    SetChannelLinks(nullptr);
    SetChannelSources(nullptr);
    app.SetMainWnd(nullptr);
    MediaExit();

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (const auto& [stream, cases] : tables) {
        std::printf("\n640x480 %s at %d fps from the fake camera, %d s per case, %d rounds (medians; the ratios of the "
                    "rounds in brackets), decode + motion + recording as sent + %s\n",
                    stream->name, kFps, seconds, rounds, DisplayName(display));
        std::printf("%8s %10s %11s %11s %6s %11s %6s  %-22s %8s %5s %7s %7s %7s %7s %7s %7s\n", "channels", "pane",
                    "CPU s/ch-s", "bare decode", "ratio", "conc decode", "ratio", "(rounds)", "pictures", "lost",
                    "passes", "paints", "refused", "skipped", "overrun", "rec MB");
        for (const std::vector<TResult>& rounds : cases) {
            std::vector<double> cpu, bare, conc, toBare, toConc;
            std::string each;
            TResult sum{rounds[0].channels, rounds[0].pane, 0, 0, 0, 0, 0, 0, 0};
            for (const TResult& r : rounds) {
                cpu.push_back(r.cpuPerChannelSecond);
                bare.push_back(r.decodePerChannelSecond);
                conc.push_back(r.concurrentPerChannelSecond);
                toBare.push_back(r.cpuPerChannelSecond / r.decodePerChannelSecond);
                toConc.push_back(r.cpuPerChannelSecond / r.concurrentPerChannelSecond);
                char one[16];
                std::snprintf(one, sizeof one, "%s%.2f", each.empty() ? "[" : " ", toConc.back());
                each += one;
                sum.pictures += r.pictures;
                sum.lost += r.lost;
                sum.passes += r.passes;
                sum.paints += r.paints;
                sum.refused += r.refused;
                sum.skipped += r.skipped;
                sum.overrun += r.overrun;
                sum.recordedMB += r.recordedMB;
            }
            each += "]";
            char pane[24] = "-"; // no pane is laid out without the display
            if (display != EDisplay::None)
                std::snprintf(pane, sizeof pane, "%dx%d", int(sum.pane.right - sum.pane.left),
                              int(sum.pane.bottom - sum.pane.top));
            std::printf("%8d %10s %11.4f %11.4f %6.2f %11.4f %6.2f  %-22s %8ld %5ld %7ld %7ld %7ld %7ld %7ld %7.1f\n",
                        sum.channels, pane, median(cpu), median(bare), median(toBare), median(conc), median(toConc),
                        each.c_str(), sum.pictures, sum.lost, sum.passes, sum.paints, sum.refused, sum.skipped,
                        sum.overrun, sum.recordedMB);
        }
    }
    std::printf("\nratio: the process's CPU per channel-second over libavcodec alone decoding the same pictures, one "
                "decoder back to back (bare decode) and one decoder per channel on its own thread at 25 fps (conc "
                "decode); pictures, lost, passes (render passes), paints (of the grid window) and drops summed over "
                "the rounds; pane: the first pane's window\n");
    if (getenv("BENCH_KEEP") == nullptr)
        fs::remove_all(root);
    else
        std::printf("kept %s\n", root.c_str());
    return 0;
}
