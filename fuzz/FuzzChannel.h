// Channels for the targets, whose thread messages come to the fuzzing thread: Pump handles them
// through the channel's own message table, as its thread would, so that an input's processing is
// over before the next input begins and a finding replays the same way.
//
// CFuzzChannel is a network source's channel: one serves every input (a fresh one costs more than
// most inputs); Reset ends its source as the station does when a connection ends: parser, queue,
// decoder and codec configuration start anew. A target resets it as an input begins and again as
// it ends, so that what an input opened is given back within the input: libFuzzer runs an input a
// second time when it left more allocations than it freed.
//
// CFuzzLiveChannel is a live channel as the servers find it in a running station: in g_Channels,
// fed by a local device (an encoder session of picture and sound), with a picture shown (what a
// snapshot encodes) and a short run of encoded frames, a key frame first, which Feed hands to
// every client registered with the channel, as the capture pipeline does.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "channel/media/Media.h"
#include "channel/media/MediaSamples.h"
#include "core/FrameWord.h"
#include "core/Messages.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

// Every message posted to the calling thread so far, and those its handlers post in turn,
// handled through the channel's table.
inline void PumpChannelMessages(CChannel& channel)
{
    MSG msg;
    for (int handled = 0; PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++handled) {
        if (handled > 100000)
            abort(); // the channel keeps posting to itself: a hang in the running station
        CChannelTestAccess::Dispatch(channel, msg.message, msg.wParam, msg.lParam);
    }
}

class CFuzzChannel
{
public:
    CFuzzChannel(int index, int32_t sourceType) : m_channel(*new CChannel(index)), m_sourceType(sourceType)
    {
        // Never given back: the channel lives as long as the process.
        CChannelTestAccess::SwapThreadId(m_channel, GetCurrentThreadId());
    }
    CFuzzChannel(const CFuzzChannel&) = delete;
    CFuzzChannel& operator=(const CFuzzChannel&) = delete;

    CChannel& Channel() { return m_channel; }

    void Reset()
    {
        Pump();
        CChannelTestAccess::Dispatch(m_channel, UM_DISCONNECT, 0, 0);
        Pump();
        CChannelTestAccess::DecoderSettings(m_channel) = TDECODER_SETTINGS{};
        m_channel.SetVideoCodecConfig(nullptr, 0);
        m_channel.SetAudioCodecConfig(nullptr, 0, 0, 0);
        CChannelTestAccess::SetSourceType(m_channel, m_sourceType);
        CChannelTestAccess::SetReceiveStop(m_channel, false);
    }

    void Pump() { PumpChannelMessages(m_channel); }

private:
    CChannel& m_channel;
    int32_t m_sourceType;
};

class CFuzzLiveChannel
{
public:
    // MediaInit must have run. A small picture (its frames cost little to make, mux and send), yet
    // one the channel reports as its own size (a side of 100 or less it takes for no size).
    CFuzzLiveChannel(int index, BYTE videoCodec, BYTE audioCodec, WORD width = 160, WORD height = 120)
        : m_channel(*new CChannel(index))
    {
        CChannelTestAccess::SwapThreadId(m_channel, GetCurrentThreadId());
        const TENCODER_SETTINGS settings = EncoderSettings(videoCodec, audioCodec, width, height, 200);
        TMEDIA_SESSION* session = MediaOpenEncoder(&settings);
        if (session == nullptr)
            abort();
        CChannelTestAccess::SetSourceType(m_channel, SOURCE_LOCAL_DEVICE);
        CChannelTestAccess::EncoderSettings(m_channel) = settings;
        CChannelTestAccess::SetEncoderSession(m_channel, session);
        CChannelTestAccess::SetMediaPresent(m_channel, 1, audioCodec != 0 ? 1 : 0);

        // The picture shown, in the first slot.
        const std::vector<BYTE> shown = MakePicture(0, width, height);
        CChannelTestAccess::AllocSlots(m_channel, width, height, int32_t(shown.size()), width);
        std::copy(shown.begin(), shown.end(), CChannelTestAccess::Slot(m_channel, 0).buffer);
        CChannelTestAccess::SetLastShownSlot(m_channel, 0);

        // A moving picture and its sound, made once.
        std::vector<BYTE> packet(MEDIA_VIDEO_PACKET_BYTES);
        for (int frame = 0; frame < kVideoFrames; ++frame) {
            int key = 0;
            const int n =
                MediaEncodeVideo(session, MakePicture(frame + 1, width, height).data(), packet.data(), frame == 0, &key);
            if (n > 0)
                m_frames.push_back({std::vector<BYTE>(packet.begin(), packet.begin() + n),
                                    MakeFrameWord(true, 1, DWORD(n), key != 0, videoCodec, 0)});
        }
        const int pcmBytes = audioCodec != 0 ? MediaGetAudioFrameBytes(session) : 0;
        const std::vector<int16_t> tone = MakeTone(440, settings.sampleRate, std::max(pcmBytes / 2, 0));
        for (int frame = 0; pcmBytes > 0 && frame < kAudioFrames; ++frame) {
            const int n = MediaEncodeAudio(session, reinterpret_cast<const BYTE*>(tone.data()), packet.data());
            if (n > 0)
                m_frames.push_back({std::vector<BYTE>(packet.begin(), packet.begin() + n),
                                    MakeFrameWord(false, 1, DWORD(n), false, audioCodec, 0)});
        }
        if (m_frames.empty() || !IsVideoKeyFrame(m_frames.front().word))
            abort();
        g_Channels[index] = &m_channel;
    }
    CFuzzLiveChannel(const CFuzzLiveChannel&) = delete;
    CFuzzLiveChannel& operator=(const CFuzzLiveChannel&) = delete;

    CChannel& Channel() { return m_channel; }

    // The frames made at the start, to every client registered now.
    void Feed()
    {
        for (const TFrame& f : m_frames)
            m_channel.DistributeFrame(f.bytes.data(), int32_t(f.bytes.size()), f.word);
    }
    // The snapshot of the shown picture made anew, as the channel's thread makes it at a viewer's
    // request (a request that finds none young enough waits for the channel's thread, which is
    // the fuzzing thread here).
    void RefreshSnapshot() { CChannelTestAccess::Dispatch(m_channel, UM_REFRESH_JPEG); }
    // Whether a server's client (a stream sender, a web viewer) is registered with the channel.
    bool HasStreamClients() { return CChannelTestAccess::StreamClientCount(m_channel) > 0; }

    void Pump() { PumpChannelMessages(m_channel); }

private:
    static constexpr int kVideoFrames = 6;
    static constexpr int kAudioFrames = 6;
    struct TFrame
    {
        std::vector<BYTE> bytes;
        DWORD word;
    };
    CChannel& m_channel;
    std::vector<TFrame> m_frames;
};
