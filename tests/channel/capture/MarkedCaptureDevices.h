// A camera and a microphone on one clock, for tests that judge where a recording puts a capture
// device's sound against its pictures: each picture is handed over at the instant it is taken,
// each sound block once its last sample is (as a sound card's driver hands on a period). From
// 1 s on, every 2 s, a white picture among black ones and a 100 ms tone in silence mark the same
// instant.
#pragma once

#include "sources/capture/FakeCaptureBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

class CMarkedCaptureDevices
{
public:
    static constexpr int32_t kWidth = 320;
    static constexpr int32_t kHeight = 240;
    static constexpr int kFps = 25;
    static constexpr int kRate = 22050;
    static constexpr int kFirstMarkMs = 1000;
    static constexpr int kMarkEveryMs = 2000;
    static constexpr int kToneMs = 100;

    // `blockSamples`: the samples of each sound block handed on.
    explicit CMarkedCaptureDevices(int blockSamples) : m_blockSamples(blockSamples)
    {
        m_backend = std::make_shared<CFakeCaptureBackend>();
        CFakeCaptureBackend::TDevice camera;
        camera.caps = {CFakeCaptureBackend::Fixed(1, kWidth, kHeight, 10000000 / kFps, 10000000 / kFps)};
        CFakeCaptureBackend::TDevice microphone;
        microphone.kind = CAPTURE_KIND_AUDIO;
        microphone.audioCaps = {{kRate, 1, 16}};
        m_backend->devices = {camera, microphone};
    }
    ~CMarkedCaptureDevices() { Stop(); }
    CMarkedCaptureDevices(const CMarkedCaptureDevices&) = delete;
    CMarkedCaptureDevices& operator=(const CMarkedCaptureDevices&) = delete;

    std::shared_ptr<CFakeCaptureBackend> Backend() const { return m_backend; }

    // Before Start: the microphone hands its blocks on `lateS` late at its own pace from `fromS`
    // (of the devices' time) for `forS`, then what it held at once (as a driver whose thread was
    // held up, losing nothing). That lateness is not counted in LatestHandover.
    void SoundLateFor(double fromS, double forS, double lateS)
    {
        m_lateFromS = fromS;
        m_lateForS = forS;
        m_lateS = lateS;
    }

    // After Stop: how late (s) the latest picture or block was handed over.
    double LatestHandover() const { return m_latest; }

    // Once the capture module has connected both devices.
    void Start()
    {
        m_run = true;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Whether the instant lies within a mark's first `lengthMs`.
    static bool Marked(int64_t ticks, int64_t perSecond, int64_t lengthMs)
    {
        const int64_t since = ticks * 1000 - int64_t(kFirstMarkMs) * perSecond;
        return since >= 0 && since % (int64_t(kMarkEveryMs) * perSecond) < lengthMs * perSecond;
    }

    // When a block whole at `wholeS` is handed on.
    double HandedS(double wholeS) const
    {
        const double endS = m_lateFromS + m_lateForS;
        if (m_lateS <= 0 || wholeS < m_lateFromS || wholeS >= endS + m_lateS)
            return wholeS;
        return std::min(wholeS, endS) + m_lateS;
    }

    void Run()
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now() + std::chrono::milliseconds(20);
        const auto at = [&](double seconds) {
            return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        std::vector<BYTE> picture(size_t(kWidth * kHeight * 3 / 2), 128);
        std::vector<int16_t> block(static_cast<size_t>(m_blockSamples));
        int64_t pictures = 0;
        int64_t samples = 0;
        while (m_run) {
            const double pictureS = double(pictures) / kFps;
            const double blockHandedS = HandedS(double(samples + m_blockSamples) / kRate);
            if (pictureS <= blockHandedS) {
                std::this_thread::sleep_until(at(pictureS));
                const bool white = Marked(pictures, kFps, 1000 / kFps);
                std::fill(picture.begin(), picture.begin() + kWidth * kHeight, BYTE(white ? 235 : 16));
                Deliver(0, picture.data(), int32_t(picture.size()), at(pictureS));
                ++pictures;
            } else {
                std::this_thread::sleep_until(at(blockHandedS));
                for (int i = 0; i < m_blockSamples; ++i) {
                    const double t = double(samples + i) / kRate;
                    const bool tone = Marked(samples + i, kRate, kToneMs);
                    block[size_t(i)] = tone ? int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000 * t))) : 0;
                }
                Deliver(1, reinterpret_cast<const BYTE*>(block.data()), int32_t(block.size() * 2), at(blockHandedS));
                samples += m_blockSamples;
            }
        }
    }

    void Deliver(size_t device, const BYTE* data, int32_t length, std::chrono::steady_clock::time_point due)
    {
        const std::chrono::duration<double> late = std::chrono::steady_clock::now() - due;
        m_latest = std::max(m_latest, late.count());
        if (ICaptureSink* sink = m_backend->devices[device].sink) {
            TCAPTURE_SAMPLE sample{data, length, nullptr};
            sink->DoRenderSample(&sample);
        }
    }

    int m_blockSamples;
    std::shared_ptr<CFakeCaptureBackend> m_backend;
    std::atomic<bool> m_run{false};
    std::thread m_thread;
    double m_latest = 0;
    double m_lateFromS = 0;
    double m_lateForS = 0;
    double m_lateS = 0;
};
