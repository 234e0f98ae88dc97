// The server against real players on loopback: ffprobe, ffmpeg and gst-launch's rtspsrc.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
#include "core/RtspVideoQueue.h"
#include "platform/DriveMap.h"

#include <filesystem>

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

TEST_F(RtspServer, RtspsrcReadsTheParameterSetsAndPictures)
{
    CTestRtspServer server(0);
    CFedChannel channel(2, 1, 0);
    int exitCode = -1;
    const std::string out = RunTool({"timeout", "60", "gst-launch-1.0", "-v", "rtspsrc", "location=" + server.Url("live.sdp?ch=3"),
                                     "protocols=tcp", "!", "rtph264depay", "!", "h264parse", "!", "identity",
                                     "eos-after=50", "!", "fakesink"},
                                    &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(out.find("sprop-parameter-sets"), std::string::npos);
    EXPECT_NE(out.find("width=(int)352"), std::string::npos);
    EXPECT_NE(out.find("height=(int)288"), std::string::npos);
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
