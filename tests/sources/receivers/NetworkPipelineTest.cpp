// A camera's pictures through the whole network path: the fake camera on 127.0.0.1, the MJPEG
// receive thread, a channel with motion detection and recording by motion, the picture handed to
// the screen, a stream client and a manual snapshot. The window's drivers are stood in for by
// multimedia timers, as the main window runs them.
#include "sources/receivers/ReceiverFixture.h"

#include "channel/media/MuxerTestSupport.h"

#include "channel/ChannelEventLog.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "core/FrameWord.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "core/StreamQueue.h"
#include "core/SurfaceFormats.h"
#include "platform/DriveMap.h"
#include "platform/MultimediaTimer.h"
#include "sources/CameraTable.h"
#include "support/FakeCamera.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

constexpr WORD kModelMjpeg = 8;
constexpr int kFps = 10;
constexpr int kStillPictures = 5 * kFps; // the square appears after 5 s
constexpr int kMovingPictures = 150;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::string Output(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            out += line;
        pclose(pipe);
    }
    return out;
}

std::vector<BYTE> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RecordLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD key, const char* brand) override { return ::IsCameraBrand(key, brand); }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return "C:\\Rec"; }
};

// The main window's drivers for one channel: the render pass every 33 ms, the second count with
// the frame counts and the schedule pass every second, and the reconnect every 8 s.
class WindowDrivers
{
public:
    // render false: the render pass is held (a display that falls behind, or a blocked one).
    explicit WindowDrivers(CChannel& channel, bool render = true)
        : m_Channel(channel), m_Surface(size_t(kWidth) * kHeight * 4)
    {
        if (render)
            m_Render = timeSetEvent(33, 1, &WindowDrivers::OnRender, uintptr_t(this), TIME_PERIODIC);
        m_Second = timeSetEvent(1000, 1, &WindowDrivers::OnSecond, uintptr_t(this), TIME_PERIODIC);
    }
    ~WindowDrivers()
    {
        if (m_Render != 0)
            timeKillEvent(m_Render);
        timeKillEvent(m_Second);
    }
    std::atomic<int> rendered{0};
    std::atomic<int> reconnects{0};
    std::atomic<int> schedulePasses{0};
    std::atomic<uint32_t> centre{0};
    std::atomic<int32_t> lastWidth{0};

private:
    static void OnRender(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
    {
        auto* self = reinterpret_cast<WindowDrivers*>(user);
        int32_t w = kWidth, h = kHeight;
        if (self->m_Channel.RenderFrame(self->m_Surface.data(), SURFACE_FMT_RGB32, &w, &h, kWidth * 4) == 1) {
            self->lastWidth.store(w);
            uint32_t px;
            std::memcpy(&px, &self->m_Surface[size_t(kHeight / 2) * kWidth * 4 + kWidth / 2 * 4], 4);
            self->centre.store(px);
            self->rendered.fetch_add(1);
        }
    }
    static void OnSecond(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
    {
        auto* self = reinterpret_cast<WindowDrivers*>(user);
        g_SecondCount.fetch_add(1);
        self->m_Channel.TakeFrameCount();
        self->schedulePasses.fetch_add(1); // no schedule is set: the pass changes nothing
        if (++self->m_Seconds % 8 == 0 && self->m_Channel.NeedsReconnect()) {
            self->reconnects.fetch_add(1);
            PostThreadMessage(self->m_Channel.GetThreadId(), UM_CONNECT_CAMERA, 0, 0);
        }
    }

    CChannel& m_Channel;
    std::vector<BYTE> m_Surface;
    UINT m_Render = 0;
    UINT m_Second = 0;
    int m_Seconds = 0;
};

class NetworkPipeline : public ReceiverTest
{
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        char folder[] = "/tmp/hw-pipeline-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        fs::create_directories(root / "Rec");
        setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
        ReloadDriveMap();
        savedSystem = g_SystemConfig;
        savedMotion = g_MotionConfig[kIndex];
        std::snprintf(g_SystemConfig.sRecSnapPath, sizeof g_SystemConfig.sRecSnapPath, "Rec");
        g_RecordConfig[kIndex].recfile = REC_FILE_AVI;
        g_RecordConfig[kIndex].enc_method = 10; // pictures kept as sent
        g_MotionConfig[kIndex] = TMOTION_CONFIG{};
        memset(g_MotionConfig[kIndex].motregion, 1, sizeof g_MotionConfig[kIndex].motregion);
        g_MotionConfig[kIndex].motsmart = 30;
        g_MotionConfig[kIndex].rectime = 5;
        g_MotionConfig[kIndex].prerectime = 3;
        SetChannelLinks(&links);

        // Grey, then a white square moving across it.
        const fs::path pictures = root / "pictures";
        fs::create_directories(pictures);
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=320x240 -frames:v 1 " +
                               (pictures / "still.jpg").string()).c_str()), 0);
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=320x240:r=10 -f lavfi -i "
                               "color=c=white:s=60x60 -filter_complex \"[0][1]overlay=x='mod(t*100,260)':y=80\" "
                               "-frames:v " + std::to_string(kMovingPictures) + " " +
                               (pictures / "m%03d.jpg").string()).c_str()), 0);
        for (int i = 0; i < kStillPictures; ++i)
            files.push_back((pictures / "still.jpg").string());
        for (int i = 1; i <= kMovingPictures; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "m%03d.jpg", i);
            files.push_back((pictures / name).string());
        }
        for (const std::string& f : files)
            sent.push_back(ReadBytes(f));
    }
    void TearDown() override
    {
        ReceiverTest::TearDown();
        SetChannelLinks(nullptr);
        g_SystemConfig = savedSystem;
        g_MotionConfig[kIndex] = savedMotion;
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        fs::remove_all(root);
    }
    std::vector<fs::path> FilesUnder(const fs::path& dir, const std::string& extension) const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == extension)
                out.push_back(entry.path());
        return out;
    }
    // A recording's video stream as ffprobe reads it: "codec_name=...", "width=...", "height=..." lines.
    static std::string VideoStreamInfo(const fs::path& file)
    {
        return Output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                      "-of default=nw=1 " + file.string());
    }
    // The MD5 of every video packet of a recording, in file order.
    static std::vector<std::string> PacketHashes(const fs::path& file)
    {
        std::istringstream lines(Output("ffprobe -v error -select_streams v:0 -show_data_hash MD5 -show_entries "
                                        "packet=data_hash -of csv=p=0 " + file.string()));
        std::vector<std::string> hashes;
        for (std::string line; std::getline(lines, line);)
            hashes.push_back(line.rfind("MD5:", 0) == 0 ? line.substr(4) : line);
        return hashes;
    }
    // Ten different 640x480 pictures (about 90 KB each: a few fill the queue) as the camera's
    // --jpeg arguments.
    std::vector<std::string> VgaPictureArgs()
    {
        const fs::path pictures = root / "vga";
        fs::create_directories(pictures);
        EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=640x480:r=25 -frames:v 10 -q:v 2 " +
                               (pictures / "v%02d.jpg").string()).c_str()), 0);
        std::vector<std::string> args;
        for (int i = 1; i <= 10; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "v%02d.jpg", i);
            args.insert(args.end(), {"--jpeg", (pictures / name).string()});
        }
        return args;
    }
    static std::string Md5Of(const fs::path& file)
    {
        const std::string out = Output("md5sum " + file.string());
        return out.substr(0, out.find(' '));
    }

    fs::path root;
    RecordLinks links;
    TSYSTEM_CONFIG savedSystem{};
    TMOTION_CONFIG savedMotion{};
    std::vector<std::string> files;
    std::vector<std::vector<BYTE>> sent;
};

TEST_F(NetworkPipeline, CameraToScreenRecordingStreamClientAndSnapshot)
{
    std::vector<std::string> args = {"--fps", std::to_string(kFps), "--stream-seconds", "120"};
    for (const std::string& f : files)
        args.insert(args.end(), {"--jpeg", f});
    FakeCamera camera(args);

    CStreamQueue queue;
    queue.SetHeaderWanted(1);
    ASSERT_EQ(channel->AddStreamClient(&queue), 1);
    channel->SetMotionDetection(1);
    WindowDrivers drivers(*channel);
    ConnectCamera(kModelMjpeg, camera.port);

    std::vector<std::vector<BYTE>> received;
    std::vector<DWORD> words;
    std::vector<BYTE> buffer(300000);
    auto drain = [&] {
        DWORD word = 0;
        int32_t n = 0;
        while ((n = queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0) {
            received.emplace_back(buffer.begin(), buffer.begin() + n);
            words.push_back(word);
        }
    };
    ASSERT_TRUE(SpinUntil([&] { drain(); return channel->IsMotionActive() != 0; }, 60000));
    // A few seconds of recording after the alarm began, then a picture by hand.
    SpinUntil([&] { drain(); return false; }, 3000);
    Post(UM_TAKE_SNAPSHOT);
    SpinUntil([&] { drain(); return !FilesUnder(root / "Rec", ".jpg").empty(); }, 20000);
    StopAndWait(); // closes the recording
    channel->RemoveStreamClient(&queue);
    drain();
    EXPECT_GT(drivers.rendered.load(), 20);
    EXPECT_EQ(drivers.reconnects.load(), 0);
    const BYTE* px = reinterpret_cast<const BYTE*>(&drivers.centre); // B, G, R, X: the square or grey
    EXPECT_GT(px[1], 100);

    // The stream client: the header, then every picture as the camera sent it, in order.
    ASSERT_GT(received.size(), size_t(kStillPictures + 10));
    EXPECT_FALSE(received[0].size() >= 2 && received[0][0] == 0xFF && received[0][1] == 0xD8) << "header first";
    for (size_t i = 1; i < received.size(); ++i) {
        ASSERT_TRUE(IsVideoFrame(words[i])) << i;
        ASSERT_EQ(received[i], sent[(i - 1) % sent.size()]) << "picture " << i - 1;
    }

    // Exactly one recording, in the channel's folder, that ffprobe reads as MJPEG.
    const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].parent_path().filename(), "CH06");
    const std::string info = VideoStreamInfo(recordings[0]);
    EXPECT_NE(info.find("codec_name=mjpeg"), std::string::npos) << info;
    EXPECT_NE(info.find("width=320"), std::string::npos) << info;

    // It starts on a key frame 2 to 3 s before the first picture with the square.
    std::istringstream packets(Output("ffprobe -v error -select_streams v:0 -show_entries "
                                      "packet=pts_time,size,flags -of csv=p=0 " + recordings[0].string()));
    std::vector<double> times;
    std::vector<int> sizes;
    std::vector<bool> keys;
    for (std::string line; std::getline(packets, line);) {
        std::istringstream fields(line);
        std::string t, s, f;
        std::getline(fields, t, ',');
        std::getline(fields, s, ',');
        std::getline(fields, f, ',');
        times.push_back(std::stod(t));
        sizes.push_back(std::stoi(s));
        keys.push_back(f.find('K') != std::string::npos);
    }
    ASSERT_GT(times.size(), 20u);
    EXPECT_TRUE(keys[0]);
    EXPECT_EQ(sizes[0], int(sent[0].size())) << "the pre-record is grey";
    size_t firstMotion = 0;
    while (firstMotion < sizes.size() && sizes[firstMotion] == int(sent[0].size()))
        ++firstMotion;
    ASSERT_LT(firstMotion, sizes.size());
    const double lead = times[firstMotion] - times[0];
    std::fprintf(stderr, "pre-record lead %.3f s over %zu pictures\n", lead, firstMotion);
    EXPECT_GE(lead, 2.0);
    EXPECT_LE(lead, 3.0);

    // The snapshot is the camera's size.
    const std::vector<fs::path> snapshots = FilesUnder(root / "Rec", ".jpg");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].parent_path().filename(), "Snapshot");
    const std::string snap = Output("ffprobe -v error -show_entries stream=width,height -of default=nw=1 " +
                                    snapshots[0].string());
    EXPECT_NE(snap.find("width=320"), std::string::npos) << snap;
    EXPECT_NE(snap.find("height=240"), std::string::npos) << snap;
}

// The render pass held for 10 s: the channel takes the camera's pictures on its own, and every
// one the camera sent in that time is in the recording, in order, none missing.
TEST_F(NetworkPipeline, EveryPictureIsRecordedWhileTheRenderPassIsHeld)
{
    // Pictures that all differ (the test source's counter runs), sent round and round.
    const fs::path pictures = root / "counter";
    fs::create_directories(pictures);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=320x240:r=10 -frames:v 60 " +
                           (pictures / "c%03d.jpg").string()).c_str()), 0);
    std::vector<std::string> args = {"--fps", std::to_string(kFps), "--stream-seconds", "60"};
    std::vector<std::string> hashes;
    for (int i = 1; i <= 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%03d.jpg", i);
        args.insert(args.end(), {"--jpeg", (pictures / name).string()});
        hashes.push_back(Md5Of(pictures / name));
    }
    FakeCamera camera(args);
    WindowDrivers drivers(*channel, false);
    channel->SetManualRecording(1);
    ConnectCamera(kModelMjpeg, camera.port);
    SpinFor(10000);
    StopAndWait(); // closes the recording
    channel->SetManualRecording(0);

    const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
    ASSERT_EQ(recordings.size(), 1u);
    const std::vector<std::string> recorded = PacketHashes(recordings[0]);
    std::fprintf(stderr, "%zu pictures recorded in 10 s at %d fps, render held\n", recorded.size(), kFps);
    ASSERT_GE(recorded.size(), size_t(7 * kFps)); // a loaded machine's camera may send fewer
    const auto first = std::find(hashes.begin(), hashes.end(), recorded[0]);
    ASSERT_NE(first, hashes.end());
    const size_t start = size_t(first - hashes.begin());
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(recorded[i], hashes[(start + i) % hashes.size()]) << "picture " << i << " is not the next one sent";
    EXPECT_EQ(channel->GetDropCounts().queueRefused, 0u);
}

// The camera sends a backlog at once, as it does after the station was held up (a start of many
// channels on a busy machine): far more pictures than the channel's queue holds reach the
// receive thread faster than the channel decodes them. Every one is recorded, in order.
TEST_F(NetworkPipeline, ABacklogFromTheCameraIsRecordedWhole)
{
    constexpr int kBacklog = 80; // about 1.75 MB: more than twice what the queue holds
    const fs::path pictures = root / "backlog";
    fs::create_directories(pictures);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=640x480:r=25 -frames:v " +
                           std::to_string(kBacklog) + " -q:v 5 " + (pictures / "b%03d.jpg").string()).c_str()),
              0);
    std::vector<std::string> args = {"--fps", "25", "--burst", std::to_string(kBacklog), "--stream-seconds", "60"};
    std::vector<std::string> hashes;
    for (int i = 1; i <= kBacklog; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%03d.jpg", i);
        args.insert(args.end(), {"--jpeg", (pictures / name).string()});
        hashes.push_back(Md5Of(pictures / name));
    }
    FakeCamera camera(args);
    WindowDrivers drivers(*channel);
    channel->SetManualRecording(1);
    ConnectCamera(kModelMjpeg, camera.port);
    SpinFor(5000);
    StopAndWait(); // closes the recording
    channel->SetManualRecording(0);

    const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
    ASSERT_EQ(recordings.size(), 1u);
    const std::vector<std::string> recorded = PacketHashes(recordings[0]);
    std::fprintf(stderr, "%zu pictures recorded, %u refused by the queue\n", recorded.size(),
                 channel->GetDropCounts().queueRefused);
    ASSERT_GT(recorded.size(), size_t(kBacklog));
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(recorded[i], hashes[i % hashes.size()]) << "picture " << i << " is not the next one sent";
    EXPECT_EQ(channel->GetDropCounts().queueRefused, 0u);
}

// A 5 MP camera: each MJPEG picture is larger than 200,000 bytes. The pictures are shown and
// recorded at the camera's size, and none is dropped.
TEST_F(NetworkPipeline, FiveMegapixelMjpegCameraIsShownAndRecorded)
{
    const fs::path pictures = root / "large";
    fs::create_directories(pictures);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i \"testsrc=s=2592x1944:r=5,noise=alls=12:allf=t\" "
                           "-frames:v 5 -q:v 4 " + (pictures / "p%d.jpg").string()).c_str()), 0);
    std::vector<std::string> args = {"--fps", "5", "--stream-seconds", "60"};
    for (int i = 1; i <= 5; ++i) {
        const fs::path file = pictures / ("p" + std::to_string(i) + ".jpg");
        ASSERT_GT(fs::file_size(file), 200000u) << file;
        args.insert(args.end(), {"--jpeg", file.string()});
    }
    FakeCamera camera(args);
    WindowDrivers drivers(*channel);
    channel->SetManualRecording(1);
    ConnectCamera(kModelMjpeg, camera.port);
    ASSERT_TRUE(SpinUntil([&] { return drivers.rendered.load() >= 5; }, 30000));
    StopAndWait();
    channel->SetManualRecording(0);

    EXPECT_EQ(drivers.lastWidth.load(), 2592);
    EXPECT_EQ(channel->GetDropCounts().intakeDropped, 0u);
    const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
    ASSERT_EQ(recordings.size(), 1u);
    const std::string info = VideoStreamInfo(recordings[0]);
    EXPECT_NE(info.find("width=2592"), std::string::npos) << info;
    EXPECT_NE(info.find("height=1944"), std::string::npos) << info;
    EXPECT_GE(PacketHashes(recordings[0]).size(), 5u);
}

// Cameras whose pictures pass the bounds the station once had (256,000 bytes in the cutter, the
// queue's 768,000): 5 MP at about 340 KB and 4K at about 1 MB a picture, each opening with a
// burst of 30 pictures at once, as a camera does after the station was held up. Every picture is
// recorded whole and in order: the recording's packets are the camera's pictures, MD5 for MD5,
// however far behind a loaded machine leaves the channel (the camera waits, the decoder skips).
TEST_F(NetworkPipeline, LargePicturesAreRecordedWholeFromABurstOn)
{
    struct Case
    {
        const char* size;
        int noise;
        uintmax_t atLeast;
    };
    constexpr int kBurst = 30;
    for (const Case& c : {Case{"3840x2160", 19, 1000000}, Case{"2592x1944", 14, 300000}}) {
        SCOPED_TRACE(c.size);
        const fs::path pictures = root / c.size;
        fs::create_directories(pictures);
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i \"testsrc=s=" + std::string(c.size) +
                               ":r=5,noise=alls=" + std::to_string(c.noise) + ":allf=t\" -frames:v 6 -q:v 4 " +
                               (pictures / "p%d.jpg").string()).c_str()), 0);
        std::vector<std::string> args = {"--fps", "5", "--burst", std::to_string(kBurst), "--stream-seconds", "60"};
        std::vector<std::string> hashes;
        uintmax_t largest = 0;
        for (int i = 1; i <= 6; ++i) {
            const fs::path file = pictures / ("p" + std::to_string(i) + ".jpg");
            ASSERT_GE(fs::file_size(file), c.atLeast) << file;
            largest = std::max(largest, fs::file_size(file));
            args.insert(args.end(), {"--jpeg", file.string()});
            hashes.push_back(Md5Of(file));
        }
        for (const auto& entry : fs::directory_iterator(root / "Rec"))
            fs::remove_all(entry.path()); // the other case's recording
        const TCHANNEL_DROPS before = channel->GetDropCounts();
        FakeCamera camera(args);
        WindowDrivers drivers(*channel);
        channel->SetManualRecording(1);
        ConnectCamera(kModelMjpeg, camera.port);
        // The burst and ten pictures after it in the file, counted by its bytes: a loaded machine
        // may take its time.
        const size_t kRecorded = kBurst + 10;
        EXPECT_TRUE(SpinUntil([&] {
            const std::vector<fs::path> files = FilesUnder(root / "Rec", ".avi");
            std::error_code error;
            return files.size() == 1 && fs::file_size(files[0], error) >= kRecorded * largest && !error;
        }, 180000)) << "the recording does not grow";
        StopAndWait(); // closes the recording
        channel->SetManualRecording(0);

        const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
        ASSERT_EQ(recordings.size(), 1u);
        const std::vector<std::string> recorded = PacketHashes(recordings[0]);
        const TCHANNEL_DROPS drops = channel->GetDropCounts();
        std::fprintf(stderr, "%s: %zu pictures recorded, %u dropped at intake, %u refused by the queue\n", c.size,
                     recorded.size(), drops.intakeDropped - before.intakeDropped,
                     drops.queueRefused - before.queueRefused);
        ASSERT_GE(recorded.size(), kRecorded) << "the burst and the pictures after it";
        ASSERT_EQ(recorded[0], hashes[0]) << "the recording begins with the first picture";
        size_t skipped = 0; // pictures missing between two recorded ones
        for (size_t i = 1, last = 0; i < recorded.size(); ++i) {
            const auto at = std::find(hashes.begin(), hashes.end(), recorded[i]);
            ASSERT_NE(at, hashes.end()) << "picture " << i << " is not one the camera sent";
            const size_t index = size_t(at - hashes.begin());
            skipped += (index + hashes.size() - last - 1) % hashes.size();
            last = index;
        }
        EXPECT_EQ(drops.intakeDropped, before.intakeDropped);
        EXPECT_EQ(skipped, 0u) << "pictures missing from the file";
        EXPECT_EQ(drops.queueRefused, before.queueRefused);
    }
}

// The channel thread held up twice for 3 s, as a stop of the machine or a long decode holds it:
// the camera's pictures wait in the socket and in the channel's queue, and every picture the
// camera sent whole is in the recording, once and in order, up to the last one before the camera
// ended its stream (the connection's end takes what was queued into the file too).
TEST_F(NetworkPipeline, EveryPictureSentIsRecordedAcrossStallsOfTheChannelThread)
{
    const fs::path sentLog = root / "sent.txt";
    std::vector<std::string> args = {"--fps", "25", "--stream-seconds", "60", "--number-pictures", "--sent-log",
                                     sentLog.string()};
    const std::vector<std::string> pictures = VgaPictureArgs();
    args.insert(args.end(), pictures.begin(), pictures.end());
    auto camera = std::make_unique<FakeCamera>(args);
    WindowDrivers drivers(*channel);
    channel->SetManualRecording(1);
    ConnectCamera(kModelMjpeg, camera->port);
    ASSERT_TRUE(SpinUntil([&] { return !FilesUnder(root / "Rec", ".avi").empty(); }));
    for (int stall = 0; stall < 2; ++stall) {
        SpinFor(1000);
        CScopedLock hold(CChannelTestAccess::Lock(*channel));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    }
    SpinFor(1000);
    camera.reset();
    ASSERT_TRUE(SpinUntil([&] { return wnd.Count(kChannelStatusStopping) > 0; })) << "the camera's end is seen";
    StopAndWait();
    channel->SetManualRecording(0);

    std::vector<std::string> sentHashes;
    std::ifstream sentLines(sentLog);
    for (std::string when, hash; sentLines >> when >> hash;)
        sentHashes.push_back(hash);
    const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
    ASSERT_EQ(recordings.size(), 1u);
    const std::vector<std::string> recorded = PacketHashes(recordings[0]);
    std::fprintf(stderr, "%zu pictures sent, %zu recorded, %u refused\n", sentHashes.size(), recorded.size(),
                 channel->GetDropCounts().queueRefused);
    ASSERT_FALSE(recorded.empty());
    const auto first = std::find(sentHashes.begin(), sentHashes.end(), recorded[0]);
    ASSERT_NE(first, sentHashes.end());
    const std::vector<std::string> expected(first, sentHashes.end());
    EXPECT_GE(expected.size(), size_t(7 * 25)) << "a loaded machine's camera may send fewer";
    EXPECT_EQ(recorded.size(), expected.size());
    EXPECT_TRUE(recorded == expected) << "every picture sent from the file's first on, in order";
    EXPECT_EQ(channel->GetDropCounts().queueRefused, 0u);
}

// What a connection could not record is counted and logged when it ends, with its counts: a
// channel thread stuck past the queue's wait has pictures refused. A transcoded recording works
// the same stall off, decoding its backlog, and leaves out only what a decoder slower than its
// camera skips (a loaded machine's may): whatever it left out is in the connection's line, and
// a connection that lost nothing has none. The channel's counts hold them too.
TEST_F(NetworkPipeline, RefusedAndSkippedPicturesAreCountedAndLoggedPerConnection)
{
    CTestEventLog log;
    SetIntakeTimings({500});
    struct Case
    {
        const char* what;
        BYTE encMethod;
        bool refused, maySkip;
    } cases[] = {
        {"recorded as sent", 10, true, false},
        {"transcoded to H.264", 1, false, true},
    };
    std::vector<std::string> args = {"--fps", "25", "--stream-seconds", "60"};
    const std::vector<std::string> pictures = VgaPictureArgs();
    args.insert(args.end(), pictures.begin(), pictures.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_RecordConfig[kIndex].enc_method = c.encMethod;
        SetIntakeTimings({c.refused ? DWORD(500) : DWORD(60000)});
        const TCHANNEL_DROPS before = channel->GetDropCounts();
        const size_t linesBefore = log.Records().size();
        FakeCamera camera(args);
        WindowDrivers drivers(*channel);
        channel->SetManualRecording(1);
        ConnectCamera(kModelMjpeg, camera.port);
        ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::RecordFileOpen(*channel) != 0; }));
        {
            CScopedLock hold(CChannelTestAccess::Lock(*channel));
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        }
        SpinFor(1000);
        StopAndWait();
        channel->SetManualRecording(0);
        const TCHANNEL_DROPS drops = channel->GetDropCounts();
        const uint32_t refused = drops.queueRefused - before.queueRefused;
        const uint32_t skipped = drops.transcodeSkipped - before.transcodeSkipped;
        EXPECT_EQ(refused > 0, c.refused) << refused;
        if (!c.maySkip)
            EXPECT_EQ(skipped, 0u);
        const std::vector<TEVENTLOG_RECORD> records = log.Records();
        std::vector<std::string> lines;
        for (size_t i = linesBefore; i < records.size(); ++i)
            if (records[i].text.find("connection ended with") != std::string::npos)
                lines.push_back(records[i].text);
        if (refused + skipped == 0) {
            EXPECT_EQ(lines.size(), 0u) << "no line for a connection that lost nothing";
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << "one line for the connection";
        int channelNumber = 0, loggedRefused = -1, dropped = -1, lying = -1, damaged = -1, loggedSkipped = -1;
        ASSERT_EQ(std::sscanf(lines[0].c_str(),
                              "Channel %d: connection ended with pictures refused (channel behind) %d, dropped at "
                              "intake %d, with a lying length %d, damaged %d, not decoded for the transcoded "
                              "recording %d",
                              &channelNumber, &loggedRefused, &dropped, &lying, &damaged, &loggedSkipped),
                  6)
            << lines[0];
        EXPECT_EQ(channelNumber, kIndex + 1);
        EXPECT_EQ(loggedRefused, int(refused));
        EXPECT_EQ(loggedSkipped, int(skipped));
        EXPECT_EQ(dropped + lying + damaged, 0);
    }
    SetIntakeTimings({});
}

// A busy channel thread can take the render tick's request for processing after the camera's
// first pictures arrived but before the report of their size that came with them. The pictures
// wait for the decoder that report opens: the recording is one file at the camera's size, from
// the first picture on, and never begins with the connection's starting decoder.
TEST_F(NetworkPipeline, PicturesWaitForTheDecoderTheirFormatReportOpens)
{
    // 1280x720: a size the frame word has no code for, so only the report tells it.
    const fs::path pictures = root / "hd";
    fs::create_directories(pictures);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=1280x720:r=10 -frames:v 10 " +
                           (pictures / "p%d.jpg").string()).c_str()), 0);
    std::vector<std::string> args = {"--fps", "10", "--stream-seconds", "60"};
    for (int i = 1; i <= 10; ++i)
        args.insert(args.end(), {"--jpeg", (pictures / ("p" + std::to_string(i) + ".jpg")).string()});
    FakeCamera camera(args);
    // The test thread plays the channel thread, so that it chooses when each message is handled.
    const DWORD channelThread = CChannelTestAccess::SwapThreadId(*channel, GetCurrentThreadId());
    auto handle = [&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            CChannelTestAccess::Dispatch(*channel, msg.message, msg.wParam, msg.lParam);
    };
    channel->SetManualRecording(1);
    ConnectCamera(kModelMjpeg, camera.port);
    handle();
    ASSERT_EQ(channel->GetSourceType(), SOURCE_HTTP_JPEG);
    // The render tick's request, queued before the first picture and its report.
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), UM_PROCESS_FRAMES, 0, 0));
    ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::FramesTaken(*channel) >= 2; }, 20000));
    ASSERT_TRUE(SpinUntil([&] {
        handle();
        return CChannelTestAccess::RecordFileOpen(*channel) != 0 && CChannelTestAccess::FramesTaken(*channel) >= 12;
    }, 20000));
    channel->SetManualRecording(0);
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), UM_DISCONNECT, 0, 0));
    handle();
    CChannelTestAccess::SwapThreadId(*channel, channelThread);

    const std::vector<fs::path> recordings = FilesUnder(root / "Rec", ".avi");
    ASSERT_EQ(recordings.size(), 1u);
    const std::string info = VideoStreamInfo(recordings[0]);
    EXPECT_NE(info.find("width=1280"), std::string::npos) << info;
    EXPECT_NE(info.find("height=720"), std::string::npos) << info;
    const std::vector<std::string> recorded = PacketHashes(recordings[0]);
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(recorded[0], Md5Of(pictures / "p1.jpg")) << "the recording begins with the first picture";
}

// An MJPEG camera at 15 pictures a second recorded into every container (kept as sent in AVI,
// transcoded for the others): each file holds every picture and plays as long as they took to
// come, SWF, which holds one rate only, included. The camera sends its pictures two at a time, as
// a network that bunches them hands them on: no picture is shown at the time of the one before.
TEST_F(NetworkPipeline, EveryContainerPlaysAsLongAsItsPicturesTook)
{
    constexpr int kRate = 15;
    const fs::path pictures = root / "counter";
    fs::create_directories(pictures);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=s=320x240:r=15 -frames:v 30 " +
                           (pictures / "c%03d.jpg").string()).c_str()), 0);
    std::vector<std::string> args = {"--fps", std::to_string(kRate), "--stream-seconds", "300", "--clump", "2"};
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%03d.jpg", i);
        args.insert(args.end(), {"--jpeg", (pictures / name).string()});
    }
    FakeCamera camera(args);
    WindowDrivers drivers(*channel);
    const struct
    {
        BYTE container;
        const char* extension;
    } cases[] = {{REC_FILE_AVI, ".avi"}, {REC_FILE_MP4, ".mp4"}, {REC_FILE_MOV, ".mov"}, {REC_FILE_FLV, ".flv"},
                 {REC_FILE_SWF, ".swf"}, {REC_FILE_ASF, ".asf"}, {REC_FILE_WMV, ".wmv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        g_RecordConfig[kIndex].recfile = c.container;
        ConnectCamera(kModelMjpeg, camera.port);
        const int shown = drivers.rendered.load();
        ASSERT_TRUE(SpinUntil([&] { return drivers.rendered.load() >= shown + 5; }, 30000));
        channel->SetManualRecording(1);
        SpinFor(4000);
        StopAndWait(); // closes the recording
        channel->SetManualRecording(0);

        const std::vector<fs::path> recordings = FilesUnder(root / "Rec", c.extension);
        ASSERT_EQ(recordings.size(), 1u);
        const int frames = int(PacketHashes(recordings[0]).size());
        const double played = PlayedSeconds(recordings[0].string());
        std::fprintf(stderr, "%s: %d pictures, %.3f s played, %.3f s taken\n", c.extension, frames, played,
                     double(frames) / kRate);
        EXPECT_GE(frames, 3 * kRate) << "a loaded machine's camera may send a few fewer";
        // Pictures are stamped as they arrive: on a loaded machine (or a sanitizer build) the first
        // or last one can come a picture's time or two late, which no container can know; the
        // exact spacing per container and rate is the muxer tests' part.
        EXPECT_NEAR(played, double(frames) / kRate, std::max(0.02 * frames / kRate, 3.0 / kRate));
        const std::vector<double> times = ShownTimes(recordings[0].string());
        EXPECT_EQ(NotAfterTheOneBefore(times), 0) << "of " << times.size() << " pictures";
    }
}

// Records the camera into the folder HW_KILLED_FOLDER, in the container HW_KILLED_CONTAINER (a
// REC_FILE_ number, MP4 when unset), until the process is killed. Run only in the child process of
// KilledRecordingLosesAtMostAboutOneSecond, or by hand to measure what a container loses.
TEST_F(NetworkPipeline, DISABLED_RecordsUntilKilled)
{
    const char* folder = std::getenv("HW_KILLED_FOLDER");
    ASSERT_NE(folder, nullptr);
    setenv("HALCYONWATCH_DRIVES", (std::string("C=") + folder).c_str(), 1);
    ReloadDriveMap();
    const char* container = std::getenv("HW_KILLED_CONTAINER");
    g_RecordConfig[kIndex].recfile = BYTE(container != nullptr ? std::atoi(container) : REC_FILE_MP4);
    std::vector<std::string> args = {"--fps", std::to_string(kFps), "--stream-seconds", "600"};
    for (const std::string& f : files)
        args.insert(args.end(), {"--jpeg", f});
    FakeCamera camera(args);
    WindowDrivers drivers(*channel);
    channel->SetManualRecording(1);
    ConnectCamera(kModelMjpeg, camera.port);
    // This process ends by a kill, not by TearDown: its own scratch folder goes once the camera
    // has read the pictures.
    ASSERT_TRUE(SpinUntil([&] { return drivers.rendered.load() > 0; }, 60000));
    fs::remove_all(root);
    SpinFor(600000);
}

// A crash, or kill -9, of a station that has recorded into MP4 for 30 s leaves a file that reads
// back with at least 28 s. The channel records in a child process, which is killed outright.
TEST_F(NetworkPipeline, KilledRecordingLosesAtMostAboutOneSecond)
{
    const fs::path folder = root / "killed";
    fs::create_directories(folder / "Rec");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {self, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=NetworkPipeline.DISABLED_RecordsUntilKilled"};
    std::vector<std::string> env = {"HW_KILLED_FOLDER=" + folder.string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "HW_KILLED_", 10) != 0)
            env.push_back(*e);
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const bool started = SpinUntil([&] { return !FilesUnder(folder / "Rec", ".mp4").empty(); }, 60000);
    if (started)
        SpinFor(30000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started) << "the child never opened a recording";

    const std::vector<fs::path> recordings = FilesUnder(folder / "Rec", ".mp4");
    ASSERT_EQ(recordings.size(), 1u);
    std::istringstream times(Output("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time "
                                    "-of csv=p=0 " + recordings[0].string()));
    double last = 0;
    for (std::string line; std::getline(times, line);)
        last = std::max(last, std::atof(line.c_str()));
    std::fprintf(stderr, "killed after 30 s of recording: %.2f s read back\n", last);
    EXPECT_GE(last, 28.0);
}

} // namespace
