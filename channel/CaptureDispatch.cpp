/*
 * Scans the channel table on each capture callback and passes the caller's buffer to the channels
 * that match, ignoring whether they took it.
 */
#include "channel/CaptureDispatch.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/StationGlobals.h"
#include "sources/capture/CaptureDevices.h"

int OnCaptureVideoFrame(BYTE device, const BYTE* data, int32_t length, int32_t width, int32_t height, int32_t stride,
                        BYTE videoType, BYTE input)
{
    // The planes lie one after another, the chroma ones a quarter of the luma's size: at 640 x 480
    // they start at 0, 307200 and 384000.
    const int64_t pixels = int64_t(width) * height;
    // Read once, so that channels sharing an input get the same clock for a picture.
    const DWORD clock = g_FrameClock.load();
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr || channel->GetCaptureDevice() != int32_t(device) ||
            channel->GetSharedInput() != int32_t(input))
            continue;
        channel->PutCapturedVideo(data, data + pixels, data + pixels * 5 / 4, width, height, stride, stride / 2,
                                  length, videoType, clock);
    }
    return 0;
}

int OnCaptureAudioData(BYTE device, const BYTE* data, int32_t length, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    const int32_t first = g_FirstAudioDevice.load();
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        const int32_t audio = channel->GetAudioCaptureDevice();
        // The channel's number counts from the first audio device: with first 4, channel device 1
        // takes sound from device 5. Negative means none.
        if (audio >= 0 && audio + first == int32_t(device))
            channel->PutCapturedAudio(data, length);
    }
    return 0;
}

int OnCaptureLogText(const char*)
{
    return 0;
}
