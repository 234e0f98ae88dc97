#include "channel/CaptureDispatch.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "MarkedCaptureDevices.h"
#include "channel/ChannelTestAccess.h"
#include "channel/RecordFileList.h"
#include "channel/media/Media.h"
#include "channel/media/MuxerTestSupport.h"
#include "channel/media/MediaSession.h"
#include "core/IniSettings.h"
#include "core/LiveAudioRing.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "core/StreamQueue.h"
#include "core/SurfaceFormats.h"
#include "platform/DriveMap.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "sources/capture/CaptureDevices.h"
#include "sources/capture/FakeCaptureBackend.h"
#include "support/SyntheticCapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kIndex = 0;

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
    size_t Count(UINT msg, WPARAM wParam)
    {
        size_t n = 0;
        for (const TPost& p : seen)
            n += p.msg == msg && p.wParam == wParam ? 1 : 0;
        return n;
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

class SilentBoxes : public IMessageBoxSink
{
public:
    void Show(const MessageBoxRequest&) override {}
};

class LiveAudioLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
    int GetSelectedChannel() override { return kIndex; }
};

// MPEG-4 video and AAC sound at 320 x 240, 22,050 Hz mono, recorded as AVI.
void SetMpeg4Settings(CChannel& channel, int32_t width = 320, int32_t height = 240)
{
    channel.SetEncoderSettings(4u | 4u << 8 | 256u << 16, 32u | DWORD(width) << 16, DWORD(height) | 22050u << 16,
                               1u | DWORD(REC_FILE_AVI) << 16);
}

class ChannelCapture : public ::testing::Test
{
protected:
    CMainApp app;
    RecordingWnd wnd;
    SilentBoxes boxes;
    std::unique_ptr<CChannel> channel;

    void SetUp() override
    {
        ASSERT_EQ(MediaInit(), 1);
        app.SetMainWnd(&wnd);
        SetMessageBoxSink(&boxes);
        g_RecordConfig[kIndex] = TRECORD_CONFIG{};
        channel = std::make_unique<CChannel>(kIndex);
        SetMpeg4Settings(*channel);
    }
    void TearDown() override
    {
        for (auto& entry : g_Channels)
            entry.store(nullptr);
        g_ChannelCount = 0;
        channel.reset();
        SetMessageBoxSink(nullptr);
        app.SetMainWnd(nullptr);
        MediaExit();
    }
    int Put(const std::vector<BYTE>& data, int32_t w, int32_t h, BYTE code, DWORD clock = 0, int32_t stride = 0)
    {
        const BYTE* p = data.data();
        const int64_t pixels = int64_t(w) * h;
        return channel->PutCapturedVideo(p, p + pixels, p + pixels * 5 / 4, w, h, stride, stride / 2,
                                         int32_t(data.size()), code, clock);
    }
};

// One flat colour (Y 81, U 90, V 240: pure red) in each capture format.
std::vector<BYTE> RedPicture(BYTE code, int32_t w, int32_t h, int32_t* stride)
{
    const size_t pixels = size_t(w * h);
    std::vector<BYTE> out;
    auto packed = [&](std::initializer_list<BYTE> quad) {
        for (size_t i = 0; i < pixels / 2; ++i)
            out.insert(out.end(), quad);
    };
    switch (code) {
    case 1:
    case 2:
    case 3:
        out.assign(pixels, 81);
        out.insert(out.end(), pixels / 4, code == 3 ? 240 : 90);
        out.insert(out.end(), pixels / 4, code == 3 ? 90 : 240);
        *stride = w;
        break;
    case 4:
    case 5:
        packed({81, 90, 81, 240});
        *stride = w * 2;
        break;
    case 6:
        packed({81, 240, 81, 90});
        *stride = w * 2;
        break;
    case 7:
        packed({90, 81, 240, 81});
        *stride = w * 2;
        break;
    case 8:
        for (size_t i = 0; i < pixels; ++i)
            out.insert(out.end(), {0, 0, 255});
        *stride = w * 3;
        break;
    case 9:
        for (size_t i = 0; i < pixels; ++i)
            out.insert(out.end(), {0, 0, 255, 0});
        *stride = w * 4;
        break;
    case 10:
        packed({0x00, 0xF8, 0x00, 0xF8});
        *stride = w * 2;
        break;
    case 11:
        packed({0x00, 0x7C, 0x00, 0x7C});
        *stride = w * 2;
        break;
    }
    return out;
}
} // namespace

TEST_F(ChannelCapture, AttachWithoutVideoDeviceLeavesTheChannelDark)
{
    channel->StartCaptureDevice(-1, 2, 0);
    EXPECT_EQ(channel->GetCaptureDevice(), -1);
    EXPECT_EQ(channel->GetAudioCaptureDevice(), -1);
    EXPECT_EQ(channel->GetSourceType(), SOURCE_LOCAL_DEVICE);
    EXPECT_EQ(channel->GetCodecSession(), nullptr);
    EXPECT_TRUE(SpinUntil([&] { return wnd.Count(UM_CHANNEL_STATUS, 37) == 1; }));
    EXPECT_EQ(channel->PutCapturedAudio(reinterpret_cast<const BYTE*>("ab"), 2), 0);
}

TEST_F(ChannelCapture, EveryPixelCodeLandsInTheSlotAsYuv420)
{
    channel->StartCaptureDevice(0, -1, 0);
    ASSERT_NE(channel->GetCodecSession(), nullptr);
    EXPECT_TRUE(SpinUntil([&] { return wnd.Count(UM_CHANNEL_STATUS, 35) == 1; }));
    constexpr int32_t w = 32;
    constexpr int32_t h = 16;
    for (BYTE code = 1; code <= 11; ++code) {
        SCOPED_TRACE(int(code));
        int32_t stride = 0;
        std::vector<BYTE> picture = RedPicture(code, w, h, &stride);
        const BYTE index = CChannelTestAccess::CaptureSlot(*channel);
        TFRAME_SLOT& slot = CChannelTestAccess::Slot(*channel, index);
        std::vector<BYTE> shorter(picture.begin(), picture.end() - 1);
        EXPECT_EQ(Put(shorter, w, h, code, 0, stride), 0);
        ASSERT_EQ(Put(picture, w, h, code, 0, stride), 1);
        EXPECT_EQ(slot.state.load(), FRAME_SLOT_READY);
        EXPECT_EQ(slot.width, w);
        const BYTE* y = slot.buffer;
        const BYTE* u = y + w * h;
        const BYTE* v = u + w * h / 4;
        for (int i : {0, w * h / 2 + 5, w * h - 1})
            EXPECT_NEAR(y[i], 81, 3);
        for (int i : {0, w * h / 4 - 1}) { // 16-bit red is 248, not 255
            EXPECT_NEAR(u[i], 90, 3);
            EXPECT_NEAR(v[i], 240, 5);
        }
        slot.state.store(FRAME_SLOT_FREE);
    }
    int32_t stride = 0;
    const std::vector<BYTE> picture = RedPicture(4, w, h, &stride);
    EXPECT_EQ(Put(picture, w, h, 12, 0, stride), 0);
    EXPECT_EQ(Put(picture, w, h, 0, 0, stride), 0);
}

TEST_F(ChannelCapture, DurationsFollowTheFrameClockWithACarry)
{
    channel->StartCaptureDevice(0, -1, 0);
    const std::vector<BYTE> picture(16 * 16 * 3 / 2, 100);
    auto durations = [&](std::vector<DWORD> clocks) {
        std::vector<int> out;
        for (DWORD clock : clocks) {
            const BYTE index = CChannelTestAccess::CaptureSlot(*channel);
            EXPECT_EQ(Put(picture, 16, 16, 1, clock, 16), 1);
            TFRAME_SLOT& slot = CChannelTestAccess::Slot(*channel, index);
            out.push_back(slot.duration);
            slot.state.store(FRAME_SLOT_FREE);
        }
        return out;
    };
    CChannelTestAccess::CaptureCarry(*channel) = 0;
    CChannelTestAccess::CaptureClock(*channel) = 4000;
    EXPECT_EQ(durations(std::vector<DWORD>(10, 4000)), (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 1, 0, 1}));
    EXPECT_EQ(CChannelTestAccess::CaptureCarry(*channel), -6);

    CChannelTestAccess::CaptureCarry(*channel) = 0;
    EXPECT_EQ(durations({4000 + 400, 4000 + 400 + 8, 4000 + 400 + 8 + 60, 4000 + 400 + 8 + 64}),
              (std::vector<int>{1, 2, 15, 1}));
    // Across the clock's wrap.
    CChannelTestAccess::CaptureClock(*channel) = 0xFFFFFFFCu;
    EXPECT_EQ(durations({4}), std::vector<int>{2});
}

TEST_F(ChannelCapture, LargerPictureGrowsItsSlotAndReopensTheEncoder)
{
    channel->StartCaptureDevice(0, -1, 0);
    TFRAME_SLOT& slot = CChannelTestAccess::Slot(*channel, 0);
    EXPECT_EQ(slot.capacity, 115200);
    const std::vector<BYTE> picture(720 * 576 * 3 / 2, 60);
    ASSERT_EQ(Put(picture, 720, 576, 1, 0, 720), 1);
    EXPECT_EQ(slot.capacity, 622080);
    std::vector<BYTE> surface(720 * 576 * 4);
    int32_t w = 352;
    int32_t h = 288;
    ASSERT_EQ(channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 720 * 4), 1);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(surface[0], 0); // the pane had another size: not drawn
    // The channel thread changes the settings under the channel's lock.
    const auto codedSize = [&] {
        CScopedLock lock(CChannelTestAccess::Lock(*channel));
        const TENCODER_SETTINGS& settings = CChannelTestAccess::EncoderSettings(*channel);
        return std::make_pair(settings.width, settings.height);
    };
    ASSERT_TRUE(SpinUntil([&] {
        TMEDIA_SESSION* session = channel->GetCodecSession();
        return codedSize().first == 720 && session != nullptr && slot.state.load() == FRAME_SLOT_FREE;
    }));
    EXPECT_EQ(codedSize().second, 576);
    EXPECT_EQ(channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 720 * 4), 0);
}

TEST_F(ChannelCapture, EncodedPicturesReachAStreamClientWithAKeyFrameFirst)
{
    channel->StartCaptureDevice(0, -1, 0);
    CStreamQueue client;
    ASSERT_EQ(channel->AddStreamClient(&client), 1);
    std::vector<BYTE> picture(320 * 240 * 3 / 2, 128);
    std::vector<BYTE> surface(320 * 240 * 4);
    for (int i = 0; i < 5; ++i) {
        for (size_t p = 0; p < 320 * 240; ++p)
            picture[p] = BYTE(p + i * 7);
        ASSERT_EQ(Put(picture, 320, 240, 1, DWORD(i * 4), 320), 1);
        int32_t w = 320, h = 240;
        ASSERT_EQ(channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 320 * 4), 1);
        ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::Slot(*channel, i % 4).state.load() == FRAME_SLOT_FREE; }));
    }
    EXPECT_NE(surface[4 * 100], surface[4 * 101]);
    std::vector<BYTE> frame(256000);
    DWORD word = 0;
    int videos = 0;
    bool firstIsKey = false;
    while (int32_t length = client.GetFrame(frame.data(), &word, int32_t(frame.size()))) {
        if (!IsVideoFrame(word))
            continue;
        if (videos++ == 0)
            firstIsKey = IsVideoKeyFrame(word);
        EXPECT_EQ(GetFrameLength(word), DWORD(length));
        EXPECT_EQ(GetFrameCodec(word), 4u);
        EXPECT_LE(GetFrameKind(word), 1u);
    }
    EXPECT_GE(videos, 4);
    EXPECT_TRUE(firstIsKey);
    EXPECT_EQ(CChannelTestAccess::ForceKey(*channel), 0);
    EXPECT_TRUE(CChannelTestAccess::Slot(*channel, 0).state.load() == FRAME_SLOT_FREE);
    channel->RemoveStreamClient(&client);
}

TEST_F(ChannelCapture, NobodyTakingMeansNothingIsEncoded)
{
    channel->StartCaptureDevice(0, -1, 0);
    const std::vector<BYTE> picture(320 * 240 * 3 / 2, 50);
    ASSERT_EQ(Put(picture, 320, 240, 1, 0, 320), 1);
    std::vector<BYTE> surface(320 * 240 * 4);
    int32_t w = 320, h = 240;
    ASSERT_EQ(channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 320 * 4), 1);
    ASSERT_TRUE(SpinUntil([&] { return channel->HasVideo() == 1; }));
    ASSERT_TRUE(SpinUntil([&] { return CChannelTestAccess::Slot(*channel, 0).state.load() == FRAME_SLOT_FREE; }));
    channel->StopCaptureDevice();
    EXPECT_EQ(channel->GetSourceType(), SOURCE_NONE);
    EXPECT_EQ(channel->GetCodecSession(), nullptr);
    EXPECT_EQ(CChannelTestAccess::Slot(*channel, 0).buffer, nullptr);
    EXPECT_EQ(Put(picture, 320, 240, 1, 0, 320), 0);
}

TEST_F(ChannelCapture, SelectedChannelPlaysSoundOnlyAtTheOutputsFormat)
{
    LiveAudioLinks links;
    SetChannelLinks(&links);
    // The live ring without a player, so what reaches it stays there to be counted.
    ASSERT_TRUE(CreateLiveAudioRing());
    SetLiveAudioFormat(8000, 1);
    channel->StartCaptureDevice(0, 0, 0);
    const std::vector<BYTE> block(2940, 0);
    ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
    EXPECT_EQ(GetLiveAudioReadable(), 0);
    ASSERT_TRUE(SpinUntil([&] { return wnd.Count(UM_AUDIO_FORMAT, 22050) == 1; }));
    EXPECT_EQ(wnd.seen.back().lParam, 1);
    SetLiveAudioFormat(22050, 1);
    ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
    EXPECT_EQ(GetLiveAudioReadable(), 2940);
    bMuteAudOut = 1; // muted: neither played nor asked for, at either format
    ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
    EXPECT_EQ(GetLiveAudioReadable(), 2940);
    SetLiveAudioFormat(8000, 1);
    ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
    bMuteAudOut = 0;
    QApplication::processEvents();
    EXPECT_EQ(wnd.Count(UM_AUDIO_FORMAT, 22050), 1u);
    channel.reset();
    SetChannelLinks(nullptr);
    DeleteLiveAudioRing();
}

// A coder that takes frames before it gives one back (LAME four) leaves no sound behind in the
// ring: every whole frame of it goes in as the blocks come. (Each empty answer ended the round,
// so 200 ms blocks left 0.7 s in the ring for the next 15 s, and live sound lagged that much.)
TEST_F(ChannelCapture, ACodersLookAheadLeavesNoSoundInTheRing)
{
    channel->SetEncoderSettings(4u | 1u << 8 | 256u << 16, 32u | 320u << 16, 240u | 22050u << 16,
                                1u | DWORD(REC_FILE_AVI) << 16);
    channel->StartCaptureDevice(0, 0, 0);
    CStreamQueue client;
    ASSERT_EQ(channel->AddStreamClient(&client), 1);
    const int32_t frameBytes = MediaGetAudioFrameBytes(channel->GetCodecSession());
    ASSERT_EQ(frameBytes, 1152);
    const std::vector<BYTE> block(8820, 0); // 200 ms
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
    EXPECT_TRUE(SpinUntil([&] { return CChannelTestAccess::CapturedAudioBytes(*channel) < frameBytes; }, 5000))
        << CChannelTestAccess::CapturedAudioBytes(*channel) << " bytes left";
    channel->RemoveStreamClient(&client);
}

// Sound nobody took (no file, client or pre-record) is let go: a client coming later gets the sound
// from then on, with no backlog or silence for the seconds before. (The ring kept up to 3 s of it,
// which went out at once, stamped seconds back.)
TEST_F(ChannelCapture, SoundNobodyTookIsNotSentToAClientComingLater)
{
    channel->StartCaptureDevice(0, 0, 0);
    const int32_t frameBytes = MediaGetAudioFrameBytes(channel->GetCodecSession());
    const std::vector<BYTE> block(8820, 0); // 200 ms
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
    EXPECT_TRUE(SpinUntil([&] { return CChannelTestAccess::CapturedAudioBytes(*channel) < frameBytes; }, 5000))
        << CChannelTestAccess::CapturedAudioBytes(*channel) << " bytes kept";
    CStreamQueue client;
    ASSERT_EQ(channel->AddStreamClient(&client), 1);
    // 1 s, 21.5 AAC frames, a block at a time: a round that found nobody before the client came
    // may still let its first block go.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(channel->PutCapturedAudio(block.data(), int32_t(block.size())), 1);
        EXPECT_TRUE(SpinUntil([&] { return CChannelTestAccess::CapturedAudioBytes(*channel) < frameBytes; }, 5000));
    }
    std::vector<BYTE> frame(256000);
    DWORD word = 0;
    int sound = 0;
    while (client.GetFrame(frame.data(), &word, int32_t(frame.size())) > 0)
        sound += IsVideoFrame(word) ? 0 : 1;
    EXPECT_LE(sound, 22);
    EXPECT_GE(sound, 15);
    channel->RemoveStreamClient(&client);
}

TEST_F(ChannelCapture, ChannelsSharingADeviceTakeTurnsWithItsInputs)
{
    auto backend = std::make_shared<CFakeCaptureBackend>();
    CFakeCaptureBackend::TDevice card;
    card.caps = {CFakeCaptureBackend::Fixed(1, 160, 120)};
    card.inputs = {2, 2, 2, 2};
    backend->devices = {card};
    SetCaptureBackend(backend);
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
    auto second = std::make_unique<CChannel>(1);
    SetMpeg4Settings(*second, 160, 120);
    SetMpeg4Settings(*channel, 160, 120);
    g_Channels[0].store(channel.get());
    g_Channels[1].store(second.get());
    g_ChannelCount = 2;
    channel->StartCaptureDevice(0, -1, 1);
    second->StartCaptureDevice(0, -1, 2);
    ASSERT_EQ(ChangeVideoDevMode(0, 160, 120, 25), 1);
    ASSERT_EQ(SelectCrossbarInput(0, 0, 0), 1);
    ASSERT_EQ(StartAVCaptureDevice(1), 1);

    const std::vector<BYTE> picture(160 * 120 * 3 / 2, 90);
    TCAPTURE_SAMPLE sample{picture.data(), int32_t(picture.size()), nullptr};
    // Input 1's picture goes to the first channel, which switches the card to input 2 (0-based 1).
    backend->devices[0].sink->DoRenderSample(&sample);
    EXPECT_EQ(CChannelTestAccess::Slot(*channel, 0).state.load(), FRAME_SLOT_READY);
    ASSERT_TRUE(SpinUntil([&] { return g_CaptureDevices[0].pendingInput.load() == 2; }));
    backend->devices[0].sink->DoRenderSample(&sample); // dropped: may be input 1's still
    backend->devices[0].sink->DoRenderSample(&sample);
    EXPECT_EQ(CChannelTestAccess::Slot(*second, 0).state.load(), FRAME_SLOT_READY);
    EXPECT_EQ(CChannelTestAccess::Slot(*second, 1).state.load(), FRAME_SLOT_FREE);
    ASSERT_TRUE(SpinUntil([&] { return backend->Routed(0).size() == 4; }));
    EXPECT_EQ(g_CaptureDevices[0].pendingInput.load(), 1);
    EXPECT_EQ(backend->Routed(0), (std::vector<int32_t>{0, 0, 1, 0}));

    SetCaptureCallbacks(nullptr, nullptr, nullptr);
    ReleaseAVCaptureDevices();
    SetCaptureBackend(nullptr);
    g_Channels[1].store(nullptr);
    second.reset();
}

// The capture callbacks as the capture module calls them: a picture goes to every channel on
// its device and current input, a 4:2:0 picture's chroma planes lie where the layout puts them,
// and a sound block goes to the channels whose audio device number is the device index less the
// first audio device's.
TEST_F(ChannelCapture, CallbacksHandEachPictureAndSoundBlockToTheChannelsBoundToIt)
{
    auto second = std::make_unique<CChannel>(1);
    SetMpeg4Settings(*second);
    g_Channels[0].store(channel.get());
    g_Channels[1].store(second.get());
    g_ChannelCount = 2;
    const auto ready = [](CChannel& c) {
        for (int i = 0; i < kFrameSlotCount; ++i)
            if (CChannelTestAccess::Slot(c, i).state.load() == FRAME_SLOT_READY)
                return true;
        return false;
    };
    const auto freeSlots = [](CChannel& c) {
        for (int i = 0; i < kFrameSlotCount; ++i)
            CChannelTestAccess::Slot(c, i).state.store(FRAME_SLOT_FREE);
    };
    // Y 50, U 100, V 200 in I420 order: U starts 76,800 bytes in, V 96,000.
    constexpr int32_t w = 320, h = 240;
    std::vector<BYTE> picture(size_t(w * h * 3 / 2), 50);
    std::fill(picture.begin() + 76800, picture.begin() + 96000, BYTE(100));
    std::fill(picture.begin() + 96000, picture.end(), BYTE(200));
    const auto deliver = [&](BYTE device, BYTE input) {
        return OnCaptureVideoFrame(device, picture.data(), int32_t(picture.size()), w, h, w, 1, input);
    };

    // Device 0 shared by inputs 1 and 2: a picture while input 2 is routed reaches the second only.
    channel->StartCaptureDevice(0, -1, 1);
    second->StartCaptureDevice(0, -1, 2);
    EXPECT_EQ(deliver(0, 2), 0);
    EXPECT_FALSE(ready(*channel));
    EXPECT_TRUE(ready(*second));
    const TFRAME_SLOT& slot = CChannelTestAccess::Slot(*second, 0);
    ASSERT_EQ(slot.width, w);
    EXPECT_EQ(slot.buffer[0], 50);
    EXPECT_EQ(slot.buffer[w * h - 1], 50);
    EXPECT_EQ(slot.buffer[w * h], 100);
    EXPECT_EQ(slot.buffer[w * h + w * h / 4 - 1], 100);
    EXPECT_EQ(slot.buffer[w * h + w * h / 4], 200);
    EXPECT_EQ(slot.buffer[w * h * 3 / 2 - 1], 200);
    freeSlots(*second);
    // Another device's picture reaches neither.
    EXPECT_EQ(deliver(1, 2), 0);
    EXPECT_FALSE(ready(*second));

    // Both on device 0 without inputs: each picture reaches both.
    channel->StartCaptureDevice(0, -1, 0);
    second->StartCaptureDevice(0, -1, 0);
    freeSlots(*channel);
    freeSlots(*second);
    EXPECT_EQ(deliver(0, 0), 0);
    EXPECT_TRUE(ready(*channel));
    EXPECT_TRUE(ready(*second));

    // Video devices 0 and 1, the audio device at index 2: its sound goes to audio device 0.
    const BYTE firstAudio = g_FirstAudioDevice.load();
    g_FirstAudioDevice.store(2);
    channel->StartCaptureDevice(0, 1, 0);
    second->StartCaptureDevice(1, 0, 0);
    const std::vector<BYTE> sound(882, 7);
    EXPECT_EQ(OnCaptureAudioData(2, sound.data(), int32_t(sound.size()), 1, 22050, 16, 1, 0), 0);
    EXPECT_EQ(CChannelTestAccess::CapturedAudioBytes(*channel), 0);
    EXPECT_EQ(CChannelTestAccess::CapturedAudioBytes(*second), int32_t(sound.size()));
    EXPECT_EQ(OnCaptureAudioData(1, sound.data(), int32_t(sound.size()), 1, 22050, 16, 1, 0), 0);
    EXPECT_EQ(CChannelTestAccess::CapturedAudioBytes(*channel), 0) << "a video device's index is no sound";
    EXPECT_EQ(OnCaptureAudioData(3, sound.data(), int32_t(sound.size()), 1, 22050, 16, 1, 0), 0);
    EXPECT_EQ(CChannelTestAccess::CapturedAudioBytes(*channel), int32_t(sound.size()));
    EXPECT_EQ(OnCaptureLogText("graph built"), 0);
    g_FirstAudioDevice.store(firstAudio);

    g_Channels[1].store(nullptr);
    second.reset();
}

// The synthetic camera and tone through the capture module, the dispatcher and the channel: the
// pane shows pictures, a stream client gets MPEG-4 video and AAC sound, and ffprobe reads the
// video packets it got.
TEST_F(ChannelCapture, SyntheticDeviceShowsPicturesAndFeedsAStreamClient)
{
    SetCaptureBackend(CreateSyntheticCaptureBackend());
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    ASSERT_EQ(GetCaptureDeviceCount(), 2);
    SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
    g_Channels[kIndex].store(channel.get());
    g_ChannelCount = 1;
    ASSERT_EQ(ChangeVideoDevMode(0, 320, 240, 25), 1);
    channel->StartCaptureDevice(0, 0, 0);
    CStreamQueue client;
    ASSERT_EQ(channel->AddStreamClient(&client), 1);
    ASSERT_EQ(StartAVCaptureDevice(0x3), 1);

    std::vector<BYTE> surface(320 * 240 * 4);
    std::vector<BYTE> frame(256000);
    std::ofstream video("synthetic.m4v", std::ios::binary);
    // The stream header carries the decoder configuration; a file needs it in front.
    std::vector<BYTE> config(MEDIA_VIDEO_CONFIG_BYTES);
    const int configBytes = MediaGetVideoConfig(channel->GetCodecSession(), config.data(), int(config.size()));
    ASSERT_GT(configBytes, 0);
    video.write(reinterpret_cast<const char*>(config.data()), configBytes);
    int shown = 0, videos = 0, audios = 0;
    DWORD firstVideoWord = 0;
    ASSERT_TRUE(SpinUntil([&] {
        int32_t w = 320, h = 240;
        g_FrameClock.fetch_add(4);
        shown += channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 320 * 4);
        DWORD word = 0;
        while (int32_t length = client.GetFrame(frame.data(), &word, int32_t(frame.size()))) {
            if (IsVideoFrame(word)) {
                if (videos++ == 0)
                    firstVideoWord = word;
                video.write(reinterpret_cast<const char*>(frame.data()), length);
            } else {
                ++audios;
                EXPECT_EQ(GetFrameCodec(word), 4u);
            }
        }
        QApplication::processEvents(QEventLoop::AllEvents, 25);
        return videos >= 25 && audios >= 10;
    }, 60000));
    StopAVCaptureDevice();
    SetCaptureCallbacks(nullptr, nullptr, nullptr);
    video.close();
    EXPECT_GE(shown, 25);
    EXPECT_TRUE(IsVideoKeyFrame(firstVideoWord));
    EXPECT_EQ(channel->GetFrameRate(), 0); // nothing took the count yet
    // The test picture is not flat.
    int distinct = 0;
    for (size_t i = 4; i < surface.size(); i += 4 * 97)
        distinct += surface[i] != surface[i - 4] ? 1 : 0;
    EXPECT_GT(distinct, 10);

    FILE* probe = popen("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 synthetic.m4v",
                        "r");
    ASSERT_NE(probe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof(line), probe), nullptr);
    pclose(probe);
    int width = 0, height = 0, frames = 0;
    char codec[32] = {};
    ASSERT_EQ(sscanf(line, "%31[^,],%d,%d,%d", codec, &width, &height, &frames), 4) << line;
    EXPECT_STREQ(codec, "mpeg4");
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_GE(frames, 20);

    channel->RemoveStreamClient(&client);
    ReleaseAVCaptureDevices();
    SetCaptureBackend(nullptr);
}

namespace
{
class RecordFolderLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return "C:\\Rec"; }
};
} // namespace

namespace {
// Drive C: in a fresh folder for one recording test, given back with what it holds.
struct CTempRecordDrive
{
    CTempRecordDrive()
    {
        char name[] = "/tmp/hw-capture-XXXXXX";
        if (mkdtemp(name) == nullptr)
            throw std::runtime_error("cannot make a folder in /tmp");
        folder = name;
        std::filesystem::create_directories(folder / "Rec");
        setenv("HALCYONWATCH_DRIVES", ("C=" + folder.string()).c_str(), 1);
        ReloadDriveMap();
        SetChannelLinks(&links);
    }
    ~CTempRecordDrive()
    {
        SetChannelLinks(nullptr);
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    RecordFolderLinks links;
};
} // namespace

// Manual recording of the synthetic camera and tone: the file holds MPEG-4 video and AAC sound
// that ffprobe reads.
TEST_F(ChannelCapture, SyntheticDeviceRecordsAFileWithVideoAndSound)
{
    const CTempRecordDrive drive;
    const std::filesystem::path& folder = drive.folder;
    g_RecordConfig[kIndex].recfile = REC_FILE_MP4;
    SetMpeg4Settings(*channel);
    channel->SetEncoderSettings(4u | 4u << 8 | 256u << 16, 32u | 320u << 16, 240u | 22050u << 16,
                                1u | DWORD(REC_FILE_MP4) << 16);

    SetCaptureBackend(CreateSyntheticCaptureBackend());
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
    g_Channels[kIndex].store(channel.get());
    g_ChannelCount = 1;
    ASSERT_EQ(ChangeVideoDevMode(0, 320, 240, 25), 1);
    channel->StartCaptureDevice(0, 0, 0);
    channel->SetManualRecording(1);
    ASSERT_EQ(StartAVCaptureDevice(0x3), 1);
    std::vector<BYTE> surface(320 * 240 * 4);
    int shown = 0;
    SpinUntil([&] {
        int32_t w = 320, h = 240;
        g_FrameClock.fetch_add(4);
        shown += channel->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 320 * 4);
        QApplication::processEvents(QEventLoop::AllEvents, 30);
        return shown >= 60;
    }, 60000);
    StopAVCaptureDevice();
    SetCaptureCallbacks(nullptr, nullptr, nullptr);
    EXPECT_GE(shown, 60);
    channel->SetManualRecording(0);
    channel->StopCaptureDevice(); // closes the file
    std::string recorded;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".mp4")
            recorded = entry.path().string();
    ASSERT_FALSE(recorded.empty());
    FILE* probe = popen(("ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets "
                         "-of csv=p=0 '" + recorded + "'").c_str(),
                        "r");
    ASSERT_NE(probe, nullptr);
    std::string streams;
    char line[256];
    while (fgets(line, sizeof(line), probe) != nullptr)
        streams += line;
    EXPECT_EQ(pclose(probe), 0);
    int videoPackets = 0, audioPackets = 0;
    for (size_t at = 0; at < streams.size();) {
        const size_t end = streams.find('\n', at);
        const std::string row = streams.substr(at, end - at);
        if (row.rfind("mpeg4,video,", 0) == 0)
            videoPackets = atoi(row.c_str() + 12);
        if (row.rfind("aac,audio,", 0) == 0)
            audioPackets = atoi(row.c_str() + 10);
        at = end == std::string::npos ? streams.size() : end + 1;
    }
    EXPECT_GE(videoPackets, 30) << streams;
    EXPECT_GE(audioPackets, 10) << streams;

    ReleaseAVCaptureDevices();
    SetCaptureBackend(nullptr);
    channel.reset();
}

namespace
{
// Each line of ffmpeg's metadata print: the frame's time and the value of `key` in it.
std::vector<std::pair<double, double>> PrintedValues(const std::string& printed, const std::string& key)
{
    std::vector<std::pair<double, double>> values;
    double time = 0;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("pts_time:");
        if (at != std::string::npos)
            time = std::atof(line.c_str() + at + 9);
        if (line.rfind(key + "=", 0) == 0)
            values.emplace_back(time, std::atof(line.c_str() + key.size() + 1));
    }
    return values;
}

// The times of the white pictures as players read the file.
std::vector<double> WhitePictures(const std::string& file)
{
    const std::string printed =
        RunTool({"ffmpeg", "-v", "error", "-copyts", "-i", file, "-map", "0:v:0", "-vf",
                 "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"});
    std::vector<double> times;
    for (const auto& [time, luma] : PrintedValues(printed, "lavfi.signalstats.YAVG"))
        if (luma > 128)
            times.push_back(time);
    return times;
}

// The middles of the tones as players read the file: a coder spreads a tone's edges both ways,
// its middle stays.
std::vector<double> ToneMiddles(const std::string& file)
{
    const std::string printed =
        RunTool({"ffmpeg", "-v", "error", "-copyts", "-i", file, "-map", "0:a:0", "-af",
                 "silencedetect=noise=-40dB:d=0.03,ametadata=print:file=-", "-f", "null", "-"});
    const auto ends = PrintedValues(printed, "lavfi.silence_end");
    const auto starts = PrintedValues(printed, "lavfi.silence_start");
    std::vector<double> middles;
    for (const auto& [printedAt, toneStart] : ends) {
        const auto next = std::find_if(starts.begin(), starts.end(),
                                       [&](const auto& s) { return s.second > toneStart; });
        if (next != starts.end() && next->second - toneStart < 0.5)
            middles.push_back((toneStart + next->second) / 2);
    }
    return middles;
}
} // namespace

// Where a file's sound stream ends, as ffprobe reads its packets, less where its pictures end.
double SoundEndBeyondPictures(const std::string& file)
{
    auto packets = ProbeFlat(file, {"-show_entries", "packet=codec_type,pts_time,duration_time"});
    double ends[2] = {0, 0};
    for (int i = 0; packets.count("packets.packet." + std::to_string(i) + ".pts_time"); ++i) {
        const std::string prefix = "packets.packet." + std::to_string(i) + ".";
        const double end =
            std::atof(packets[prefix + "pts_time"].c_str()) + std::atof(packets[prefix + "duration_time"].c_str());
        double& kind = ends[packets[prefix + "codec_type"] == "audio" ? 1 : 0];
        kind = std::max(kind, end);
    }
    return ends[1] - ends[0];
}

class CapturedSound : public ChannelCapture, public testing::WithParamInterface<int>
{
};

namespace
{
struct TCapturedFormat
{
    BYTE recfile;
    BYTE video;
    BYTE audio;
    int frameSamples; // the sound coder's
    const char* name;
};
const TCapturedFormat kCapturedFormats[] = {
    {REC_FILE_AVI, 4, 4, 1024, "AVI MPEG-4 AAC"},   {REC_FILE_AVI, 4, 1, 576, "AVI MPEG-4 MP3"},
    {REC_FILE_AVI, 4, 5, 1024, "AVI MPEG-4 WMA"},   {REC_FILE_MP4, 4, 4, 1024, "MP4 MPEG-4 AAC"},
    {REC_FILE_MP4, 1, 4, 1024, "MP4 H.264 AAC"},    {REC_FILE_MOV, 4, 4, 1024, "MOV MPEG-4 AAC"},
    {REC_FILE_FLV, 7, 1, 576, "FLV FLV1 MP3"},      {REC_FILE_SWF, 7, 1, 576, "SWF FLV1 MP3"},
    {REC_FILE_ASF, 12, 1, 576, "ASF MSMPEG4 MP3"},  {REC_FILE_ASF, 12, 5, 1024, "ASF MSMPEG4 WMA"},
};

// AVI and SWF keep no time for their sound but its start, which plays with the first picture: a file
// begun amid the sound has it up to a coder's frame early.
bool TimesItsSound(const TCapturedFormat& format)
{
    return format.recfile != REC_FILE_AVI && format.recfile != REC_FILE_SWF;
}

double CoderFrameSeconds(const TCapturedFormat& format)
{
    return double(format.frameSamples) / CMarkedCaptureDevices::kRate;
}

// How far a tone may lie from its picture: 10 ms, how late the devices handed over, and a coder's
// frame where the container keeps no time for its sound.
double ToneAllowance(const TCapturedFormat& format, double lateness)
{
    return 0.01 + lateness + (TimesItsSound(format) ? 0 : CoderFrameSeconds(format));
}

// A microphone made late at its pace is so from 4 s of the devices' time, by 0.3 s.
constexpr double kSoundLateFromS = 4.0;
constexpr double kSoundLateS = 0.3;

// The files the channel of kCapturedFormats[i] recorded, oldest first.
std::vector<std::string> RecordedFiles(const std::filesystem::path& folder, size_t i)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "Rec" / ChannelFolderName(int(i) + 2)))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The marked devices (sound in blocks of `blockBytes`) recorded by every container and codec a
// capture channel records: recording from 0.5 s (a file begun with the devices takes
// its sound's place from the first blocks, as late as a starting machine handed them on), files
// changed at `changesMs`, the devices stopped (handing nothing on) over `pauseMs` and then going on,
// until `endMs`; the sound handed on 0.3 s late at its pace from 4 s for `soundLateForMs`. How late
// the devices handed pictures and sound over at most otherwise, in seconds.
double RecordMarkedDevices(int blockBytes, const std::vector<int>& changesMs, std::pair<int, int> pauseMs, int endMs,
                           int soundLateForMs = 0)
{
    CMarkedCaptureDevices devices(blockBytes);
    if (soundLateForMs > 0)
        devices.SoundLateFor(kSoundLateFromS, soundLateForMs / 1000.0, kSoundLateS);
    {
        CSyntheticCapture capture(CMarkedCaptureDevices::kWidth, CMarkedCaptureDevices::kHeight, devices.Backend());
        g_ChannelCount = int(std::size(kCapturedFormats)) + 1;
        std::vector<CChannel*> channels;
        for (size_t i = 0; i < std::size(kCapturedFormats); ++i)
            channels.push_back(&capture.AddChannel(int(i) + 1, kCapturedFormats[i].video, kCapturedFormats[i].audio,
                                                   800, kCapturedFormats[i].recfile));
        capture.Start();
        devices.Start();
        QElapsedTimer clock;
        clock.start();
        const auto until = [&](int ms) { SpinUntil([&] { return clock.elapsed() > ms; }, ms + 10000); };
        until(500);
        for (CChannel* channel : channels)
            channel->SetManualRecording(1);
        for (const int changeAtMs : changesMs) {
            until(changeAtMs);
            for (CChannel* channel : channels)
                PostThreadMessage(channel->GetThreadId(), UM_DAY_CHANGED, 0, 0);
        }
        if (pauseMs.second > 0) {
            until(pauseMs.first);
            devices.Stop();
            until(pauseMs.first + pauseMs.second);
            devices.Start();
        }
        until(endMs);
        devices.Stop();
        for (CChannel* channel : channels) {
            channel->SetManualRecording(0);
            channel->StopCaptureDevice();
        }
    }
    return devices.LatestHandover();
}
} // namespace

// A capture device's pictures and sound marked at the same instants, recorded in every container
// and codec a capture channel records, across a change of file: each tone plays with the picture
// taken at its start, and the file the change closes keeps its sound up to its last picture.
// (Stamped as it was encoded, the sound lay 50 ms to 1.1 s after its pictures, by the blocks'
// length, the encoder's look-ahead and priming and the backlog they left.)
TEST_P(CapturedSound, PlaysWithThePicturesTakenWithIt)
{
    const auto& formats = kCapturedFormats;
    const CTempRecordDrive drive;
    const std::filesystem::path& folder = drive.folder;
    // A new file from the key frame after 4.4 s: the second file begins amid the sound. A picture or
    // block handed over late is taken late, as a device's would be: the tones are allowed that.
    const double lateness = RecordMarkedDevices(GetParam(), {4400}, {0, 0}, 10500);
    std::fprintf(stderr, "pictures and sound handed over up to %.1f ms late\n", lateness * 1000);
    for (size_t i = 0; i < std::size(formats); ++i) {
        SCOPED_TRACE(formats[i].name);
        const std::vector<std::string> files = RecordedFiles(folder, i);
        ASSERT_EQ(files.size(), 2u);
        const double frame = CoderFrameSeconds(formats[i]);
        const bool timesItsSound = TimesItsSound(formats[i]);
        const double allowed = ToneAllowance(formats[i], lateness);
        size_t paired = 0;
        for (const std::string& file : files) {
            const std::vector<double> pictures = WhitePictures(file);
            const std::vector<double> tones = ToneMiddles(file);
            std::fprintf(stderr, "%-16s", formats[i].name);
            for (double picture : pictures) {
                const double toneMiddle = picture + CMarkedCaptureDevices::kToneMs / 2000.0;
                const auto nearest = std::min_element(tones.begin(), tones.end(), [&](double a, double b) {
                    return std::abs(a - toneMiddle) < std::abs(b - toneMiddle);
                });
                if (nearest == tones.end() || std::abs(*nearest - toneMiddle) > 1.0)
                    continue;
                ++paired;
                std::fprintf(stderr, " %+.3f", *nearest - toneMiddle);
                EXPECT_NEAR(*nearest, toneMiddle, allowed) << "the tone after the white picture at " << picture;
            }
            const double soundEnd = SoundEndBeyondPictures(file);
            std::fprintf(stderr, "  (%zu pictures, %zu tones; sound ends %+.3f s beyond the pictures)\n",
                         pictures.size(), tones.size(), soundEnd);
            // SWF writes its sound with its pictures: none goes in after the last one.
            if (file == files.front() && formats[i].recfile != REC_FILE_SWF) {
                EXPECT_GT(soundEnd, -(timesItsSound ? frame : 2 * frame) - 0.01)
                    << "the sound of the file closed for the next";
            }
        }
        EXPECT_GE(paired, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(SoundBlocks, CapturedSound, testing::Values(1024, 4410));

namespace
{
// The marked devices recorded by every container and codec a capture channel records, files
// changed at `changesMs`, the devices stopped (handing nothing on) over `pauseMs` and then going
// on, their marks from 1 s later (or the sound late at its pace for `soundLateForMs`); each file's
// tones against its white pictures, within what `PlaysWithThePicturesTakenWithIt` allows. While
// late at its pace, a microphone cannot be told from one that paused and lost that much sound (the
// devices paused briefly, above): a tone taken before it caught up may play up to the lateness late.
void ExpectTonesWithTheirPictures(const std::vector<int>& changesMs, std::pair<int, int> pauseMs, int endMs,
                                  int soundLateForMs = 0)
{
    const auto& formats = kCapturedFormats;
    const CTempRecordDrive drive;
    const double lateness = RecordMarkedDevices(1024, changesMs, pauseMs, endMs, soundLateForMs);
    std::fprintf(stderr, "pictures and sound handed over up to %.1f ms late\n", lateness * 1000);
    for (size_t i = 0; i < std::size(formats); ++i) {
        SCOPED_TRACE(formats[i].name);
        // SWF shows its pictures at one rate and has none for the pause: those after it play early
        // (the rate it states spreads them over the time they took), its sound by its count on time.
        if (pauseMs.second > 0 && formats[i].recfile == REC_FILE_SWF)
            continue;
        const std::vector<std::string> files = RecordedFiles(drive.folder, i);
        EXPECT_GE(files.size(), changesMs.size());
        const double allowed = ToneAllowance(formats[i], lateness);
        size_t paired = 0;
        for (const std::string& file : files) {
            const std::vector<double> pictures = WhitePictures(file);
            const std::vector<double> tones = ToneMiddles(file);
            std::fprintf(stderr, "%-16s %s tones", formats[i].name, std::filesystem::path(file).filename().c_str());
            for (double tone : tones)
                std::fprintf(stderr, " %.3f", tone);
            std::fprintf(stderr, "; pictures");
            for (double picture : pictures) {
                std::fprintf(stderr, " %.3f", picture);
                const double markS = CMarkedCaptureDevices::kFirstMarkMs / 1000.0 + picture - pictures.front();
                const bool whileLate = soundLateForMs > 0 && file == files.front() && markS >= kSoundLateFromS &&
                                       markS < kSoundLateFromS + soundLateForMs / 1000.0 + kSoundLateS;
                const double toneMiddle =
                    picture + CMarkedCaptureDevices::kToneMs / 2000.0 + (whileLate ? kSoundLateS / 2 : 0);
                const auto nearest = std::min_element(tones.begin(), tones.end(), [&](double a, double b) {
                    return std::abs(a - toneMiddle) < std::abs(b - toneMiddle);
                });
                if (nearest == tones.end() || std::abs(*nearest - toneMiddle) > 1.0) {
                    ADD_FAILURE() << "no tone within 1 s of the white picture at " << picture << " of " << file;
                    continue;
                }
                ++paired;
                EXPECT_NEAR(*nearest, toneMiddle, allowed + (whileLate ? kSoundLateS / 2 : 0))
                    << "the tone after the white picture at " << picture << " of " << file;
            }
            std::fprintf(stderr, "\n");
        }
        EXPECT_GE(paired, 4u);
    }
}
} // namespace

// Files changed every 1.2 s, each beginning amid the sound. (SWF, which writes sound only beside
// pictures, lost the whole tone 1.04 s into a 1.2 s file: the coder gave it back after the file's
// last picture.)
TEST_F(ChannelCapture, SoundPlaysWithItsPicturesThroughShortFiles)
{
    ExpectTonesWithTheirPictures({2000, 3200, 4400, 5600, 6800}, {0, 0}, 11500);
}

// Devices that stopped handing anything on for 2 s, then went on (their first mark 1 s after).
// (The first tone after it lay 2 s before its picture in MP4, MOV, FLV and ASF, and in AVI every
// tone after it did.)
TEST_F(ChannelCapture, SoundPlaysWithItsPicturesAfterTheDevicesPaused)
{
    ExpectTonesWithTheirPictures({}, {4000, 2000}, 14500);
}

// Devices that stopped for less than the 0.8 s a gap is told by (0.3 or 0.6 s), then went on.
TEST_F(ChannelCapture, SoundPlaysWithItsPicturesAfterTheDevicesPausedBriefly)
{
    for (const int pauseMs : {300, 600}) {
        SCOPED_TRACE(testing::Message() << "paused " << pauseMs << " ms");
        ExpectTonesWithTheirPictures({}, {4000, pauseMs}, 12500);
    }
}

// A microphone whose blocks came 0.3 s late at its own pace for 2 s, then at once, losing nothing:
// once it caught up, the tones play with their pictures again. (The lateness taken for a gap left
// its 0.3 s of silence in: every tone after it played 0.30 s late in MP4, MOV, FLV and ASF, AVI
// +0.27-0.29 s, SWF +0.28 s, to the end of the file.)
TEST_F(ChannelCapture, SoundPlaysWithItsPicturesAfterTheMicrophoneWasLateAtItsPace)
{
    ExpectTonesWithTheirPictures({}, {0, 0}, 12500, 2000);
}
