// H.264 cameras through a real channel: the fake camera streams what our media layer encoded, as
// RTP over HTTP or as an ASF body; the channel shows and records it, and ffprobe reads the file.
#include "sources/receivers/HttpStreamReceiver.h"

#include "channel/Channel.h"
#include "channel/ChannelSources.h"
#include "channel/ChannelTestAccess.h"
#include "channel/RecordRules.h"
#include "channel/media/LiveMuxer.h"
#include "channel/media/MuxerTestSupport.h"
#include "core/FrameWord.h"
#include "core/IniSettings.h"
#include "core/Md5.h"
#include "core/RtspVideoQueue.h"
#include "core/ScopedLock.h"
#include "core/StreamQueue.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SurfaceFormats.h"
#include "channel/ChannelLinks.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "sources/CameraTable.h"
#include "channel/SourceRetry.h"
#include "sources/receivers/ReceiverSocket.h"
#include "servers/rtsp/RtspTestSupport.h"
#include "support/FakeCamera.h"
#include "support/X264CameraClip.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

namespace {

constexpr int kIndex = 5;
constexpr WORD kRtpModel = 0x0000;  // KORVEX, model 0: RTP over HTTP
constexpr WORD kAsfModel = 0x0002;  // KORVEX, model 2: ASF with the credentials in the query
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr char kRtpPath[] = "livestream/11?action=play&media=video_audio_data";
constexpr WPARAM kStatusRefused = 8; // "request refused by the camera"

class RecordingWnd : public CWnd
{
public:
    std::mutex mutex;
    std::vector<std::pair<WPARAM, LPARAM>> status;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == UM_CHANNEL_STATUS) {
            std::lock_guard<std::mutex> lock(mutex);
            status.emplace_back(wParam, lParam);
        }
        return 0;
    }
    size_t Count(WPARAM code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count_if(status.begin(), status.end(), [&](const auto& s) { return s.first == code; }));
    }
};

// The main window's side as the recording sees it: the camera table's brands and a record folder.
class RecordLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD key, const char* brand) override { return ::IsCameraBrand(key, brand); }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return folder;
    }
    void SetRecordFolder(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        folder = name;
    }

private:
    std::mutex mutex;
    std::string folder = "C:\\Rec";
};

class NoBoxes : public IMessageBoxSink
{
public:
    // A box a receive or channel thread asks for says why a step failed.
    void Show(const MessageBoxRequest& request) override
    {
        std::fprintf(stderr, "message box %u: %s\n", request.textId, request.text.c_str());
    }
};

class CameraSources : public IChannelSources
{
public:
    bool IsHttpH264Model(WORD key) override { return ::IsHttpH264Model(key); }
    bool IsHttpJpegModel(WORD key) override { return ::IsHttpJpegModel(key); }
    BYTE GetModelStreamKind(WORD key) override { return ::GetModelStreamKind(key); }
    int GetPresetCount(WORD) override { return 0; }
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
    LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread kind) override
    {
        return kind == SOURCE_THREAD_ASF ? HttpStreamThreadProc : nullptr;
    }
    CH264Session* CreateStationLink(DWORD, int) override { return nullptr; }
    void DeleteStationLink(CH264Session*) override {}
};

// `pred` is asked no more once it held: RenderUntil's counts what it shows.
template <typename Pred> bool SpinUntil(Pred pred, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (pred())
            return true;
        if (clock.elapsed() >= ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The streams the fake camera serves, made once by our own encoders.
struct TCameraClips
{
    std::string rtpClip; // records: 'V' or 'A', u32 little-endian length, bytes
    std::string asfFile;
    std::string audioOnlyAsf;
};

void AppendRecord(std::vector<BYTE>& out, char kind, const std::vector<BYTE>& bytes)
{
    out.push_back(BYTE(kind));
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(BYTE(bytes.size() >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

TCameraClips g_clips;

const TCameraClips& Clips()
{
    return g_clips;
}

void MakeClips()
{
    TCameraClips& clips = g_clips;
    const std::string dir = std::filesystem::temp_directory_path() / ("hw-h264-camera-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // H.264 at 10 frames a second, a key frame every second, with G.711 mu-law sound.
    TENCODER_SETTINGS rtp = EncoderSettings(1, 9, kWidth, kHeight, 400);
    TMEDIA_SESSION* session = MediaOpenEncoder(&rtp);
    EXPECT_NE(session, nullptr);
    std::vector<BYTE> records;
    BYTE configBytes[4096];
    const int configLength = MediaGetVideoConfig(session, configBytes, int(sizeof configBytes));
    ASSERT_GT(configLength, 0);
    ASSERT_LE(configLength, int(sizeof configBytes));
    const std::vector<BYTE> config(configBytes, configBytes + configLength);
    AppendRecord(records, 'C', config); // sent before every key frame, as cameras do
    for (const TTestPacket& p : Interleave(EncodeVideo(session, 50, 10), EncodeAudio(session, 5000)))
        AppendRecord(records, p.video ? 'V' : 'A', p.bytes);
    MediaCloseSession(session);
    WriteFileBytes(dir + "/camera.rtpclip", records);

    // MPEG-4 video with WMA sound in ASF, as the other models send it.
    TENCODER_SETTINGS asf = EncoderSettings(4, 5, kWidth, kHeight, 400);
    session = MediaOpenEncoder(&asf);
    EXPECT_NE(session, nullptr);
    const std::string asfFile = dir + "/camera.asf";
    EXPECT_EQ(MediaOpenRecordFile(session, asfFile.c_str()), 1);
    for (const TTestPacket& p : Interleave(EncodeVideo(session, 50, 10), EncodeAudio(session, 5000)))
        MediaWriteRecordPacket(session, p.bytes.data(), int(p.bytes.size()), p.video, p.key, p.ms);
    EXPECT_EQ(MediaCloseRecordFile(session), 1);
    MediaCloseSession(session);
    clips.rtpClip = dir + "/camera.rtpclip";
    clips.asfFile = asfFile;

    clips.audioOnlyAsf = dir + "/audio-only.asf";
    RunTool({"ffmpeg", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=8", "-c:a", "wmav2",
             "-b:a", "32k", clips.audioOnlyAsf});
}

class HttpStreamReceiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MediaInit(), 1);
        if (g_clips.asfFile.empty())
            MakeClips();
        ASSERT_FALSE(g_clips.asfFile.empty());
        char folder[] = "/tmp/hw-h264-record-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        std::filesystem::create_directories(root + "/c/Rec");
        setenv("HALCYONWATCH_DRIVES", ("C=" + root + "/c").c_str(), 1);
        ReloadDriveMap();
        app.SetMainWnd(&wnd);
        SetMessageBoxSink(&boxes);
        SetChannelSources(&sources);
        SetChannelLinks(&links);
        g_RecordConfig[kIndex] = TRECORD_CONFIG{};
        channel = std::make_unique<CChannel>(kIndex);
    }
    void TearDown() override
    {
        channel.reset();
        SetChannelLinks(nullptr);
        SetChannelSources(nullptr);
        SetMessageBoxSink(nullptr);
        app.SetMainWnd(nullptr);
        MediaExit();
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        std::filesystem::remove_all(root);
    }
    void Connect(WORD model, uint16_t port, const char* path, const char* user, const char* password)
    {
        TCHANNEL_CONFIG config{};
        config.ipcamera = 1;
        config.ipcammodel = model;
        config.audioasf = model == kAsfModel ? 1 : 0;
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = port;
        std::snprintf(config.accessname, sizeof config.accessname, "%s", path);
        std::snprintf(config.username, sizeof config.username, "%s", user);
        std::snprintf(config.passwd, sizeof config.passwd, "%s", password);
        channel->SetConnectionSettings(config);
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0));
    }
    // A final stop, waited for; the milliseconds it took.
    int64_t StopAndWait()
    {
        const size_t before = wnd.Count(kChannelStatusStopped);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_DISCONNECT, 0, 0));
        EXPECT_TRUE(SpinUntil([&] { return wnd.Count(kChannelStatusStopped) > before; }));
        return clock.elapsed();
    }
    // Renders (which is what drives the channel's processing) until done(pictures shown of the
    // camera's size) holds; whether it came to hold.
    bool RenderUntil(const std::function<bool(int)>& done, int ms = 30000)
    {
        std::vector<BYTE> surface(size_t(kWidth * kHeight * 4));
        int shown = 0;
        return SpinUntil(
            [&] {
                int32_t w = kWidth, h = kHeight;
                if (channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, kWidth * 4) == 1 && w == kWidth &&
                    h == kHeight)
                    ++shown;
                return done(shown);
            },
            ms);
    }
    int ShowPictures(int count)
    {
        int seen = 0;
        RenderUntil([&](int shown) { return (seen = shown) >= count; });
        return seen;
    }
    // Records (the channel's manual recording) while `pictures` more come in from the camera,
    // rendering meanwhile (the display may skip pictures, the recording does not); the video
    // frames ffprobe counts in the new file.
    int RecordWhileShowing(int pictures)
    {
        const std::string file = RecordFileWhileShowing(pictures);
        if (file.empty()) {
            ADD_FAILURE() << "no recording file";
            return 0;
        }
        return CountPackets(ProbePackets(file), "video");
    }
    // As RecordWhileShowing; the new file's path ("" when none was made).
    std::string RecordFileWhileShowing(int pictures)
    {
        namespace fs = std::filesystem;
        std::set<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/c/Rec"))
            before.insert(entry.path().string());
        CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 1, 0, 0);
        EXPECT_TRUE(RenderUntil([&](int) { return CChannelTestAccess::RecordFileOpen(*channel) != 0; }));
        const int32_t taken = CChannelTestAccess::FramesTaken(*channel);
        EXPECT_TRUE(RenderUntil([&](int) { return CChannelTestAccess::FramesTaken(*channel) - taken >= pictures; }));
        CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 0, 0, 0);
        EXPECT_TRUE(RenderUntil([&](int) { return CChannelTestAccess::RecordFileOpen(*channel) == 0; }));
        EXPECT_TRUE(RenderUntil([&](int) { return !CChannelTestAccess::SoundTailOpen(*channel); }));
        CChannelTestAccess::SettleRecording(*channel);
        for (const auto& entry : fs::recursive_directory_iterator(root + "/c/Rec"))
            if (entry.is_regular_file() && before.count(entry.path().string()) == 0)
                return entry.path().string();
        return "";
    }

    std::string root;
    RecordLinks links;
    CMainApp app;
    RecordingWnd wnd;
    NoBoxes boxes;
    CameraSources sources;
    std::unique_ptr<CChannel> channel;
};

} // namespace

TEST_F(HttpStreamReceiver, RtpCameraShowsAndRecordsItsPicturesAndSound)
{
    FakeCamera camera({"--rtp", Clips().rtpClip, "--width", "320", "--height", "240", "--sample-rate", "22050",
                       "--fps", "10", "--stream-seconds", "60"});
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
    ASSERT_TRUE(SpinUntil([&] {
        const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
        return d.videoCodec == 1 && d.width == kWidth && d.height == kHeight && d.audioCodec == 9;
    })) << "the SDP's formats reach the decoder";
    EXPECT_EQ(ShowPictures(10), 10);
    const int first = RecordWhileShowing(10);
    const int second = RecordWhileShowing(20);
    EXPECT_GE(first, 5);
    EXPECT_GT(second, first) << "a longer recording holds more frames";

    const std::vector<std::string> requests = camera.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].find("\"target\": \"/livestream/11?action=play&media=video_audio_data\""), std::string::npos);
    EXPECT_NE(requests[0].find("\"authorization\": \"admin secret\""), std::string::npos) << requests[0];
    EXPECT_GE(wnd.Count(1), 1u);
    EXPECT_EQ(wnd.Count(10), 2u) << "the reply accepted, then the channel's first data";
    StopAndWait();
    EXPECT_EQ(wnd.Count(5), 1u) << "the receive thread's last status";
}

// A camera that sends empty H.264 units (a start code alone) behind and between its pictures:
// from its socket through the receive loop, the channel and the live ring, an RTSP player of the
// channel keeps getting pictures. Relayed, such a unit was cut into an empty piece, which the
// server took for the end of the stream, at the first picture and again after every reconnect.
TEST_F(HttpStreamReceiver, RtpCameraEmptyUnitsLeaveItsRtspPlayersPlaying)
{
    FakeCamera camera({"--rtp", Clips().rtpClip, "--fps", "10", "--stream-seconds", "120", "--empty-units"});
    g_ChannelCount = kIndex + 1;
    g_Channels[kIndex] = channel.get();
    struct TUnregister
    {
        ~TUnregister()
        {
            g_Channels[kIndex] = nullptr;
            g_ChannelCount = 0;
        }
    } unregister;
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "");
    ASSERT_EQ(ShowPictures(5), 5);
    CTestRtspServer server(0);
    constexpr int kPictures = 40;
    std::string frames;
    int code = -1;
    std::atomic<bool> played{false};
    std::thread player([&] {
        // A player whose picture stream ended waits on its sound for ever: it is killed.
        frames = RunTool({"timeout", "-k", "5", "60", "ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                          server.Url("live.sdp?ch=" + std::to_string(kIndex + 1)), "-map", "0:v", "-frames:v",
                          std::to_string(kPictures), "-f", "framecrc", "-"},
                         &code);
        played = true;
    });
    RenderUntil([&](int) { return played.load(); }, 90000);
    player.join();
    int pictures = 0;
    for (size_t at = frames.find("\n0,"); at != std::string::npos; at = frames.find("\n0,", at + 1))
        ++pictures;
    EXPECT_EQ(code, 0) << frames;
    EXPECT_EQ(pictures, kPictures) << "the player's stream ended early";
    StopAndWait();
}

// A camera that marks each picture's last packet, as RTP has it, and then sends nothing more on its
// open connection: its last picture reaches the channel's live viewers all the same. Waiting for
// the next picture's first packet to end one held every picture a picture period, and the last
// one for ever.
TEST_F(HttpStreamReceiver, RtpCameraLastPictureReachesLiveViewersWithoutANextOne)
{
    constexpr int kSent = 15;
    // The camera's last picture as the clip holds it (records: kind, u32 length, bytes).
    std::vector<BYTE> last;
    {
        std::ifstream in(Clips().rtpClip, std::ios::binary);
        const std::vector<BYTE> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int pictures = 0;
        for (size_t at = 0; at + 5 <= clip.size() && pictures < kSent;) {
            const size_t length = clip[at + 1] | clip[at + 2] << 8 | clip[at + 3] << 16 | size_t(clip[at + 4]) << 24;
            if (clip[at] == 'V' && ++pictures == kSent)
                last.assign(clip.begin() + long(at + 5), clip.begin() + long(at + 5 + length));
            at += 5 + length;
        }
    }
    ASSERT_FALSE(last.empty());
    FakeCamera camera({"--rtp", Clips().rtpClip, "--fps", "10", "--stream-seconds", "120", "--rtp-pictures",
                       std::to_string(kSent)});
    CRtspVideoQueue ring;
    ASSERT_TRUE(channel->AddRtspVideoClient(&ring));
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "");
    std::vector<BYTE> frame;
    DWORD word = 0;
    bool arrived = false;
    RenderUntil(
        [&](int) {
            int32_t length = 0;
            while ((length = ring.GetFrame(frame, &word)) > 0)
                arrived = arrived || std::vector<BYTE>(frame.begin(), frame.begin() + length) == last;
            return arrived;
        },
        60000);
    EXPECT_TRUE(arrived) << "the camera's last picture reached the live ring";
    channel->RemoveRtspVideoClient(&ring);
    StopAndWait();
}

TEST_F(HttpStreamReceiver, AsfCameraBehindDigestShowsAndRecords)
{
    FakeCamera camera({"--asf", Clips().asfFile, "--auth", "digest", "--user", "ad min&x", "--password", "p#w",
                       "--asf-seconds", "15", "--stream-seconds", "60"});
    Connect(kAsfModel, camera.port, "videostream.asf", "ad min&x", "p#w");
    ASSERT_TRUE(SpinUntil([&] {
        const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
        return d.videoCodec == 4 && d.width == kWidth && d.height == kHeight && d.audioCodec == 5;
    })) << "the ASF header's formats reach the decoder";
    const int first = RecordWhileShowing(8);
    const int second = RecordWhileShowing(16);
    EXPECT_GE(first, 4);
    EXPECT_GE(second, 4); // each file from its first key frame on

    const std::vector<std::string> requests = camera.Requests();
    ASSERT_EQ(requests.size(), 2u) << "Basic, challenged, then Digest";
    const char* target = "\"target\": \"/videostream.asf?user=ad%20min%26x&pwd=p%23w&resolution=32&rate=0\"";
    EXPECT_NE(requests[0].find(target), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\"auth_ok\": true"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("\"scheme\": \"digest\""), std::string::npos);
    StopAndWait();
}

namespace {

// Seconds of sound in a recording: every sample its audio stream decodes to.
double DecodedSoundSeconds(const std::string& file)
{
    constexpr int kRate = 22050;
    const std::string pcm = RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                     std::to_string(kRate), "-f", "s16le", "-"});
    return double(pcm.size()) / 2 / kRate;
}

} // namespace

// An 8 kHz G.711 camera whatever its packet length, up to 5 s: the channel resamples its sound to
// the transcoder's 22,050 Hz, which makes 2.76 times the bytes it took in, and every one of them
// is encoded, for the MP3 of AVI and the like and the AAC of MP4 and MOV alike. A recording's
// sound lasts as long as its pictures: the stopped file still takes the sound stamped before the
// next picture, what the encoder held at the stop and the packet that had not come included. It
// may differ by an encoder frame at either end and the camera's sending of its sound a picture
// ahead.
TEST_F(HttpStreamReceiver, EightKilohertzSoundInAnyPacketLengthIsRecordedWhole)
{
    struct Container
    {
        BYTE code;
        const char* name;
    };
    const Container avi{REC_FILE_AVI, "AVI"};
    const Container mp4{REC_FILE_MP4, "MP4"};
    struct Case
    {
        int packetMs;
        std::vector<Container> containers;
    };
    const Case cases[] = {{20, {avi}}, {40, {mp4}}, {100, {avi, mp4}}, {160, {avi, mp4}}, {2000, {avi, mp4}},
                          {5000, {avi}}};
    for (const Case& c : cases) {
        const int packetMs = c.packetMs;
        // 5 s at the camera's 10 a second, or three packets' worth.
        const int kPictures = std::max(50, 3 * packetMs / 100);
        SCOPED_TRACE(std::to_string(packetMs) + " ms packets");
        FakeCamera camera({"--rtp", Clips().rtpClip, "--width", "320", "--height", "240", "--sample-rate", "8000",
                           "--audio-ms", std::to_string(packetMs), "--fps", "10", "--stream-seconds", "60"});
        Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
        ASSERT_TRUE(SpinUntil([&] {
            const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
            return d.videoCodec == 1 && d.audioCodec == 9 && d.sampleRate == 8000;
        }));
        for (const Container& container : c.containers) {
            SCOPED_TRACE(container.name);
            g_RecordConfig[kIndex].recfile = container.code;
            ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_RECORD_SETTINGS_CHANGED,
                                          WPARAM(container.code) << 16, 0));
            ASSERT_EQ(ShowPictures(5), 5) << "sound comes with the pictures";
            const std::string file = RecordFileWhileShowing(kPictures);
            ASSERT_FALSE(file.empty());
            const double pictures = CountPackets(ProbePackets(file), "video") / 10.0;
            const double sound = DecodedSoundSeconds(file);
            std::fprintf(stderr, "%d ms packets, %s: %.2f s of pictures, %.2f s of sound (%.1f %%)\n", packetMs,
                         container.name, pictures, sound, 100.0 * sound / pictures);
            EXPECT_GE(pictures, kPictures / 10.0 - 1.5) << "less at most the wait for a key frame";
            EXPECT_GE(sound, pictures - 0.2);
            EXPECT_LE(sound, pictures + 0.3);
        }
        EXPECT_EQ(channel->GetDropCounts().audioOverflows, 0u);
        StopAndWait();
    }
}

namespace {

struct TRecordedPacket
{
    std::string hash; // MD5 of the bytes, in hex
    bool key = false;
};

// The packets of one kind ("v" or "a") of a recording, in file order.
std::vector<TRecordedPacket> RecordedPackets(const std::string& file, const char* kind)
{
    std::istringstream lines(RunTool({"ffprobe", "-v", "error", "-select_streams", kind, "-show_data_hash", "MD5",
                                      "-show_entries", "packet=flags,data_hash", "-of", "csv=p=0", file}));
    std::vector<TRecordedPacket> packets;
    for (std::string line; std::getline(lines, line);) {
        const size_t hash = line.find("MD5:");
        if (hash != std::string::npos)
            packets.push_back({line.substr(hash + 4), line.substr(0, hash).find('K') != std::string::npos});
    }
    return packets;
}

} // namespace

// An x264 camera with a key frame every 5 s and B-frames, recorded while a stream client of the
// same channel takes its packets: a segment change, the day's end and a folder change, each 2 s
// after a key frame, leave no picture and no sound out of the files. Each new file begins with a
// key frame (told from the bytes, not by the decoder, which gives each picture a few packets
// late), and the files together hold exactly the client's packets from the first file's start on.
TEST_F(HttpStreamReceiver, FileChangesBetweenFiveSecondKeyFramesLeaveNoPacketOut)
{
    namespace fs = std::filesystem;
    const std::string clipDir = root + "/clip";
    fs::create_directories(clipDir);
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, 200, 50, 2);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";

    fs::create_directories(root + "/d/Rec");
    setenv("HALCYONWATCH_DRIVES", ("C=" + root + "/c;D=" + root + "/d").c_str(), 1);
    ReloadDriveMap();
    g_RecordConfig[kIndex].recfile = REC_FILE_AVI; // the packets are stored as they are sent
    CStreamQueue client;
    ASSERT_EQ(channel->AddStreamClient(&client), 1);
    FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate",
                       "22050", "--fps", "10", "--stream-seconds", "90"});
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
    ASSERT_TRUE(SpinUntil([&] {
        const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
        return d.videoCodec == 1 && d.width == kWidth && d.height == kHeight && d.audioCodec == 9;
    }));

    std::vector<std::string> videoSent, audioSent;
    std::vector<BYTE> buffer(300000);
    int sinceKey = -1; // pictures since the last key frame the client saw; -1 before the first
    auto drain = [&] {
        DWORD word = 0;
        int32_t n = 0;
        while ((n = client.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0) {
            const std::string hash = Md5Hex(std::string_view(reinterpret_cast<const char*>(buffer.data()), size_t(n)));
            if (!IsVideoFrame(word)) {
                audioSent.push_back(hash);
                continue;
            }
            videoSent.push_back(hash);
            sinceKey = IsVideoKeyFrame(word) ? 0 : sinceKey < 0 ? -1 : sinceKey + 1;
        }
    };
    // Recording begins between key frames: the first file starts at the next one.
    ASSERT_TRUE(SpinUntil([&] { drain(); return sinceKey >= 5 && sinceKey <= 25; }));
    CChannelTestAccess::SetRecordFlags(*channel, 0, 1, 0, 0);
    ASSERT_TRUE(SpinUntil([&] { drain(); return CChannelTestAccess::RecordFileOpen(*channel) != 0; }));
    const std::function<void()> changes[] = {
        [&] { channel->SetSegmentClock(10000); },
        [&] { ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_DAY_CHANGED, 0, 0)); },
        [&] {
            links.SetRecordFolder("D:\\Rec");
            ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_RECORD_FOLDER_CHANGED, 0, 0));
        },
        [] {}, // the last file runs 2 s past its key frame
    };
    for (const auto& change : changes) {
        ASSERT_TRUE(SpinUntil([&] { drain(); return sinceKey == 0; }, 15000)) << "a key frame";
        ASSERT_TRUE(SpinUntil([&] { drain(); return sinceKey >= 20; }, 15000));
        change();
    }
    CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 0, 0, 0);
    ASSERT_TRUE(SpinUntil([&] { drain(); return CChannelTestAccess::RecordFileOpen(*channel) == 0; }));
    StopAndWait();
    channel->RemoveStreamClient(&client);
    drain();

    std::vector<fs::path> files;
    for (const char* drive : {"/c/Rec", "/d/Rec"})
        for (const auto& entry : fs::recursive_directory_iterator(root + drive))
            if (entry.is_regular_file() && entry.path().extension() == ".avi")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[3].string().rfind(root + "/d/Rec/CH06/", 0), 0u) << "the last file lies in the new folder";
    struct Kind
    {
        const char* name;
        const std::vector<std::string>& sent;
    };
    for (const Kind& kind : {Kind{"v", videoSent}, Kind{"a", audioSent}}) {
        SCOPED_TRACE(kind.name);
        std::vector<std::string> recorded;
        for (const fs::path& file : files) {
            const std::vector<TRecordedPacket> packets = RecordedPackets(file.string(), kind.name);
            ASSERT_GT(packets.size(), 10u) << file;
            if (kind.name[0] == 'v')
                EXPECT_TRUE(packets[0].key) << file << " begins with a key frame";
            std::fprintf(stderr, "%s: %zu %s packets\n", file.filename().c_str(), packets.size(), kind.name);
            for (const TRecordedPacket& p : packets)
                recorded.push_back(p.hash);
        }
        if (kind.name[0] == 'v')
            EXPECT_NE(std::find(clip.pictureHashes.begin(), clip.pictureHashes.end(), recorded[0]),
                      clip.pictureHashes.end()) << "the pictures are the camera's as sent";
        const auto first = std::find(kind.sent.begin(), kind.sent.end(), recorded[0]);
        ASSERT_NE(first, kind.sent.end());
        const size_t start = size_t(first - kind.sent.begin());
        ASSERT_LE(start + recorded.size(), kind.sent.size());
        for (size_t i = 0; i < recorded.size(); ++i)
            ASSERT_EQ(recorded[i], kind.sent[start + i]) << "packet " << i << " of the files is not the next one sent";
    }
}

namespace {

// A picture as MP4 stores it: each NAL unit behind its length in place of its start code.
std::string LengthPrefixed(const std::string& annexB)
{
    std::string out;
    for (size_t at = 0; at + 4 <= annexB.size();) {
        size_t next = annexB.find(std::string("\0\0\0\1", 4), at + 4);
        if (next == std::string::npos)
            next = annexB.size();
        const size_t length = next - at - 4;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(char(length >> shift));
        out.append(annexB, at + 4, length);
        at = next;
    }
    return out;
}

} // namespace

// An x264 camera that changes its picture size 26 times, at a key frame with the new size's
// parameter sets, recorded as sent into AVI and MP4: each file holds pictures of one size from a
// key frame on and decodes whole, and the files together hold every picture the camera sent from
// the first file's start, in order (its bytes' MD5).
TEST_F(HttpStreamReceiver, SizeChangesPutEveryPictureInAFileThatDecodesIt)
{
    namespace fs = std::filesystem;
    const std::string clipDir = root + "/clip";
    fs::create_directories(clipDir);
    std::vector<std::string> sizes;
    for (int run = 0; run < 26; ++run)
        sizes.push_back(run % 2 == 0 ? "320x240" : "352x288");
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, 12, 6, 0, sizes);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    CStreamQueue client;
    ASSERT_EQ(channel->AddStreamClient(&client), 1);
    FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate", "22050", "--fps",
                       "25", "--stream-seconds", "120"});
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
    ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::DecoderSettingsNow(*channel).videoCodec == 1; }));

    std::vector<std::string> sent;
    std::vector<BYTE> buffer(300000);
    auto drain = [&] {
        DWORD word = 0;
        int32_t n = 0;
        while ((n = client.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0)
            if (IsVideoFrame(word))
                sent.emplace_back(reinterpret_cast<const char*>(buffer.data()), size_t(n));
    };
    for (const BYTE container : {BYTE(REC_FILE_AVI), BYTE(REC_FILE_MP4)}) {
        SCOPED_TRACE(RecordContainerName(container));
        g_RecordConfig[kIndex].recfile = container;
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_RECORD_SETTINGS_CHANGED, WPARAM(container) << 16, 0));
        ASSERT_TRUE(RenderUntil([&](int) {
            drain();
            return CChannelTestAccess::DecoderSettingsNow(*channel).container == container;
        }));
        std::set<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/c/Rec"))
            before.insert(entry.path().string());
        sent.clear();
        CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 1, 0, 0);
        // A whole round of the clip: 26 sizes, 25 changes and the one back to its first.
        ASSERT_TRUE(RenderUntil([&](int) { drain(); return sent.size() >= clip.pictureHashes.size() + 30; }));
        CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 0, 0, 0);
        ASSERT_TRUE(RenderUntil([&](int) { drain(); return CChannelTestAccess::RecordFileOpen(*channel) == 0; }));
        drain();
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/c/Rec"))
            if (entry.is_regular_file() && before.count(entry.path().string()) == 0)
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end()); // by the time they opened, then their number
        EXPECT_GE(files.size(), 26u);
        std::vector<std::string> recorded;
        for (const std::string& file : files) {
            const std::vector<TRecordedPacket> packets = RecordedPackets(file, "v");
            // The file the recording opened between key frames holds nothing when a size change
            // closes it before its first key frame.
            if (packets.empty()) {
                EXPECT_EQ(file, files.front()) << file << " holds no picture";
                EXPECT_TRUE(RecordedPackets(file, "a").empty()) << file;
                continue;
            }
            EXPECT_TRUE(packets[0].key) << file << " begins with a key frame";
            const std::string widths = RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                                "frame=width", "-of", "csv=p=0", file});
            std::istringstream lines(widths);
            std::set<std::string> seen;
            size_t decoded = 0;
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                    seen.insert(line.substr(0, line.find(',')));
                    ++decoded;
                }
            EXPECT_EQ(decoded, packets.size()) << file << " decodes each of its pictures";
            EXPECT_EQ(seen.size(), 1u) << file << " holds pictures of one size";
            for (const TRecordedPacket& p : packets)
                recorded.push_back(p.hash);
        }
        ASSERT_FALSE(recorded.empty());
        std::vector<std::string> expected;
        for (const std::string& picture : sent)
            expected.push_back(Md5Hex(container == REC_FILE_MP4 ? LengthPrefixed(picture) : picture));
        const auto first = std::find(expected.begin(), expected.end(), recorded[0]);
        ASSERT_NE(first, expected.end()) << "the first file's first picture was sent";
        const size_t start = size_t(first - expected.begin());
        ASSERT_LE(start + recorded.size(), expected.size());
        EXPECT_GE(recorded.size() + start + 12, expected.size()) << "the files hold the pictures up to the last";
        std::fprintf(stderr, "%zu files, %zu pictures from the %zu-th sent of %zu\n", files.size(), recorded.size(),
                     start, expected.size());
        for (size_t i = 0; i < recorded.size(); ++i)
            ASSERT_EQ(recorded[i], expected[start + i]) << "picture " << i << " of the files is not the next one sent";
    }
    StopAndWait();
    channel->RemoveStreamClient(&client);
}

// A camera with B-frames sends pictures before ones it shows earlier, each stamped with the time
// it is shown. Recorded as sent (H.264 in MP4, MOV and FLV), every picture is there as the camera
// sent it, and a player shows them in the camera's order, at its rate: no picture carries an
// earlier time than the one shown before it, and a file that a segment change closed lasts as
// long as its pictures took.
TEST_F(HttpStreamReceiver, BFrameCameraIsRecordedInDisplayOrder)
{
    namespace fs = std::filesystem;
    const std::string clipDir = root + "/clip";
    fs::create_directories(clipDir);
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, 100, 20, 2);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    ASSERT_FALSE(std::is_sorted(clip.displayNumbers.begin(), clip.displayNumbers.end())) << "the clip has B-frames";
    FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate", "22050",
                       "--fps", "10", "--stream-seconds", "120"});
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
    ASSERT_TRUE(SpinUntil([&] {
        const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
        return d.videoCodec == 1 && d.width == kWidth && d.height == kHeight;
    }));
    ASSERT_EQ(ShowPictures(5), 5);
    // The main window's once-a-second count, which gives a file the camera's rate.
    channel->TakeFrameCount();
    RenderUntil([](int) { return false; }, 1000);
    channel->TakeFrameCount();

    for (const BYTE container : {BYTE(REC_FILE_MP4), BYTE(REC_FILE_MOV), BYTE(REC_FILE_FLV)}) {
        SCOPED_TRACE(RecordContainerName(container));
        g_RecordConfig[kIndex].recfile = container;
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_RECORD_SETTINGS_CHANGED, WPARAM(container) << 16, 0));
        // Taken before the file is asked for: a change that came after would close that file at
        // once, and it would be one of the two awaited below.
        ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::DecoderSettingsNow(*channel).container == container; }));
        std::set<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(root + "/c/Rec"))
            before.insert(entry.path().string());
        CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 1, 0, 0);
        const int32_t taken = CChannelTestAccess::FramesTaken(*channel);
        ASSERT_TRUE(RenderUntil([&](int) { return CChannelTestAccess::FramesTaken(*channel) - taken >= 45; }));
        channel->SetSegmentClock(100000); // the file ends before the next key frame
        std::vector<std::string> files;
        ASSERT_TRUE(RenderUntil([&](int) {
            files.clear();
            for (const auto& entry : fs::recursive_directory_iterator(root + "/c/Rec"))
                if (entry.is_regular_file() && before.count(entry.path().string()) == 0)
                    files.push_back(entry.path().string());
            return files.size() == 2;
        }));
        CChannelTestAccess::SetRecordFlags(*channel, CChannelTestAccess::RecordFileOpen(*channel), 0, 0, 0);
        ASSERT_TRUE(RenderUntil([&](int) { return CChannelTestAccess::RecordFileOpen(*channel) == 0; }));
        // Both files still take their late sound for a moment after the stop.
        EXPECT_TRUE(RenderUntil([&](int) { return !CChannelTestAccess::SoundTailOpen(*channel); }));
        CChannelTestAccess::SettleRecording(*channel);
        std::sort(files.begin(), files.end());
        const std::string file = files[0];

        std::istringstream shown(RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                          "frame=pts_time", "-of", "csv=p=0", file}));
        std::vector<double> times;
        for (std::string line; std::getline(shown, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) // not a side data line
                times.push_back(std::atof(line.c_str()));
        ASSERT_GE(times.size(), 40u) << "whole groups of 20";
        EXPECT_EQ(times.size() % 20, 0u) << "whole groups of 20";
        int backwards = 0;
        for (size_t i = 1; i < times.size(); ++i)
            backwards += times[i] <= times[i - 1] ? 1 : 0;
        EXPECT_EQ(backwards, 0) << "of " << times.size() << " pictures in display order";

        // The pictures as the camera sent them, in its order, from a key frame on (these
        // containers store each unit behind its length, which takes a start code's bytes).
        const std::string sizes = RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                           "packet=size,flags", "-of", "csv=p=0", file});
        std::vector<size_t> recorded;
        std::istringstream lines(sizes);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                recorded.push_back(size_t(std::atoll(line.c_str())));
        ASSERT_EQ(recorded.size(), times.size());
        EXPECT_EQ(sizes.find("K"), sizes.find(',') + 1) << "the file begins with a key frame";
        bool found = false;
        for (size_t start = 0; start < clip.pictureBytes.size() && !found; ++start) {
            found = true;
            for (size_t i = 0; i < recorded.size() && found; ++i)
                found = recorded[i] == clip.pictureBytes[(start + i) % clip.pictureBytes.size()];
        }
        EXPECT_TRUE(found) << "the recorded pictures are a run of the camera's, in its order";
        const double span = times.size() / 10.0;
        EXPECT_NEAR(times.back() - times.front() + 0.1, span, 0.01);
        EXPECT_NEAR(PlayedSeconds(file), span, span * 0.02) << file;
    }
    StopAndWait();
}

// An x264 camera with three B-frames in a pyramid, a key frame every 2 s and 8 kHz G.711 sound in
// packets of 10 ms to 2 s, recorded into every container (as sent, or transcoded where the
// container needs it). Each file shows its pictures at times that rise in display order, none at
// the time of another; its sound frames follow one another without gap or overlap and last as long
// as its pictures (less a packet at the start); and it plays as long
// as its pictures took. The whole matrix of rates, key intervals and packet lengths runs on the
// built station: tools/measure/stream-time-matrix.
TEST_F(HttpStreamReceiver, EveryContainerKeepsEachPictureAndSoundSampleAtItsTime)
{
    namespace fs = std::filesystem;
    const std::string clipDir = root + "/clip";
    fs::create_directories(clipDir);
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, 100, 20, 3);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    struct TCase
    {
        int packetMs;
        std::vector<BYTE> containers;
    };
    const TCase cases[] = {
        {100, {REC_FILE_AVI, REC_FILE_MP4, REC_FILE_MOV, REC_FILE_FLV, REC_FILE_SWF, REC_FILE_ASF, REC_FILE_WMV}},
        {10, {REC_FILE_MP4, REC_FILE_ASF}},
        {2000, {REC_FILE_AVI, REC_FILE_MOV, REC_FILE_FLV}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.packetMs) + " ms sound packets");
        FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate", "8000",
                           "--audio-ms", std::to_string(c.packetMs), "--fps", "10", "--stream-seconds", "200"});
        Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
        ASSERT_TRUE(SpinUntil([&] {
            const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
            return d.videoCodec == 1 && d.audioCodec == 9 && d.sampleRate == 8000;
        }));
        const int pictures = std::max(60, 4 * c.packetMs / 100);
        for (const BYTE container : c.containers) {
            SCOPED_TRACE(RecordContainerName(container));
            g_RecordConfig[kIndex].recfile = container;
            ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_RECORD_SETTINGS_CHANGED, WPARAM(container) << 16, 0));
            ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::DecoderSettingsNow(*channel).container == container; }));
            ASSERT_EQ(ShowPictures(5), 5);
            const std::string file = RecordFileWhileShowing(pictures);
            ASSERT_FALSE(file.empty());

            const std::vector<double> shown = ShownTimes(file);
            ASSERT_GE(shown.size(), size_t(pictures / 2));
            EXPECT_EQ(NotAfterTheOneBefore(shown), 0) << "of " << shown.size() << " pictures in display order";
            // The time the file's pictures took at the camera's rate. A file that ends between key
            // frames may lack the B-frames of its last picture (sent before them, shown after
            // them): its pictures may seem up to three pictures longer.
            const double pictureSeconds = double(shown.size()) / 10;
            const TSoundSeams sound = SoundSeams(file);
            std::fprintf(stderr, "%d ms packets, %s: %zu pictures over %.2f s, %d sound frames over %.2f s, %d gaps, "
                         "%d overlaps, %.2f s played\n", c.packetMs, RecordContainerName(container), shown.size(),
                         pictureSeconds, sound.frames, sound.seconds, sound.gaps, sound.overlaps, PlayedSeconds(file));
            EXPECT_EQ(sound.gaps, 0);
            EXPECT_EQ(sound.overlaps, 0);
            // The sound stamped before the file's first picture belongs to the file before: a
            // packet less at the start. The camera sends a picture's period of sound behind the
            // picture: at the end that period less, or a packet where packets are longer (10 ms
            // packets: the ten behind the last picture). The stopped file takes the sound up to
            // its pictures' end, which counts the pictures stored as sent: B-frames at its start
            // that refer to a picture before it take their time but are never shown.
            const double trailing = std::max(c.packetMs / 1000.0, 0.1);
            const double stored = double(CountPackets(ProbePackets(file), "video")) / 10;
            EXPECT_GE(sound.seconds, pictureSeconds * 0.98 - c.packetMs / 1000.0 - trailing - 0.1);
            EXPECT_LE(sound.seconds, std::max(pictureSeconds, stored) * 1.02 + 0.1);
            // It plays as long as its pictures' times span. (That span is the camera's own time only
            // on a quiet machine: a station held up for seconds draws its pictures' times an eighth
            // of the delay towards their arrivals at each key frame; tools/measure/stream-time-matrix
            // measures it against the camera's.)
            const double span = shown.back() - shown.front() + 0.1;
            EXPECT_NEAR(PlayedSeconds(file), span, span * 0.02 + 0.35) << file;
        }
        StopAndWait();
    }
}

// A camera whose sound packets are lost on the way (every fifth of 100 ms), which the station
// takes for packets it refused when it was behind: silence stands in for each, so that the sound
// lasts as long as the pictures in AVI, which keeps no time for its sound, as in MP4, and the
// camera's tone is heard where it was.
TEST_F(HttpStreamReceiver, SoundMissingFromTheCameraIsRecordedAsSilenceInItsPlace)
{
    FakeCamera camera({"--rtp", Clips().rtpClip, "--width", "320", "--height", "240", "--sample-rate", "8000",
                       "--audio-ms", "100", "--audio-loss", "5", "--fps", "10", "--stream-seconds", "120"});
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "secret");
    ASSERT_TRUE(SpinUntil([&] {
        const TDECODER_SETTINGS d = CChannelTestAccess::DecoderSettingsNow(*channel);
        return d.videoCodec == 1 && d.audioCodec == 9 && d.sampleRate == 8000;
    }));
    for (const BYTE container : {BYTE(REC_FILE_AVI), BYTE(REC_FILE_MP4)}) {
        SCOPED_TRACE(RecordContainerName(container));
        g_RecordConfig[kIndex].recfile = container;
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_RECORD_SETTINGS_CHANGED, WPARAM(container) << 16, 0));
        ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::DecoderSettingsNow(*channel).container == container; }));
        ASSERT_EQ(ShowPictures(5), 5);
        const std::string file = RecordFileWhileShowing(60);
        ASSERT_FALSE(file.empty());
        const double pictures = CountPackets(ProbePackets(file), "video") / 10.0;
        const double sound = DecodedSoundSeconds(file);
        // The tone's silences: one for each packet lost, 100 ms long, 500 ms apart.
        const std::string detected = RunTool({"ffmpeg", "-v", "info", "-nostats", "-i", file, "-map", "0:a:0", "-af",
                                              "silencedetect=noise=-40dB:d=0.05,ametadata=print:file=-", "-f",
                                              "null", "-"});
        std::vector<double> starts;
        for (size_t at = detected.find("silence_start="); at != std::string::npos;
             at = detected.find("silence_start=", at + 1))
            if (const double start = std::atof(detected.c_str() + at + 14); start > 0.1) // not the encoder's start
                starts.push_back(start);
        std::fprintf(stderr, "%s: %.2f s of pictures, %.2f s of sound, %zu silences:", RecordContainerName(container),
                     pictures, sound, starts.size());
        for (double t : starts)
            std::fprintf(stderr, " %.3f", t);
        std::fprintf(stderr, "\n");
        // Less the packet that had not come when the file closed and what the encoder still held.
        EXPECT_GE(sound, 0.98 * pictures - 0.4);
        EXPECT_LE(sound, pictures + 0.3);
        EXPECT_NEAR(double(starts.size()), pictures / 0.5, 2.0);
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i] - starts[i - 1], 0.5, 0.03) << "silence " << i;
    }
    StopAndWait();
}

// A reply head that arrives in two reads, the first ending inside the status code, is judged whole.
TEST_F(HttpStreamReceiver, ReplyHeadInTwoReadsIsJudgedWhole)
{
    struct Case
    {
        const char* what;
        WORD model;
        std::vector<std::string> camera;
        const char* path;
    } cases[] = {
        {"rtp", kRtpModel, {"--rtp", Clips().rtpClip}, kRtpPath},
        {"asf", kAsfModel, {"--asf", Clips().asfFile}, "videostream.asf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channel = std::make_unique<CChannel>(kIndex);
        std::vector<std::string> args = c.camera;
        args.insert(args.end(), {"--split-head", "300", "--stream-seconds", "30"});
        FakeCamera camera(args);
        Connect(c.model, camera.port, c.path, "admin", "");
        EXPECT_GE(ShowPictures(5), 5) << wnd.Count(kChannelStatusStopping) << " stops";
        StopAndWait();
    }
}

// Bytes after a good head that never give a picture end the connection as silence does, with
// the caption that says so; the channel keeps its source for the health check.
TEST_F(HttpStreamReceiver, DataWithoutAPictureEndsTheConnection)
{
    TReceiveTimings fast;
    fast.roundMs = 200;
    fast.idleRounds = 10; // 2 s
    SetReceiveTimings(fast);
    struct Case
    {
        const char* what;
        WORD model;
        std::vector<std::string> camera;
        const char* path;
    } cases[] = {
        {"rtp", kRtpModel, {"--rtp", Clips().rtpClip}, kRtpPath},
        {"asf", kAsfModel, {"--asf", Clips().asfFile}, "videostream.asf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channel = std::make_unique<CChannel>(kIndex);
        const size_t before = wnd.Count(RECEIVER_STATUS_NO_PICTURE);
        std::vector<std::string> args = c.camera;
        args.insert(args.end(), {"--garbage", "--stream-seconds", "60"});
        FakeCamera camera(args);
        Connect(c.model, camera.port, c.path, "admin", "");
        EXPECT_TRUE(RenderUntil([&](int) { return channel->NeedsReconnect(); })) << "the garbage kept the channel";
        // The caption is posted before the receive thread ends, but the window takes it only on
        // its next pass: the end can be seen first.
        EXPECT_TRUE(SpinUntil([&] { return wnd.Count(RECEIVER_STATUS_NO_PICTURE) > before; }, 5000));
        EXPECT_EQ(wnd.Count(RECEIVER_STATUS_NO_PICTURE), before + 1);
        EXPECT_EQ(channel->GetSourceType(), SOURCE_HTTP_H264);
    }
    SetReceiveTimings(TReceiveTimings{});
}

// The clip's records from picture `first` on, then those before it: a camera joined between key
// frames. Written beside it; its path.
std::string ClipFromPicture(const std::string& clip, int first)
{
    std::ifstream in(clip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0, cut = bytes.size();
    for (int pictures = 0; at + 5 <= bytes.size();) {
        if (bytes[at] == 'V' && pictures++ == first)
            cut = at;
        at += 5 + (uint32_t(BYTE(bytes[at + 1])) | uint32_t(BYTE(bytes[at + 2])) << 8 |
                   uint32_t(BYTE(bytes[at + 3])) << 16 | uint32_t(BYTE(bytes[at + 4])) << 24);
    }
    const std::string path = clip + "." + std::to_string(first);
    std::ofstream(path, std::ios::binary) << bytes.substr(cut) << bytes.substr(0, cut);
    return path;
}

// A camera joined long before its next key frame (a long key-frame interval) has nothing to
// decode until then: its frames keep the connection as pictures would, within a bound, and
// frames that bring no key frame within it end the connection as garbage does.
TEST_F(HttpStreamReceiver, AStreamWaitingForItsFirstKeyFrameIsKeptWithinABound)
{
    const std::string clipDir = root + "/clip";
    std::filesystem::create_directories(clipDir);
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, 300, 300); // 30 s, one key frame
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    TReceiveTimings fast;
    fast.roundMs = 200;
    fast.idleRounds = 10; // 2 s without a picture
    fast.firstKeyFrameWaitMs = 8000;
    SetReceiveTimings(fast);
    const struct
    {
        const char* what;
        int first;
        bool shown;
    } cases[] = {
        {"the first key frame 4 s in", 260, true},
        {"... 29.9 s in, past the bound", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        channel = std::make_unique<CChannel>(kIndex);
        const size_t before = wnd.Count(RECEIVER_STATUS_NO_PICTURE);
        FakeCamera camera({"--rtp", ClipFromPicture(clip.file, c.first), "--width", "320", "--height", "240",
                           "--sample-rate", "22050", "--fps", "10", "--stream-seconds", "60"});
        Connect(kRtpModel, camera.port, kRtpPath, "admin", "");
        if (c.shown) {
            EXPECT_GE(ShowPictures(5), 5);
            EXPECT_EQ(wnd.Count(RECEIVER_STATUS_NO_PICTURE), before) << "cut while it waited for its key frame";
        } else {
            EXPECT_TRUE(RenderUntil([&](int) { return channel->NeedsReconnect(); }));
            EXPECT_TRUE(SpinUntil([&] { return wnd.Count(RECEIVER_STATUS_NO_PICTURE) > before; }, 5000));
        }
        StopAndWait();
    }
    SetReceiveTimings(TReceiveTimings{});
}

// A camera with a long key-frame interval whose channel fell behind after its first key frame
// (the channel thread held up, as by a stall of the machine): the pictures up to the next key
// frame pass on undecoded, and the connection lives on the pictures it receives, not on the
// pictures decoded.
TEST_F(HttpStreamReceiver, AChannelBehindItsCameraKeepsTheConnectionUntilTheNextKeyFrame)
{
    const std::string clipDir = root + "/clip";
    std::filesystem::create_directories(clipDir);
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, 300, 300); // 30 s, one key frame
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    TReceiveTimings fast;
    fast.roundMs = 200;
    fast.idleRounds = 10; // 2 s without a picture
    SetReceiveTimings(fast);
    FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate", "22050", "--fps",
                       "10", "--stream-seconds", "60"});
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "");
    ASSERT_GE(ShowPictures(5), 5);
    {
        // More pictures wait than the channel decodes behind its camera.
        CScopedLock hold(CChannelTestAccess::Lock(*channel));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    const uint32_t framesBefore = channel->GetVideoFramesIn();
    QElapsedTimer clock;
    clock.start();
    // Three times as long as pictures that never came would be borne.
    RenderUntil([&](int) { return wnd.Count(kChannelStatusStopping) > 0 || clock.elapsed() >= 6000; });
    EXPECT_EQ(wnd.Count(kChannelStatusStopping), 0u) << "the connection was ended while its pictures came";
    EXPECT_EQ(wnd.Count(RECEIVER_STATUS_NO_PICTURE), 0u);
    EXPECT_GE(channel->GetVideoFramesIn() - framesBefore, 30u) << "the camera's pictures came all along";
    StopAndWait();
    SetReceiveTimings(TReceiveTimings{});
}

// A camera with key frames far apart (here one in 16 s) and a viewer who joins 150 pictures after
// the last one, more than a viewer's ring holds: the viewer starts at once at that key frame, its
// pictures are the camera's from there on, and the stream it gets, read back as FLV, decodes from
// its first picture with no error.
TEST_F(HttpStreamReceiver, AViewerJoiningLongAfterASeldomKeyFrameStartsAtItAndDecodesEveryPicture)
{
    const std::string clipDir = root + "/clip";
    std::filesystem::create_directories(clipDir);
    constexpr int kClip = 400;
    const TX264CameraClip clip = MakeX264CameraClip(clipDir, kClip, kClip);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    FakeCamera camera({"--rtp", clip.file, "--width", "320", "--height", "240", "--sample-rate", "22050", "--fps",
                       "25", "--stream-seconds", "120"});
    CStreamQueue watcher;
    ASSERT_EQ(channel->AddStreamClient(&watcher), 1);
    Connect(kRtpModel, camera.port, kRtpPath, "admin", "");
    std::vector<BYTE> buffer;
    int sinceKey = -1;
    const auto watch = [&] {
        DWORD word = 0;
        while (watcher.GetFrame(buffer, &word) > 0)
            if (IsVideoFrame(word))
                sinceKey = IsVideoKeyFrame(word) ? 0 : sinceKey < 0 ? -1 : sinceKey + 1;
    };
    ASSERT_TRUE(RenderUntil([&](int) { watch(); return sinceKey >= 150; }, 60000));

    CStreamQueue viewer;
    ASSERT_EQ(channel->AddStreamClient(&viewer), 1);
    std::string flv;
    const MEDIA_WRITE_CALLBACK append = [](void* out, const BYTE* data, int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), size_t(length));
        return length;
    };
    TLIVE_MUXER* muxer = MediaOpenLiveMuxer(LIVE_MUXER_FLV, channel->GetCodecSession(), &flv, append, 25, false);
    ASSERT_NE(muxer, nullptr);
    std::vector<std::string> hashes;
    DWORD start = 0;
    const auto take = [&] {
        DWORD word = 0;
        DWORD tick = 0;
        int32_t n = 0;
        while ((n = viewer.GetFrame(buffer, &word, &tick)) > 0) {
            if (!IsVideoFrame(word))
                continue;
            if (hashes.empty()) {
                EXPECT_TRUE(IsVideoKeyFrame(word)) << "the viewer's first picture";
                start = tick;
            }
            hashes.push_back(Md5Hex(std::string_view(reinterpret_cast<const char*>(buffer.data()), size_t(n))));
            MediaWriteLivePacket(muxer, buffer.data(), n, 1, IsVideoKeyFrame(word) ? 1 : 0, tick - start);
        }
    };
    take();
    EXPECT_GT(hashes.size(), 150u) << "the pictures since the key frame, at once";
    ASSERT_TRUE(RenderUntil([&](int) { watch(); take(); return hashes.size() >= 220; }, 60000));
    MediaCloseLiveMuxer(muxer);
    channel->RemoveStreamClient(&viewer);
    channel->RemoveStreamClient(&watcher);
    StopAndWait();

    for (size_t i = 0; i < hashes.size(); ++i)
        ASSERT_EQ(hashes[i], clip.pictureHashes[i % kClip]) << "picture " << i << " as the camera sent it";
    const std::string file = root + "/joined.flv";
    std::ofstream(file, std::ios::binary) << flv;
    const std::string keys = RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                      "frame=key_frame", "-of", "csv=p=0", file});
    EXPECT_EQ(keys.substr(0, 1), "1") << "the first picture decoded is a key frame";
    // Each picture decoded, in the stream's own times (a player's rate would fold those 1 ms apart).
    int code = -1;
    std::istringstream decoded(RunTool({"ffmpeg", "-v", "error", "-i", file, "-fps_mode", "passthrough",
                                        "-enc_time_base", "-1", "-f", "framemd5", "-"},
                                       &code, true));
    EXPECT_EQ(code, 0);
    size_t pictures = 0;
    for (std::string line; std::getline(decoded, line);) {
        if (line.rfind("0,", 0) == 0)
            ++pictures;
        else
            EXPECT_EQ(line.substr(0, 1), "#") << "decoded with an error: " << line;
    }
    EXPECT_EQ(pictures, hashes.size()) << "every picture decoded";
}

// A camera that challenges the Digest answer too refuses the credentials: one Digest round, then
// the end for good.
TEST_F(HttpStreamReceiver, RefusedDigestEndsAfterOneRound)
{
    FakeCamera camera({"--asf", Clips().asfFile, "--auth", "digest", "--password", "right"});
    Connect(kAsfModel, camera.port, "videostream.asf", "admin", "wrong");
    ASSERT_TRUE(SpinUntil([&] { return wnd.Count(kChannelStatusStopped) == 1; }));
    EXPECT_EQ(camera.Requests().size(), 2u);
    EXPECT_EQ(wnd.Count(kStatusRefused), 1u) << "the log and the pane say why the channel stopped";
    EXPECT_EQ(channel->GetSourceType(), SOURCE_NONE);
}

// A camera whose process ends mid-stream, and comes back on its port later: the channel stops the
// connection, waits out growing pauses between attempts (each says why it failed, so the pane
// shows that and not "Stopping") and shows pictures again, while stray ends (the keep-alive's),
// health-check connects and keep-alive ticks race it. The health check's 8 s are 200 ms here.
TEST_F(HttpStreamReceiver, ACameraThatDiesMidStreamComesBackAndTheChannelIsNeverLeftStopping)
{
    TReceiveTimings fast;
    fast.roundMs = 200;
    fast.idleRounds = 10;
    fast.failedConnectMs = 25;
    SetReceiveTimings(fast);
    SetSourceRetryTimings({200, 1500, 1500});
    const std::vector<std::string> args = {"--rtp", Clips().rtpClip, "--fps", "10", "--stream-seconds", "120"};
    auto camera = std::make_unique<FakeCamera>(args);
    const uint16_t port = camera->port;
    Connect(kRtpModel, port, kRtpPath, "admin", "");
    ASSERT_EQ(ShowPictures(5), 5);

    std::mt19937 random(8);
    // Checks 200 ms apart, rendering meanwhile; the pictures shown.
    const auto healthChecks = [&](int checks) {
        int shown = 0;
        for (int i = 0; i < checks; ++i) {
            RenderUntil([&, until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200)](int n) {
                if (std::chrono::steady_clock::now() < until)
                    return false;
                shown += n;
                return true;
            });
            if (channel->NeedsReconnect())
                PostThreadMessage(channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0);
            PostThreadMessage(channel->GetThreadId(), UM_KEEPALIVE_TICK, 0, 0);
            // A stray end of a source whose receive thread may be gone already, and a connect
            // posted twice, as a keep-alive end and a health check can post them.
            if (random() % 3 == 0)
                PostThreadMessage(channel->GetThreadId(), UM_DISCONNECT, kDisconnectH264Camera, kReasonKeepAlive);
            if (random() % 3 == 0)
                PostThreadMessage(channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0);
        }
        return shown;
    };
    const size_t refusedBefore = wnd.Count(kChannelStatusConnectRefused);
    camera.reset(); // the camera's process ends mid-stream
    healthChecks(25);
    EXPECT_GE(wnd.Count(kChannelStatusConnectRefused) - refusedBefore, 3u) << "attempts went on, each saying why";
    EXPECT_EQ(channel->GetSourceType(), SOURCE_HTTP_H264);

    std::vector<std::string> again = args;
    again.insert(again.end(), {"--port", std::to_string(port)});
    camera = std::make_unique<FakeCamera>(again);
    int shown = 0;
    for (int round = 0; round < 30 && shown < 5; ++round)
        shown += healthChecks(5);
    EXPECT_GE(shown, 5) << "pictures again once the camera is back";
    EXPECT_LT(StopAndWait(), 5000);
    SetSourceRetryTimings({});
    SetReceiveTimings(TReceiveTimings{});
}

// Sound without pictures ends the demultiplexer; the receive thread goes on reading (and leaves
// the FIFO alone) until the stop, which stays quick.
TEST_F(HttpStreamReceiver, AudioOnlyStreamShowsNothingAndStopsCleanly)
{
    ASSERT_TRUE(std::filesystem::exists(Clips().audioOnlyAsf));
    FakeCamera camera({"--asf", Clips().audioOnlyAsf, "--asf-seconds", "2", "--stream-seconds", "60"});
    Connect(kAsfModel, camera.port, "videostream.asf", "admin", "");
    ASSERT_TRUE(SpinUntil([&] { return wnd.Count(10) == 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(CChannelTestAccess::DecoderSettingsNow(*channel).audioCodec, 0) << "no format was reported";
    EXPECT_EQ(channel->GetSourceType(), SOURCE_HTTP_H264);
    EXPECT_LT(StopAndWait(), 5000);
}

// Without a main window: Qt's event queue is not instrumented for ThreadSanitizer, so the stop is
// watched on the channel's source type instead of its status posts.
class HttpStreamReceiverConcurrency : public HttpStreamReceiver
{
protected:
    void SetUp() override
    {
        HttpStreamReceiver::SetUp();
        app.SetMainWnd(nullptr);
    }
};

// Stops at random moments of both roads: connecting, reading the head, demultiplexing, streaming.
TEST_F(HttpStreamReceiverConcurrency, RandomStopsEndWithinTwoSeconds)
{
    FakeCamera rtpCamera({"--rtp", Clips().rtpClip, "--fps", "10", "--stream-seconds", "60"});
    FakeCamera asfCamera({"--asf", Clips().asfFile, "--asf-seconds", "15", "--stream-seconds", "60"});
    std::mt19937 random(2112);
    int64_t slowest = 0;
    constexpr int kStops = 200;
    for (int i = 0; i < kStops; ++i) {
        if (i % 2 == 0)
            Connect(kRtpModel, rtpCamera.port, kRtpPath, "admin", "");
        else
            Connect(kAsfModel, asfCamera.port, "videostream.asf", "admin", "");
        ASSERT_TRUE(SpinUntil([&] { return channel->GetSourceType() == SOURCE_HTTP_H264; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_DISCONNECT, 0, 0));
        ASSERT_TRUE(SpinUntil([&] { return channel->GetSourceType() == SOURCE_NONE; }));
        slowest = std::max<int64_t>(slowest, clock.elapsed());
    }
    EXPECT_LT(slowest, 2000) << "the slowest of " << kStops << " stops";
    RecordProperty("slowest_stop_ms", std::to_string(slowest));
}
