// A live channel fed by the media layer's encoders, as a local-device channel feeds its clients.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "channel/media/Media.h"
#include "core/FrameWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// A channel with an encoder session, registered in g_Channels, and a thread that encodes a moving
// picture at 25 frames a second and a tone into audio frames and fans them out.
class CFedChannel
{
public:
    // A camera that announced its streams and never sends anything.
    struct NothingSent
    {
    };

    CFedChannel(int index, BYTE video, BYTE audio, NothingSent) : CFedChannel(index, video, audio, 352, 288, 800, true)
    {
    }
    CFedChannel(int index, BYTE video, BYTE audio, WORD width = 352, WORD height = 288, WORD videoKbps = 800,
                bool nothingSent = false)
        : m_index(index), m_channel(std::make_unique<CChannel>(index))
    {
        m_silentVideo = nothingSent;
        m_silentAudio = nothingSent;
        TENCODER_SETTINGS s{};
        s.videoCodec = video;
        s.audioCodec = audio;
        s.videoKbps = videoKbps;
        s.audioKbps = 32;
        s.width = width;
        s.height = height;
        s.sampleRate = 22050;
        s.channels = 1;
        m_session = MediaOpenEncoder(&s);
        EXPECT_NE(m_session, nullptr);
        m_width = width;
        m_height = height;
        CChannelTestAccess::SetSourceType(*m_channel, SOURCE_LOCAL_DEVICE);
        CChannelTestAccess::SetEncoderSession(*m_channel, m_session);
        CChannelTestAccess::SetMediaPresent(*m_channel, 1, audio != 0 ? 1 : 0);
        g_Channels[index] = m_channel.get();
        m_feeder = std::thread([this] { Feed(); });
    }
    ~CFedChannel()
    {
        m_run = false;
        m_feeder.join();
        g_Channels[m_index] = nullptr;
        CChannelTestAccess::SetEncoderSession(*m_channel, nullptr);
        m_channel->PostQuit();
        m_channel.reset();
        MediaCloseSession(m_session);
    }
    CChannel& Channel() { return *m_channel; }
    // The encoder, for a test that makes the pictures itself once the feeder's are silenced.
    TMEDIA_SESSION* Session() const { return m_session; }
    int VideoFrames() const { return m_videoFrames; }
    // Noise in the picture: the encoder then spends its whole bit rate.
    void SetNoisy(bool noisy) { m_noisy = noisy; }
    // The audio stays announced but no frame comes, as from a camera without a microphone.
    void SilenceAudio()
    {
        m_silentAudio = true;
        AwaitNextPass();
    }
    // Once its video is silenced: a key frame and `count` - 1 pictures that refer to it, from the
    // channel's own encoder, each another (a camera that sends a key frame seldom).
    std::vector<std::vector<BYTE>> EncodeKeyFrameGroup(int count)
    {
        std::vector<std::vector<BYTE>> group;
        std::vector<BYTE> picture(size_t(m_width) * m_height * 3 / 2, 128), packet(MEDIA_VIDEO_PACKET_BYTES);
        for (int n = 0; n < count; ++n) {
            for (size_t i = 0; i < size_t(m_width) * m_height; ++i)
                picture[i] = BYTE(i % m_width + i / m_width + size_t(n) * 3);
            int key = 0;
            const int length = MediaEncodeVideo(m_session, picture.data(), packet.data(), n == 0, &key);
            EXPECT_GT(length, 0);
            EXPECT_EQ(key != 0, n == 0) << n;
            group.emplace_back(packet.begin(), packet.begin() + std::max(length, 0));
        }
        return group;
    }
    // Picture `n` of such a group fanned out as taken at `tick`.
    void SendGroupPicture(const std::vector<std::vector<BYTE>>& group, int n, DWORD tick)
    {
        const std::vector<BYTE>& p = group[size_t(n)];
        m_channel->DistributeFrame(p.data(), int32_t(p.size()), MakeFrameWord(true, 1, DWORD(p.size()), n == 0, 0, 0),
                                   tick);
    }
    // No picture comes either, as from a camera that stalled after announcing its streams.
    void SilenceVideo()
    {
        m_silentVideo = true;
        AwaitNextPass();
    }

private:
    // A frame the feeder was making when a stream went silent is out before this returns.
    void AwaitNextPass()
    {
        const int seen = m_passes.load();
        while (m_run && m_passes.load() == seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Feed()
    {
        std::vector<BYTE> picture(size_t(m_width) * m_height * 3 / 2);
        std::vector<BYTE> packet(MEDIA_VIDEO_PACKET_BYTES);
        std::vector<BYTE> audioPacket(MEDIA_AUDIO_PACKET_BYTES);
        const int pcmBytes = MediaGetAudioFrameBytes(m_session);
        std::vector<BYTE> pcm(pcmBytes > 0 ? size_t(pcmBytes) : 0);
        const auto start = std::chrono::steady_clock::now();
        int64_t samples = 0;
        int frame = 0;
        uint32_t noise = 1;
        while (m_run) {
            ++m_passes;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!m_silentVideo && frame < elapsed * 25) {
                for (int y = 0; y < m_height; ++y)
                    for (int x = 0; x < m_width; ++x)
                        picture[size_t(y) * m_width + x] = BYTE(x + y + frame * 4);
                if (m_noisy)
                    for (size_t i = 0; i < size_t(m_width) * m_height; ++i)
                        picture[i] = BYTE(picture[i] + (noise = noise * 1103515245u + 12345u) % 64);
                std::memset(picture.data() + size_t(m_width) * m_height, 128, size_t(m_width) * m_height / 2);
                int forceKey = 0;
                if (BYTE pending = CChannelTestAccess::ForceKey(*m_channel)) {
                    forceKey = 1;
                    CChannelTestAccess::SetForceKey(*m_channel, BYTE(pending - 1));
                }
                int key = 0;
                const int n = MediaEncodeVideo(m_session, picture.data(), packet.data(), forceKey, &key);
                if (n > 0) {
                    m_channel->DistributeFrame(packet.data(), n, MakeFrameWord(true, 1, DWORD(n), key != 0, 0, 0));
                    ++m_videoFrames;
                }
                ++frame;
                continue;
            }
            if (pcmBytes > 0 && !m_silentAudio && samples < elapsed * 22050) {
                const int count = pcmBytes / 2;
                auto* s = reinterpret_cast<int16_t*>(pcm.data());
                for (int i = 0; i < count; ++i)
                    s[i] = int16_t(6000 * std::sin(2 * M_PI * 440 * double(samples + i) / 22050));
                samples += count;
                const int n = MediaEncodeAudio(m_session, pcm.data(), audioPacket.data());
                if (n > 0)
                    m_channel->DistributeFrame(audioPacket.data(), n, MakeFrameWord(false, 1, DWORD(n), false, 0, 0));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int m_index;
    std::unique_ptr<CChannel> m_channel;
    TMEDIA_SESSION* m_session = nullptr;
    WORD m_width = 0;
    WORD m_height = 0;
    std::atomic<bool> m_run{true};
    std::atomic<int> m_videoFrames{0};
    std::atomic<int> m_passes{0};
    std::atomic<bool> m_noisy{false};
    std::atomic<bool> m_silentAudio{false};
    std::atomic<bool> m_silentVideo{false};
    std::thread m_feeder;
};

