// Live ASF and FLV streams of channels fed by the synthetic capture device (or, where a test needs
// a set bit rate, by the encoders directly), read by ffmpeg, ffprobe, curl and raw loopback viewers.
#include "WebStreamTestSupport.h"
#include "core/StreamQueue.h"
#include "platform/Clock.h"
#include "support/FedChannel.h"

#include <regex>

using namespace webtest;

namespace {

class WebStream : public WebStreamFixture
{
protected:
    void TearDown() override
    {
        // Client threads hold their channel until they end: the channels go after the server.
        StopServer();
        m_fed.clear();
        WebStreamFixture::TearDown();
    }
    // A channel fed by the encoders directly, at a bit rate the test sets.
    template <typename... Args> CFedChannel& Fed(Args... args)
    {
        m_fed.push_back(std::make_unique<CFedChannel>(args...));
        return *m_fed.back();
    }

    // True once the channel has sent its first pictures.
    static bool WaitUntilFed(CFedChannel& fed)
    {
        for (int i = 0; i < 200 && fed.VideoFrames() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return fed.VideoFrames() >= 3;
    }

    std::vector<std::unique_ptr<CFedChannel>> m_fed;
};

} // namespace

TEST_F(WebStream, FlvHeadIsExactAndFfmpegDecodesFiveSecondsOfBothCodecPairs)
{
    struct Case
    {
        BYTE video;
        BYTE audio;
        const char* videoName;
        const char* audioName;
    } cases[] = {{1, 4, "h264", "aac"}, {1, 1, "h264", "mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioName);
        Capture({{0, c.video, c.audio}});
        {
            CViewer viewer(Port(), Get("/video.flv?ch=1"));
            EXPECT_EQ(viewer.Head(), kFlvHead);
            ASSERT_TRUE(viewer.Read(500));
            EXPECT_EQ(viewer.Data().substr(0, 4), std::string("FLV\x01", 4));
        }
        auto streams = Probe({Url("/video.flv?ch=1")});
        EXPECT_EQ(streams["streams.stream.0.codec_name"], c.videoName);
        EXPECT_EQ(streams["streams.stream.0.width"], "352");
        EXPECT_EQ(streams["streams.stream.0.height"], "288");
        EXPECT_EQ(streams["streams.stream.1.codec_name"], c.audioName);
        EXPECT_EQ(streams["streams.stream.1.sample_rate"], "22050");
        const TFrames frames = DecodeFrames({"-t", "5", "-i", Url("/video.flv?ch=1")});
        EXPECT_EQ(frames.exitCode, 0) << frames.err;
        // About 5 s of pictures, 25 a second; a loaded machine captures and encodes fewer.
        EXPECT_GE(frames.Seconds(0), 4.5);
        EXPECT_GE(frames.Count(0), 50);
        EXPECT_LE(frames.Count(0), 130);
        EXPECT_GT(frames.Count(1), 0);
        EXPECT_TRUE(frames.increasing);
        EXPECT_TRUE(WaitForClients(0, 10000));
        EndCapture();
    }
}

// Every codec a channel may send, asked for as FLV: either a stream ffprobe reads with that codec,
// or a refusal that says why; never a 200 with nothing behind it.
TEST_F(WebStream, FlvOfEveryCodecIsAStreamOrAClearRefusal)
{
    struct Case
    {
        BYTE video;
        BYTE audio;
    };
    std::vector<Case> cases;
    for (BYTE video = 1; video <= 12; ++video)
        cases.push_back({video, 0});
    for (BYTE audio = 1; audio <= 12; ++audio)
        cases.push_back({1, audio});
    int streamed = 0, refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("video " + std::to_string(c.video) + ", audio " + std::to_string(c.audio));
        CFedChannel& fed = Fed(0, c.video, c.audio);
        ASSERT_TRUE(WaitUntilFed(fed));
        std::string head, data;
        {
            CViewer viewer(Port(), Get("/video.flv?ch=1"));
            head = viewer.Head();
            if (head == kFlvHead)
                viewer.Read(1500);
            else
                viewer.WaitClosed(5000);
            data = viewer.Data();
        }
        if (head.rfind("HTTP/1.1 415 Unsupported Media Type\r\n", 0) == 0) {
            EXPECT_NE(data.find("cannot be carried in FLV"), std::string::npos) << data;
            ++refused;
        } else {
            ASSERT_EQ(head, kFlvHead);
            ASSERT_GT(data.size(), 13u) << "a 200 with nothing behind it";
            EXPECT_EQ(data.substr(0, 4), std::string("FLV\x01", 4));
            const auto streams = Probe({WriteFile("codec.flv", data)});
            EXPECT_NE(streams.count("streams.stream.0.codec_name"), 0u) << "ffprobe found no stream";
            EXPECT_EQ(streams.count("streams.stream.1.codec_name"), c.audio != 0 ? 1u : 0u) << "the sound was left out";
            ++streamed;
        }
        EXPECT_TRUE(WaitForClients(0, 10000));
        m_fed.clear();
    }
    EXPECT_GT(streamed, 0);
    EXPECT_GT(refused, 0); // MJPEG at least
}

TEST_F(WebStream, AsfHandshakeGivesHeaderAndIdThenTheFramedStream)
{
    Capture({{1, 4, 1}});
    const ToolResult header = RunTool({"curl", "-s", "-i", "--max-time", "20", "-A", "NSPlayer/12.00.19041.1", "-H",
                                       "Pragma: xClientGUID={3300AD50-2C39-46c0-AE0A-5D5E7A1A9F62}",
                                       Url("/video.asf?ch=2")});
    const size_t end = header.out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = header.out.substr(0, end + 4);
    const std::string body = header.out.substr(end + 4);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(head, id, std::regex("client-id=([1-9]{10})\r\n")));
    EXPECT_EQ(head, AsfHead(id[1], "application/vnd.ms.wms-hdr.asfv1") + "Content-Length: "
                        + std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n");
    ASSERT_GE(body.size(), 12u);
    EXPECT_EQ(Le16(body, 0), 0x4824);
    EXPECT_EQ(size_t(Le16(body, 2)) + 4, body.size());
    EXPECT_EQ(Le16(body, 10), Le16(body, 2));
    EXPECT_TRUE(WaitForClients(0, 10000)); // the header's thread has let its slot go

    CViewer viewer(Port(), Get("/video.asf?ch=2", "Pragma: client-id=" + std::string(id[1]) + "\r\n"));
    EXPECT_EQ(viewer.Head(), AsfHead(id[1], "application/x-mms-framed") + "\r\n");
    ASSERT_TRUE(viewer.Read(6000));
    const std::string file = UnframeAsf(viewer.Data());
    ASSERT_FALSE(file.empty());
    const TFrames frames = DecodeFrames({"-f", "asf", "-i", WriteFile("live.asf", file)});
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_GE(frames.Seconds(0), 5.0); // 6 s read
    EXPECT_GE(frames.Count(0), 60);    // 25 a second, fewer on a loaded machine
    EXPECT_GT(frames.Count(1), 0);
    EXPECT_TRUE(frames.increasing);
}

// A player's header request is answered with the header of the camera it will get: while its
// channel has no picture yet (a camera that has just connected is described by its start-up
// session until then) it waits on a stream slot's thread for the first one, then gets
// the header of the session that picture came with, its length told, and the close.
TEST_F(WebStream, APlayersHeaderRequestWaitsForTheChannelsFirstPicture)
{
    CFedChannel fed(0, 1, 0, CFedChannel::NothingSent{}); // H.264 announced, nothing sent yet
    const std::vector<std::vector<BYTE>> group = fed.EncodeKeyFrameGroup(1);
    CViewer player(Port(), Get("/video.asf?ch=1", "User-Agent: NSPlayer/12.00.19041.1\r\n"));
    ASSERT_TRUE(WaitForClients(1, 10000)) << player.Head(0);
    EXPECT_TRUE(player.Drain());
    EXPECT_EQ(player.Data(), "");
    fed.SendGroupPicture(group, 0, GetTickCount());
    const std::string head = player.Head();
    std::smatch length;
    ASSERT_TRUE(std::regex_search(head, length, std::regex("\r\nContent-Length: ([0-9]+)\r\n"))) << head;
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("application/vnd.ms.wms-hdr.asfv1"), std::string::npos) << head;
    EXPECT_TRUE(player.WaitClosed(10000));
    const std::string& body = player.Data();
    ASSERT_EQ(body.size(), std::stoul(length[1]));
    ASSERT_GE(body.size(), 12u);
    EXPECT_EQ(Le16(body, 0), 0x4824);
    EXPECT_EQ(size_t(Le16(body, 2)) + 4, body.size());
    EXPECT_NE(body.find("H264"), std::string::npos) << "the camera's own video";
    EXPECT_TRUE(WaitForClients(0, 10000));
}

// Players as they come: ffmpeg over plain HTTP gets a bare ASF broadcast (video/x-ms-asf), over
// mmsh the Windows Media handshake (a header request, then its "xPlayStrm=1" play request), and
// FLV comes as video/x-flv; each decodes the pictures of an H.264 and of an MJPEG channel (FLV
// carries no MJPEG: refused with its reason).
TEST_F(WebStream, PlayersDecodeTheLiveStreamsOverHttpAndMmsh)
{
    ASSERT_TRUE(WaitUntilFed(Fed(0, 1, 4)));    // H.264 and AAC
    ASSERT_TRUE(WaitUntilFed(Fed(1, 10, 0)));   // MJPEG
    const std::string port = std::to_string(Port());
    for (const char* channel : {"1", "2"}) {
        const std::string path = std::string("/video.asf?ch=") + channel;
        for (const std::string& url : {Url(path), "mmsh://127.0.0.1:" + port + path}) {
            SCOPED_TRACE(url);
            const TFrames frames = DecodeFrames({"-t", "3", "-i", url});
            EXPECT_EQ(frames.exitCode, 0) << frames.err;
            EXPECT_GE(frames.Count(0), 20); // 25 a second, fewer on a loaded machine
            EXPECT_TRUE(frames.increasing);
        }
    }
    const ToolResult head = RunTool({"curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "2",
                                     Url("/video.asf?ch=2")});
    EXPECT_NE(head.out.find("\r\nContent-Type: video/x-ms-asf\r\n"), std::string::npos) << head.out;
    EXPECT_EQ(Probe({Url("/video.asf?ch=2")})["streams.stream.0.codec_name"], "mjpeg");

    const TFrames flv = DecodeFrames({"-t", "3", "-i", Url("/video.flv?ch=1")});
    EXPECT_EQ(flv.exitCode, 0) << flv.err;
    EXPECT_GE(flv.Count(0), 20);
    EXPECT_EQ(Probe({Url("/video.flv?ch=1")})["streams.stream.0.codec_name"], "h264");
    EXPECT_TRUE(WaitForClients(0, 15000));
}

// A camera announcing sound it never sends (one without a microphone) streams the picture alone,
// which players read at once; one that sends sound keeps it, in every container and handshake.
TEST_F(WebStream, SoundIsStreamedOnlyWhenTheChannelDeliversIt)
{
    CFedChannel& sounding = Fed(0, 1, 4); // H.264 and AAC
    CFedChannel& mute = Fed(1, 1, 4);
    mute.SilenceAudio();
    ASSERT_TRUE(WaitUntilFed(sounding));
    ASSERT_TRUE(WaitUntilFed(mute));
    const std::string mmsh = "mmsh://127.0.0.1:" + std::to_string(Port());
    for (const auto& [channel, sound] : {std::pair{"1", true}, std::pair{"2", false}})
        for (const std::string& url : {Url(std::string("/video.flv?ch=") + channel),
                                       Url(std::string("/video.asf?ch=") + channel),
                                       mmsh + "/video.asf?ch=" + channel}) {
            SCOPED_TRACE(url);
            auto streams = Probe({url});
            EXPECT_EQ(streams["streams.stream.0.codec_name"], "h264");
            EXPECT_EQ(streams.count("streams.stream.1.codec_name"), sound ? 1u : 0u);
        }
    EXPECT_TRUE(WaitForClients(0, 15000));
}

// A channel that has just connected knows its camera's format only from its first picture: a
// viewer asking before it waits for that picture and is streamed what it holds; one whose channel
// gives none in time is told so and keeps no slot, in both containers.
TEST_F(WebStream, AViewerAskingBeforeTheChannelsFirstPictureWaitsForItOrIsToldWhy)
{
    CFedChannel& fed = Fed(0, 1, 0, CFedChannel::NothingSent{});
    for (const char* path : {"/video.flv?ch=1", "/video.asf?ch=1"}) {
        SCOPED_TRACE(path);
        CViewer viewer(Port(), Get(path));
        EXPECT_EQ(viewer.Head().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
        EXPECT_TRUE(viewer.WaitClosed(10000));
        EXPECT_TRUE(WaitForClients(0, 10000)); // given back once its thread has answered
    }
    const std::vector<std::vector<BYTE>> group = fed.EncodeKeyFrameGroup(10);
    CViewer viewer(Port(), Get("/video.flv?ch=1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int n = 0; n < 10; ++n)
        fed.SendGroupPicture(group, n, GetTickCount());
    ASSERT_EQ(viewer.Head(), kFlvHead);
    TFlvTags tags;
    for (int i = 0; i < 50 && (tags = ReadFlvTags(viewer.Data())).pictures < 10; ++i)
        viewer.Read(200);
    EXPECT_EQ(tags.pictures, 10);
    EXPECT_TRUE(tags.firstPictureKey);
}

// Viewers waiting for a channel's first picture wait on threads of their own: more of them than
// the server has workers all hold their slots while everyone else is answered; those who hang up
// leave theirs while the others still wait, and these are then told why.
TEST_F(WebStream, ViewersWaitingForAFirstPictureHoldNoWorkerAndLeaveWhenTheyHangUp)
{
    Fed(0, 1, 0, CFedChannel::NothingSent{});
    CFedChannel& live = Fed(1, 1, 0);
    ASSERT_TRUE(WaitUntilFed(live));
    std::vector<std::unique_ptr<CViewer>> waiting;
    for (int i = 0; i < 24; ++i)
        waiting.push_back(std::make_unique<CViewer>(Port(), Get("/video.flv?ch=1"), 0, INADDR_LOOPBACK + 1 + i % 3));
    ASSERT_TRUE(WaitForClients(24, 10000));
    CViewer owner(Port(), Get("/video.flv?ch=2"), 0, INADDR_LOOPBACK + 9);
    EXPECT_EQ(owner.Head(), kFlvHead);
    waiting.resize(12);
    ASSERT_TRUE(WaitForClients(13, 10000));
    for (const auto& viewer : waiting) {
        EXPECT_TRUE(viewer->Drain());
        EXPECT_EQ(viewer->Data(), "");
    }
    for (const auto& viewer : waiting) {
        const std::string head = viewer->Head();
        EXPECT_EQ(head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << head;
        EXPECT_TRUE(viewer->WaitClosed(10000));
    }
    EXPECT_TRUE(WaitForClients(1, 10000));
}

// Viewers waiting for a channel's first picture stand below every stream being watched: a crowd of
// them from more addresses than the server has places (within each channel's own slots) ends some
// of its own to make room, never a viewer who is watching. (Standing alike, the oldest place went
// first: the watching viewer's.)
TEST_F(WebStream, ViewersWaitingForAFirstPictureNeverEndOneWhoIsWatching)
{
    Fed(0, 1, 0, CFedChannel::NothingSent{});
    CFedChannel& live = Fed(1, 1, 0);
    Fed(2, 1, 0, CFedChannel::NothingSent{});
    ASSERT_TRUE(WaitUntilFed(live));
    CViewer watching(Port(), Get("/video.flv?ch=2"), 0, INADDR_LOOPBACK + 200);
    ASSERT_EQ(watching.Head(), kFlvHead);
    std::vector<std::unique_ptr<CViewer>> waiting;
    for (int i = 0; i < 70; ++i)
        waiting.push_back(std::make_unique<CViewer>(Port(), Get(i % 2 ? "/video.flv?ch=1" : "/video.flv?ch=3"), 0,
                                                    INADDR_LOOPBACK + 1 + i));
    ASSERT_TRUE(WaitForClients(64, 10000));
    const size_t before = watching.Data().size();
    EXPECT_FALSE(watching.WaitClosed(2000));
    EXPECT_GT(watching.Data().size(), before);
}

// A viewer whose channel has its picture already no longer stands with those waiting for one,
// though its stream waits out the sound its camera announced: a crowd waiting for pictureless
// channels that comes meanwhile ends some of its own, not it. (It stood with them, the oldest.)
TEST_F(WebStream, AViewerGivenItsPictureIsNotEndedForACrowdWaitingForTheirs)
{
    Fed(0, 1, 0, CFedChannel::NothingSent{});
    CFedChannel& live = Fed(1, 1, 4, CFedChannel::NothingSent{}); // sound announced, none sent
    Fed(2, 1, 0, CFedChannel::NothingSent{});
    const std::vector<std::vector<BYTE>> group = live.EncodeKeyFrameGroup(10);
    for (int n = 0; n < 10; ++n)
        live.SendGroupPicture(group, n, GetTickCount());
    CViewer viewer(Port(), Get("/video.flv?ch=2"), 0, INADDR_LOOPBACK + 200);
    ASSERT_TRUE(WaitForClients(1, 10000));
    std::vector<std::unique_ptr<CViewer>> waiting;
    for (int i = 0; i < 70; ++i)
        waiting.push_back(std::make_unique<CViewer>(Port(), Get(i % 2 ? "/video.flv?ch=1" : "/video.flv?ch=3"), 0,
                                                    INADDR_LOOPBACK + 1 + i));
    ASSERT_TRUE(WaitForClients(64, 10000));
    EXPECT_EQ(viewer.Head(), kFlvHead);
}

// A viewer who leaves while its camera is away (nothing is sent, so no send fails) gives its slot
// and places back all the same, not only once the camera is back.
TEST_F(WebStream, AViewerWhoLeavesWhileItsCameraIsAwayGivesItsSlotBack)
{
    CFedChannel& fed = Fed(0, 1, 0);
    ASSERT_TRUE(WaitUntilFed(fed));
    {
        CViewer viewer(Port(), Get("/video.flv?ch=1"), 0, INADDR_LOOPBACK + 1);
        ASSERT_EQ(viewer.Head(), kFlvHead);
        fed.SilenceVideo();
        ASSERT_TRUE(WaitForClients(1, 10000));
    }
    EXPECT_TRUE(WaitForClients(0, 10000));
}

// The stop lets every viewer still waiting for a first picture go at once (no wait is served out).
TEST_F(WebStream, TheStopEndsEveryViewerWaitingForAFirstPicture)
{
    Fed(0, 1, 4, CFedChannel::NothingSent{});
    std::vector<std::unique_ptr<CViewer>> waiting;
    for (int i = 0; i < 40; ++i)
        waiting.push_back(std::make_unique<CViewer>(Port(), Get("/video.flv?ch=1"), 0, INADDR_LOOPBACK + 1 + i % 4));
    ASSERT_TRUE(WaitForClients(40, 10000));
    StopServer();
    EXPECT_EQ(CountWebStreamClients(), 0);
    for (const auto& viewer : waiting)
        EXPECT_TRUE(viewer->WaitClosed(5000));
}

// A camera that is not connected, or drops while a viewer waits for its sound (its codec session
// closed), is a moment's absence, not a format the container cannot carry: 503 with Retry-After,
// and no slot kept.
TEST_F(WebStream, AViewerWhoseCameraIsAwayIsToldToComeBackNotRefusedTheFormat)
{
    for (const bool dropsWhileWaiting : {false, true}) {
        SCOPED_TRACE(dropsWhileWaiting ? "drops while the viewer waits" : "away when asked");
        CFedChannel fed(0, 1, 4, CFedChannel::NothingSent{}); // H.264 and AAC, announced
        const std::vector<std::vector<BYTE>> group = fed.EncodeKeyFrameGroup(1);
        if (!dropsWhileWaiting)
            CChannelTestAccess::SetEncoderSession(fed.Channel(), nullptr);
        CViewer viewer(Port(), Get("/video.flv?ch=1"));
        if (dropsWhileWaiting) {
            ASSERT_TRUE(WaitForClients(1, 10000));
            CChannelTestAccess::SetEncoderSession(fed.Channel(), nullptr);
            fed.SendGroupPicture(group, 0, GetTickCount());
        }
        const std::string head = viewer.Head();
        EXPECT_EQ(head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("\r\nRetry-After: "), std::string::npos) << head;
        EXPECT_TRUE(viewer.WaitClosed(10000));
        EXPECT_TRUE(WaitForClients(0, 10000));
    }
}

TEST_F(WebStream, EchoedClientIdStopsAtAControlCharacterAndFits)
{
    EXPECT_EQ(CleanClientId("1234567891"), "1234567891");
    EXPECT_EQ(CleanClientId(std::string_view("12\r\nX-Evil: 1", 14)), "12");
    EXPECT_EQ(CleanClientId(std::string(300, '7')).size(), 64u);
}

TEST_F(WebStream, AdmissionRefusesWithoutTakingASlot)
{
    Fed(0, 1, 4);
    Fed(1, 10, 0); // MJPEG
    CChannel idle(2); // no source
    g_Channels[2] = &idle;
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/video.flv?ch=5", ""},
        {"/video.asf?ch=5", "Pragma: client-id=1234567891\r\n"},
        {"/video.flv?ch=3", ""},
        {"/video.asf?ch=3", "Pragma: client-id=1234567891\r\n"},
        {"/video.flv?ch=4", ""},
    };
    for (const auto& [path, extra] : refused) {
        SCOPED_TRACE(path);
        const std::string reply = RawExchange(Port(), Get(path, extra));
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
        EXPECT_EQ(CountWebStreamClients(), 0);
    }
    // Without the right to watch: login on, "other" may watch channel 2 only.
    g_SystemConfig.bWebServerLogin = 1;
    const std::string auth = "Authorization: Basic b3RoZXI6ZWxzZXdoZXJl\r\n"; // other:elsewhere
    EXPECT_EQ(RawExchange(Port(), Get("/video.flv?ch=1", auth)).rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(CountWebStreamClients(), 0);
    g_SystemConfig.bWebServerLogin = 0;

    // FLV carries no MJPEG: refused with the reason, and no slot stays taken.
    CViewer viewer(Port(), Get("/video.flv?ch=2"));
    EXPECT_EQ(viewer.Head().rfind("HTTP/1.1 415 Unsupported Media Type\r\n", 0), 0u);
    EXPECT_TRUE(viewer.WaitClosed(10000));
    EXPECT_TRUE(WaitForClients(0, 10000)); // given back once its thread has answered
    g_Channels[2] = nullptr;
}

// A camera that sends a key frame seldom (some send one every 100 s), its pictures passed on as it
// sent them: a viewer who joins between two key frames starts at once at the last one, with the
// pictures since, and never waits for the next. Those that come at once carry the times they were
// taken at (40 ms apart), as the later ones do, so a player learns the camera's rate from them.
TEST_F(WebStream, FlvViewerStartsAtTheLastKeyFrameWithoutWaitingForTheNext)
{
    CFedChannel& fed = Fed(0, 1, 0);
    ASSERT_TRUE(WaitUntilFed(fed));
    fed.SilenceVideo();
    const std::vector<std::vector<BYTE>> group = fed.EncodeKeyFrameGroup(30);
    const DWORD taken = GetTickCount();
    const auto send = [&](int n) { fed.SendGroupPicture(group, n, taken + DWORD(n) * 40); };
    for (int n = 0; n < 15; ++n)
        send(n);
    CViewer viewer(Port(), Get("/video.flv?ch=1"));
    ASSERT_EQ(viewer.Head(), kFlvHead);
    ASSERT_TRUE(WaitForClients(1, 5000));
    for (int n = 15; n < 30; ++n)
        send(n);
    TFlvTags tags;
    for (int i = 0; i < 150 && (tags = ReadFlvTags(viewer.Data())).pictures < 30; ++i)
        viewer.Read(200);
    EXPECT_EQ(tags.pictures, 30);
    EXPECT_TRUE(tags.firstPictureKey);
    // Every picture decodes (the group comes at once: no picture is dropped for its time).
    const TFrames frames =
        DecodeFrames({"-i", WriteFile("joined.flv", WholeFlvTags(viewer.Data())), "-fps_mode", "passthrough"});
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_EQ(frames.Count(0), 30);
    EXPECT_NEAR(frames.Seconds(0), 29 * 0.04, 0.002) << "each picture at its own time";
}

TEST_F(WebStream, SlowViewerStallsOnlyItselfAndResumesAtKeyFrames)
{
    CFedChannel& channel = Fed(0, 1, 4, 352, 288, 1500);
    channel.SetNoisy(true);
    CViewer normal(Port(), Get("/video.flv?ch=1"));
    CViewer slow(Port(), Get("/video.flv?ch=1"), 4096);
    ASSERT_EQ(normal.Head(), kFlvHead);
    ASSERT_EQ(slow.Head(), kFlvHead);
    ASSERT_TRUE(WaitForClients(2, 5000));

    const int before = channel.VideoFrames();
    std::thread slowReader([&] { slow.Read(12000, 8192); });
    ASSERT_TRUE(normal.Read(12000));
    slowReader.join();
    // The fan-out never waits for the slow viewer: the channel keeps encoding (300 frames at 25 a
    // second; a loaded machine encodes fewer), and the normal viewer gets them.
    const int produced = channel.VideoFrames() - before;
    EXPECT_GE(produced, 200);
    const std::string normalFile = WriteFile("normal.flv", WholeFlvTags(normal.Data()));
    const TFrames normalFrames = DecodeFrames({"-i", normalFile});
    EXPECT_EQ(normalFrames.exitCode, 0) << normalFrames.err;
    EXPECT_GE(normalFrames.Count(0), produced * 2 / 3); // a stalled fan-out would give a handful
    EXPECT_TRUE(normalFrames.increasing);
    // The slow one skipped to key frames and still decodes cleanly.
    const TFrames slowFrames = DecodeFrames({"-i", WriteFile("slow.flv", WholeFlvTags(slow.Data()))});
    EXPECT_EQ(slowFrames.exitCode, 0) << slowFrames.err;
    EXPECT_GT(slowFrames.Count(0), 0);
    EXPECT_LT(slowFrames.Count(0), normalFrames.Count(0));
}

TEST_F(WebStream, ViewerThatStopsReadingIsDroppedAndItsSlotFreed)
{
    CFedChannel& channel = Fed(0, 1, 4, 352, 288, 4000);
    channel.SetNoisy(true);
    CViewer reading(Port(), Get("/video.flv?ch=1"));
    CViewer stopped(Port(), Get("/video.flv?ch=1"), 4096);
    ASSERT_EQ(stopped.Head(), kFlvHead);
    ASSERT_TRUE(WaitForClients(2, 5000));
    // Its sends time out 6 s after the socket buffers fill; the reading viewer streams on.
    const auto start = std::chrono::steady_clock::now();
    while (CountWebStreamClients() == 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
        ASSERT_TRUE(reading.Read(500));
    EXPECT_EQ(CountWebStreamClients(), 1);
    std::printf("stopped viewer dropped after %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(stopped.WaitClosed(5000));
    EXPECT_TRUE(reading.Read(1000));
}

TEST_F(WebStream, StopEndsEveryClientAlsoOneStalledInASend)
{
    Fed(0, 1, 4, 352, 288, 1500);
    CViewer a(Port(), Get("/video.flv?ch=1"));
    CViewer b(Port(), Get("/video.asf?ch=1", "Pragma: client-id=1111111111\r\n"));
    CViewer stalled(Port(), Get("/video.flv?ch=1"), 4096);
    ASSERT_TRUE(WaitForClients(3, 5000));
    a.Read(1500);
    b.Read(1500);
    const auto start = std::chrono::steady_clock::now();
    StopServer();
    // The stalled send ends at the stop's shutdown; a client the stop could not end would hold it
    // its 25 waits of a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(CountWebStreamClients(), 0);
    for (int i = 0; i < kWebStreamSlots; ++i)
        EXPECT_EQ(GetWebStreamClient(i).thread, nullptr);
    EXPECT_TRUE(a.WaitClosed(5000));
    EXPECT_TRUE(stalled.WaitClosed(5000));
}

TEST_F(WebStream, FullTablesEndTheNewViewerOrMakeRoomForIt)
{
    CFedChannel& channel = Fed(0, 1, 4);
    {
        // The channel's 50-entry client list is full: the stream header, then the close.
        std::vector<std::unique_ptr<CStreamQueue>> others;
        for (int i = 0; i < 50; ++i) {
            others.push_back(std::make_unique<CStreamQueue>());
            ASSERT_EQ(channel.Channel().AddStreamClient(others.back().get()), 1);
        }
        CViewer late(Port(), Get("/video.flv?ch=1"));
        EXPECT_EQ(late.Head(), kFlvHead);
        EXPECT_TRUE(late.WaitClosed(10000));
        EXPECT_EQ(late.Data().substr(0, 4), std::string("FLV\x01", 4));
        EXPECT_TRUE(WaitForClients(0, 5000));
        for (auto& queue : others)
            channel.Channel().RemoveStreamClient(queue.get());
    }
    // Every stream of the station (two channels: each lists 50 clients at most), from four
    // addresses within their shares: the next, from a fifth address, takes the place of the oldest
    // of an address holding more, and gets a stream with pictures behind its 200.
    Fed(1, 1, 4);
    std::vector<std::unique_ptr<CViewer>> viewers;
    for (int i = 0; i < kWebStreams; ++i) {
        viewers.push_back(std::make_unique<CViewer>(Port(), Get(i % 2 == 0 ? "/video.flv?ch=1" : "/video.flv?ch=2"), 0,
                                                    LoopbackClientAddress(i / kWebStreamsPerAddress)));
        ASSERT_EQ(viewers.back()->Head(), kFlvHead);
    }
    ASSERT_TRUE(WaitForClients(kWebStreams, 10000));
    CViewer extra(Port(), Get("/video.flv?ch=1"), 0, LoopbackClientAddress(10));
    EXPECT_EQ(extra.Head(), kFlvHead);
    EXPECT_TRUE(viewers[0]->WaitClosed(10000));
    EXPECT_TRUE(extra.Read(500));
    EXPECT_GT(extra.Data().size(), 13u);
    EXPECT_EQ(GetWebStreamPlacesByAddress()->Held(), kWebStreams);
    viewers.clear();
    EXPECT_TRUE(WaitForClients(1, 15000));
}

namespace {

// `count` FLV viewers from `source`, each admitted before the next asks, on channels 1 and 2 in
// turn; `auth` is a login header or nothing.
std::vector<std::unique_ptr<CViewer>> OpenViewers(WORD port, int count, uint32_t source, const std::string& auth = "")
{
    std::vector<std::unique_ptr<CViewer>> viewers;
    for (int i = 0; i < count; ++i) {
        const std::string path = i % 2 == 0 ? "/video.flv?ch=1" : "/video.flv?ch=2";
        viewers.push_back(std::make_unique<CViewer>(
            port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n", 0, source));
        EXPECT_EQ(viewers.back()->Head(), kFlvHead) << i;
    }
    return viewers;
}

// Which of the viewers the server has closed, reading what came to the others.
std::vector<int> ClosedOf(const std::vector<std::unique_ptr<CViewer>>& viewers)
{
    std::vector<int> closed;
    for (size_t i = 0; i < viewers.size(); ++i)
        if (!viewers[i]->Drain())
            closed.push_back(int(i));
    return closed;
}

} // namespace

// A guest account with the right to watch filled every live stream from its one address, and the
// owner's stream was refused "every live stream in use". The guest's streams count against its
// address's and its account's shares: its newest take the places of its oldest (or are refused
// once it has replaced its share), and the owner's stream, from another address, starts with
// pictures behind it.
TEST_F(WebStream, AGuestsStreamsNeverTakeTheOwnersPlace)
{
    Fed(0, 1, 4);
    Fed(1, 1, 4);
    g_SystemConfig.bWebServerLogin = 1;
    g_SystemConfig.viewchannel[0][1] = 1; // the guest "viewer" may watch channels 1 and 2
    const std::string guest = "Authorization: Basic dmlld2VyOnNlZW4=\r\n"; // viewer:seen
    const std::string owner = "Authorization: Basic cGlsb3Q6c3RlZXI=\r\n"; // pilot:steer
    std::vector<std::unique_ptr<CViewer>> guests;
    for (int i = 0; i < kWebStreams; ++i) {
        guests.push_back(std::make_unique<CViewer>(Port(), Get("/video.flv?ch=1", guest), 0, LoopbackClientAddress(1)));
        const std::string head = guests.back()->Head();
        EXPECT_TRUE(head == kFlvHead || head.rfind("HTTP/1.1 503 ", 0) == 0) << i << head;
    }
    EXPECT_EQ(GetWebStreamPlacesByAddress()->HeldBy("127.1.0.2"), kWebStreamsPerAddress);
    CViewer theOwner(Port(), Get("/video.flv?ch=1", owner), 0, LoopbackClientAddress(2));
    EXPECT_EQ(theOwner.Head(), kFlvHead);
    EXPECT_TRUE(theOwner.Read(1000));
    EXPECT_GT(theOwner.Data().size(), 13u);
    g_SystemConfig.bWebServerLogin = 0;
}

// Two low-rights accounts, 40 addresses each with one stream, fill every live stream while the
// owner (every right) watches: his running stream is never closed (it was, by the first newcomer
// past the 64th), each of his new streams from a fresh address starts with pictures, taking a
// guest's place, and the guests' newest take each other's places or are answered busy.
TEST_F(WebStream, ALowerRankedCrowdNeverClosesTheOwnersStreams)
{
    Fed(0, 1, 4);
    Fed(1, 1, 4);
    g_SystemConfig.bWebServerLogin = 1;
    for (int ch = 0; ch < 4; ++ch)
        g_SystemConfig.viewchannel[1][ch] = 1; // pilot: every right
    const std::string guests[] = {"Authorization: Basic dmlld2VyOnNlZW4=\r\n",      // viewer:seen, channel 1
                                  "Authorization: Basic b3RoZXI6ZWxzZXdoZXJl\r\n"}; // other:elsewhere, channel 2
    const std::string owner = "Authorization: Basic cGlsb3Q6c3RlZXI=\r\n"; // pilot:steer
    CViewer watching(Port(), Get("/video.flv?ch=1", owner), 0, LoopbackClientAddress(200));
    ASSERT_EQ(watching.Head(), kFlvHead);
    std::vector<std::unique_ptr<CViewer>> crowd;
    std::vector<std::unique_ptr<CViewer>> tries;
    int busy = 0;
    for (int i = 0; i < 40; ++i) {
        for (int account = 0; account < 2; ++account) {
            crowd.push_back(std::make_unique<CViewer>(Port(), Get(account == 0 ? "/video.flv?ch=1" : "/video.flv?ch=2", guests[account]), 0,
                                                      LoopbackClientAddress(account * 40 + i)));
            const std::string head = crowd.back()->Head();
            busy += head.rfind("HTTP/1.1 503 ", 0) == 0 ? 1 : 0;
            EXPECT_TRUE(head == kFlvHead || head.rfind("HTTP/1.1 503 ", 0) == 0) << i << head;
        }
        if (i % 10 == 9) {
            tries.push_back(std::make_unique<CViewer>(Port(), Get("/video.flv?ch=1", owner), 0, LoopbackClientAddress(201 + i / 10)));
            EXPECT_EQ(tries.back()->Head(), kFlvHead) << "the owner's try at " << i;
        }
        ASSERT_TRUE(watching.Drain()) << "the owner's stream closed at " << i;
    }
    std::printf("guests answered busy: %d of 80\n", busy);
    EXPECT_EQ(GetWebStreamPlacesByAddress()->Held(), kWebStreams);
    for (size_t i = 0; i < tries.size(); ++i) {
        EXPECT_TRUE(tries[i]->Read(500)) << i;
        EXPECT_GT(tries[i]->Data().size(), 13u) << i;
    }
    EXPECT_TRUE(watching.Read(500));
    const TFrames frames = DecodeFrames({"-i", WriteFile("owner.flv", WholeFlvTags(watching.Data()))});
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_GT(frames.Count(0), 0);
    g_SystemConfig.bWebServerLogin = 0;
}

// Each share at N - 1, N and N + 1: an address's 16 streams (the next takes its own oldest's
// place), the station's 64 from four addresses (the next, from a fifth, the oldest of an address
// holding the most), an account's 32 from several addresses (the next takes the account's own
// oldest, wherever it watches from).
TEST_F(WebStream, StreamSharesAreToldFromTheirNeighbours)
{
    Fed(0, 1, 4);
    Fed(1, 1, 4);
    const auto places = GetWebStreamPlacesByAddress();
    auto first = OpenViewers(Port(), kWebStreamsPerAddress - 1, LoopbackClientAddress(0));
    EXPECT_EQ(ClosedOf(first), std::vector<int>{});
    auto more = OpenViewers(Port(), 1, LoopbackClientAddress(0));
    first.push_back(std::move(more[0]));
    EXPECT_EQ(places->HeldBy("127.1.0.1"), kWebStreamsPerAddress);
    more = OpenViewers(Port(), 1, LoopbackClientAddress(0));
    first.push_back(std::move(more[0]));
    EXPECT_TRUE(first[0]->WaitClosed(10000));
    EXPECT_EQ(ClosedOf(first), std::vector<int>{0});
    EXPECT_EQ(places->HeldBy("127.1.0.1"), kWebStreamsPerAddress);

    auto second = OpenViewers(Port(), kWebStreamsPerAddress, LoopbackClientAddress(1));
    auto third = OpenViewers(Port(), kWebStreamsPerAddress, LoopbackClientAddress(2));
    auto fourth = OpenViewers(Port(), kWebStreamsPerAddress - 1, LoopbackClientAddress(3));
    EXPECT_EQ(places->Held(), kWebStreams - 1);
    more = OpenViewers(Port(), 1, LoopbackClientAddress(3));
    EXPECT_EQ(places->Held(), kWebStreams);
    EXPECT_EQ(ClosedOf(first), std::vector<int>{0});
    auto fifth = OpenViewers(Port(), 1, LoopbackClientAddress(4));
    EXPECT_TRUE(first[1]->WaitClosed(10000)) << "the oldest of the addresses holding the most";
    EXPECT_EQ(ClosedOf(first), (std::vector<int>{0, 1}));
    EXPECT_EQ(ClosedOf(second), std::vector<int>{});
    EXPECT_EQ(ClosedOf(fifth), std::vector<int>{});
    EXPECT_EQ(places->Held(), kWebStreams);
    first.clear();
    second.clear();
    third.clear();
    fourth.clear();
    more.clear();
    fifth.clear();
    ASSERT_TRUE(WaitForClients(0, 15000));

    // One account from three addresses, each within its share.
    g_SystemConfig.bWebServerLogin = 1;
    g_SystemConfig.viewchannel[0][1] = 1;
    const std::string account = "Authorization: Basic dmlld2VyOnNlZW4=\r\n"; // viewer:seen
    auto a = OpenViewers(Port(), kWebStreamsPerAddress, LoopbackClientAddress(5), account);
    auto b = OpenViewers(Port(), kWebStreamsPerUser - kWebStreamsPerAddress - 1, LoopbackClientAddress(6), account);
    EXPECT_EQ(GetWebStreamPlacesByUser()->HeldBy("viewer"), kWebStreamsPerUser - 1);
    auto c = OpenViewers(Port(), 1, LoopbackClientAddress(7), account);
    EXPECT_EQ(GetWebStreamPlacesByUser()->HeldBy("viewer"), kWebStreamsPerUser);
    EXPECT_EQ(ClosedOf(a), std::vector<int>{});
    auto d = OpenViewers(Port(), 1, LoopbackClientAddress(7), account);
    EXPECT_TRUE(a[0]->WaitClosed(10000)) << "the account's own oldest";
    EXPECT_EQ(ClosedOf(a), std::vector<int>{0});
    EXPECT_EQ(ClosedOf(b), std::vector<int>{});
    EXPECT_EQ(GetWebStreamPlacesByUser()->HeldBy("viewer"), kWebStreamsPerUser);
    EXPECT_EQ(places->Held(), kWebStreamsPerUser);
    g_SystemConfig.bWebServerLogin = 0;
}

// A player reopening its streams as fast as they start: an address at its share replaces its own
// oldest 16 times at once (its share), then is answered 503 without a muxer or a thread being
// started for it, until a second has passed; another address starts its stream meanwhile.
TEST_F(WebStream, AnAddressReplacingItsStreamsPastItsRationIsAnsweredBusy)
{
    Fed(0, 1, 4);
    Fed(1, 1, 4);
    const auto places = GetWebStreamPlacesByAddress();
    auto held = OpenViewers(Port(), kWebStreamsPerAddress, LoopbackClientAddress(0));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> heads;
    std::vector<std::unique_ptr<CViewer>> takers;
    for (int i = 0; i < kWebStreamsPerAddress + 3; ++i) {
        takers.push_back(std::make_unique<CViewer>(Port(), Get("/video.flv?ch=1"), 0, LoopbackClientAddress(0)));
        heads.push_back(takers.back()->Head());
    }
    // A slow run may have had a taking back for each whole second it took.
    const int refilled = int(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto busy = std::count_if(heads.begin(), heads.end(),
                                    [](const std::string& head) { return head.rfind("HTTP/1.1 503 ", 0) == 0; });
    EXPECT_LE(busy, 3);
    EXPECT_GE(busy + refilled, 3);
    EXPECT_EQ(places->RefusedForTaking(), uint64_t(busy));
    if (refilled == 0) {
        // The 16th taking started its stream and the 17th was refused.
        EXPECT_EQ(heads[kWebStreamsPerAddress - 1], kFlvHead);
        EXPECT_NE(heads[kWebStreamsPerAddress].find("Retry-After: 10"), std::string::npos) << heads[kWebStreamsPerAddress];
    }
    EXPECT_EQ(places->HeldBy("127.1.0.1"), kWebStreamsPerAddress);
    CViewer other(Port(), Get("/video.flv?ch=2"), 0, LoopbackClientAddress(1));
    EXPECT_EQ(other.Head(), kFlvHead);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    CViewer later(Port(), Get("/video.flv?ch=1"), 0, LoopbackClientAddress(0));
    EXPECT_EQ(later.Head(), kFlvHead) << "a second later, one more is let in";
}

// Fifty viewers of one channel at once (its client list holds 50): 48 raw readers that read the
// FLV tags, from three addresses within their shares, and two ffprobe runs. Each gets pictures and
// sound with growing stamps.
TEST_F(WebStream, FiftyViewersAtOnceEachGetFramesWithGrowingStamps)
{
    Capture({{0, 1, 4}});
    std::vector<std::unique_ptr<CViewer>> viewers;
    for (int i = 0; i < 48; ++i) {
        viewers.push_back(
            std::make_unique<CViewer>(Port(), Get("/video.flv?ch=1"), 0, LoopbackClientAddress(i / kWebStreamsPerAddress)));
        ASSERT_EQ(viewers.back()->Head(), kFlvHead) << "viewer " << i;
    }
    ASSERT_TRUE(WaitForClients(48, 10000));
    ToolResult probed[2];
    std::vector<std::thread> probes;
    for (ToolResult& result : probed)
        probes.emplace_back([&result] {
            result = RunTool({"ffprobe", "-v", "error", "-read_intervals", "%+4", "-show_entries",
                              "packet=stream_index,pts", "-of", "csv=p=0", Url("/video.flv?ch=1")});
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < until) {
        for (auto& viewer : viewers)
            ASSERT_TRUE(viewer->Drain());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& probe : probes)
        probe.join();

    for (size_t i = 0; i < viewers.size(); ++i) {
        SCOPED_TRACE("viewer " + std::to_string(i));
        const TFlvTags tags = ReadFlvTags(viewers[i]->Data());
        EXPECT_TRUE(tags.signature);
        EXPECT_FALSE(tags.broken);
        EXPECT_GE(tags.pictures, 50); // 6 s at 25 a second; a loaded machine captures fewer
        EXPECT_TRUE(tags.firstPictureKey);
        EXPECT_GT(tags.sounds, 20);
        EXPECT_TRUE(tags.increasing);
    }
    for (const ToolResult& result : probed) {
        SCOPED_TRACE(result.err);
        EXPECT_EQ(result.exitCode, 0);
        std::map<int, long long> last;
        std::map<int, int> count;
        bool increasing = true;
        std::istringstream lines(result.out);
        std::string line;
        int stream = 0;
        long long pts = 0;
        while (std::getline(lines, line))
            if (std::sscanf(line.c_str(), "%d,%lld", &stream, &pts) == 2) {
                increasing = increasing && (count[stream] == 0 || pts > last[stream]);
                last[stream] = pts;
                ++count[stream];
            }
        EXPECT_GE(count[0], 25);
        EXPECT_GT(count[1], 10);
        EXPECT_TRUE(increasing);
    }
    viewers.clear();
    EXPECT_TRUE(WaitForClients(0, 15000));
}

// A 4K MJPEG camera's pictures of 1 MB and the largest the station takes go to an ASF viewer
// whole: ffprobe finds each picture's bytes (MD5) as a packet of the stream.
TEST_F(WebStream, AsfCarriesTheLargestPicturesWhole)
{
    CFedChannel& fed = Fed(0, 10, 0, 640, 480); // MJPEG, pictures from the test from now on
    ASSERT_TRUE(WaitUntilFed(fed));
    fed.SilenceVideo();
    const Bytes pictures[] = {PaddedJpeg(MakeJpeg(640, 480, 5), size_t(1) << 20),
                              PaddedJpeg(MakeJpeg(640, 480, 6), size_t(kMaxPictureBytes))};
    std::map<std::string, int> wanted; // MD5 -> pictures of it found
    for (const Bytes& picture : pictures)
        wanted[RunTool({"md5sum", WriteFile("picture", std::string(picture.begin(), picture.end()))})
                   .out.substr(0, 32)] = 0;

    const ToolResult header =
        RunTool({"curl", "-s", "-i", "--max-time", "20", "-A", "NSPlayer/12.00.19041.1", Url("/video.asf?ch=1")});
    std::smatch id;
    ASSERT_TRUE(std::regex_search(header.out, id, std::regex("client-id=([1-9]{10})\r\n")));
    CViewer viewer(Port(), Get("/video.asf?ch=1", "Pragma: client-id=" + std::string(id[1]) + "\r\n"));
    ASSERT_EQ(viewer.Head(), AsfHead(id[1], "application/x-mms-framed") + "\r\n");
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        for (int n = 0; !stop.load(); ++n) {
            const Bytes& picture = pictures[n % 2];
            const int32_t length = int32_t(picture.size());
            fed.Channel().DistributeFrame(picture.data(), length, MakeFrameWord(true, 1, DWORD(length), true, 0, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    viewer.Read(4000);
    stop = true;
    camera.join();

    const std::string file = WriteFile("large.asf", UnframeAsf(viewer.Data()));
    std::istringstream lines(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_data_hash", "MD5",
                                      "-show_entries", "packet=data_hash", "-of", "csv=p=0", file})
                                 .out);
    int packets = 0;
    for (std::string line; std::getline(lines, line); ++packets)
        if (auto found = wanted.find(line.substr(line.find(':') + 1)); found != wanted.end())
            ++found->second;
    ASSERT_GT(packets, 0) << "ffprobe read no picture";
    for (const auto& [md5, count] : wanted)
        EXPECT_GE(count, 3) << md5 << " of " << packets << " pictures";
}
