// The server against real players on loopback: ffprobe, ffmpeg and gst-launch's rtspsrc.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"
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

TEST_F(RtspServer, DISABLED_Hold)
{
    CTestRtspServer server(0, 18554);
    if (const char* files = getenv("HOLD_FILES")) {
        setenv("HALCYONWATCH_DRIVES", files, 1);
        ReloadDriveMap();
    }
    const char* v = getenv("HOLD_VIDEO");
    const char* a = getenv("HOLD_AUDIO");
    CFedChannel channel(1, BYTE(v ? atoi(v) : 1), BYTE(a ? atoi(a) : 4));
    std::this_thread::sleep_for(std::chrono::seconds(15));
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
