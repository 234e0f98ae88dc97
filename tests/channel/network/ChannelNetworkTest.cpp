#include "channel/Channel.h"
#include "channel/ChannelLinks.h"
#include "channel/ChannelSources.h"
#include "channel/media/Media.h"
#include "channel/ChannelTestAccess.h"

#include "core/ColorConvert.h"
#include "core/FrameQueue.h"
#include "core/IniSettings.h"
#include "core/JpegCodec.h"
#include "core/LiveAudioRing.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/RtspAudioQueue.h"
#include "core/StreamHeader.h"
#include "core/SurfaceFormats.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "support/ManualClock.h"

#include "view/audio/AudioTestSupport.h"
#include "view/audio/DSoundPlayer.h"
#include "view/audio/LiveAudioOutput.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kIndex = 3;

struct TPost
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class RecordingWnd : public CWnd
{
public:
    std::vector<TPost> seen;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        seen.push_back({msg, wParam, lParam});
        return 0;
    }
    size_t Count(UINT msg) const
    {
        return size_t(std::count_if(seen.begin(), seen.end(), [msg](const TPost& p) { return p.msg == msg; }));
    }
    std::vector<TPost> Status() const
    {
        std::vector<TPost> out;
        for (const TPost& p : seen)
            if (p.msg == UM_CHANNEL_STATUS)
                out.push_back(p);
        return out;
    }
};

template <typename Pred> bool SpinUntil(Pred pred, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

class BoxRecorder : public IMessageBoxSink
{
public:
    std::mutex mutex;
    std::vector<UINT> texts;
    void Show(const MessageBoxRequest& request) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(request.textId);
    }
};

// One clip's frames, pushed by a receive thread one at a time once the previous one was shown.
struct TClip
{
    int codec = 0;
    int width = 0;
    int height = 0;
    std::vector<std::vector<BYTE>> frames;
    std::vector<std::vector<BYTE>> reference; // the peer's decoded 4:2:0 pictures
};

TClip* g_clip = nullptr;
std::atomic<int> g_shown{0};

DWORD IdleReceiver(void* param)
{
    CChannel* channel = static_cast<CChannel*>(param);
    while (!channel->IsReceiveStopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

DWORD ClipReceiver(void* param)
{
    CChannel* channel = static_cast<CChannel*>(param);
    TMEDIA_FORMAT format;
    format.codecType = g_clip->codec;
    if (g_clip->codec == 10)
        channel->ReportJpegFormat(g_clip->frames[0].data(), int32_t(g_clip->frames[0].size()), format);
    else {
        format.width = g_clip->width;
        format.height = g_clip->height;
    }
    for (size_t i = 0; i < g_clip->frames.size() && !channel->IsReceiveStopped(); ++i) {
        while (g_shown.load() < int(i) && !channel->IsReceiveStopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        channel->PushFrame(1, g_clip->frames[i].data(), int32_t(g_clip->frames[i].size()), format);
    }
    return IdleReceiver(param);
}

// Another station's stream, fed in blocks of 1000 bytes, the whole of it g_passes times.
std::vector<BYTE>* g_stationBytes = nullptr;
std::atomic<int> g_passes{1};
std::atomic<int> g_fed{0};

DWORD StationReceiver(void* param)
{
    CChannel* channel = static_cast<CChannel*>(param);
    const std::vector<BYTE>& bytes = *g_stationBytes;
    for (int pass = 0; pass < g_passes.load(); ++pass) {
        for (size_t at = 0; at < bytes.size(); at += 1000)
            channel->ParseStationStream(bytes.data() + at, DWORD(std::min<size_t>(1000, bytes.size() - at)));
        if (pass == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_fed.fetch_add(1);
    return IdleReceiver(param);
}

class FakeSources : public IChannelSources
{
public:
    bool h264 = false;
    bool jpeg = false;
    LPTHREAD_START_ROUTINE receiver = nullptr;
    bool IsHttpH264Model(WORD) override { return h264; }
    bool IsHttpJpegModel(WORD) override { return jpeg; }
    BYTE GetModelStreamKind(WORD) override { return 1; }
    int GetPresetCount(WORD) override { return 0; }
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
    LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread kind) override
    {
        return kind <= SOURCE_THREAD_JPEG ? receiver : nullptr;
    }
    CH264Session* CreateStationLink(DWORD, int) override { return nullptr; }
    void DeleteStationLink(CH264Session*) override {}
};

std::vector<BYTE> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool RunPeer(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The video chunks of an AVI file, in order.
std::vector<std::vector<BYTE>> AviVideoChunks(const std::vector<BYTE>& avi)
{
    std::vector<std::vector<BYTE>> chunks;
    auto le32 = [&](size_t at) {
        return uint32_t(avi[at]) | uint32_t(avi[at + 1]) << 8 | uint32_t(avi[at + 2]) << 16 | uint32_t(avi[at + 3]) << 24;
    };
    size_t at = 0;
    for (; at + 12 <= avi.size(); ++at)
        if (std::memcmp(&avi[at], "movi", 4) == 0)
            break;
    at += 4;
    while (at + 8 <= avi.size()) {
        const uint32_t size = le32(at + 4);
        if (std::memcmp(&avi[at], "idx1", 4) == 0 || at + 8 + size > avi.size())
            break;
        if (std::memcmp(&avi[at + 2], "dc", 2) == 0 && size > 0)
            chunks.emplace_back(avi.begin() + long(at + 8), avi.begin() + long(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

std::vector<std::vector<BYTE>> SplitPictures(const std::vector<BYTE>& raw, int width, int height)
{
    const size_t size = size_t(width * height * 3 / 2);
    std::vector<std::vector<BYTE>> out;
    for (size_t at = 0; at + size <= raw.size(); at += size)
        out.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
    return out;
}

class ChannelNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MediaInit(), 1);
        app.SetMainWnd(&wnd);
        SetMessageBoxSink(&boxes);
        SetChannelSources(&sources);
        g_RecordConfig[kIndex] = TRECORD_CONFIG{};
        channel = std::make_unique<CChannel>(kIndex);
    }
    void TearDown() override
    {
        channel.reset();
        SetChannelSources(nullptr);
        SetMessageBoxSink(nullptr);
        app.SetMainWnd(nullptr);
        MediaExit();
    }
    void Post(UINT msg, WPARAM w = 0, LPARAM l = 0)
    {
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), msg, w, l));
    }
    // Status posts seen so far with this code.
    size_t StatusCount(WPARAM code)
    {
        size_t n = 0;
        for (const TPost& p : wnd.Status())
            n += p.wParam == code ? 1 : 0;
        return n;
    }
    // An H.264 camera connected whose receive thread brings nothing of its own.
    void ConnectIdleCamera()
    {
        sources.h264 = true;
        sources.receiver = IdleReceiver;
        TCHANNEL_CONFIG config{};
        config.ipcamera = 1;
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = 8080;
        std::snprintf(config.accessname, sizeof config.accessname, "live.asf");
        channel->SetConnectionSettings(config);
        Post(UM_CONNECT_CAMERA);
        ASSERT_TRUE(SpinUntil([&] { return channel->GetSourceType() == SOURCE_HTTP_H264; }));
    }
    // A final stop, waited for: everything posted before it has been handled.
    void StopAndWait()
    {
        const size_t before = StatusCount(kChannelStatusStopped);
        Post(UM_DISCONNECT, 0, 0);
        ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusStopped) > before; }));
    }

    CMainApp app;
    RecordingWnd wnd;
    BoxRecorder boxes;
    FakeSources sources;
    std::unique_ptr<CChannel> channel;
};

struct TStationFrame
{
    DWORD word;
    std::vector<BYTE> payload;
};

std::vector<BYTE> StationBytes(const std::vector<TStationFrame>& frames)
{
    std::vector<BYTE> bytes;
    for (const TStationFrame& f : frames) {
        BYTE w[4];
        WriteFrameWord(f.word, w);
        bytes.insert(bytes.end(), w, w + 4);
        bytes.insert(bytes.end(), f.payload.begin(), f.payload.end());
    }
    return bytes;
}

std::vector<TStationFrame> RandomStation(std::mt19937& rng)
{
    std::vector<TStationFrame> frames;
    // Audio and a non-key picture before the first key frame are dropped.
    frames.push_back({MakeFrameWord(false, 1, 40, true, 9, 0), std::vector<BYTE>(40, 0xA0)});
    frames.push_back({MakeFrameWord(true, 1, 30, false, 1, 0), std::vector<BYTE>(30, 0xB0)});
    const int count = 20 + int(rng() % 40);
    for (int i = 0; i < count; ++i) {
        const bool video = i == 0 || rng() % 3 != 0;
        const bool key = i == 0 || rng() % 5 == 0;
        const DWORD length = rng() % 9 == 0 ? 4 : 4 + rng() % 6000;
        std::vector<BYTE> payload(length);
        for (BYTE& b : payload)
            b = BYTE(rng());
        frames.push_back({MakeFrameWord(video, 1, length, key, video ? 1 : 9, 0), payload});
    }
    return frames;
}

std::vector<TStationFrame> Drain(CFrameQueue& queue)
{
    std::vector<TStationFrame> out;
    std::vector<BYTE> buffer(FRAME_WORD_MAX_LENGTH);
    DWORD word = 0;
    int32_t length = 0;
    while ((length = queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0)
        out.push_back({word, std::vector<BYTE>(buffer.begin(), buffer.begin() + length)});
    return out;
}

} // namespace

TEST_F(ChannelNetwork, StationStreamSplitAtRandomComesOutFrameIdentical)
{
    CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
    CChannelTestAccess::HoldProcessing(*channel);
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        std::mt19937 rng(seed);
        const std::vector<TStationFrame> frames = RandomStation(rng);
        const std::vector<BYTE> bytes = StationBytes(frames);
        CChannelTestAccess::ResetParser(*channel);
        queue.Reset();
        // Blocks of 1 to 9000 bytes; every tenth seed cuts into single bytes and pairs.
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t cut = seed % 10 == 0 ? 1 + rng() % 2 : 1 + rng() % 9000;
            const size_t n = std::min(cut, bytes.size() - at);
            channel->ParseStationStream(bytes.data() + at, DWORD(n));
            at += n;
        }
        const std::vector<TStationFrame> out = Drain(queue);
        ASSERT_EQ(out.size(), frames.size() - 2) << "seed " << seed;
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i].word, frames[i + 2].word) << "seed " << seed << " frame " << i;
            ASSERT_EQ(out[i].payload, frames[i + 2].payload) << "seed " << seed << " frame " << i;
        }
    }
}

// Another station sends frames as long as its frame word's 18 bits say, up to 262,143 bytes (a
// large picture of a 5 MP camera): the channel's receive thread takes every one whole, and the
// stream goes on framed after them.
TEST_F(ChannelNetwork, EveryLengthTheFrameWordCarriesIsTakenWhole)
{
    CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
    CChannelTestAccess::HoldProcessing(*channel);
    std::mt19937 rng(7);
    std::vector<TStationFrame> frames = RandomStation(rng);
    // Behind the two frames dropped before the first key frame: the largest ones first, while the
    // queue is empty and grows to hold them.
    std::vector<TStationFrame> large;
    for (const DWORD length : {FRAME_WORD_MAX_LENGTH, DWORD(250000), DWORD(200001)}) {
        std::vector<BYTE> payload(length);
        for (BYTE& b : payload)
            b = BYTE(rng());
        large.push_back({MakeFrameWord(true, 1, length, large.empty(), 1, 0), payload});
    }
    frames.insert(frames.begin() + 2, large.begin(), large.end());
    std::vector<BYTE> bytes = StationBytes(frames);
    g_stationBytes = &bytes;
    g_passes.store(1);
    g_fed.store(0);
    sources.receiver = StationReceiver;
    Post(UM_CONNECT_STATION);
    ASSERT_TRUE(SpinUntil([&] { return g_fed.load() == 1; }));
    const std::vector<TStationFrame> out = Drain(queue);
    ASSERT_EQ(out.size(), frames.size() - 2);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].word, frames[i + 2].word) << "frame " << i;
        ASSERT_EQ(out[i].payload, frames[i + 2].payload) << "frame " << i;
    }
    EXPECT_EQ(StatusCount(kChannelStatusStopping), 0u) << "no length ends the connection";
    StopAndWait();
    g_stationBytes = nullptr;
}

TEST_F(ChannelNetwork, ConnectKeepAliveAndDisconnectPostTheirStatus)
{
    CManualClock clock;
    ASSERT_NO_FATAL_FAILURE(ConnectIdleCamera());
    EXPECT_FALSE(channel->NeedsReconnect());
    // The main window's camera buttons follow the source: it is told of the connect, which it
    // may have looked for before this thread made it.
    ASSERT_TRUE(SpinUntil([&] { return wnd.Count(UM_UPDATE_CONTROLS) == 1; }));
    // ... and its schedules are applied before the first picture, not at the next second.
    ASSERT_EQ(wnd.Count(UM_SOURCE_STARTED), 1u);
    for (const TPost& p : wnd.seen)
        if (p.msg == UM_SOURCE_STARTED)
            EXPECT_EQ(p.wParam, WPARAM(kIndex));

    // Silent ticks before any frame never stop the camera. The audio report of the format the
    // decoder already has changes nothing but the audio flag: once it is set, the ticks are done.
    for (int i = 0; i < 6; ++i)
        Post(UM_KEEPALIVE_TICK);
    ASSERT_EQ(channel->HasAudio(), 0);
    Post(UM_AUDIO_FORMAT_CHANGED, 0, LPARAM(22050 | 1 << 24));
    ASSERT_TRUE(SpinUntil([&] { return channel->HasAudio() == 1; }));
    const BYTE unit[] = {0x65, 0x88, 0x84, 0x00};
    TMEDIA_FORMAT format;
    format.codecType = 1;
    channel->PushFrame(1, unit, sizeof unit, format);
    channel->PushFrame(1, unit, sizeof unit, format); // status 10 once per connection
    ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusFirstData) == 1; }));
    EXPECT_EQ(wnd.Status()[0].lParam, kIndex);
    EXPECT_EQ(StatusCount(kChannelStatusStopping), 0u);

    // Silence up to three health checks' time (24 s) is borne, however many checks ask; the first
    // check after it stops the camera for reconnection, though only three came where four were due
    // (the window was busy).
    for (DWORD silent : {12000u, 12000u})
    {
        clock.Advance(silent);
        Post(UM_KEEPALIVE_TICK);
    }
    clock.Advance(1);
    Post(UM_KEEPALIVE_TICK);
    ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusStopping) == 1; }));
    ASSERT_TRUE(SpinUntil([&] { return channel->NeedsReconnect(); }));
    EXPECT_EQ(channel->GetSourceType(), SOURCE_HTTP_H264);
    EXPECT_EQ(wnd.Status().back().lParam, LPARAM(kIndex << 24 | 0x0210));
    EXPECT_EQ(wnd.Count(UM_UPDATE_CONTROLS), 1u) << "a stop for reconnection keeps the source";

    // A final stop: 11, then 12, and no source.
    Post(UM_DISCONNECT, 0, 0);
    ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusStopped) == 1; }));
    const std::vector<TPost> status = wnd.Status();
    ASSERT_GE(status.size(), 4u);
    EXPECT_EQ(status[status.size() - 2].wParam, kChannelStatusStopping);
    EXPECT_EQ(status[status.size() - 2].lParam, LPARAM(kIndex << 24));
    EXPECT_EQ(status.back().lParam, kIndex);
    EXPECT_EQ(channel->GetSourceType(), SOURCE_NONE);
    EXPECT_FALSE(channel->NeedsReconnect());
    ASSERT_TRUE(SpinUntil([&] { return wnd.Count(UM_UPDATE_CONTROLS) == 2; }));
    EXPECT_EQ(wnd.Count(UM_SOURCE_STARTED), 1u) << "a stop starts nothing";
}

// A station that stood still (stopped, its machine stalled) half a minute or more: the first
// keep-alive check after it comes before the receive thread has taken what the camera sent
// meanwhile, and finds the last frame a stall ago. That is no silence of the camera (cut there,
// the connection took the minute of pictures the camera had sent during it); a camera that stays
// silent after it is cut at the next check.
TEST_F(ChannelNetwork, AStationThatStoodStillIsNoSilentCamera)
{
    CManualClock clock;
    ASSERT_NO_FATAL_FAILURE(ConnectIdleCamera());
    const BYTE unit[] = {0x65, 0x88, 0x84, 0x00};
    TMEDIA_FORMAT format;
    format.codecType = 1;
    const auto frame = [&] { channel->PushFrame(1, unit, sizeof unit, format); };
    frame();
    ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusFirstData) == 1; }));

    // The checks run here, one at a time, and what they post comes to this thread.
    const DWORD channelThread = CChannelTestAccess::SwapThreadId(*channel, GetCurrentThreadId());
    const auto cuts = [&](DWORD afterMs) {
        clock.Advance(afterMs);
        CChannelTestAccess::Dispatch(*channel, UM_KEEPALIVE_TICK);
        MSG msg;
        return PeekMessage(&msg, nullptr, UM_DISCONNECT, UM_DISCONNECT, PM_REMOVE) != 0;
    };
    for (const DWORD stallMs : {30000u, 60000u, 120000u}) {
        SCOPED_TRACE(testing::Message() << "stood still " << stallMs << " ms");
        frame();
        EXPECT_FALSE(cuts(8000));
        EXPECT_FALSE(cuts(stallMs)) << "the first check after the stall";
        frame(); // what the camera sent meanwhile
        EXPECT_FALSE(cuts(8000));
    }
    // Silent through a stall and the check after it: more than 24 s counted, cut.
    EXPECT_FALSE(cuts(60000));
    EXPECT_TRUE(cuts(8000));
    CChannelTestAccess::SwapThreadId(*channel, channelThread);
    StopAndWait();
}

TEST_F(ChannelNetwork, FailedStartsGiveTheirDecoderSessionsBack)
{
    // No receive thread can be started: 40 tries, more than the decoder table holds.
    for (int i = 0; i < 40; ++i)
        Post(UM_CONNECT_STATION);
    StopAndWait();
    {
        std::lock_guard<std::mutex> lock(boxes.mutex);
        ASSERT_FALSE(boxes.texts.empty());
        for (UINT text : boxes.texts)
            EXPECT_EQ(text, 220u); // never "no decoder"
    }
    EXPECT_EQ(CChannelTestAccess::DecoderSession(*channel), nullptr);
    EXPECT_EQ(CChannelTestAccess::Slot(*channel, 0).buffer, nullptr);
    // Every decoder slot is free again.
    std::vector<TMEDIA_SESSION*> opened;
    TDECODER_SETTINGS s{};
    s.videoCodec = 1;
    s.width = 352;
    s.height = 288;
    s.sampleRate = 22050;
    s.channels = 1;
    for (int i = 0; i < MEDIA_DECODER_SLOTS; ++i)
        opened.push_back(MediaOpenDecoder(&s));
    for (TMEDIA_SESSION* session : opened) {
        EXPECT_NE(session, nullptr);
        MediaCloseSession(session);
    }
}

TEST_F(ChannelNetwork, TranscodingFollowsTheContainer)
{
    struct Case
    {
        const char* what;
        int32_t source;
        BYTE video, audio, recfile, encMethod;
        WORD bitrate;
        BYTE videoTarget, audioTarget;
        WORD videoKbps;
    };
    const Case cases[] = {
        {"H.264 into MP4", SOURCE_HTTP_H264, 1, 0, REC_FILE_MP4, 0, 500, 0, 0, 0},
        {"H.264 into ASF", SOURCE_HTTP_H264, 1, 0, REC_FILE_ASF, 0, 500, 12, 0, 500},
        {"low bit rate", SOURCE_HTTP_H264, 1, 0, REC_FILE_WMV, 0, 20, 12, 0, 768},
        {"MPEG-4 into FLV", SOURCE_HTTP_H264, 4, 0, REC_FILE_FLV, 0, 500, 7, 0, 500},
        {"H.264 into SWF", SOURCE_HTTP_H264, 1, 0, REC_FILE_SWF, 0, 500, 0, 0, 0},
        {"MPEG-4 into MOV", SOURCE_HTTP_H264, 4, 0, REC_FILE_MOV, 0, 500, 0, 0, 0},
        {"MJPEG into MP4", SOURCE_HTTP_JPEG, 10, 0, REC_FILE_MP4, 10, 500, 11, 0, 500},
        {"MJPEG as H.264", SOURCE_HTTP_JPEG, 10, 0, REC_FILE_AVI, 1, 500, 1, 0, 500},
        {"MJPEG kept", SOURCE_HTTP_JPEG, 10, 0, REC_FILE_AVI, 10, 500, 0, 0, 0},
        {"G.711 into MOV", SOURCE_HTTP_H264, 1, 9, REC_FILE_MOV, 0, 500, 0, 4, 0},
        {"MP3 into AVI", SOURCE_HTTP_H264, 4, 1, REC_FILE_AVI, 0, 500, 0, 0, 0},
        {"G.711 into AVI", SOURCE_HTTP_H264, 4, 8, REC_FILE_AVI, 0, 500, 0, 1, 0},
        {"station into ASF", SOURCE_REMOTE_STATION, 1, 9, REC_FILE_ASF, 0, 500, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TDECODER_SETTINGS& s = CChannelTestAccess::DecoderSettings(*channel);
        s = TDECODER_SETTINGS{};
        s.videoCodec = c.video;
        s.audioCodec = c.audio;
        s.audioKbps = 64;
        s.width = 352;
        s.height = 288;
        s.sampleRate = 8000;
        s.channels = 1;
        TMEDIA_SESSION* session = MediaOpenDecoder(&s);
        ASSERT_NE(session, nullptr) << c.what;
        CChannelTestAccess::SetDecoderSession(*channel, session);
        CChannelTestAccess::SetSourceType(*channel, c.source);
        CChannelTestAccess::SetSourceText(*channel, c.source == SOURCE_REMOTE_STATION ? "" : "GetAsf://127.0.0.1:80/a");
        CChannelTestAccess::SetAudioPresent(*channel, 1);
        g_RecordConfig[kIndex].recfile = c.recfile;
        g_RecordConfig[kIndex].enc_method = c.encMethod;
        g_RecordConfig[kIndex].bitrate = c.bitrate;
        CChannelTestAccess::SetupTranscoding(*channel);
        EXPECT_EQ(CChannelTestAccess::VideoTarget(*channel), c.videoTarget) << c.what;
        EXPECT_EQ(CChannelTestAccess::AudioTarget(*channel), c.audioTarget) << c.what;
        if (c.videoKbps != 0) {
            WORD kbps = 0;
            EXPECT_EQ(MediaGetVideoCodec(session, &kbps), c.videoTarget) << c.what;
            EXPECT_EQ(kbps, c.videoKbps) << c.what;
        }
        CChannelTestAccess::SetDecoderSession(*channel, nullptr);
        MediaCloseSession(session);
    }
    CChannelTestAccess::SetSourceType(*channel, SOURCE_NONE);
}

TEST_F(ChannelNetwork, OversizedHeaderNeverReachesTheDecoder)
{
    sources.receiver = IdleReceiver;
    Post(UM_CONNECT_STATION);
    ASSERT_TRUE(SpinUntil([&] { return channel->GetSourceType() == SOURCE_REMOTE_STATION; }));
    TSTREAM_HEADER header;
    header.videoCodec = 4;
    header.width = 65535;
    header.height = 65535;
    BYTE payload[64];
    const int length = WriteStreamHeader(header, payload, sizeof payload);
    ASSERT_GT(length, 0);
    const std::vector<BYTE> bytes =
        StationBytes({{MakeStreamHeaderWord(SetFrameLength(0, DWORD(length))), std::vector<BYTE>(payload, payload + length)}});
    channel->ParseStationStream(bytes.data(), DWORD(bytes.size()));
    int32_t w = 0;
    int32_t h = 0;
    channel->RenderFrame(nullptr, SURFACE_FMT_RGB32, &w, &h, 0); // asks the channel to process
    ASSERT_TRUE(SpinUntil([&] {
        TMEDIA_SESSION* session = channel->GetCodecSession();
        return session != nullptr && session->width != 352;
    }));
    StopAndWait();
    EXPECT_EQ(CChannelTestAccess::DecoderSettings(*channel).videoCodec, 4);
    EXPECT_EQ(CChannelTestAccess::DecoderSettings(*channel).width, MEDIA_MAX_PICTURE_SIDE);
    EXPECT_EQ(CChannelTestAccess::DecoderSettings(*channel).height, MEDIA_MAX_PICTURE_SIDE);
}

class ChannelClips : public ChannelNetwork, public ::testing::WithParamInterface<const char*>
{
};

// Pictures of a real encoder's clip go through the channel in order, and the drawn RGB32 picture
// is the peer's decoded picture within 2 levels.
TEST_P(ChannelClips, PicturesFillTheSlotsInOrderAndDrawAsDecoded)
{
    const std::string kind = GetParam();
    const std::string dir = std::filesystem::temp_directory_path() / ("hw-clip-" + kind + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    TClip clip;
    constexpr int kFrames = 8;
    if (kind == "mjpeg") {
        clip.codec = 10;
        clip.width = 320;
        clip.height = 240;
        ASSERT_TRUE(RunPeer("ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 8 -c:v mjpeg -pix_fmt yuvj420p -q:v 4 " + dir +
                        "/f%02d.jpg"));
        for (int i = 1; i <= kFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%02d.jpg", i);
            clip.frames.push_back(ReadFile(dir + name));
        }
        ASSERT_TRUE(RunPeer("ffmpeg -y -i " + dir + "/f%02d.jpg -f rawvideo -pix_fmt yuvj420p " + dir + "/ref.yuv"));
    } else {
        clip.codec = 3;
        clip.width = 352;
        clip.height = 288;
        ASSERT_TRUE(RunPeer("ffmpeg -y -f lavfi -i testsrc=size=352x288:rate=10 -frames:v 8 -c:v h261 -b:v 1M " + dir +
                        "/clip.avi"));
        clip.frames = AviVideoChunks(ReadFile(dir + "/clip.avi"));
        ASSERT_TRUE(RunPeer("ffmpeg -y -i " + dir + "/clip.avi -f rawvideo -pix_fmt yuv420p " + dir + "/ref.yuv"));
    }
    clip.reference = SplitPictures(ReadFile(dir + "/ref.yuv"), clip.width, clip.height);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(clip.frames.size(), size_t(kFrames));
    ASSERT_EQ(clip.reference.size(), size_t(kFrames));

    g_clip = &clip;
    g_shown.store(0);
    const TSYSTEM_CONFIG savedSystem = g_SystemConfig;
    g_SystemConfig.nSnapQulity = 11;
    CChannelTestAccess::SetMotionValuesWanted(*channel, 1);
    sources.jpeg = clip.codec == 10;
    sources.h264 = false;
    sources.receiver = ClipReceiver;
    if (clip.codec == 10) {
        TCHANNEL_CONFIG config{};
        config.ipcamera = 1;
        channel->SetConnectionSettings(config);
        Post(UM_CONNECT_CAMERA);
    } else {
        Post(UM_CONNECT_STATION); // a station's decoder, re-opened for the clip's codec and size
    }

    const int pitch = clip.width * 4;
    std::vector<BYTE> surface(size_t(pitch * clip.height));
    std::vector<BYTE> expected(surface.size());
    int lastSlot = -1;
    QElapsedTimer clock;
    clock.start();
    while (g_shown.load() < kFrames && clock.elapsed() < 60000) {
        int32_t w = clip.width;
        int32_t h = clip.height;
        const int shownNow = g_shown.load();
        if (channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, pitch) == 1) {
            ASSERT_EQ(w, clip.width);
            ASSERT_EQ(h, clip.height);
            // Slots are taken in the order they were filled.
            const int slot = (lastSlot + 1) % kFrameSlotCount;
            lastSlot = slot;
            const std::vector<BYTE>& ref = clip.reference[size_t(shownNow)];
            const BYTE* y = ref.data();
            const BYTE* u = y + clip.width * clip.height;
            const BYTE* v = u + clip.width * clip.height / 4;
            ConvertYuv420ToDisplay(SURFACE_FMT_RGB32, expected.data(), pitch, y, u, v, clip.width, clip.width / 2,
                                   clip.width, clip.height);
            int worst = 0;
            for (size_t i = 0; i < surface.size(); ++i)
                if (i % 4 != 3)
                    worst = std::max(worst, std::abs(int(surface[i]) - int(expected[i])));
            // An MJPEG picture is decoded by the JPEG library, ffmpeg's reference by libavcodec: their
            // inverse transforms differ by a level now and then, a few once converted to RGB.
            EXPECT_LE(worst, clip.codec == 10 ? 6 : 2) << kind << " picture " << shownNow;
            g_shown.fetch_add(1);
        }
        QApplication::processEvents(QEventLoop::AllEvents, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(g_shown.load(), kFrames);
    EXPECT_EQ(CChannelTestAccess::DecoderSettings(*channel).videoCodec, clip.codec);

    // The server's current picture: the last one shown, encoded by the channel thread on request.
    std::vector<BYTE> jpeg;
    int32_t length = 0;
    for (int i = 0; i < 1000 && length == 0; ++i) {
        length = channel->GetWebJpeg(jpeg);
        if (length == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(length, 0);
    std::vector<BYTE> decoded(size_t(clip.width * clip.height * 2));
    int w = 0;
    int h = 0;
    ASSERT_EQ(JpegDecompressToYuv420(decoded.data(), decoded.size(), jpeg.data(), size_t(length), &w, &h), 0);
    EXPECT_EQ(w, clip.width);
    EXPECT_EQ(h, clip.height);
    int64_t difference = 0;
    for (int i = 0; i < clip.width * clip.height; ++i)
        difference += std::abs(int(decoded[size_t(i)]) - int(clip.reference[kFrames - 1][size_t(i)]));
    EXPECT_LE(difference / (clip.width * clip.height), 3);
    g_SystemConfig = savedSystem;

    StopAndWait();
    // Every picture went through the motion step (the settings dialog's values were wanted).
    EXPECT_EQ(CChannelTestAccess::Motion(*channel).keptSetCount, 3);
    g_clip = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Clips, ChannelClips, ::testing::Values("mjpeg", "h261"));

TEST_F(ChannelNetwork, CameraFramesEnterTheQueueAsTheirCodecWants)
{
    CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
    CChannelTestAccess::HoldProcessing(*channel);
    struct Case
    {
        const char* what;
        BYTE type;
        int codec;
        std::vector<BYTE> data;
        std::vector<BYTE> queued; // empty: dropped
    };
    // A 5 MP MJPEG picture is about 230 KB: anything the queue can hold is taken.
    std::vector<BYTE> fiveMegapixels(230000, 0x42);
    fiveMegapixels[0] = 0xFF;
    fiveMegapixels[1] = 0xD8;
    const std::vector<BYTE> big(kMaxPictureBytes + 1, 0x42); // past the largest picture there is
    const Case cases[] = {
        {"H.264 with its start code", 1, 1, {0, 0, 0, 1, 0x65, 7}, {0, 0, 0, 1, 0x65, 7}},
        {"H.264 three-byte start", 1, 1, {0, 0, 1, 0x65}, {0, 0, 0, 1, 0, 0, 1, 0x65}},
        {"H.264 NAL header first", 1, 1, {0x65, 9, 9}, {0, 0, 0, 1, 0x65, 9, 9}},
        {"H.264 non-IDR slice while the queue waits for a key frame", 1, 1, {0, 0, 0, 1, 0x41, 9}, {}},
        {"MPEG-4 P-VOP while the queue waits for a key frame", 1, 4, {0, 0, 1, 0xB6, 0x45}, {}},
        {"MJPEG", 1, 10, {0xFF, 0xD8, 0xFF, 0xE0}, {0xFF, 0xD8, 0xFF, 0xE0}},
        {"MJPEG without its marker", 1, 10, {0xFF, 0xD9, 0x00}, {}},
        {"MPEG-4 as it comes", 1, 4, {0, 0, 1, 0xB6, 5}, {0, 0, 1, 0xB6, 5}},
        {"empty picture", 1, 4, {}, {}},
        {"5 MP MJPEG picture", 1, 10, fiveMegapixels, fiveMegapixels},
        {"picture larger than the queue", 1, 4, big, {}},
        {"audio above 240,000 bytes", 2, 9, std::vector<BYTE>(240001, 1), {}},
        {"audio", 2, 9, {1, 2, 3}, {1, 2, 3}},
        {"audio without a codec", 2, 0, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        queue.Reset();
        TMEDIA_FORMAT format;
        format.codecType = c.codec;
        format.width = 352;
        format.height = 288;
        channel->PushFrame(c.type, c.data.empty() ? nullptr : c.data.data(), int32_t(c.data.size()), format);
        const std::vector<TStationFrame> out = Drain(queue);
        if (c.queued.empty()) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].payload, c.queued) << c.what;
        const TFRAME_FIELDS f = ParseFrameWord(out[0].word);
        EXPECT_EQ(f.length, c.queued.size()) << c.what;
        EXPECT_EQ(f.video, c.type == 1) << c.what;
        EXPECT_TRUE(f.key) << c.what;
        EXPECT_EQ(f.kind, 1u) << c.what;
        EXPECT_EQ(f.codec, DWORD(c.codec)) << c.what;
        EXPECT_EQ(f.resolution, c.type == 1 ? DWORD(GetResolutionCode(352, 288)) : 0u) << c.what;
    }
    EXPECT_EQ(CChannelTestAccess::Synced(*channel), 1);
    ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusFirstData) == 1; }));
    // Each frame dropped here is counted (a missing audio codec is no loss); the first of the
    // connection is reported with its channel and length, for the log and the pane's caption.
    EXPECT_EQ(channel->GetDropCounts().intakeDropped, 4u);
    ASSERT_TRUE(SpinUntil([&] { return StatusCount(kChannelStatusFrameDropped) == 1; }));
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(StatusCount(kChannelStatusFirstData), 1u);
    EXPECT_EQ(StatusCount(kChannelStatusFrameDropped), 1u);
}

TEST_F(ChannelNetwork, JpegSizeIsReportedToTheChannelThread)
{
    const BYTE notJpeg[] = {0xFF, 0xD8, 0xFE, 0x00};
    TMEDIA_FORMAT format;
    format.codecType = 10;
    EXPECT_EQ(channel->ReportJpegFormat(notJpeg, sizeof notJpeg, format), 0);

    const std::string dir = std::filesystem::temp_directory_path() / ("hw-jpeg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(RunPeer("ffmpeg -y -f lavfi -i testsrc=size=176x144 -frames:v 1 " + dir + "/one.jpg"));
    const std::vector<BYTE> jpeg = ReadFile(dir + "/one.jpg");
    std::filesystem::remove_all(dir);
    // The decoder follows the report: codec 10 at the picture's size.
    sources.receiver = IdleReceiver;
    Post(UM_CONNECT_STATION);
    ASSERT_TRUE(SpinUntil([&] { return channel->GetSourceType() == SOURCE_REMOTE_STATION; }));
    EXPECT_EQ(channel->ReportJpegFormat(jpeg.data(), int32_t(jpeg.size()), format), 1);
    EXPECT_EQ(format.width, 176);
    EXPECT_EQ(format.height, 144);
    ASSERT_TRUE(SpinUntil([&] {
        TMEDIA_SESSION* session = channel->GetCodecSession();
        return session != nullptr && session->width == 176 && session->height == 144;
    }));
    StopAndWait();
    EXPECT_EQ(CChannelTestAccess::DecoderSettings(*channel).videoCodec, 10);
}

namespace {

class LiveAudioLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
    int GetSelectedChannel() override { return kIndex; }
};

} // namespace

// G.711 from a camera: played on the live output once it is open at 8000 Hz mono (until then the
// main window is asked to re-open it, by a post per block), and re-encoded as MP3 for the clients
// of an AVI-recording channel.
TEST_F(ChannelNetwork, CameraSoundIsPlayedAndTranscoded)
{
    LiveAudioLinks links;
    SetChannelLinks(&links);
    // The live ring without a player, so what reaches it stays there to be counted.
    ASSERT_TRUE(CreateLiveAudioRing());
    SetLiveAudioFormat(22050, 1);
    CRtspAudioQueue rtsp;
    ASSERT_EQ(channel->AddRtspAudioClient(&rtsp), 1);
    g_RecordConfig[kIndex].recfile = REC_FILE_AVI;
    sources.h264 = true;
    sources.receiver = IdleReceiver;
    TCHANNEL_CONFIG config{};
    config.ipcamera = 1;
    channel->SetConnectionSettings(config);
    Post(UM_CONNECT_CAMERA);
    ASSERT_TRUE(SpinUntil([&] { return channel->GetSourceType() == SOURCE_HTTP_H264; }));
    Post(UM_AUDIO_FORMAT_REPORT, 9, LPARAM(8000 | 1 << 24));

    TMEDIA_FORMAT video;
    video.codecType = 4;
    video.width = 352;
    video.height = 288;
    const BYTE picture[] = {0, 0, 1, 0xB6, 0x10, 0x20};
    channel->PushFrame(1, picture, sizeof picture, video); // syncs the intake
    TMEDIA_FORMAT audio;
    audio.codecType = 9;
    std::vector<BYTE> block(160);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = BYTE(0x80 + (i * 37) % 64); // mu-law samples of a rough tone

    auto formatPosts = [&] {
        size_t n = 0;
        for (const TPost& p : wnd.seen)
            n += p.msg == UM_AUDIO_FORMAT && p.wParam == 8000 && p.lParam == 1 ? 1 : 0;
        return n;
    };
    auto pushAndProcess = [&](int blocks, auto done) {
        for (int i = 0; i < blocks; ++i)
            channel->PushFrame(2, block.data(), int32_t(block.size()), audio);
        return SpinUntil([&] {
            int32_t w = 0;
            int32_t h = 0;
            channel->RenderFrame(nullptr, SURFACE_FMT_RGB32, &w, &h, 0);
            return done();
        });
    };
    for (int round = 1; round <= 5; ++round)
        ASSERT_TRUE(pushAndProcess(10, [&] { return formatPosts() == size_t(round * 10); })) << round;
    EXPECT_EQ(GetLiveAudioReadable(), 0);
    SetLiveAudioFormat(8000, 1);
    ASSERT_TRUE(pushAndProcess(10, [&] { return GetLiveAudioReadable() == 10 * 320; }));
    EXPECT_EQ(formatPosts(), 50u);

    // 60 blocks of 20 ms became MP3 frames at 22050 Hz for the RTSP audio client.
    std::vector<BYTE> packet(64000);
    DWORD flags = 0;
    int mp3Frames = 0;
    int32_t length = 0;
    while ((length = rtsp.GetFrame(packet.data(), &flags, int32_t(packet.size()))) > 0) {
        EXPECT_FALSE(IsVideoFrame(flags));
        EXPECT_EQ(GetFrameCodec(flags), 1u);
        EXPECT_EQ(GetFrameLength(flags), DWORD(length));
        EXPECT_EQ(packet[0], 0xFF);
        EXPECT_EQ(packet[1] & 0xE0, 0xE0);
        ++mp3Frames;
    }
    EXPECT_GE(mp3Frames, 15);
    channel->RemoveRtspAudioClient(&rtsp);
    StopAndWait();
    SetChannelLinks(nullptr);
    DeleteLiveAudioRing();
}

namespace {

class SelectableLinks : public IChannelLinks
{
public:
    std::atomic<int> selected{kIndex};
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
    int GetSelectedChannel() override { return selected.load(); }
};

} // namespace

// The live output on SDL's disk driver, opened at 22050 Hz mono as start-up opens it. The selected
// camera's A-law sound is dropped while the output has another format; once it re-opened at the
// camera's 8000 Hz mono, what the device played is exactly the PCM a decoder session gives for the
// camera's blocks, in one piece. An unselected channel, and the selected one while muted, add
// nothing.
TEST_F(ChannelNetwork, SelectedCameraSoundReachesTheLiveAudioOutput)
{
    char folder[] = "/tmp/hw-live-audio-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/played.raw";
    UseSdlAudioDriver("disk");
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    SelectableLinks links;
    SetChannelLinks(&links);
    ASSERT_TRUE(OpenAudioOutput(22050, 1));
    ASSERT_TRUE(GetAudioOutputPlayer()->IsOpen());

    auto other = std::make_unique<CChannel>(kIndex + 1);
    sources.h264 = true;
    sources.receiver = IdleReceiver;
    TMEDIA_FORMAT video;
    video.codecType = 4;
    video.width = 352;
    video.height = 288;
    const BYTE picture[] = {0, 0, 1, 0xB6, 0x10, 0x20};
    for (CChannel* c : {channel.get(), other.get()}) {
        TCHANNEL_CONFIG config{};
        config.ipcamera = 1;
        c->SetConnectionSettings(config);
        ASSERT_TRUE(PostThreadMessage(c->GetThreadId(), UM_CONNECT_CAMERA, 0, 0));
        ASSERT_TRUE(SpinUntil([&] { return c->GetSourceType() == SOURCE_HTTP_H264; }));
        ASSERT_TRUE(PostThreadMessage(c->GetThreadId(), UM_AUDIO_FORMAT_REPORT, 8, LPARAM(8000 | 1 << 24)));
        c->PushFrame(1, picture, sizeof picture, video); // syncs the intake
    }

    constexpr int kBlocks = 50; // 50 x 160 A-law samples: ten thirds of 1600 bytes
    std::vector<std::vector<BYTE>> blocks(kBlocks, std::vector<BYTE>(160));
    for (int b = 0; b < kBlocks; ++b)
        for (size_t i = 0; i < 160; ++i)
            blocks[size_t(b)][i] = BYTE(0x55 ^ ((b * 7 + int(i) * 13) & 0x7F));
    TMEDIA_FORMAT audio;
    audio.codecType = 8;
    auto feed = [&](CChannel& c, int from, int to) {
        for (int b = from; b < to; ++b)
            c.PushFrame(2, blocks[size_t(b)].data(), 160, audio);
    };
    auto processed = [&](CChannel& c) {
        int32_t w = 0;
        int32_t h = 0;
        c.RenderFrame(nullptr, SURFACE_FMT_RGB32, &w, &h, 0);
        DWORD flags = 0;
        return CChannelTestAccess::Queue(c).PeekFlags(&flags) == 0;
    };
    auto formatPosts = [&] {
        size_t n = 0;
        for (const TPost& p : wnd.seen)
            n += p.msg == UM_AUDIO_FORMAT && p.wParam == 8000 && p.lParam == 1 ? 1 : 0;
        return n;
    };

    feed(*channel, 0, 5);
    ASSERT_TRUE(SpinUntil([&] { return processed(*channel) && formatPosts() == 5; }));
    EXPECT_EQ(GetLiveAudioReadable(), 0);
    for (const TPost& p : wnd.seen) // what the main window does with the first request
        if (p.msg == UM_AUDIO_FORMAT) {
            ASSERT_TRUE(ReopenAudioOutput(int(p.wParam), int(p.lParam)));
            break;
        }

    // In two batches: a channel with more than 32 frames waiting skips to the next key frame. The
    // first batch is 0.6 s of sound, time enough for the second to follow without a gap.
    for (auto [from, to] : {std::pair{0, 30}, std::pair{30, kBlocks}}) {
        feed(*other, from, to);
        feed(*channel, from, to);
        ASSERT_TRUE(SpinUntil([&] { return processed(*other) && processed(*channel); }));
    }
    ASSERT_TRUE(SpinUntil([&] { return GetLiveAudioReadable() == 0; }));
    bMuteAudOut = 1;
    feed(*channel, 0, 10);
    ASSERT_TRUE(SpinUntil([&] { return processed(*channel); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bMuteAudOut = 0;
    ASSERT_TRUE(CloseAudioOutput());
    EXPECT_EQ(formatPosts(), 5u) << "nothing more was asked once the format matched";
    other.reset();
    StopAndWait();
    SetChannelLinks(nullptr);
    UseSdlAudioDriver("dummy");

    // What a decoder session makes of the same blocks.
    TDECODER_SETTINGS settings{};
    settings.videoCodec = 4;
    settings.audioCodec = 8;
    settings.width = 352;
    settings.height = 288;
    settings.sampleRate = 8000;
    settings.channels = 1;
    TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
    ASSERT_NE(session, nullptr);
    std::vector<BYTE> expected;
    std::vector<BYTE> pcm(64000);
    for (const std::vector<BYTE>& block : blocks) {
        const int bytes = MediaDecodeAudio(session, block.data(), 160, pcm.data());
        ASSERT_GT(bytes, 0);
        expected.insert(expected.end(), pcm.begin(), pcm.begin() + bytes);
    }
    MediaCloseSession(session);
    ASSERT_EQ(expected.size(), 16000u);

    constexpr size_t kThird = 1600;
    const std::vector<BYTE> played = ReadFile(file);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(played.size() % kThird, 0u);
    size_t first = played.size();
    size_t last = 0;
    for (size_t at = 0; at < played.size(); at += kThird) {
        if (std::all_of(played.begin() + long(at), played.begin() + long(at + kThird), [](BYTE b) { return b == 0; }))
            continue;
        first = std::min(first, at);
        last = at + kThird;
    }
    ASSERT_LT(first, last) << "nothing was played";
    const std::vector<BYTE> stretch(played.begin() + long(first), played.begin() + long(last));
    EXPECT_EQ(stretch.size(), expected.size());
    EXPECT_TRUE(stretch == expected) << "played from byte " << first << " to " << last;
}
