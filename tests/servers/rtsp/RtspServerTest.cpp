// The server against real players on loopback: ffprobe, ffmpeg and gst-launch's rtspsrc.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"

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
    const char* v = getenv("HOLD_VIDEO");
    const char* a = getenv("HOLD_AUDIO");
    CFedChannel channel(1, BYTE(v ? atoi(v) : 1), BYTE(a ? atoi(a) : 4));
    std::this_thread::sleep_for(std::chrono::seconds(15));
}
