// When a channel's pictures reach a player, and with which times: each as soon as the channel has
// handed it over, stamped with the moment its camera took it, whatever rhythm it arrived in.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"

#include <gst/gst.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// The system clock standing still: a wait for a time it has reached returns at once, a wait for a
// later time never does.
struct TStillClock
{
    GstSystemClock parent;
};
struct TStillClockClass
{
    GstSystemClockClass parentClass;
};
G_DEFINE_TYPE(TStillClock, still_clock, GST_TYPE_SYSTEM_CLOCK)

GstClockTime StillTime(GstClock*)
{
    return 100 * GST_SECOND;
}

void still_clock_class_init(TStillClockClass* klass)
{
    GST_CLOCK_CLASS(klass)->get_internal_time = StillTime;
}

void still_clock_init(TStillClock*) {}

constexpr int kPictures = 40;
constexpr int kBurst = 5;
constexpr DWORD kTakenEveryMs = 40;

class LiveTiming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        g_ChannelCount = 2;
        gst_init(nullptr, nullptr);
        // The server's pipelines run on a clock that stands still: a picture a sink held until a
        // time of the server's own making would never leave.
        m_clock = GST_CLOCK(g_object_new(still_clock_get_type(), nullptr));
        gst_system_clock_set_default(m_clock);
    }
    void TearDown() override
    {
        gst_system_clock_set_default(nullptr);
        gst_object_unref(m_clock);
        g_ChannelCount = 0;
        MediaExit();
    }

    GstClock* m_clock = nullptr;
};

// The channel's encoder makes picture `k` of a moving pattern (a key frame every tenth) and the
// channel hands it on, taken at `taken`.
void SendPicture(CFedChannel& channel, int k, DWORD taken)
{
    std::vector<BYTE> picture(352 * 288 * 3 / 2, 128), packet(MEDIA_VIDEO_PACKET_BYTES);
    for (size_t i = 0; i < 352 * 288; ++i)
        picture[i] = BYTE(i + size_t(k) * 7);
    int key = 0;
    const int length = MediaEncodeVideo(channel.Session(), picture.data(), packet.data(), k % 10 == 0, &key);
    if (length > 0)
        channel.Channel().DistributeFrame(packet.data(), length, MakeFrameWord(true, 1, DWORD(length), key != 0, 0, 0),
                                          taken);
}

// A camera that sends its pictures in bursts: five at once every fifth picture time, each taken
// 40 ms after the one before. The player (ffprobe) must get every picture while the server's
// clock stands still, spaced 40 ms apart (3600 units of the 90 kHz RTP clock) as they were taken.
TEST_F(LiveTiming, PicturesLeaveAtOnceSpacedAsTheCameraTookThem)
{
    CTestRtspServer server(0);
    CFedChannel channel(0, 1, 0);
    channel.SilenceVideo();
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        const DWORD start = GetTickCount();
        for (int n = 0; !stop.load(); n += kBurst) {
            // The burst comes once its last picture is taken.
            while (!stop.load() && int32_t(GetTickCount() - (start + DWORD(n + kBurst - 1) * kTakenEveryMs)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int k = n; k < n + kBurst; ++k)
                SendPicture(channel, k, start + DWORD(k) * kTakenEveryMs);
        }
    });
    int code = -1;
    const std::string out =
        RunTool({"timeout", "60", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
                 "-read_intervals", "%+#" + std::to_string(kPictures), "-show_entries", "packet=pts", "-of",
                 "csv=p=0", server.Url("live.sdp")},
                &code);
    stop = true;
    camera.join();
    // One line a packet, its time ("N/A" for the first, before the player has tied the stream to
    // a clock).
    std::vector<int64_t> pts;
    int packets = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find(','));
        if (line.empty())
            continue;
        ++packets;
        if (line != "N/A")
            pts.push_back(std::stoll(line));
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(packets, kPictures) << out;
    ASSERT_GE(pts.size(), size_t(kPictures - 2)) << out;
    // The first picture may be placed at the stream's start; every one after it follows its
    // forerunner by the time between their takes.
    for (size_t i = 2; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], 3600) << "picture " << i << ": " << out;
}

// The voluntary context switches of each of this process's threads named `prefix`..., by thread.
std::map<std::string, long> SwitchesOfThreads(const std::string& prefix)
{
    std::map<std::string, long> switches;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return switches;
    while (const dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches[task->d_name] = std::stol(line.substr(24));
    }
    closedir(tasks);
    return switches;
}

// A camera that pauses while a player watches: the source that waits for the channel's next
// picture sleeps until it comes, waking only now and then to see whether its stream ended, not
// every few milliseconds (32 waiting players would cost the station a share of a core).
TEST_F(LiveTiming, AWaitingSourceSleepsUntilTheNextPicture)
{
    CTestRtspServer server(0);
    CFedChannel channel(0, 1, 0);
    channel.SilenceVideo();
    std::atomic<bool> stop{false};
    std::map<std::string, long> before, after;
    double pausedMs = 0;
    std::thread camera([&] {
        auto send = [&](int k) {
            SendPicture(channel, k, GetTickCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(kTakenEveryMs));
        };
        int k = 0;
        // Until the player's source runs, and a few pictures more.
        while (!stop.load() && SwitchesOfThreads("appsrc").empty())
            send(k++);
        for (int more = k + 5; !stop.load() && k < more;)
            send(k++);
        before = SwitchesOfThreads("appsrc");
        const auto paused = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        after = SwitchesOfThreads("appsrc");
        pausedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - paused).count();
        while (!stop.load())
            send(k++);
    });
    int code = -1;
    RunTool({"timeout", "60", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
             "-read_intervals", "%+#" + std::to_string(kPictures), "-show_entries", "packet=pts", "-of", "csv=p=0",
             server.Url("live.sdp")},
            &code);
    stop = true;
    camera.join();
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(before.empty()) << "the player's source ran";
    ASSERT_GT(pausedMs, 0);
    // A wake-up every 50 ms at most (and a few for the last pictures before the pause); a source
    // that polled every 5 ms would switch ten times as often.
    for (const auto& [thread, count] : before) {
        const auto later = after.find(thread);
        if (later == after.end())
            continue;
        EXPECT_LE(later->second - count, long(pausedMs / 25) + 10) << "thread " << thread << " over " << pausedMs << " ms";
    }
}

} // namespace
