/*
 * Keeps the table of capture devices and drives the backend that supplies their pictures and
 * sound. InitAVCaptureDevices stops what runs, clears the table, enumerates video and then audio
 * devices, and gives each one a renderer; StartAVCaptureDevice then connects the chosen renderers
 * and runs the backend. From there samples reach the callbacks through the renderers, which read
 * the current type and input from the same table. The mode, input and picture-control calls check
 * the device number first and then talk to the backend the table was built with. That backend
 * pointer has its own mutex, while streaming state is changed under the graph and audio locks.
 */
#include "sources/capture/CaptureDevices.h"

#include "core/ScopedLock.h"
#include "sources/capture/CaptureBackend.h"
#include "sources/capture/CaptureRenderers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

TCAPTURE_DEVICE g_CaptureDevices[kMaxCaptureDevices];
std::atomic<BYTE> g_FirstAudioDevice{255};

namespace
{
// Number of filled records at the front of the table. Device numbers are checked against it before
// the table is indexed.
std::atomic<BYTE> s_deviceCount{0};
std::atomic<CaptureVideoCallback> s_videoCallback{nullptr};
std::atomic<CaptureAudioCallback> s_audioCallback{nullptr};
std::atomic<CaptureLogCallback> s_logCallback{nullptr};

std::mutex s_backendMutex;
std::shared_ptr<ICaptureBackend> s_backend; // the one the table was built with
// Set by SetCaptureBackend and read by GetCaptureBackend, so a newly installed backend takes
// effect at the next InitAVCaptureDevices. Until then calls keep using s_backend, whose handles
// the table holds.
std::shared_ptr<ICaptureBackend> s_installedBackend;

// Frame times are in units of 100 ns, so 25 frames per second is 10000000 / 25 = 400000.
constexpr int64_t kHundredNsPerSecond = 10000000;
constexpr size_t kMaxDeviceName = 511;

// Returns a shared copy, so the backend stays alive for the caller's whole operation even if
// ReleaseAVCaptureDevices resets s_backend meanwhile.
std::shared_ptr<ICaptureBackend> Backend()
{
    std::lock_guard<std::mutex> lock(s_backendMutex);
    return s_backend;
}

// The range tests must come before the table access, since callers pass numbers straight from
// outside.
bool ValidDevice(int32_t device)
{
    return device >= 0 && device < s_deviceCount.load() && g_CaptureDevices[device].kind != 0;
}

// The filter test also rejects devices after ReleaseAVCaptureDevices, which sets captureFilter to
// -1 but leaves the kind and the device count as they were.
bool ValidVideoDevice(int32_t device)
{
    return ValidDevice(device) && g_CaptureDevices[device].kind == CAPTURE_KIND_VIDEO &&
           g_CaptureDevices[device].captureFilter >= 0;
}

// Leaves an empty list and a zero count, so calling it again does nothing. Pointers to the modes
// held elsewhere dangle afterwards.
void FreeModes(TCAPTURE_DEVICE& device)
{
    while (device.modes != nullptr) {
        // The link is read before the node that holds it is deleted.
        TVIDEO_DEV_MODE* next = device.modes->next;
        delete device.modes;
        device.modes = next;
    }
    device.modeCount = 0;
}

// Adds a copy at the end, which keeps the backend's order. That order matters: TryVideoDevMode
// tries the earliest match first, and GetVideoDevSizes reports the rates of the first mode of each
// size.
void AppendMode(TCAPTURE_DEVICE& device, const TVIDEO_DEV_MODE& mode)
{
    auto* added = new TVIDEO_DEV_MODE(mode);
    added->next = nullptr;
    // Walking the address of each link lets an empty list and a filled one be handled by the same
    // assignment.
    TVIDEO_DEV_MODE** tail = &device.modes;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = added;
    ++device.modeCount;
}

// Turns a frame time into whole frames per second, rounding down: 333333 gives 30. A zero or
// negative time gives 2, the same value FindVideoDevMode uses as the lowest rate.
BYTE RateFromFrameTime(int64_t frameTime)
{
    return frameTime > 0 ? BYTE(kHundredNsPerSecond / frameTime) : 2;
}

// Returns a record to its unused state and frees what it owns. Kind 0 makes ValidDevice refuse it,
// and dropping the renderers here means streams must have been stopped before.
void ClearRecord(BYTE index)
{
    TCAPTURE_DEVICE& device = g_CaptureDevices[index];
    FreeModes(device);
    delete device.dvInfo;
    device.dvInfo = nullptr;
    device.index = index;
    device.kind = 0;
    device.captureFilter = -1;
    device.crossbar = -1;
    device.crossbarInputCount = 0;
    device.videoRenderer.reset();
    device.audioRenderer.reset();
    device.name.clear();
    device.currentVideoType = 0;
    device.currentInput.store(0);
    device.pendingInput.store(0);
    device.usable = 0;
    device.rendering = 0;
}

// Appends the devices of one kind after those already in the table. A failed enumeration is logged
// but still returns true, so failing to list video devices does not keep audio devices from being
// listed.
bool FindCaptureDevices(ICaptureBackend& backend, BYTE kind)
{
    std::vector<TCAPTURE_DEVICE_DESC> found;
    if (!backend.Enumerate(kind, &found)) {
        CaptureLog("Create AV=%d Enumerator Failed!\n", int(kind));
        return true;
    }
    for (const TCAPTURE_DEVICE_DESC& desc : found) {
        const BYTE count = s_deviceCount.load();
        if (count >= kMaxCaptureDevices)
            break;
        // A skipped device uses up no number, so the records stay contiguous.
        if (desc.path.find("pci#v") != std::string::npos)
            continue;
        TCAPTURE_DEVICE& device = g_CaptureDevices[count];
        device.name = desc.name.substr(0, kMaxDeviceName);
        if (device.name.find("UScreenCapture") != std::string::npos)
            device.name = "Screen Capture Device";
        CaptureLog("%02dDevice : %s\n", int(kind), device.name.c_str());
        device.kind = kind;
        device.captureFilter = desc.handle;
        // A device that reports inputs is its own crossbar: the same handle serves for both, and
        // its first input is routed at once. Without inputs crossbar stays -1, which
        // SelectCrossbarInput refuses.
        if (kind == CAPTURE_KIND_VIDEO) {
            const std::vector<int32_t> inputs = backend.GetInputs(desc.handle);
            if (!inputs.empty()) {
                device.crossbar = desc.handle;
                device.crossbarInputCount = int32_t(inputs.size());
                backend.RouteInput(desc.handle, 0);
            }
        }
        // The count goes up last, so code that checks it first does not reach a record still being
        // filled.
        s_deviceCount.store(count + 1);
    }
    return true;
}

// Rebuilds the mode list from the backend's capabilities and creates the video renderer. A device
// without one usable mode still becomes usable and can be started; only ChangeVideoDevMode will
// find nothing to match.
bool FindVideoDevMode(ICaptureBackend& backend, BYTE number)
{
    TCAPTURE_DEVICE& device = g_CaptureDevices[number];
    FreeModes(device);
    for (const TVIDEO_CAPABILITY& cap : backend.GetVideoCapabilities(device.captureFilter)) {
        if (cap.major != ECaptureMajor::Video || cap.block != ECaptureFormatBlock::VideoInfo)
            continue;
        const BYTE type = VideoTypeFromFourcc(cap.subtype);
        CaptureLog("Channel %02d video mode %d(%d*%d)\n", int(number), int(type), int(cap.width), int(cap.height));
        // The capability's own size must be supported even when it can scale to others. The type
        // check also keeps later indexing of kVideoTypes by mode.videoType within 1 to
        // kMaxVideoType.
        if (type < 1 || type > kMaxVideoType || !IsSupportedSize(cap.width, cap.height))
            continue;
        TVIDEO_DEV_MODE mode;
        mode.videoType = type;
        mode.frameRate = RateFromFrameTime(cap.averageFrameTime);
        mode.minFrameRate = 2;
        mode.maxFrameRate = RateFromFrameTime(cap.minFrameInterval);
        // Requiring granularities of at least 1 also rules out a division by zero in the remainder
        // tests below.
        const bool scalable = cap.minOutputWidth != cap.maxOutputWidth && cap.granularityX >= 1 && cap.granularityY >= 1;
        if (!scalable) {
            mode.width = cap.width;
            mode.height = cap.height;
            AppendMode(device, mode);
            continue;
        }
        for (const TFRAME_SIZE& size : kSupportedSizes) {
            if (size.width < cap.minOutputWidth || size.width > cap.maxOutputWidth ||
                size.height < cap.minOutputHeight || size.height > cap.maxOutputHeight)
                continue;
            // A size must lie a whole number of steps above the minimum. With a minimum width of
            // 160 and a step of 16, width 352 passes (192 is 12 steps) and 360 does not (200
            // leaves 8).
            if ((size.width - cap.minOutputWidth) % cap.granularityX != 0 ||
                (size.height - cap.minOutputHeight) % cap.granularityY != 0)
                continue;
            mode.width = size.width;
            mode.height = size.height;
            AppendMode(device, mode);
        }
    }
    device.videoRenderer = std::make_shared<CVideoDataSourceRenderer>(number);
    device.usable = 1;
    CaptureLog(device.modeCount > 0 ? "Channel%02d Set Video Render Mode OK!\n"
                                    : "Channel%02d Set Video Render Mode is NULL\n",
               int(number));
    return true;
}

// Looks for 22050 Hz, mono, 16 bits. Without it the device keeps its number and renderer but is
// not marked usable, so StartAVCaptureDevice passes over it.
bool SetAudioCaptureMode(ICaptureBackend& backend, BYTE number)
{
    TCAPTURE_DEVICE& device = g_CaptureDevices[number];
    bool formatSet = false;
    for (const TAUDIO_CAPABILITY& cap : backend.GetAudioCapabilities(device.captureFilter)) {
        CaptureLog("Channel %02d audio mode (%d,%d,%d)\n", int(number), int(cap.sampleRate), int(cap.channels),
                   int(cap.bitsPerSample));
        // Once a format has been accepted, the loop goes on only to log the remaining
        // capabilities.
        if (cap.sampleRate == 22050 && cap.channels == 1 && cap.bitsPerSample == 16 && !formatSet)
            formatSet = backend.SetAudioFormat(device.captureFilter, cap);
    }
    CaptureLog("Set Audio Buffer Length OK! ch=%02d!\n", int(number));
    device.audioRenderer = std::make_shared<CAudioDataSourceRenderer>(number);
    if (formatSet) {
        CaptureLog("Channel%02d Set Audio Render Mode OK!\n", int(number));
        device.usable = 1;
    } else {
        CaptureLog("SetAudioCaptureMode ch%02d (22050,1,16) Failed!\n", int(number));
    }
    return true;
}

// The rate is sent as a frame time, so 25 becomes 400000. A rate of 0 is taken as 1 to avoid
// dividing by zero.
bool ApplyVideoDevMode(ICaptureBackend& backend, TCAPTURE_DEVICE& device, const TVIDEO_DEV_MODE& mode)
{
    const int rate = mode.frameRate == 0 ? 1 : mode.frameRate;
    return backend.SetVideoFormat(device.captureFilter, kVideoTypes[mode.videoType].fourcc, mode.width, mode.height,
                                  kHundredNsPerSecond / rate);
}

bool TryVideoDevMode(ICaptureBackend& backend, int32_t number, BYTE type, int32_t width, int32_t height, int32_t rate)
{
    TCAPTURE_DEVICE& device = g_CaptureDevices[number];
    for (TVIDEO_DEV_MODE* mode = device.modes; mode != nullptr; mode = mode->next) {
        if (mode->videoType != type || mode->width != width || mode->height != height)
            continue;
        // The wanted rate is limited to what the mode offers and remembered in it: 60 asked of a
        // mode with 2 to 30 becomes 30.
        mode->frameRate = BYTE(std::clamp<int32_t>(rate, mode->minFrameRate, mode->maxFrameRate));
        // A refusal moves on to the next entry, because the same type and size can be listed more
        // than once with different rates.
        if (!ApplyVideoDevMode(backend, device, *mode))
            continue;
        CaptureLog("ChangeVideoDevMode ch=%d, mode=%d, (w=%d,h=%d), frame=%d OK!\n", int(number), int(type),
                   int(width), int(height), int(mode->frameRate));
        // CVideoDataSourceRenderer::CheckMediaType reads this to decide which format it accepts.
        device.currentVideoType = type;
        return true;
    }
    return false;
}
} // namespace

// A function-local static is built on first use, so the lock is ready whichever static objects are
// initialized first.
CCriticalSection& CaptureGraphLock()
{
    static CCriticalSection lock;
    return lock;
}

CCriticalSection& CaptureAudioLock()
{
    static CCriticalSection lock;
    return lock;
}

CaptureVideoCallback GetCaptureVideoCallback()
{
    return s_videoCallback.load();
}

CaptureAudioCallback GetCaptureAudioCallback()
{
    return s_audioCallback.load();
}

void CaptureLog(const char* format, ...)
{
    // The pointer is loaded once, so the null test and the call see the same callback. Text beyond
    // 1023 characters is cut off.
    CaptureLogCallback log = s_logCallback.load();
    if (log == nullptr)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log(text);
}

void SetCaptureBackend(std::shared_ptr<ICaptureBackend> backend)
{
    std::lock_guard<std::mutex> lock(s_backendMutex);
    s_installedBackend = std::move(backend);
}

// An installed backend wins over the environment variable, and the system backend is the default.
// The mutex is released before a backend is created.
std::shared_ptr<ICaptureBackend> GetCaptureBackend()
{
    {
        std::lock_guard<std::mutex> lock(s_backendMutex);
        if (s_installedBackend)
            return s_installedBackend;
    }
    const char* choice = getenv("HALCYONWATCH_CAPTURE");
    if (choice != nullptr && strcmp(choice, "synthetic") == 0)
        return CreateSyntheticCaptureBackend();
    return CreateSystemCaptureBackend();
}

int SetCaptureCallbacks(CaptureVideoCallback video, CaptureAudioCallback audio, CaptureLogCallback log)
{
    // Both locks: a delivery in progress ends before its callback is replaced.
    CScopedLock graph(CaptureGraphLock());
    CScopedLock sound(CaptureAudioLock());
    s_videoCallback.store(video);
    s_audioCallback.store(audio);
    s_logCallback.store(log);
    return 1;
}

// Can be called again to enumerate afresh. Stopping comes first because it needs the old backend
// and the old handles to disconnect the streams.
int InitAVCaptureDevices()
{
    StopAVCaptureDevice();
    // With the count at zero, number checks refuse every device while the records are being
    // cleared.
    s_deviceCount.store(0);
    for (int i = 0; i < kMaxCaptureDevices; ++i)
        ClearRecord(BYTE(i));
    std::shared_ptr<ICaptureBackend> backend = GetCaptureBackend();
    {
        std::lock_guard<std::mutex> lock(s_backendMutex);
        s_backend = backend;
    }
    if (!backend) {
        CaptureLog("Error --- InitCaptureGraphBuilder!");
        return 0;
    }
    if (!FindCaptureDevices(*backend, CAPTURE_KIND_VIDEO)) {
        CaptureLog("Error --- Find Video Capture Device Failed!");
        return 0;
    }
    const BYTE videoCount = s_deviceCount.load();
    if (!FindCaptureDevices(*backend, CAPTURE_KIND_AUDIO)) {
        CaptureLog("Error --- Find Audio Capture Device Failed!");
        return 0;
    }
    // Video devices were added first, so their count is also the first audio number: with 3 video
    // devices the first audio device is 3. Without audio devices it equals the total count.
    g_FirstAudioDevice.store(videoCount);
    for (BYTE n = 0; n < s_deviceCount.load(); ++n) {
        if (g_CaptureDevices[n].kind == CAPTURE_KIND_AUDIO && !SetAudioCaptureMode(*backend, n))
            CaptureLog("Error --- SetAudioCaptureMode Failed!");
        else if (g_CaptureDevices[n].kind == CAPTURE_KIND_VIDEO && !FindVideoDevMode(*backend, n))
            CaptureLog("Error --- FindVideoDevMode Failed!");
    }
    return 1;
}

// Streams are stopped before the handles are wiped, since StopAVCaptureDevice disconnects by
// captureFilter. Names, kinds and the count remain, but calls that need a filter or the backend
// then return 0.
int ReleaseAVCaptureDevices()
{
    StopAVCaptureDevice();
    for (int i = 0; i < kMaxCaptureDevices; ++i) {
        TCAPTURE_DEVICE& device = g_CaptureDevices[i];
        device.captureFilter = -1;
        device.crossbar = -1;
        delete device.dvInfo;
        device.dvInfo = nullptr;
        FreeModes(device);
    }
    std::lock_guard<std::mutex> lock(s_backendMutex);
    s_backend.reset();
    return 1;
}

// Bit n of the mask selects device n, so 0x5 asks for devices 0 and 2. Devices already rendering
// are left as they are, which allows further ones to be added by a later call.
int StartAVCaptureDevice(DWORD mask)
{
    std::shared_ptr<ICaptureBackend> backend = Backend();
    if (!backend || s_deviceCount.load() == 0)
        return 0;
    {
        CScopedLock graph(CaptureGraphLock());
        CScopedLock sound(CaptureAudioLock());
        for (BYTE n = 0; n < s_deviceCount.load(); ++n) {
            TCAPTURE_DEVICE& device = g_CaptureDevices[n];
            if ((mask & (1u << n)) == 0 || device.rendering || !device.usable || device.captureFilter < 0)
                continue;
            if (device.kind == CAPTURE_KIND_AUDIO && device.audioRenderer) {
                device.rendering = 1;
                if (!backend->Connect(device.captureFilter, device.audioRenderer.get()))
                    CaptureLog("Channel%02d Audio RenderStream Failed=%08x!\n", int(n), unsigned(E_FAIL));
            } else if (device.kind == CAPTURE_KIND_VIDEO && device.videoRenderer) {
                device.rendering = 1;
                if (!backend->Connect(device.captureFilter, device.videoRenderer.get())) {
                    CaptureLog("Channel%02d Video RenderStream Failed=%08x!\n", int(n), unsigned(E_FAIL));
                    CaptureLog("Channel%02d Video RenderStream2 Failed=%08x!\n", int(n), unsigned(E_FAIL));
                }
            }
        }
    }
    // Both locks have been released by the end of the block above, before the backend runs.
    if (!backend->Run())
        return 0;
    CaptureLog("StartAVCaptureDevice dev=0x%08x\n", unsigned(mask));
    return 1;
}

// Returns 0 when there is no backend, as on the first initialization. The rendering flags are
// cleared only after the backend has stopped, and a cleared flag lets the next start connect the
// device again.
int StopAVCaptureDevice()
{
    std::shared_ptr<ICaptureBackend> backend = Backend();
    if (!backend)
        return 0;
    // Outside the locks: the streams' threads take them to deliver.
    if (!backend->Stop())
        return 0;
    CScopedLock graph(CaptureGraphLock());
    CScopedLock sound(CaptureAudioLock());
    for (BYTE n = 0; n < s_deviceCount.load(); ++n) {
        TCAPTURE_DEVICE& device = g_CaptureDevices[n];
        if (device.rendering) {
            backend->Disconnect(device.captureFilter);
            device.rendering = 0;
        }
    }
    CaptureLog("StopAVCaptureDevice");
    return 1;
}

BYTE GetCaptureDeviceCount()
{
    return s_deviceCount.load();
}

int IsVideoCaptureDevice(int32_t device)
{
    const BYTE number = BYTE(device);
    return number < s_deviceCount.load() && g_CaptureDevices[number].kind == CAPTURE_KIND_VIDEO ? 1 : 0;
}

// Returns 1 with a zero count for a device without a crossbar, so 0 means that the device or the
// buffers were refused.
int GetCaptureDeviceInputs(int32_t number, char* name, int nameSize, BYTE* inputs, int inputsSize)
{
    if (!ValidDevice(number) || name == nullptr || inputs == nullptr || nameSize < 1 || inputsSize < 1)
        return 0;
    const TCAPTURE_DEVICE& device = g_CaptureDevices[number];
    if (device.captureFilter < 0 || (!device.videoRenderer && !device.audioRenderer))
        return 0;
    snprintf(name, size_t(nameSize), "%s", device.name.c_str());
    inputs[0] = 0;
    if (device.crossbar < 0)
        return 1;
    std::shared_ptr<ICaptureBackend> backend = Backend();
    const std::vector<int32_t> connectors = backend ? backend->GetInputs(device.crossbar) : std::vector<int32_t>();
    int at = 1;
    for (int32_t connector : connectors) {
        const char* text = CrossbarConnectorName(connector);
        const int bytes = int(strlen(text)) + 1;
        // Only whole names are written, and the count in inputs[0] covers just those. With 16
        // bytes, a 9-character name fills bytes 1 to 10; a second one would end at 21 and is left
        // out.
        if (at + bytes > inputsSize)
            break;
        memcpy(inputs + at, text, size_t(bytes));
        at += bytes;
        ++inputs[0];
    }
    return 1;
}

// Lists each distinct size once, though several video types may offer it. Errors are -1 for a
// number out of range, -2 for a device that is not video and -3 for a missing or too small buffer;
// 3 sizes need 24 bytes.
int GetVideoDevSizes(int32_t number, BYTE* entries, int32_t capacityBytes)
{
    if (number < 0 || number >= s_deviceCount.load())
        return -1;
    if (g_CaptureDevices[number].kind != CAPTURE_KIND_VIDEO)
        return -2;
    std::vector<const TVIDEO_DEV_MODE*> firsts;
    for (const TVIDEO_DEV_MODE* mode = g_CaptureDevices[number].modes; mode != nullptr; mode = mode->next) {
        const bool seen = std::any_of(firsts.begin(), firsts.end(), [mode](const TVIDEO_DEV_MODE* m) {
            return m->width == mode->width && m->height == mode->height;
        });
        if (!seen)
            firsts.push_back(mode);
    }
    if (entries == nullptr || int64_t(firsts.size()) * 8 > capacityBytes)
        return -3;
    for (size_t i = 0; i < firsts.size(); ++i) {
        const WORD values[4] = {WORD(firsts[i]->width), WORD(firsts[i]->height), firsts[i]->minFrameRate,
                                firsts[i]->maxFrameRate};
        for (int v = 0; v < 4; ++v) {
            // The low byte goes first whatever the machine's byte order: width 640 (0x0280) is
            // stored as 0x80, 0x02.
            entries[i * 8 + v * 2] = BYTE(values[v]);
            entries[i * 8 + v * 2 + 1] = BYTE(values[v] >> 8);
        }
    }
    return int(firsts.size());
}

// Tries the video types in ascending order and keeps the first one the backend accepts at this
// size. Types above kLastRgbVideoType are tried only when the device has dvInfo.
int ChangeVideoDevMode(int32_t number, int32_t width, int32_t height, int32_t rate)
{
    std::shared_ptr<ICaptureBackend> backend = Backend();
    if (!ValidVideoDevice(number) || !backend)
        return 0;
    const BYTE lastType = g_CaptureDevices[number].dvInfo != nullptr ? kMaxVideoType : kLastRgbVideoType;
    for (BYTE type = 1; type <= lastType; ++type)
        if (TryVideoDevMode(*backend, number, type, width, height, rate))
            return 1;
    // Type 0 means no chosen mode; CheckMediaType then accepts any RGB type.
    g_CaptureDevices[number].currentVideoType = 0;
    CaptureLog("ChangeVideoDevMode ch=%d failed!\n", int(number));
    return 0;
}

// Inputs count from 0 here but are stored plus one, because 0 in pendingInput means that no switch
// is waiting. Input 1 is therefore stored as 2.
int SelectCrossbarInput(int32_t number, int32_t input, int switchWithRenderer)
{
    std::shared_ptr<ICaptureBackend> backend = Backend();
    if (!ValidVideoDevice(number) || !backend)
        return 0;
    TCAPTURE_DEVICE& device = g_CaptureDevices[number];
    if (device.crossbar < 0 || input < 0 || input >= device.crossbarInputCount)
        return 0;
    if (switchWithRenderer) {
        // The renderer takes this over at its next sample, drops that picture and only then
        // reports the new input. The other branch changes the reported input at once.
        device.pendingInput.store(BYTE(input + 1));
        backend->RouteInput(device.crossbar, input);
    } else {
        backend->RouteInput(device.crossbar, input);
        device.currentInput.store(BYTE(input + 1));
    }
    return 1;
}

// Ranges within 0 to 255 use the byte as the value itself; others spread 0 to 255 over the whole
// range. applied receives the byte that really took effect, for the caller to report back.
int32_t ProcAmpByteToValue(const TPROCAMP_RANGE& range, BYTE value, BYTE* applied)
{
    if (range.minimum >= 0 && range.maximum < 256) {
        int32_t v = std::clamp<int32_t>(value, range.minimum, std::max(range.minimum, range.maximum));
        // Rounds up to the next step: with minimum 0 and step 10, 23 becomes (23 + 9) / 10 * 10 =
        // 30.
        if (range.step > 1)
            v = range.minimum + (v - range.minimum + range.step - 1) / range.step * range.step;
        *applied = BYTE(v);
        return v;
    }
    const int32_t step = range.step > 0 ? range.step : 1;
    *applied = value;
    const int64_t span = int64_t(range.maximum) - range.minimum;
    // Scales, then rounds down to a whole step. For 0 to 1000 with step 10, byte 128 gives 1000 *
    // 128 / 255 = 501, then 50 steps, so 500. The 64-bit span keeps wide ranges from overflowing.
    return int32_t(range.minimum + int64_t(step) * (span * value / 255 / step));
}

BYTE ProcAmpValueToByte(const TPROCAMP_RANGE& range, int32_t value)
{
    if (range.minimum >= 0 && range.maximum < 256)
        return BYTE(value);
    // A range of a single value would otherwise divide by zero below.
    if (range.minimum == range.maximum)
        return 0;
    // Division truncates, so a round trip may lose one: in -64 to 64 with step 1, byte 128 maps to
    // 0, and 0 maps back to 64 * 255 / 128 = 127.
    return BYTE((int64_t(value) - range.minimum) * 255 / (int64_t(range.maximum) - range.minimum));
}

// Byte p of packed, counted from the lowest, belongs to property p: in 0x80402010 property 0 gets
// 0x10 and property 3 gets 0x80. The result packs the applied bytes the same way. A failure
// returns 0 at once, and properties set before it keep their new values.
DWORD SetVideoProcAmp(int32_t number, DWORD packed)
{
    std::shared_ptr<ICaptureBackend> backend = Backend();
    if (!ValidVideoDevice(number) || !backend)
        return 0;
    DWORD result = 0;
    for (int p = 0; p < 4; ++p) {
        TPROCAMP_RANGE range;
        const auto property = ECaptureProcAmp(p);
        if (!backend->GetProcAmpRange(g_CaptureDevices[number].captureFilter, property, &range))
            return 0;
        BYTE applied = 0;
        const int32_t value = ProcAmpByteToValue(range, BYTE(packed >> (8 * p)), &applied);
        if (!backend->SetProcAmp(g_CaptureDevices[number].captureFilter, property, value))
            return 0;
        result |= DWORD(applied) << (8 * p);
    }
    return result;
}

// Sets each property to the device's default and returns the defaults as packed bytes, in the
// layout SetVideoProcAmp takes.
DWORD ResetVideoProcAmp(int32_t number)
{
    std::shared_ptr<ICaptureBackend> backend = Backend();
    if (!ValidVideoDevice(number) || !backend)
        return 0;
    DWORD result = 0;
    for (int p = 0; p < 4; ++p) {
        TPROCAMP_RANGE range;
        const auto property = ECaptureProcAmp(p);
        if (!backend->GetProcAmpRange(g_CaptureDevices[number].captureFilter, property, &range) ||
            !backend->SetProcAmp(g_CaptureDevices[number].captureFilter, property, range.defaultValue))
            return 0;
        result |= DWORD(ProcAmpValueToByte(range, range.defaultValue)) << (8 * p);
    }
    return result;
}

int ShowCaptureDevicePropertyPage(int32_t, void*)
{
    return 0;
}
