/*
 * Runs the capture device table, its mode choice, picture controls, renderers and callbacks
 * against a scripted backend. A test fills backend->devices and calls InitAVCaptureDevices, which
 * builds g_CaptureDevices from that script; the checks then compare the table with what the
 * backend recorded. Samples go from the test into the sink the backend holds for a connected
 * device and come out in the two callbacks, which append to global vectors. The fixture installs
 * the backend and callbacks before a test initialises anything, and undoes them in an order that
 * lets no callback run during the release.
 */
#include "sources/capture/CaptureDevices.h"
#include "sources/capture/CaptureRenderers.h"
#include "sources/capture/FakeCaptureBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
struct TSeen
{
    BYTE device;
    int32_t length, width, height, stride;
    BYTE type, input;
};
std::vector<TSeen> g_seen;
// 0 until a picture callback is entered, 1 while it runs, 2 once it has finished. It stays at 2,
// so a test that waits on it has to set it back to 0 first.
std::atomic<int> g_inCallback{0};
std::atomic<bool> g_slowCallback{false};

int VideoSeen(BYTE device, const BYTE*, int32_t length, int32_t width, int32_t height, int32_t stride, BYTE type,
              BYTE input)
{
    g_inCallback.store(1);
    if (g_slowCallback.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The vector has no lock. Tests read it after delivering on their own thread or after joining
    // the delivering one.
    g_seen.push_back({device, length, width, height, stride, type, input});
    g_inCallback.store(2);
    return 0;
}

struct TAudioSeen
{
    int32_t length, channels, rate, bits;
};
std::vector<TAudioSeen> g_audioSeen;
int AudioSeen(BYTE, const BYTE*, int32_t length, int32_t channels, int32_t rate, int32_t bits, int32_t, int32_t)
{
    g_audioSeen.push_back({length, channels, rate, bits});
    return 0;
}

class CaptureDevices : public ::testing::Test
{
protected:
    std::shared_ptr<CFakeCaptureBackend> backend = std::make_shared<CFakeCaptureBackend>();
    void SetUp() override
    {
        g_seen.clear();
        g_audioSeen.clear();
        // The backend has to be in place before a test calls InitAVCaptureDevices, which takes its
        // devices from it. The fixture keeps its own reference, so a test can change the script
        // and read the records afterwards.
        SetCaptureBackend(backend);
        SetCaptureCallbacks(VideoSeen, AudioSeen, nullptr);
    }
    void TearDown() override
    {
        // Callbacks go first, because clearing them waits for a delivery in progress; the devices
        // are then released while their backend is still set.
        SetCaptureCallbacks(nullptr, nullptr, nullptr);
        ReleaseAVCaptureDevices();
        SetCaptureBackend(nullptr);
    }
    // Sizes in the order of the device's linked mode list. A given type ends up with the last
    // mode's type and is left alone when the list is empty.
    std::vector<std::pair<int32_t, int32_t>> Modes(int device, BYTE* type = nullptr)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (TVIDEO_DEV_MODE* m = g_CaptureDevices[device].modes; m != nullptr; m = m->next) {
            out.emplace_back(m->width, m->height);
            if (type != nullptr)
                *type = m->videoType;
        }
        return out;
    }
    std::vector<BYTE> Picture(int32_t bytes) { return std::vector<BYTE>(size_t(bytes), 0x80); }
    // The device number indexes backend->devices, which matches the table only when the script
    // lists cameras before audio. The sample points into data without copying it. A failed
    // assertion here leaves only this helper, not the calling test.
    void Deliver(int device, const std::vector<BYTE>& data, const TCAPTURE_MEDIA_TYPE* newType = nullptr)
    {
        TCAPTURE_SAMPLE sample{data.data(), int32_t(data.size()), newType};
        ASSERT_NE(backend->devices[size_t(device)].sink, nullptr);
        backend->devices[size_t(device)].sink->DoRenderSample(&sample);
    }
};
} // namespace

TEST_F(CaptureDevices, FixedModesAreAppliedInTypeOrder)
{
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(4, 640, 480), CFakeCaptureBackend::Fixed(1, 352, 288),
                   CFakeCaptureBackend::Fixed(1, 640, 480, 0, 0), CFakeCaptureBackend::Fixed(4, 300, 200),
                   CFakeCaptureBackend::Fixed(0, 320, 240)};
    // Fixed can only name subtypes from kVideoTypes, so the compressed one is written over its
    // result.
    camera.caps[4].subtype = MakeFourcc('M', 'J', 'P', 'G');
    backend->devices = {camera};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    ASSERT_EQ(GetCaptureDeviceCount(), 1);
    // The list keeps the order of the capabilities. 300x200 and the MJPG entry are left out, so
    // three of five remain.
    EXPECT_EQ(Modes(0), (std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {352, 288}, {640, 480}}));
    EXPECT_EQ(g_CaptureDevices[0].modes->frameRate, 30);
    EXPECT_EQ(g_CaptureDevices[0].modes->next->next->frameRate, 2); // no frame time
    EXPECT_EQ(g_CaptureDevices[0].modes->next->next->maxFrameRate, 2);

    struct TCase
    {
        int32_t w, h, rate;
        int result;
        BYTE type;
        // In units of 100 ns: 10,000,000 / 25 = 400000, and the lowest rate of 2 gives 5000000.
        int64_t frameTime;
    };
    const TCase cases[] = {
        {352, 288, 25, 1, 1, 400000},  // the only 352x288 mode
        {640, 480, 25, 1, 1, 5000000}, // I420 (type 1) before YUY2; its rate range is 2..2
        {640, 480, 60, 1, 1, 5000000},
        {800, 600, 25, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(ChangeVideoDevMode(0, c.w, c.h, c.rate), c.result);
        // The refused 800x600 expects type 0 although the row before it applied type 1: a failed
        // change does not keep the earlier type.
        EXPECT_EQ(g_CaptureDevices[0].currentVideoType, c.type);
        if (c.result == 1) {
            EXPECT_EQ(backend->devices[0].subtype, kVideoTypes[c.type].fourcc);
            EXPECT_EQ(backend->devices[0].frameTime, c.frameTime);
        }
    }
    EXPECT_EQ(ChangeVideoDevMode(1, 352, 288, 25), 0);
}

TEST_F(CaptureDevices, RatesAreClampedToTheMode)
{
    CFakeCaptureBackend::TDevice camera;
    // The average frame time of 400000 is 25 a second, but the shortest interval of 333333 allows
    // 30. The upper limit therefore comes from the interval: a request for 60 gives 30, not 25.
    camera.caps = {CFakeCaptureBackend::Fixed(4, 640, 480, 400000, 333333)};
    backend->devices = {camera};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    ASSERT_EQ(ChangeVideoDevMode(0, 640, 480, 60), 1);
    EXPECT_EQ(g_CaptureDevices[0].modes->frameRate, 30);
    ASSERT_EQ(ChangeVideoDevMode(0, 640, 480, 0), 1);
    // The applied rate is written back into the mode entry. A request for 0 is raised to 2, hence
    // a frame time of 10,000,000 / 2.
    EXPECT_EQ(g_CaptureDevices[0].modes->frameRate, 2);
    EXPECT_EQ(backend->devices[0].frameTime, 5000000);
}

TEST_F(CaptureDevices, ScalableCapabilityGivesTheSupportedSizesOnItsGrid)
{
    TVIDEO_CAPABILITY cap = CFakeCaptureBackend::Fixed(4, 320, 240);
    cap.minOutputWidth = 160;
    cap.minOutputHeight = 120;
    cap.maxOutputWidth = 720;
    cap.maxOutputHeight = 576;
    // A size has to lie a whole number of steps from the minimum. 704 is 160 + 17 * 32 and fits;
    // 720 is within the maximum but would need 17.5 steps, so no 720-wide mode appears.
    cap.granularityX = 32;
    cap.granularityY = 8;
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {cap};
    backend->devices = {camera};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    EXPECT_EQ(Modes(0), (std::vector<std::pair<int32_t, int32_t>>{
                            {160, 120}, {320, 240}, {352, 288}, {640, 480}, {704, 480}, {704, 576}}));

    BYTE entries[6 * 8] = {};
    // Six modes need 48 bytes. A buffer one entry short is refused as a whole with -3 instead of
    // being filled in part.
    EXPECT_EQ(GetVideoDevSizes(0, entries, 5 * 8), -3);
    ASSERT_EQ(GetVideoDevSizes(0, entries, sizeof(entries)), 6);
    // Each entry takes 8 bytes, with width and height as 16-bit numbers, low byte first: 704 is
    // 192 + 2 * 256. The shift binds tighter than the or, so no parentheses are needed.
    EXPECT_EQ(entries[8 * 5] | entries[8 * 5 + 1] << 8, 704);
    EXPECT_EQ(entries[8 * 5 + 2] | entries[8 * 5 + 3] << 8, 576);
    EXPECT_EQ(entries[8 * 5 + 4], 2);
    EXPECT_EQ(entries[8 * 5 + 6], 30);
    EXPECT_EQ(GetVideoDevSizes(1, entries, sizeof(entries)), -1);
}

TEST_F(CaptureDevices, TableHoldsThirtyTwoVideoThenAudio)
{
    CFakeCaptureBackend::TDevice audio;
    audio.kind = CAPTURE_KIND_AUDIO;
    audio.audioCaps = {{44100, 2, 16}, {22050, 1, 16}};
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(4, 320, 240), CFakeCaptureBackend::Fixed(4, 352, 288),
                   CFakeCaptureBackend::Fixed(4, 640, 480)};
    backend->devices = {audio};
    for (int i = 0; i < 34; ++i) // one is skipped, one more than the table holds
        backend->devices.push_back(camera);
    // The audio device holds backend index 0 but is listed after the cameras, so the camera at
    // index 5 lands at table index 4. Its name is replaced by a fixed one.
    backend->devices[5].name = "USB UScreenCapture 2";
    backend->devices[6].path = "@device:pnp:\\\\?\\usb#vid_1234";
    backend->devices[7].path = "@device:pnp:\\\\?\\pci#v";
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    EXPECT_EQ(GetCaptureDeviceCount(), 32);
    EXPECT_EQ(g_FirstAudioDevice.load(), 32); // video first; the audio device no longer fits
    EXPECT_EQ(g_CaptureDevices[4].name, "Screen Capture Device");
    // Backend devices 1 to 6 fill entries 0 to 5, device 7 is skipped for its path, and device 8
    // follows at entry 6. captureFilter holds the backend's handle, not the table index.
    EXPECT_EQ(g_CaptureDevices[6].captureFilter, 8); // the PCI capture driver's entry was passed over
    EXPECT_EQ(IsVideoCaptureDevice(31), 1);
    EXPECT_EQ(IsVideoCaptureDevice(32), 0);
    EXPECT_EQ(IsVideoCaptureDevice(256), 1); // the low byte
    // Room for two entries while the camera has three modes.
    BYTE sizes[2 * 8];
    EXPECT_EQ(GetVideoDevSizes(0, sizes, sizeof(sizes)), -3);

    // Leaves the audio device and two plain cameras. Initialising again replaces the full table,
    // and the audio device now fits behind the cameras.
    backend->devices.resize(3);
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    EXPECT_EQ(GetCaptureDeviceCount(), 3);
    EXPECT_EQ(g_FirstAudioDevice.load(), 2);
    EXPECT_EQ(g_CaptureDevices[2].kind, CAPTURE_KIND_AUDIO);
    EXPECT_EQ(g_CaptureDevices[2].usable, 1); // 22050 Hz mono 16-bit was offered
    // An audio device gives -2, distinct from -1 for a number beyond the table and -3 for a short
    // buffer.
    EXPECT_EQ(GetVideoDevSizes(2, sizes, sizeof(sizes)), -2);
}

TEST_F(CaptureDevices, PictureControlsMapBytesToDeviceRanges)
{
    struct TCase
    {
        TPROCAMP_RANGE range;
        BYTE byte;
        int32_t value;
        BYTE applied;
        BYTE back;
    };
    // Ranges lying within 0..255 take the byte as the value, clamped and put on the step: 13 with
    // step 4 becomes 16. The others are scaled: 128 * 10000 / 255 = 5019. Both directions cut the
    // fraction, so 5019 * 255 / 10000 = 127.98 comes back as 127, not 128.
    const TCase cases[] = {
        {{0, 10000, 1, 5000}, 128, 5019, 128, 127},
        {{0, 255, 4, 128}, 13, 16, 16, 16},
        {{10, 100, 1, 50}, 5, 10, 10, 10},
        {{10, 100, 1, 50}, 200, 100, 100, 100},
        {{-100, 100, 10, 0}, 255, 100, 255, 255},
        {{-100, 100, 10, 0}, 0, -100, 0, 0},
    };
    for (const TCase& c : cases) {
        BYTE applied = 0;
        EXPECT_EQ(ProcAmpByteToValue(c.range, c.byte, &applied), c.value);
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(ProcAmpValueToByte(c.range, c.value), c.back);
    }
    // A range without width has nothing to scale by and gives 0.
    EXPECT_EQ(ProcAmpValueToByte({500, 500, 1, 500}, 500), 0);

    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(4, 320, 240)};
    camera.ranges[0] = {0, 10000, 1, 5000};
    camera.ranges[1] = {0, 255, 4, 100};
    camera.ranges[3] = {-180, 180, 1, 0};
    backend->devices = {camera};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    // One byte for each control, the first in the low byte. The result carries the bytes as
    // applied, so the second comes back as 16 instead of 13.
    EXPECT_EQ(SetVideoProcAmp(0, 128u | 13u << 8 | 200u << 16 | 255u << 24), 128u | 16u << 8 | 200u << 16 | 255u << 24);
    EXPECT_EQ(backend->devices[0].procAmp[0], 5019);
    EXPECT_EQ(backend->devices[0].procAmp[3], 180);
    // The defaults as bytes: 5000 of 10000 gives 127.5, cut to 127, and 0 in -180..180 does the
    // same. The third control keeps the script's default of 128.
    EXPECT_EQ(ResetVideoProcAmp(0), 127u | 100u << 8 | 128u << 16 | 127u << 24);
    EXPECT_EQ(backend->devices[0].procAmp[1], 100);
    EXPECT_EQ(SetVideoProcAmp(3, 1), 0u);
}

TEST_F(CaptureDevices, RendererTakesFormatsAndStrides)
{
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(1, 320, 240), CFakeCaptureBackend::Fixed(4, 320, 240)};
    backend->devices = {camera};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    CVideoDataSourceRenderer& renderer = *g_CaptureDevices[0].videoRenderer;

    // A negative height marks rows stored top down; the renderer reports it as 240.
    TCAPTURE_MEDIA_TYPE type{ECaptureMajor::Video, ECaptureFormatBlock::VideoInfo, kVideoTypes[4].fourcc, 320, -240};
    EXPECT_EQ(renderer.CheckMediaType(nullptr), E_POINTER);
    EXPECT_EQ(renderer.CheckMediaType(&type), S_OK); // no mode applied: any uncompressed type
    type.subtype = MakeFourcc('M', 'J', 'P', 'G');
    EXPECT_EQ(renderer.CheckMediaType(&type), E_FAIL);
    // Being listed in kVideoTypes is not enough: entry 12 is refused even with no mode applied.
    type.subtype = kVideoTypes[12].fourcc;
    EXPECT_EQ(renderer.CheckMediaType(&type), E_FAIL);
    TCAPTURE_MEDIA_TYPE wave{ECaptureMajor::Video, ECaptureFormatBlock::Wave, kVideoTypes[4].fourcc};
    EXPECT_EQ(renderer.CheckMediaType(&wave), E_INVALIDARG);

    struct TCase
    {
        BYTE type;
        int32_t stride;
    };
    // At 320 pixels wide the strides follow the bytes for each pixel: 2 give 640, 3 give 960 and 4
    // give 1280. For planar I420 the stride is that of the brightness plane, 320.
    for (const TCase& c : {TCase{4, 640}, TCase{8, 960}, TCase{9, 1280}, TCase{1, 320}, TCase{11, 640}}) {
        type.subtype = kVideoTypes[c.type].fourcc;
        renderer.SetMediaType(&type);
        EXPECT_EQ(renderer.GetStride(), c.stride);
        EXPECT_EQ(renderer.GetHeight(), 240);
        EXPECT_EQ(renderer.GetVideoType(), c.type);
    }

    // With a mode applied the renderer takes that mode's type only, so YUY2 of the same size,
    // accepted before, is now refused.
    ASSERT_EQ(ChangeVideoDevMode(0, 320, 240, 25), 1); // I420
    type.subtype = kVideoTypes[4].fourcc;
    EXPECT_EQ(renderer.CheckMediaType(&type), E_FAIL);
    type.subtype = kVideoTypes[1].fourcc;
    EXPECT_EQ(renderer.CheckMediaType(&type), S_OK);
}

TEST_F(CaptureDevices, SamplesReachTheCallbacksAndAnInputSwitchDropsOne)
{
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(4, 320, 240)};
    camera.inputs = {1, 2, 3};
    CFakeCaptureBackend::TDevice audio;
    audio.kind = CAPTURE_KIND_AUDIO;
    audio.audioCaps = {{44100, 2, 16}};
    backend->devices = {camera, audio};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    EXPECT_EQ(backend->devices[0].routed, std::vector<int32_t>{0});
    EXPECT_EQ(g_CaptureDevices[1].usable, 0); // no 22050 Hz mono: delivers nothing
    g_CaptureDevices[1].usable = 1;           // the renderer still takes what it is given
    ASSERT_EQ(ChangeVideoDevMode(0, 320, 240, 25), 1);
    // A bit mask with one bit for each table entry: 0x3 starts the camera and the audio device.
    ASSERT_EQ(StartAVCaptureDevice(0x3), 1);
    EXPECT_TRUE(backend->running);

    char name[512];
    BYTE inputs[64];
    ASSERT_EQ(GetCaptureDeviceInputs(0, name, sizeof(name), inputs, sizeof(inputs)), 1);
    EXPECT_EQ(inputs[0], 3);
    EXPECT_STREQ(reinterpret_cast<char*>(inputs + 1), "Video Tuner");
    // The first byte is the count and the names follow, each with its ending zero. "Video Tuner"
    // takes 12 bytes from offset 1, so the next name starts at 13; a 14-byte buffer therefore
    // holds just the first.
    EXPECT_STREQ(reinterpret_cast<char*>(inputs + 13), "Video Composite");
    EXPECT_EQ(GetCaptureDeviceInputs(0, name, sizeof(name), inputs, 14), 1);
    EXPECT_EQ(inputs[0], 1); // names that do not fit are left out
    EXPECT_EQ(GetCaptureDeviceInputs(5, name, sizeof(name), inputs, sizeof(inputs)), 0);

    const std::vector<BYTE> picture = Picture(320 * 240 * 2);
    Deliver(0, picture);
    Deliver(0, Picture(320 * 240 * 2 - 1)); // short: dropped
    EXPECT_EQ(SelectCrossbarInput(0, 3, 1), 0);
    // The second argument is a position in the inputs list, so 2 selects the value 3 that the
    // callback reports. The last argument decides whether the next picture is dropped: 1 here
    // drops one, 0 below drops none.
    ASSERT_EQ(SelectCrossbarInput(0, 2, 1), 1);
    Deliver(0, picture); // may still be the old input's
    Deliver(0, picture);
    ASSERT_EQ(SelectCrossbarInput(0, 1, 0), 1);
    Deliver(0, picture);
    ASSERT_EQ(g_seen.size(), 3u);
    // No input was selected yet, so 0 is reported even though the initialisation routed position
    // 0, whose value is 1.
    EXPECT_EQ(g_seen[0].input, 0);
    EXPECT_EQ(g_seen[1].input, 3);
    EXPECT_EQ(g_seen[2].input, 2);
    EXPECT_EQ(g_seen[0].stride, 640);
    EXPECT_EQ(g_seen[0].type, 4);
    EXPECT_EQ(backend->devices[0].routed, (std::vector<int32_t>{0, 2, 1}));

    const TCAPTURE_MEDIA_TYPE rgb{ECaptureMajor::Video, ECaptureFormatBlock::VideoInfo, kVideoTypes[8].fourcc, 320, 240};
    // The new format travels with the sample and already holds for that sample: it arrives as type
    // 8 with a stride of 320 * 3, without a new connection.
    Deliver(0, Picture(320 * 240 * 3), &rgb);
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[3].type, 8);
    EXPECT_EQ(g_seen[3].stride, 960);

    Deliver(1, Picture(2940));
    ASSERT_EQ(g_audioSeen.size(), 1u);
    EXPECT_EQ(g_audioSeen[0].rate, 44100);
    EXPECT_EQ(g_audioSeen[0].channels, 2);
    EXPECT_EQ(g_audioSeen[0].length, 2940);

    ASSERT_EQ(StopAVCaptureDevice(), 1);
    EXPECT_EQ(g_CaptureDevices[0].rendering, 0);
    EXPECT_EQ(backend->devices[0].sink, nullptr);
}

TEST_F(CaptureDevices, ClearingTheCallbacksWaitsForADeliveryInProgress)
{
    CFakeCaptureBackend::TDevice camera;
    camera.caps = {CFakeCaptureBackend::Fixed(1, 160, 120)};
    backend->devices = {camera};
    ASSERT_EQ(InitAVCaptureDevices(), 1);
    ASSERT_EQ(StartAVCaptureDevice(1), 1);
    // An earlier test may have left this at 2, which would end the wait below before this delivery
    // began.
    g_inCallback.store(0);
    g_slowCallback.store(true);
    const std::vector<BYTE> picture = Picture(160 * 120 * 3 / 2);
    std::thread streaming([&] { Deliver(0, picture); });
    // Without this wait the callbacks could be cleared before the delivery reached them, and there
    // would be nothing in progress to wait for.
    while (g_inCallback.load() == 0)
        std::this_thread::yield();
    SetCaptureCallbacks(nullptr, nullptr, nullptr);
    // The callback sleeps for 300 ms between 1 and 2, so a clear that returned early would be seen
    // here as 1.
    EXPECT_EQ(g_inCallback.load(), 2); // the callback had finished
    streaming.join();
    g_slowCallback.store(false);
    // The renderer is still connected and takes the picture, but no callback is left to record it,
    // so the count stays at 1.
    Deliver(0, picture);
    EXPECT_EQ(g_seen.size(), 1u);
}
