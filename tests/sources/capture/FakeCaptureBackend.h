// A scripted set of devices for the capture module: capabilities, picture-control ranges and
// inputs as a test gives them; formats set and inputs routed are recorded; Connect negotiates as
// the real backends do, and a test delivers samples into the connected renderers itself.
#pragma once

#include "sources/capture/CaptureBackend.h"

#include <map>
#include <mutex>
#include <vector>

// A device's handle is its index in devices, counted over both kinds. The methods index with it
// unchecked, so a handle in use has to stay within the vector.
class CFakeCaptureBackend : public ICaptureBackend
{
public:
    struct TDevice
    {
        BYTE kind = CAPTURE_KIND_VIDEO;
        std::string name = "Fake";
        std::string path;
        std::vector<TVIDEO_CAPABILITY> caps;
        std::vector<TAUDIO_CAPABILITY> audioCaps;
        std::vector<int32_t> inputs;
        // Minimum, maximum, step and default, for each control.
        TPROCAMP_RANGE ranges[4] = {{0, 255, 1, 128}, {0, 255, 1, 128}, {0, 255, 1, 128}, {0, 255, 1, 128}};
        int32_t procAmp[4] = {};
        // Zero in the subtype, width or height means that no format was set; Connect then takes
        // that value from the first capability.
        DWORD subtype = 0;
        int32_t width = 0, height = 0;
        int64_t frameTime = 0;
        std::vector<int32_t> routed;
        // Borrowed from the capture module, not owned; null while nothing is connected.
        ICaptureSink* sink = nullptr;
    };
    std::vector<TDevice> devices;
    bool running = false;

    // Equal minimum and maximum sizes leave the capability one size only. The type is an index
    // into kVideoTypes. Times are in 100 ns units, so 333333 stands for 30 frames a second.
    static TVIDEO_CAPABILITY Fixed(BYTE type, int32_t w, int32_t h, int64_t frameTime = 333333,
                                   int64_t minInterval = 333333)
    {
        TVIDEO_CAPABILITY cap;
        cap.subtype = kVideoTypes[type].fourcc;
        cap.width = cap.minOutputWidth = cap.maxOutputWidth = w;
        cap.height = cap.minOutputHeight = cap.maxOutputHeight = h;
        cap.averageFrameTime = frameTime;
        cap.minFrameInterval = minInterval;
        return cap;
    }

    // Appends without clearing the list, and hands out the index among all devices, so a camera
    // scripted behind one audio device gets handle 1.
    bool Enumerate(BYTE kind, std::vector<TCAPTURE_DEVICE_DESC>* out) override
    {
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].kind == kind)
                out->push_back({int32_t(i), devices[i].name, devices[i].path});
        return true;
    }
    std::vector<TVIDEO_CAPABILITY> GetVideoCapabilities(int32_t h) override { return devices[size_t(h)].caps; }
    std::vector<TAUDIO_CAPABILITY> GetAudioCapabilities(int32_t h) override { return devices[size_t(h)].audioCaps; }
    // Accepts any format and keeps none; Connect offers the first audio capability whatever was
    // set here.
    bool SetAudioFormat(int32_t, const TAUDIO_CAPABILITY&) override { return true; }
    std::vector<int32_t> GetInputs(int32_t h) override { return devices[size_t(h)].inputs; }
    bool RouteInput(int32_t h, int32_t input) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        devices[size_t(h)].routed.push_back(input);
        return true;
    }
    // The inputs routed so far; channel threads route while a test reads.
    std::vector<int32_t> Routed(int32_t h)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The copy is made before the lock is released, so the caller can read it while other
        // threads go on routing.
        return devices[size_t(h)].routed;
    }
    bool GetProcAmpRange(int32_t h, ECaptureProcAmp p, TPROCAMP_RANGE* range) override
    {
        *range = devices[size_t(h)].ranges[p];
        return true;
    }
    bool SetProcAmp(int32_t h, ECaptureProcAmp p, int32_t value) override
    {
        // Stored as given, without clamping, so a test sees the exact value the module worked out.
        devices[size_t(h)].procAmp[p] = value;
        return true;
    }
    bool SetVideoFormat(int32_t h, DWORD subtype, int32_t w, int32_t height, int64_t frameTime) override
    {
        // Not checked against the capabilities. A sink already connected hears nothing of it; the
        // format counts at the next Connect.
        TDevice& d = devices[size_t(h)];
        d.subtype = subtype;
        d.width = w;
        d.height = height;
        d.frameTime = frameTime;
        return true;
    }
    bool Connect(int32_t h, ICaptureSink* sink) override
    {
        TDevice& d = devices[size_t(h)];
        TCAPTURE_MEDIA_TYPE type;
        if (d.kind == CAPTURE_KIND_AUDIO) {
            type.major = ECaptureMajor::Audio;
            type.block = ECaptureFormatBlock::Wave;
            type.subtype = kAudioSubtypePcm;
            type.channels = d.audioCaps.empty() ? 1 : d.audioCaps.front().channels;
            type.sampleRate = d.audioCaps.empty() ? 22050 : d.audioCaps.front().sampleRate;
            // Fixed at 16 whatever the capability says; only channels and sample rate follow the
            // script.
            type.bitsPerSample = 16;
        } else {
            type.major = ECaptureMajor::Video;
            type.block = ECaptureFormatBlock::VideoInfo;
            // A camera needs a set format or at least one capability here, since front() on an
            // empty list is undefined.
            type.subtype = d.subtype != 0 ? d.subtype : d.caps.front().subtype;
            type.width = d.width != 0 ? d.width : d.caps.front().width;
            type.height = d.height != 0 ? d.height : d.caps.front().height;
        }
        // The sink is asked before it is told: a refusal returns without setting the type or
        // recording the sink.
        if (sink->CheckMediaType(&type) != S_OK)
            return false;
        sink->SetMediaType(&type);
        d.sink = sink;
        return true;
    }
    void Disconnect(int32_t h) override { devices[size_t(h)].sink = nullptr; }
    // An assignment, not a comparison: it sets the flag and returns true.
    bool Run() override { return running = true; }
    bool Stop() override
    {
        running = false;
        return true;
    }

private:
    // Guards the routed lists only; the other fields rely on the test not touching them while
    // another thread does.
    std::mutex mutex;
};
