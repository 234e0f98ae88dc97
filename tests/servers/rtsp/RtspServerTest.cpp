// The server against real players on loopback: ffprobe, ffmpeg and gst-launch's rtspsrc.
#include "RtspPlayer.h"
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "core/PictureLimits.h"
#include "core/RtspVideoQueue.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>

namespace {

class RtspServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        g_ChannelCount = 4;
    }
    void TearDown() override
    {
        g_ChannelCount = 0;
        MediaExit();
    }
};

std::map<std::string, std::string> ProbeStreams(const std::string& url)
{
    return ProbeFlat(url, {"-rtsp_transport", "tcp", "-show_streams", "-show_entries",
                           "stream=codec_name,width,height,sample_rate,channels"});
}

} // namespace

TEST_F(RtspServer, FfprobeReadsEveryLiveCodec)
{
    struct Case
    {
        BYTE video;
        BYTE audio;
        const char* videoName;
        const char* audioName;
    } cases[] = {
        {1, 4, "h264", "aac"},
        {4, 1, "mpeg4", "mp3"},
        {6, 3, "mpeg1video", "mp2"},
        {5, 0, "mpeg2video", nullptr},
    };
    CTestRtspServer server(0);
    for (const Case& c : cases) {
        CFedChannel channel(1, c.video, c.audio);
        auto v = ProbeStreams(server.Url("live.sdp?ch=2"));
        EXPECT_EQ(v["streams.stream.0.codec_name"], c.videoName);
        EXPECT_EQ(v["streams.stream.0.width"], "352");
        EXPECT_EQ(v["streams.stream.0.height"], "288");
        if (c.audioName != nullptr) {
            EXPECT_EQ(v["streams.stream.1.codec_name"], c.audioName);
            EXPECT_EQ(v["streams.stream.1.sample_rate"], "22050");
            EXPECT_EQ(v["streams.stream.1.channels"], "1");
        }
    }
}

TEST_F(RtspServer, RecordingFolderFilesPlayByTheirEndings)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "files";
    fs::remove_all(root);
    fs::create_directories(root / "BraMo_Rec");
    const std::string folder = (root / "BraMo_Rec").string() + "/";
    struct Case
    {
        const char* name;
        std::vector<std::string> make; // ffmpeg arguments between the input and the file
        const char* codec;             // what ffprobe reads over RTSP; null: refused
    } cases[] = {
        {"t.mp3", {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "libmp3lame"}, "mp3"},
        {"t.wav", {"-f", "lavfi", "-i", "sine=d=2", "-ar", "22050", "-c:a", "pcm_s16le"}, "pcm_s16be"},
        {"t.aac", {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac"}, "aac"},
        {"t.amr", {"-f", "lavfi", "-i", "sine=d=2", "-ar", "8000", "-c:a", "libopencore_amrnb", "-b:a", "12.2k"},
         "amr_nb"},
        {"t.m4e", {"-f", "lavfi", "-i", "testsrc=d=2:s=320x240", "-c:v", "mpeg4", "-f", "m4v"}, "mpeg4"},
        {"t.ts", {"-f", "lavfi", "-i", "testsrc=d=2:s=320x240", "-c:v", "mpeg2video"}, "mpeg2video"},
        {"t.mpg",
         {"-f", "lavfi", "-i", "testsrc=d=2:s=320x240", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "mpeg1video",
          "-c:a", "mp2", "-f", "mpeg"},
         "mpeg1video"},
        {"t.mp4", {"-f", "lavfi", "-i", "testsrc=d=2:s=320x240", "-c:v", "mpeg4"}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
        args.insert(args.end(), c.make.begin(), c.make.end());
        args.push_back(folder + c.name);
        int exitCode = -1;
        RunTool(args, &exitCode);
        ASSERT_EQ(exitCode, 0) << c.name;
    }
    setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
    ReloadDriveMap();
    {
        CTestRtspServer server(0);
        for (const Case& c : cases) {
            auto v = ProbeStreams(server.Url(c.name));
            EXPECT_EQ(v["streams.stream.0.codec_name"], c.codec != nullptr ? c.codec : "") << c.name;
        }
        CRawRtsp raw(server.Port());
        const auto reply = raw.Request("DESCRIBE", server.Url("t.mp3"));
        EXPECT_NE(reply.body.find("s=MPEG-1 or 2 Audio"), std::string::npos) << reply.body;
    }
    unsetenv("HALCYONWATCH_DRIVES");
    ReloadDriveMap();
}

namespace {

// Holds every segment on a payloader's way out, as a busy machine may: the flushing seek of PLAY
// then finds the file prerolled before the streams have their new segment.
GstPadProbeReturn DelaySegment(GstPad*, GstPadProbeInfo* info, gpointer)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT)
        g_usleep(300 * 1000);
    return GST_PAD_PROBE_OK;
}

gboolean SlowPayloaders(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2)
        return TRUE;
    auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
    const char* klass = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(element), GST_ELEMENT_METADATA_KLASS);
    if (klass != nullptr && strstr(klass, "Payloader") != nullptr) {
        if (GstPad* src = gst_element_get_static_pad(element, "src")) {
            gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, DelaySegment, nullptr, nullptr);
            gst_object_unref(src);
        }
    }
    return TRUE;
}

} // namespace

TEST_F(RtspServer, LateSegmentAfterTheSeekOfPlayStillPlays)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "late";
    fs::remove_all(root);
    fs::create_directories(root / "BraMo_Rec");
    const std::string folder = (root / "BraMo_Rec").string() + "/";
    int exitCode = -1;
    RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=2:s=320x240", "-f", "lavfi", "-i",
             "sine=d=2", "-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg", folder + "t.mpg"},
            &exitCode);
    ASSERT_EQ(exitCode, 0);
    RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=2", "-c:a", "libmp3lame", folder + "t.mp3"},
            &exitCode);
    ASSERT_EQ(exitCode, 0);
    setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
    ReloadDriveMap();
    gst_init(nullptr, nullptr);
    gpointer binClass = g_type_class_ref(GST_TYPE_BIN);
    const guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
    ASSERT_NE(signal, 0u);
    const gulong hook = g_signal_add_emission_hook(signal, 0, SlowPayloaders, nullptr, nullptr);
    {
        CTestRtspServer server(0);
        auto v = ProbeStreams(server.Url("t.mpg"));
        EXPECT_EQ(v["streams.stream.0.codec_name"], "mpeg1video");
        v = ProbeStreams(server.Url("t.mp3"));
        EXPECT_EQ(v["streams.stream.0.codec_name"], "mp3");
    }
    g_signal_remove_emission_hook(signal, hook);
    g_type_class_unref(binClass);
    unsetenv("HALCYONWATCH_DRIVES");
    ReloadDriveMap();
}

namespace {

GstPadProbeReturn CountPicture(GstPad*, GstPadProbeInfo*, gpointer count)
{
    ++*static_cast<std::atomic<int>*>(count);
    return GST_PAD_PROBE_OK;
}

// Counts the pictures into the player's element of that name.
void CountPicturesInto(CRtspPlayer& player, const char* element, std::atomic<int>* pictures)
{
    GstElement* e = gst_bin_get_by_name(GST_BIN(player.Pipeline()), element);
    GstPad* pad = gst_element_get_static_pad(e, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountPicture, pictures, nullptr);
    gst_object_unref(pad);
    gst_object_unref(e);
}

std::string CapsOf(GstElement* pipeline, const char* element, const char* pad)
{
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
    GstPad* p = e != nullptr ? gst_element_get_static_pad(e, pad) : nullptr;
    GstCaps* caps = p != nullptr ? gst_pad_get_current_caps(p) : nullptr;
    gchar* text = caps != nullptr ? gst_caps_to_string(caps) : nullptr;
    const std::string result = text != nullptr ? text : "";
    g_free(text);
    if (caps != nullptr)
        gst_caps_unref(caps);
    if (p != nullptr)
        gst_object_unref(p);
    if (e != nullptr)
        gst_object_unref(e);
    return result;
}

} // namespace

// GStreamer's own player in this process, so the test sees every step of the session.
TEST_F(RtspServer, RtspsrcReadsTheParameterSetsAndPictures)
{
    CTestRtspServer server(0);
    CFedChannel channel(2, 1, 0);
    CRtspPlayer player("rtspsrc name=src protocols=tcp teardown-timeout=10000000000 location=" +
                       server.Url("live.sdp?ch=3") +
                       " ! rtph264depay name=depay ! h264parse name=parse ! identity name=enough eos-after=50 "
                       "! fakesink");
    ASSERT_NE(player.Pipeline(), nullptr) << player.ParseError();
    std::atomic<int> pictures{0};
    // The 50th picture into identity becomes the end of the stream.
    CountPicturesInto(player, "enough", &pictures);

    // As gst-launch does: opened, then played.
    ASSERT_EQ(player.Step(GST_STATE_PAUSED, "complete open"), "complete open");
    ASSERT_EQ(player.Step(GST_STATE_PLAYING, "eos"), "eos");
    EXPECT_EQ(pictures.load(), 50);
    const std::string rtp = CapsOf(player.Pipeline(), "depay", "sink");
    const std::string h264 = CapsOf(player.Pipeline(), "parse", "src");
    EXPECT_NE(rtp.find("sprop-parameter-sets"), std::string::npos) << rtp;
    EXPECT_NE(h264.find("width=(int)352"), std::string::npos) << h264;
    EXPECT_NE(h264.find("height=(int)288"), std::string::npos) << h264;
    // PAUSE and TEARDOWN are each answered; the server keeps the connection open until then.
    EXPECT_EQ(player.Step(GST_STATE_PAUSED, "complete request"), "complete request") << "PAUSE";
    EXPECT_EQ(player.Step(GST_STATE_READY, "complete close"), "complete close") << "TEARDOWN";
}

// A camera that sends a key frame seldom (some send one every 100 s): a player that comes between
// two is described and plays at once from the last one, with every picture since, and never
// waits for the next.
TEST_F(RtspServer, PlayerBetweenSeldomKeyFramesStartsAtTheLastOne)
{
    CTestRtspServer server(0);
    CFedChannel fed(2, 1, 0);
    while (fed.VideoFrames() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fed.SilenceVideo();
    const std::vector<std::vector<BYTE>> group = fed.EncodeKeyFrameGroup(25);
    const DWORD taken = GetTickCount();
    const auto send = [&](int n) { fed.SendGroupPicture(group, n, taken + DWORD(n) * 40); };
    for (int n = 0; n < 15; ++n)
        send(n);

    CRtspPlayer player("rtspsrc name=src protocols=tcp location=" + server.Url("live.sdp?ch=3") +
                       " ! rtph264depay ! h264parse ! identity name=enough eos-after=25 ! fakesink");
    ASSERT_NE(player.Pipeline(), nullptr) << player.ParseError();
    std::atomic<int> pictures{0};
    CountPicturesInto(player, "enough", &pictures);
    ASSERT_EQ(player.Step(GST_STATE_PAUSED, "complete open"), "complete open") << "described without a new key frame";
    std::thread rest([&] {
        for (int n = 15; n < 25; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            send(n);
        }
    });
    EXPECT_EQ(player.Step(GST_STATE_PLAYING, "eos"), "eos");
    rest.join();
    EXPECT_EQ(pictures.load(), 25) << "the pictures since the last key frame, then the later ones";
}

TEST_F(RtspServer, DescribeLeavesTheRingsAloneAndTwoPlayersDecodeEveryFrame)
{
    CTestRtspServer server(0);
    CFedChannel channel(0, 1, 4);
    {
        // Preparing the media takes at most the newest frame of each stream; the rest waits.
        CRawRtsp c(server.Port());
        ASSERT_EQ(c.Request("DESCRIBE", server.Url("live.sdp")).status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        int waiting = -1;
        for (TLIVE_VIDEO_SLOT& slot : g_LiveVideoSlots) {
            std::lock_guard guard(slot.lock);
            if (slot.info != nullptr)
                waiting = slot.ring->GetFrameCount();
        }
        EXPECT_GE(waiting, 20); // 1.5 s at 25 frames a second, none taken since
    }
    auto play = [&](std::string* frames, int* code) {
        *frames = RunTool({"timeout", "60", "ffmpeg", "-v", "error", "-xerror", "-rtsp_transport", "tcp", "-i",
                           server.Url("live.sdp"), "-t", "3", "-map", "0", "-f", "framecrc", "-"},
                          code);
    };
    std::string a, b;
    int codeA = -1, codeB = -1;
    std::thread first([&] { play(&a, &codeA); });
    std::thread second([&] { play(&b, &codeB); });
    first.join();
    second.join();
    auto count = [](const std::string& text, const std::string& stream) {
        int n = 0;
        for (size_t at = text.find("\n" + stream + ","); at != std::string::npos; at = text.find("\n" + stream + ",", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(codeA, 0);
    EXPECT_EQ(codeB, 0);
    // Each player gets the whole picture rate and the sound, not a share of them.
    EXPECT_GE(count(a, "0"), 50);
    EXPECT_GE(count(b, "0"), 50);
    EXPECT_GE(count(a, "1"), 30);
    EXPECT_GE(count(b, "1"), 30);
}

// Key frames of a 4K H.264 camera, 1 MB and the largest the station takes, reach a player whole:
// ffmpeg's copy of the stream holds each as a packet of the same bytes (MD5), once the parameter
// sets the server sends before a key frame are taken off.
TEST_F(RtspServer, TheLargestPicturesReachAPlayerWhole)
{
    namespace fs = std::filesystem;
    CTestRtspServer server(0);
    // The channel's own pictures go on between the large ones: the player learns the stream from them.
    CFedChannel channel(0, 1, 0);
    // An IDR slice whose header opens a picture (first macroblock 0), its bytes never a start code.
    std::vector<std::vector<BYTE>> units;
    std::map<std::string, int> wanted; // MD5 -> packets of it received
    for (const int32_t size : {1 << 20, kMaxPictureBytes}) {
        std::vector<BYTE> unit = {0, 0, 0, 1, 0x65, 0x88};
        uint32_t seed = uint32_t(size);
        while (int32_t(unit.size()) < size)
            unit.push_back(BYTE(1 + (seed = seed * 1103515245u + 12345u) % 255));
        const fs::path file = fs::current_path() / "unit.h264";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(unit.data()), std::streamsize(size));
        wanted[RunTool({"md5sum", file.string()}).substr(0, 32)] = 0;
        units.push_back(std::move(unit));
    }
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        for (int n = 0; !stop.load(); ++n) {
            const std::vector<BYTE>& unit = units[size_t(n) % units.size()];
            const int32_t length = int32_t(unit.size());
            channel.Channel().DistributeFrame(unit.data(), length, MakeFrameWord(true, 1, DWORD(length), true, 0, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    int code = -1;
    std::istringstream lines(RunTool({"timeout", "60", "ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                      server.Url("live.sdp?ch=1"), "-t", "4", "-map", "0:v", "-c", "copy", "-bsf:v",
                                      "filter_units=remove_types=7|8", "-f", "framemd5", "-"},
                                     &code));
    stop = true;
    camera.join();
    EXPECT_EQ(code, 0);
    int packets = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        ++packets;
        // "stream, dts, pts, duration, size, md5", side data after it
        std::istringstream fields(line);
        std::string md5;
        for (int i = 0; i < 6; ++i)
            std::getline(fields >> std::ws, md5, ',');
        if (auto found = wanted.find(md5); found != wanted.end())
            ++found->second;
    }
    for (const auto& [md5, count] : wanted)
        EXPECT_GE(count, 3) << md5 << " of " << packets << " packets";
}
