// One running capture stream read through libavdevice (V4L2, ALSA or FFmpeg's filter-graph test
// source) on a thread of its own, each packet handed to the device's renderer as one sample.
#pragma once

#include "sources/capture/CaptureBackend.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

struct TCAPTURE_STREAM_SOURCE
{
    std::string inputFormat; // "v4l2", "alsa", "lavfi"
    std::string url;
    std::map<std::string, std::string> options;
    bool paced = false;      // a generated source: deliver at the pace of its time stamps
    bool flipRows = false;   // top-down RGB rows handed on bottom-up
    int32_t rowBytes = 0;    // with flipRows
    int32_t rows = 0;
};

class CCaptureStream
{
public:
    CCaptureStream(TCAPTURE_STREAM_SOURCE source, ICaptureSink* sink);
    ~CCaptureStream(); // stops
    CCaptureStream(const CCaptureStream&) = delete;
    CCaptureStream& operator=(const CCaptureStream&) = delete;
    void Start();
    // Returns once the thread has ended (no delivery in progress).
    void Stop();

private:
    void Run();

    TCAPTURE_STREAM_SOURCE m_source;
    ICaptureSink* m_sink;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<BYTE> m_flipped; // allocated once
};
