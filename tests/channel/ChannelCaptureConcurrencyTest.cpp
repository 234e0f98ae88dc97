// Capture, render and channel threads with devices attached and detached, sizes and formats
// changed, callbacks cleared and clients coming and going at random, for 10 seconds: clean under
// AddressSanitizer and ThreadSanitizer.
#include "channel/CaptureDispatch.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/Media.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "core/StreamQueue.h"
#include "core/SurfaceFormats.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "sources/capture/CaptureDevices.h"
#include "sources/capture/CaptureRenderers.h"
#include "sources/capture/FakeCaptureBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Drops each message box, so none can hold up the run.
class SilentBoxes : public IMessageBoxSink
{
public:
    void Show(const MessageBoxRequest&) override {}
};
} // namespace

// This thread alone changes sizes, attachments, callbacks and clients, while four helper threads
// keep delivering, drawing and reading. Apart from the sanitizers, the only check on the outcome
// is that enough pictures were shown.
TEST(ChannelCaptureConcurrency, CaptureRenderAndChannelThreadsWithRandomAttachAndSizeChanges)
{
    ASSERT_EQ(MediaInit(), 1);
    SilentBoxes boxes;
    SetMessageBoxSink(&boxes);
    auto backend = std::make_shared<CFakeCaptureBackend>();
    CFakeCaptureBackend::TDevice camera;
    // Each size exists in just one format, so choosing another size in the loop below can switch
    // the format as well.
    camera.caps = {CFakeCaptureBackend::Fixed(1, 160, 120), CFakeCaptureBackend::Fixed(1, 320, 240),
                   CFakeCaptureBackend::Fixed(4, 352, 288), CFakeCaptureBackend::Fixed(8, 176, 144)};
    CFakeCaptureBackend::TDevice microphone;
    microphone.kind = CAPTURE_KIND_AUDIO;
    microphone.audioCaps = {{22050, 1, 16}};
    backend->devices = {camera, microphone};
    SetCaptureBackend(backend);
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
    ASSERT_EQ(ChangeVideoDevMode(0, 320, 240, 25), 1);

    constexpr int kChannels = 2;
    std::unique_ptr<CChannel> channels[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        g_RecordConfig[i] = TRECORD_CONFIG{};
        channels[i] = std::make_unique<CChannel>(i);
        // The packed words carry 320 by 240 and 22050, matching the camera mode set above and the
        // microphone's only format.
        channels[i]->SetEncoderSettings(4u | 4u << 8 | 256u << 16, 32u | 320u << 16, 240u | 22050u << 16, 1u);
        g_Channels[i].store(channels[i].get());
        channels[i]->StartCaptureDevice(0, 0, 0);
    }
    // The count is raised only after both slots are filled, so code that goes by the count finds
    // no empty slot at the start.
    g_ChannelCount = kChannels;
    ASSERT_EQ(StartAVCaptureDevice(0x3), 1);

    std::atomic<bool> stop{false};
    // These shared pointers keep the renderers alive for the feeding threads while the devices are
    // stopped and restarted.
    std::shared_ptr<CVideoDataSourceRenderer> video = g_CaptureDevices[0].videoRenderer;
    std::shared_ptr<CAudioDataSourceRenderer> audio = g_CaptureDevices[1].audioRenderer;
    std::thread capture([&] {
        // The buffer is larger than a picture of any offered size needs. Only the first 352 * 288
        // * 2 = 202752 bytes are repainted, with a shade that wraps after 255.
        std::vector<BYTE> picture(1 << 20);
        BYTE shade = 0;
        while (!stop.load()) {
            std::fill(picture.begin(), picture.begin() + 352 * 288 * 2, shade++);
            TCAPTURE_SAMPLE sample{picture.data(), int32_t(picture.size()), nullptr};
            video->DoRenderSample(&sample);
            g_FrameClock.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread sound([&] {
        // 2940 bytes are 1470 mono 16-bit samples, a fifteenth of a second at 22050 Hz, so a block
        // every 5 ms arrives far faster than real sound.
        std::vector<BYTE> block(2940, 7);
        while (!stop.load()) {
            TCAPTURE_SAMPLE sample{block.data(), int32_t(block.size()), nullptr};
            audio->DoRenderSample(&sample);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<int> shown{0};
    std::thread render([&] {
        // Room for the largest size, 352 by 288, at four bytes a pixel.
        std::vector<BYTE> surface(352 * 288 * 4);
        int32_t paneW[kChannels] = {320, 320}, paneH[kChannels] = {240, 240};
        while (!stop.load()) {
            for (int i = 0; i < kChannels; ++i) {
                int32_t w = paneW[i], h = paneH[i];
                shown += channels[i]->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, paneW[i] * 4);
                // RenderFrame may write back another size; it becomes the pane, and so the row
                // stride, on the next pass. A size that is not positive is ignored, keeping the
                // last usable pane.
                if (w > 0 && h > 0) {
                    paneW[i] = w;
                    paneH[i] = h;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    CStreamQueue clients[kChannels];
    std::thread reader([&] {
        std::vector<BYTE> frame(256000);
        while (!stop.load()) {
            DWORD word = 0;
            // Both queues are drained whether or not they are attached at the moment, so reading
            // overlaps with adding and removing clients.
            for (CStreamQueue& client : clients)
                while (client.GetFrame(frame.data(), &word, int32_t(frame.size())) > 0) {
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });

    // The fixed seed repeats the same sequence of choices, but thread timing and the number of
    // steps reached in ten seconds still vary.
    std::mt19937 random(22);
    const struct
    {
        int32_t w, h;
    } sizes[] = {{160, 120}, {320, 240}, {352, 288}, {176, 144}};
    bool clientOn[kChannels] = {};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        const int i = int(random() % kChannels);
        switch (random() % 6) {
        case 0: {
            const auto& size = sizes[random() % 4];
            // The capture thread is not paused, so pictures keep arriving at the renderer during
            // the stop, the mode change and the restart.
            StopAVCaptureDevice();
            ChangeVideoDevMode(0, size.w, size.h, 25);
            StartAVCaptureDevice(0x3);
            break;
        }
        case 1:
            // The choice ignores the channel's state, so stopping a stopped channel and starting a
            // started one both have to work.
            channels[i]->StopCaptureDevice();
            break;
        case 2:
            channels[i]->StartCaptureDevice(0, random() % 2 == 0 ? 0 : -1, 0);
            break;
        case 3:
            // The message is only posted here and is handled later on the channel's own thread.
            // Its low word is 128 or 256 at random.
            PostThreadMessage(channels[i]->GetThreadId(), UM_RECORD_SETTINGS_CHANGED, 4u | 4u << 8,
                              LPARAM(128 + random() % 2 * 128) | 32 << 16);
            break;
        case 4:
            // For a millisecond the renderers have no callbacks while both feeding threads still
            // deliver.
            SetCaptureCallbacks(nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
            break;
        case 5:
            if (clientOn[i])
                channels[i]->RemoveStreamClient(&clients[i]);
            else
                channels[i]->AddStreamClient(&clients[i]);
            clientOn[i] = !clientOn[i];
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    stop.store(true);
    // The helpers use the channels, queues and renderers directly, so all four must have ended
    // before anything is taken down.
    capture.join();
    sound.join();
    render.join();
    reader.join();
    // A pass every 3 ms would give about 3300 in ten seconds, so 100 leaves wide room for
    // sanitizer slowdown.
    EXPECT_GT(shown.load(), 100);

    SetCaptureCallbacks(nullptr, nullptr, nullptr);
    StopAVCaptureDevice();
    for (int i = 0; i < kChannels; ++i) {
        // Removal runs even for a client that is not attached. The global slot is cleared before
        // the channel is destroyed, so it never holds a dangling pointer.
        channels[i]->RemoveStreamClient(&clients[i]);
        g_Channels[i].store(nullptr);
        channels[i].reset();
    }
    g_ChannelCount = 0;
    ReleaseAVCaptureDevices();
    SetCaptureBackend(nullptr);
    SetMessageBoxSink(nullptr);
    MediaExit();
}
