// A channel whose thread messages come to the fuzzing thread: Pump handles them through the
// channel's own message table, as its thread would, so that an input's processing is over before
// the next input begins and a finding replays the same way. One channel serves every input (a
// fresh one costs more than most inputs); Reset ends its source as the station does when a
// connection ends: parser, queue, decoder and codec configuration start anew. A target resets it
// as an input begins and again as it ends, so that what an input opened is given back within the
// input: libFuzzer runs an input a second time when it left more allocations than it freed.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelTestAccess.h"
#include "core/Messages.h"
#include "platform/Threads.h"

#include <cstdlib>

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

    // Every message posted so far and those its handlers post in turn.
    void Pump()
    {
        MSG msg;
        for (int handled = 0; PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++handled) {
            if (handled > 100000)
                abort(); // the channel keeps posting to itself: a hang in the running station
            CChannelTestAccess::Dispatch(m_channel, msg.message, msg.wParam, msg.lParam);
        }
    }

private:
    CChannel& m_channel;
    int32_t m_sourceType;
};
