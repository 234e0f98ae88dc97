// Channels fed as a local-device channel is fed in the station: the synthetic camera and tone run
// through the capture module and the dispatcher into each channel's own encoder, and a render
// thread stands in for the media tick (frame clock, one render step per tick).
#pragma once

#include "channel/CaptureDispatch.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/ChannelRecords.h"
#include "core/IniSettings.h"
#include "core/SettingsRecords.h"
#include "sources/capture/CaptureBackend.h"
#include "sources/capture/CaptureDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

class CSyntheticCapture
{
public:
    // The camera runs at `width` x `height`, 25 pictures a second; the tone at 22,050 Hz mono.
    // Another backend's first video and first audio device may stand in for them.
    explicit CSyntheticCapture(int32_t width = 352, int32_t height = 288,
                               std::shared_ptr<ICaptureBackend> backend = CreateSyntheticCaptureBackend())
        : m_width(width), m_height(height)
    {
        SetCaptureBackend(std::move(backend));
        EXPECT_EQ(InitAVCaptureDevices(), 1);
        SetCaptureCallbacks(OnCaptureVideoFrame, OnCaptureAudioData, OnCaptureLogText);
        EXPECT_EQ(ChangeVideoDevMode(0, width, height, 25), 1);
    }
    ~CSyntheticCapture()
    {
        m_run = false;
        if (m_render.joinable())
            m_render.join();
        StopAVCaptureDevice();
        SetCaptureCallbacks(nullptr, nullptr, nullptr);
        for (auto& [index, channel] : m_channels) {
            g_Channels[index] = nullptr;
            channel->StopCaptureDevice();
            channel->PostQuit();
            channel.reset();
        }
        ReleaseAVCaptureDevices();
        SetCaptureBackend(nullptr);
    }
    CSyntheticCapture(const CSyntheticCapture&) = delete;
    CSyntheticCapture& operator=(const CSyntheticCapture&) = delete;

    // A channel on the camera and the tone, encoding `video` (codec code) and `audio` at the
    // camera's size and recording into `container` (by default MP4 for H.264, else AVI);
    // registered in g_Channels. Add every channel before Start.
    CChannel& AddChannel(int index, BYTE video, BYTE audio, WORD videoKbps = 800, int container = -1)
    {
        g_RecordConfig[index] = TRECORD_CONFIG{};
        if (container >= 0)
            g_RecordConfig[index].recfile = BYTE(container);
        else
            container = video == 1 ? REC_FILE_MP4 : REC_FILE_AVI;
        auto channel = std::make_unique<CChannel>(index);
        channel->SetEncoderSettings(DWORD(video) | DWORD(audio) << 8 | DWORD(videoKbps) << 16,
                                    32u | DWORD(m_width) << 16, DWORD(m_height) | 22050u << 16,
                                    1u | DWORD(container) << 16);
        channel->StartCaptureDevice(0, audio != 0 ? 0 : -1, 0);
        CChannel& added = *channel;
        g_Channels[index] = channel.get();
        m_channels.emplace_back(index, std::move(channel));
        return added;
    }
    void Start()
    {
        EXPECT_EQ(StartAVCaptureDevice(0x3), 1);
        m_render = std::thread([this] { Render(); });
    }

private:
    void Render()
    {
        auto next = std::chrono::steady_clock::now();
        while (m_run) {
            g_FrameClock.fetch_add(4);
            // Every picture waiting, as a late tick on a loaded machine would otherwise drop some.
            for (auto& [index, channel] : m_channels)
                for (int i = 0; i < 4; ++i) {
                    int32_t w = 0, h = 0;
                    if (channel->RenderFrame(nullptr, 0, &w, &h, 0) == 0)
                        break;
                }
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
            if (std::chrono::steady_clock::now() - next > std::chrono::seconds(1))
                next = std::chrono::steady_clock::now();
        }
    }

    int32_t m_width;
    int32_t m_height;
    std::vector<std::pair<int, std::unique_ptr<CChannel>>> m_channels;
    std::atomic<bool> m_run{true};
    std::thread m_render;
};
