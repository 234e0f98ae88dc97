#include "sources/receivers/ReceiverFixture.h"

#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelLinks.h"
#include "core/CameraCodes.h"
#include "core/Md5.h"
#include "core/SettingsRecords.h"
#include "core/SurfaceFormats.h"
#include "platform/DriveMap.h"
#include "sources/CameraTable.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "support/FakeCamera.h"
#include "support/LoopbackPorts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr WORD kModelMjpeg = 8; // "KORVEX IP Camera Mjpeg Mode"
constexpr WORD kModelJpeg = 9;  // "KORVEX IP Camera Jpeg Mode"

bool RunPeer(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<BYTE> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HttpJpegReceiver : public ReceiverTest
{
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        // The tests of this suite run side by side in one folder: the picture appears whole or
        // not at all, never rewritten under a camera that serves it.
        if (!std::filesystem::exists("red.jpg")) {
            const std::string own = "red-" + std::to_string(::getpid()) + ".jpg";
            ASSERT_TRUE(RunPeer("ffmpeg -y -f lavfi -i color=c=red:s=320x240 -frames:v 1 " + own));
            std::filesystem::rename(own, "red.jpg");
        }
    }
    // Renders until n pictures were taken; the last one's size and centre pixel (RGB32).
    int RenderPictures(int n, int32_t* width, int32_t* height, uint32_t* centre)
    {
        // The surface has the camera's size: a picture of another size is not drawn.
        std::vector<BYTE> surface(320 * 240 * 4);
        int taken = 0;
        SpinUntil([&] {
            if (taken >= n)
                return true; // the wait checks once more after it ends
            int32_t w = 320, h = 240;
            if (channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 320 * 4) == 1) {
                ++taken;
                *width = w;
                *height = h;
                std::memcpy(centre, &surface[120 * 320 * 4 + 160 * 4], 4);
            }
            return taken >= n;
        });
        return taken;
    }
};

TEST_F(HttpJpegReceiver, CameraPicturesReachTheSlotsInBothModes)
{
    struct Case
    {
        WORD model;
        const char* auth;
    } cases[] = {{kModelMjpeg, "digest"}, {kModelJpeg, "basic"}};
    // The challenge comes in two reads: its head is judged once whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        channel = std::make_unique<CChannel>(kIndex); // no Digest state from the case before
        FakeCamera camera({"--auth", c.auth, "--password", "s3cret", "--jpeg", "red.jpg", "--fps", "20", "--split-head", "200"});
        ConnectCamera(c.model, camera.port, "admin", "s3cret");
        int32_t w = 0, h = 0;
        uint32_t centre = 0;
        ASSERT_EQ(RenderPictures(5, &w, &h, &centre), 5);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        const BYTE* px = reinterpret_cast<const BYTE*>(&centre); // B, G, R, X
        EXPECT_GT(px[2], 200);
        EXPECT_LT(px[1], 40);
        const std::vector<WPARAM> codes = wnd.Codes();
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[0], 1u);
        EXPECT_EQ(codes[1], 6u);
        EXPECT_EQ(wnd.Count(10), 2u); // the reply head's and the channel's first data

        // Every request the camera saw carried good credentials once challenged; a Digest answer
        // covers the whole request URI, query included.
        const std::vector<std::string> log = camera.Requests();
        ASSERT_GE(log.size(), c.model == kModelJpeg ? 5u : 2u);
        EXPECT_NE(log.back().find("\"auth_ok\": true"), std::string::npos) << log.back();
        EXPECT_NE(log.back().find("?user=admin&pwd=s3cret&resolution=8&rate=0"), std::string::npos);

        // The stop: status 5 from the thread and no end notice of its own.
        StopAndWait();
        EXPECT_EQ(wnd.Count(5), 1u);
        EXPECT_EQ(wnd.Stops(), std::vector<LPARAM>{LPARAM(DWORD(kIndex) << 24)});
        wnd.seen.clear();
    }
}

TEST_F(HttpJpegReceiver, RefusalsEndWithTheirStatusAndReason)
{
    TReceiveTimings fast;
    fast.failedConnectMs = 10;
    SetReceiveTimings(fast);
    struct Case
    {
        const char* what;
        std::vector<std::string> camera; // empty: nothing listens
        std::vector<WPARAM> codes;
        LPARAM reason;
        size_t requests;
    } cases[] = {
        {"no listener", {}, {1, 17, 5}, 1, 0},
        {"wrong Basic password", {"--auth", "basic", "--password", "right"}, {1, 6, 8, 5}, 5, 1},
        {"wrong Digest password", {"--auth", "digest", "--password", "right"}, {1, 6, 6, 8, 5}, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FakeCamera> camera;
        if (!c.camera.empty()) {
            std::vector<std::string> args = c.camera;
            args.insert(args.end(), {"--jpeg", "red.jpg"});
            camera = std::make_unique<FakeCamera>(args);
        }
        ConnectCamera(kModelMjpeg, camera ? camera->port : FreeLoopbackPort(), "admin", "wrong");
        ASSERT_TRUE(SpinUntil([&] { return !wnd.Stops().empty(); }));
        EXPECT_EQ(wnd.Codes().front(), 1u);
        std::vector<WPARAM> codes;
        for (WPARAM code : wnd.Codes())
            if (code != 10 && code != kChannelStatusStopping)
                codes.push_back(code);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(wnd.Stops(), std::vector<LPARAM>{EndOf(kDisconnectJpegCamera, c.reason)});
        if (camera)
            EXPECT_EQ(camera->Requests().size(), c.requests);
        StopAndWait();
        wnd.seen.clear();
    }
}

// Bytes after a good head that never give a picture end the connection as silence does: the
// caption names it, the channel keeps its source, and the health check's connect starts afresh.
TEST_F(HttpJpegReceiver, DataWithoutAPictureEndsTheConnectionForTheHealthCheck)
{
    TReceiveTimings fast;
    fast.roundMs = 200;
    fast.idleRounds = 10; // 2 s
    SetReceiveTimings(fast);
    FakeCamera camera({"--garbage", "--stream-seconds", "60"});
    ConnectCamera(kModelMjpeg, camera.port);
    ASSERT_TRUE(SpinUntil([&] { return !wnd.Stops().empty(); }, 10000)) << "the garbage kept the channel";
    EXPECT_EQ(wnd.Count(RECEIVER_STATUS_NO_PICTURE), 1u);
    EXPECT_EQ(wnd.Count(7), 0u) << "data came all along";
    EXPECT_EQ(wnd.Stops(), std::vector<LPARAM>{EndOf(kDisconnectJpegCamera, 3)});
    ASSERT_TRUE(SpinUntil([&] { return channel->NeedsReconnect(); }, 5000));
    EXPECT_EQ(channel->GetSourceType(), SOURCE_HTTP_JPEG);
    Post(UM_CONNECT_CAMERA);
    EXPECT_TRUE(SpinUntil([&] { return camera.Requests().size() == 2; }, 5000));
}

// A station that stood still longer than the watch's limit while the camera went on sending
// took no picture in that time, but the camera's bytes were waiting: the connection goes on.
TEST_F(HttpJpegReceiver, AStationThatStoodStillIsNoCameraWithoutPictures)
{
    TReceiveTimings fast;
    fast.roundMs = 200;
    fast.idleRounds = 10; // 2 s
    SetReceiveTimings(fast);
    FakeCamera camera({"--jpeg", "red.jpg", "--fps", "25", "--stream-seconds", "60"});
    ConnectCamera(kModelMjpeg, camera.port);
    ASSERT_TRUE(SpinUntil([&] { return channel->GetVideoFramesIn() >= 10; }, 10000));
    // The whole process stops for 3 s, as a stalled machine stops it.
    ASSERT_TRUE(RunPeer("(sleep 3; kill -CONT " + std::to_string(::getpid()) + ") &"));
    ::kill(::getpid(), SIGSTOP);
    const uint32_t after = channel->GetVideoFramesIn();
    EXPECT_TRUE(SpinUntil([&] { return channel->GetVideoFramesIn() >= after + 50; }, 10000));
    EXPECT_EQ(wnd.Count(RECEIVER_STATUS_NO_PICTURE), 0u);
    EXPECT_TRUE(wnd.Stops().empty());
    EXPECT_EQ(camera.Requests().size(), 1u);
}

// A single-picture camera that later refuses is judged by each new connection's reply head: a
// new Digest nonce is answered once and the pictures go on; a refusal ends the thread with its
// caption, for the health check to try again later.
TEST_F(HttpJpegReceiver, ACameraThatLaterRefusesIsAuthorisedAfreshOrLeft)
{
    {
        FakeCamera camera({"--auth", "digest", "--password", "pw", "--jpeg", "red.jpg", "--new-nonce-after", "3"});
        ConnectCamera(kModelJpeg, camera.port, "admin", "pw");
        ASSERT_TRUE(SpinUntil([&] { return camera.Requests().size() >= 10; }, 15000));
        const std::vector<std::string> log = camera.Requests();
        EXPECT_NE(log.back().find("\"auth_ok\": true"), std::string::npos) << log.back();
        EXPECT_TRUE(wnd.Stops().empty());
        StopAndWait();
        wnd.seen.clear();
    }
    channel = std::make_unique<CChannel>(kIndex);
    FakeCamera camera({"--auth", "basic", "--password", "pw", "--jpeg", "red.jpg", "--refuse-after", "3"});
    ConnectCamera(kModelJpeg, camera.port, "admin", "pw");
    ASSERT_TRUE(SpinUntil([&] { return !wnd.Stops().empty(); }, 10000)) << camera.Requests().size() << " requests";
    EXPECT_EQ(wnd.Stops(), std::vector<LPARAM>{EndOf(kDisconnectJpegCamera, 5)});
    EXPECT_EQ(wnd.Count(8), 1u) << "refused by the camera";
    EXPECT_EQ(camera.Requests().size(), 4u);
    EXPECT_TRUE(SpinUntil([&] { return channel->NeedsReconnect(); }, 5000));
}

// Cameras as they really answer: any reason phrase on 200 and on 401 (Basic and Digest), head
// lines ended by a bare LF, boundary parameters after the boundary, and every other part's
// Content-Length right, short, long by 1 to 500 bytes, covering the next part, negative or
// missing, each part in one write with the next or the writes cut at every byte of the delimiter
// line, at 1 and 25 pictures a second. Every picture the camera sent arrives, whole, once and in
// order, and no request is refused.
TEST_F(HttpJpegReceiver, EveryCameraDialectDeliversEveryPictureInOrder)
{
    // Pictures of their own, so that a lost, doubled or merged one shows.
    std::vector<std::vector<BYTE>> pictures;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "dialect-" + std::to_string(i) + ".jpg";
        if (!std::filesystem::exists(name)) {
            const std::string own = "dialect-" + std::to_string(i) + "-" + std::to_string(::getpid()) + ".jpg";
            ASSERT_TRUE(RunPeer("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=1 -ss " + std::to_string(i) +
                                " -frames:v 1 " + own));
            std::filesystem::rename(own, name);
        }
        files.push_back(name);
        pictures.push_back(ReadFile(name));
    }
    const std::string charset = "multipart/x-mixed-replace; boundary={boundary}; charset=binary";
    using Args = std::vector<std::string>;
    struct Case
    {
        Args camera;
        int count;
    } cases[] = {
        {{"--reason", "Success", "--auth", "digest", "--reason-401", "Authorization Required"}, 12},
        {{"--reason", "", "--auth", "basic", "--reason-401", ""}, 12},
        {{"--reason", "ok", "--auth", "digest", "--reason-401", "unauthorized"}, 12},
        {{"--reason", "OK", "--auth", "basic", "--bare-lf"}, 12},
        {{"--auth", "digest", "--bare-lf", "--reason", "Success", "--split-boundary"}, 12},
        {{"--content-type", charset}, 12},
        {{"--length-mode", "next", "--joined"}, 12},
        {{"--length-mode", "next", "--split-boundary"}, 15},
        {{"--length-mode", "next", "--split-boundary", "--bare-lf"}, 15},
        {{"--length-error", "1", "--joined"}, 12},
        {{"--length-error", "3", "--split-boundary"}, 15},
        {{"--length-error", "40", "--joined", "--content-type", charset}, 12},
        {{"--length-error", "500", "--split-boundary"}, 15},
        {{"--length-error", "-40", "--joined"}, 12},
        {{"--length-error", "-300", "--split-boundary"}, 15},
        {{"--length-mode", "negative", "--joined"}, 12},
        {{"--length-mode", "missing", "--split-boundary"}, 15},
        {{"--length-mode", "next", "--fps", "1"}, 4},
        {{"--length-mode", "next", "--joined", "--fps", "25"}, 30},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.camera)
            what += (a.empty() ? "''" : a) + " ";
        SCOPED_TRACE(what);
        channel = std::make_unique<CChannel>(kIndex);
        CChannelTestAccess::HoldProcessing(*channel); // the test reads the queue itself
        Args args = {"--fps", "20", "--password", "pw", "--count", std::to_string(c.count)};
        for (const std::string& file : files)
            args.insert(args.end(), {"--jpeg", file});
        args.insert(args.end(), c.camera.begin(), c.camera.end());
        FakeCamera camera(args);
        ConnectCamera(kModelMjpeg, camera.port, "admin", "pw");
        CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
        std::vector<std::vector<BYTE>> received;
        std::vector<BYTE> buffer(300000);
        SpinUntil([&] {
            DWORD word = 0;
            int32_t n = 0;
            while ((n = queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0)
                received.emplace_back(buffer.begin(), buffer.begin() + n);
            return received.size() >= size_t(c.count);
        }, 30000);
        SpinFor(100); // nothing more comes
        DWORD word = 0;
        EXPECT_LE(queue.GetFrame(buffer.data(), &word, int32_t(buffer.size())), 0);
        // Picture for picture by MD5 against what the camera sent.
        std::string got, sent;
        for (size_t i = 0; i < received.size(); ++i)
            got += Md5Hex(std::string(received[i].begin(), received[i].end())).substr(0, 6) + " ";
        for (int i = 0; i < c.count; ++i)
            sent += Md5Hex(std::string(pictures[i % pictures.size()].begin(), pictures[i % pictures.size()].end()))
                        .substr(0, 6) + " ";
        EXPECT_EQ(got, sent);
        EXPECT_EQ(wnd.Count(8), 0u) << "refused";
        EXPECT_TRUE(wnd.Stops().empty());
        StopAndWait();
        wnd.seen.clear();
    }
}

class RecordLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD key, const char* brand) override { return ::IsCameraBrand(key, brand); }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return "C:\\Rec"; }
};

std::string ProbeOutput(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            out += line;
        pclose(pipe);
    }
    return out;
}

TEST_F(HttpJpegReceiver, ManualRecordingOfACameraIsAFileFfprobeReads)
{
    char folder[] = "/tmp/hw-receiver-rec-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path root = folder;
    std::filesystem::create_directories(root / "Rec");
    setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
    ReloadDriveMap();
    const TSYSTEM_CONFIG savedSystem = g_SystemConfig;
    std::snprintf(g_SystemConfig.sRecSnapPath, sizeof g_SystemConfig.sRecSnapPath, "Rec");
    g_RecordConfig[kIndex].recfile = REC_FILE_AVI;
    RecordLinks links;
    SetChannelLinks(&links);

    FakeCamera camera({"--jpeg", "red.jpg", "--fps", "20"});
    ConnectCamera(kModelMjpeg, camera.port);
    int32_t w = 0, h = 0;
    uint32_t centre = 0;
    ASSERT_EQ(RenderPictures(2, &w, &h, &centre), 2);
    channel->SetManualRecording(1);
    EXPECT_EQ(RenderPictures(20, &w, &h, &centre), 20);
    StopAndWait(); // closes the file
    channel->SetManualRecording(0);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "Rec"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "CH06");
    const std::string info = ProbeOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=codec_name,width,height,nb_read_frames -of default=nw=1 " +
                                         files[0].string());
    EXPECT_NE(info.find("codec_name=mjpeg"), std::string::npos) << info;
    EXPECT_NE(info.find("width=320"), std::string::npos) << info;
    const size_t at = info.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_GE(std::stoi(info.substr(at + 15)), 15) << info;

    SetChannelLinks(nullptr);
    g_SystemConfig = savedSystem;
    unsetenv("HALCYONWATCH_DRIVES");
    ReloadDriveMap();
    std::filesystem::remove_all(root);
}

// ffmpeg's own HTTP server chunks the multipart reply; at 1920x1080 its chunk-size lines fall
// inside the pictures.
// Without a content type of its own, ffmpeg's server replies application/octet-stream: the parts'
// boundary comes from the body's first line.
class FfmpegMjpeg : public HttpJpegReceiver, public ::testing::WithParamInterface<std::tuple<const char*, bool>>
{
};

TEST_P(FfmpegMjpeg, EveryPictureArrivesWhole)
{
    const std::string size = std::get<0>(GetParam());
    const bool boundaryInHead = std::get<1>(GetParam());
    const std::string dir = "ffmpeg-" + size + (boundaryInHead ? "" : "-plain");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    constexpr int kPictures = 12;
    ASSERT_TRUE(RunPeer("ffmpeg -y -f lavfi -i testsrc2=size=" + size + ":rate=10 -frames:v " +
                    std::to_string(kPictures) + " -q:v 6 " + dir + "/p%03d.jpg"));
    std::vector<std::vector<BYTE>> sent;
    for (int i = 1; i <= kPictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/p%03d.jpg", i);
        sent.push_back(ReadFile(dir + name));
        ASSERT_LT(sent.back().size(), 200000u);
    }
    // Nothing processes the channel's frames here but this test, and the queue holds about ten
    // of the large pictures: sent slowly, a test held up for a few seconds on a loaded machine
    // still takes each one before the queue has to refuse it.
    const uint16_t port = FreeLoopbackPort();
    const std::string serve = "ffmpeg -loglevel error -re -framerate 4 -i " + dir +
                              "/p%03d.jpg -c copy -f mpjpeg" +
                              (boundaryInHead ? " -content_type 'multipart/x-mixed-replace;boundary=ffmpeg'" : "") +
                              " -listen 1 http://127.0.0.1:" + std::to_string(port) +
                              "/stream.mjpg";
    std::thread server([serve] { RunPeer("timeout 60 " + serve); });
    ASSERT_TRUE(SpinUntil([&] { return IsLoopbackListening(port); }, 60000));

    CChannelTestAccess::HoldProcessing(*channel); // the test reads the queue itself
    ConnectCamera(kModelMjpeg, port);
    CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
    std::vector<std::vector<BYTE>> received;
    std::vector<BYTE> buffer(300000);
    SpinUntil([&] {
        DWORD word = 0;
        int32_t n = 0;
        while ((n = queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0)
            received.emplace_back(buffer.begin(), buffer.begin() + n);
        return received.size() >= sent.size();
    });
    server.join();
    ASSERT_EQ(received.size(), sent.size()) << queue.GetRefusedCount() << " refused for want of room";
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(received[i], sent[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FfmpegMjpeg,
                         ::testing::Values(std::make_tuple("640x480", true), std::make_tuple("1920x1080", true),
                                           std::make_tuple("640x480", false)));

} // namespace

// A channel that stays behind its camera (here a reader of 10 frames a second against a burst and
// 25 a second) holds the camera back, its bytes waiting in the socket, for as long as it takes
// frames at all: none is refused. A channel that takes none for the queue's wait has pictures
// refused as they come, and a stop ends any wait.
TEST_F(HttpJpegReceiver, AChannelBehindHoldsItsCameraBackAndOnlyAStuckOneHasPicturesRefused)
{
    SetIntakeTimings({1000});
    CChannelTestAccess::HoldProcessing(*channel); // the test reads the queue itself
    FakeCamera camera({"--fps", "25", "--burst", "150", "--stream-seconds", "60", "--jpeg", "red.jpg"});
    ConnectCamera(kModelMjpeg, camera.port);
    CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
    std::vector<BYTE> buffer(300000);
    int taken = 0;
    ASSERT_TRUE(SpinUntil([&] {
        DWORD word = 0;
        taken += queue.GetFrame(buffer.data(), &word, int32_t(buffer.size())) > 0 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return taken >= 40;
    }));
    EXPECT_EQ(channel->GetDropCounts().queueRefused, 0u) << "a reader that keeps taking loses nothing";
    ASSERT_TRUE(SpinUntil([&] { return channel->GetDropCounts().queueRefused >= 3; }));
    StopAndWait();
    SetIntakeTimings({});
}

// A PTZ camera whose control pages answer a byte at a time for as long as the test runs, a wait
// no bound of the camera link ends, its button held and let go: the channel goes on taking and
// decoding the camera's pictures and takes every post at once (the window posts and never waits),
// while the command worker waits for the first move; the repeats fold into one waiting move and
// the release's stop waits after it. Deleting the channel ends the wait.
TEST_F(HttpJpegReceiver, AControlPageThatNeverAnswersHoldsNeitherThePicturesNorTheChannel)
{
    constexpr WORD kModelPtz = 3; // MJPEG, moves that run until a stop
    FakeCamera camera({"--jpeg", "red.jpg", "--fps", "20", "--stream-seconds", "120", "--cgi-trickle", "120"});
    ConnectCamera(kModelPtz, camera.port);
    ASSERT_TRUE(SpinUntil([&] { return channel->GetDecodedPictureCount() >= 5; }));
    Post(UM_CAMERA_COMMAND, PTZ_LEFT, 0);
    ASSERT_TRUE(SpinUntil([&] { return Targets(camera).size() == 2; })) << "the move reached the camera";
    const uint32_t decoded = channel->GetDecodedPictureCount();
    // The window's repeat timer, 400 ms apart in the station, for 3 s; then the release.
    for (int i = 0; i < 30; ++i) {
        if (channel->TryQueueCameraCommand())
            Post(UM_CAMERA_COMMAND, PTZ_LEFT, 0);
        SpinFor(100);
        EXPECT_LE(GetThreadQueueLength(channel->GetThreadId()), 30u) << "the channel thread takes its posts";
    }
    Post(UM_CAMERA_COMMAND, PTZ_STOP, PTZ_LEFT);
    SpinFor(1000);
    EXPECT_GE(channel->GetDecodedPictureCount() - decoded, 30u) << "the pictures went on while the camera hung";
    EXPECT_EQ(Targets(camera).size(), 2u) << "one command at a time";
    EXPECT_EQ(channel->GetPendingCameraCommands(), 0) << "the window may repeat again";
    StopAndWait();
    channel = std::make_unique<CChannel>(kIndex); // the one replaced ends, and its worker's wait with it
}

// The same camera answering each command after 3 s: the press, then the repeats of the 1.5 s it
// is held, folded into the newest while the press waits, then the stop of the release, last.
TEST_F(HttpJpegReceiver, AHeldButtonReachesASlowCameraAsItsNewestMoveThenItsStop)
{
    constexpr WORD kModelPtz = 3;
    FakeCamera camera({"--jpeg", "red.jpg", "--fps", "20", "--stream-seconds", "120", "--cgi-trickle", "3"});
    ConnectCamera(kModelPtz, camera.port);
    ASSERT_TRUE(SpinUntil([&] { return channel->GetDecodedPictureCount() >= 5; }));
    Post(UM_CAMERA_COMMAND, PTZ_LEFT, 0);
    for (int i = 0; i < 15; ++i) {
        if (channel->TryQueueCameraCommand())
            Post(UM_CAMERA_COMMAND, PTZ_LEFT, 0);
        SpinFor(100);
    }
    Post(UM_CAMERA_COMMAND, PTZ_STOP, PTZ_LEFT);
    const std::string stop = "/decoder_control.cgi?command=5";
    ASSERT_TRUE(SpinUntil([&] { return Targets(camera).back() == stop; }, 30000));
    SpinFor(1000);
    const std::vector<std::string> targets = Targets(camera);
    EXPECT_EQ(std::vector<std::string>(targets.begin() + 1, targets.end()),
              (std::vector<std::string>{"/decoder_control.cgi?command=4", "/decoder_control.cgi?command=4", stop}));
    StopAndWait();
}

// A camera that serves one client at a time (a single listener) gives its connection to whoever
// comes first: the image-settings read asks only once the stream has brought its first data.
TEST_F(HttpJpegReceiver, TheStreamConnectsBeforeTheImageSettingsRead)
{
    constexpr WORD kModelWithImageReader = 3;
    CReceiverSources fullSources;
    SetChannelSources(&fullSources);
    {
        // The camera answers nothing for 2.5 s: nothing but the stream request may reach it.
        FakeCamera camera({"--silent", "2.5"});
        ConnectCamera(kModelWithImageReader, camera.port, "admin", "");
        ASSERT_TRUE(SpinUntil([&] { return !camera.Requests().empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::vector<std::string> log = camera.Requests();
        ASSERT_EQ(log.size(), 1u) << log.back();
        EXPECT_NE(log[0].find("videostream.cgi"), std::string::npos) << log[0];
        StopAndWait();
    }
    // A camera that streams at once: the pictures, and the settings read after them.
    channel = std::make_unique<CChannel>(kIndex);
    FakeCamera camera({"--jpeg", "red.jpg", "--fps", "20"});
    ConnectCamera(kModelWithImageReader, camera.port, "admin", "");
    int32_t w = 0, h = 0;
    uint32_t centre = 0;
    ASSERT_EQ(RenderPictures(3, &w, &h, &centre), 3);
    ASSERT_TRUE(SpinUntil([&] { return camera.Requests().size() >= 2; }));
    const std::vector<std::string> log = camera.Requests();
    EXPECT_NE(log[0].find("videostream.cgi"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("get_camera_params.cgi"), std::string::npos) << log[1];
    StopAndWait();
    SetChannelSources(&sources);
}
