/*
 * Walks the channels once and turns each stored record into calls on a binder, along one of three
 * paths chosen by status and mode: switched off, local device or network. The binder in the second
 * half carries those calls to the channel objects and their threads, the render thread, the main
 * window and the capture module. What a channel should become is read from the global records,
 * what it still is from the channel itself.
 */
#include "mainwnd/ChannelSourceBinding.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "mainwnd/MainDlg.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "platform/ui/Window.h"
#include "sources/capture/CaptureDevices.h"

#include <algorithm>

namespace {

constexpr int32_t kSharedInputRate = 30;
constexpr WORD kCaptureSampleRate = 22050;

} // namespace

// The picture size comes from the channel record, the codecs, bit rates and container from the
// recording record, and the sample rate and channel count are fixed. The index is not checked
// here, so it must be a valid one.
TENCODER_SETTINGS LocalEncoderSettings(int channel)
{
    const TRECORD_CONFIG& r = g_RecordConfig[channel];
    const TCHANNEL_CONFIG& c = g_ChannelConfig[channel];
    TENCODER_SETTINGS s{};
    s.videoCodec = r.enc_method;
    s.audioCodec = r.aud_method;
    s.videoKbps = r.bitrate;
    s.audioKbps = r.audbitrate;
    s.width = c.width;
    s.height = c.height;
    s.sampleRate = kCaptureSampleRate;
    s.channels = 1;
    s.container = r.recfile;
    return s;
}

void BindChannelSources(IChannelSourceBinder& binder, int channelCount)
{
    // How many channels already reach each device through one of its inputs: the first sets its
    // own rate, every further one 30.
    BYTE boundThroughInput[kMaxCaptureDevices] = {};
    binder.StopCaptureGraph();
    for (int i = 0; i < std::min<int>(channelCount, MAX_CHANNELS); ++i) {
        if (!binder.HasChannel(i))
            continue;
        const TCHANNEL_CONFIG& c = g_ChannelConfig[i];
        // Status is tested before the source, so a channel with status 0 is stopped even when its
        // mode still names a device or a network source.
        if (c.status == 0 || c.mode == 0) {
            binder.PostToRender(UM_CLEAR_PANE, static_cast<WPARAM>(i), 0);
            if (binder.IsLocalDevice(i))
                binder.StopCaptureDevice(i);
            else if (binder.IsNetworkSource(i))
                binder.PostToChannel(i, UM_DISCONNECT, 0, 0);
            binder.PostToMainWindow(UM_CHANNEL_STATUS, CHANNEL_STATUS_NOT_CONFIGURED, static_cast<LPARAM>(i));
        } else if (c.mode == CHANNEL_MODE_LOCAL_DEVICE) {
            // The record counts devices from 1 and uses 0 for none: videoin 1 becomes device 0,
            // and videoin 0 becomes -1, which skips the input and size set-up below.
            const int32_t video = static_cast<int32_t>(c.videoin) - 1;
            const int32_t audio = static_cast<int32_t>(c.audioin) - 1;
            // A channel that keeps a local device keeps the encoder settings it has.
            if (!binder.IsLocalDevice(i))
                binder.SetEncoderSettings(i, LocalEncoderSettings(i));
            binder.StartCaptureDevice(i, video, audio, c.videosubin);
            if (video >= 0) {
                int32_t rate = c.framenum;
                // Inputs count from 1 as well, so videosubin 3 selects crossbar input 2. With 0
                // the crossbar is left alone and the channel is not counted as sharing the device.
                if (c.videosubin > 0) {
                    binder.SelectCrossbarInput(video, c.videosubin - 1);
                    if (video < kMaxCaptureDevices) {
                        // Two channels on device 0 through inputs 1 and 2, both with framenum 10,
                        // ask for rate 10 first and 30 second. The rate belongs to the device, so
                        // the order of the channels matters.
                        if (boundThroughInput[video] > 0)
                            rate = kSharedInputRate;
                        ++boundThroughInput[video];
                    }
                }
                binder.ChangeVideoDevMode(video, c.width, c.height, rate);
            }
        } else if (c.mode == CHANNEL_MODE_NETWORK) {
            // The disconnect is only posted, so the loop goes on without waiting for the channel's
            // thread to act on it.
            if (binder.IsNetworkSource(i))
                binder.PostToChannel(i, UM_DISCONNECT, 0, 0);
            binder.ConnectNetworkChannel(i);
        }
    }
    binder.StartCaptureGraph(binder.GetUsedCaptureDevices());
}

namespace {

// Loads the slot once, so a caller tests and uses the same pointer. A bad index and an empty slot
// both give null, which the methods below answer with false or by doing nothing.
CChannel* ChannelAt(int channel)
{
    return channel >= 0 && channel < MAX_CHANNELS ? g_Channels[channel].load() : nullptr;
}

} // namespace

bool CMainWindowSourceBinder::HasChannel(int channel)
{
    return ChannelAt(channel) != nullptr;
}

bool CMainWindowSourceBinder::IsLocalDevice(int channel)
{
    CChannel* c = ChannelAt(channel);
    return c != nullptr && c->IsLocalDevice() != 0;
}

bool CMainWindowSourceBinder::IsNetworkSource(int channel)
{
    CChannel* c = ChannelAt(channel);
    return c != nullptr && c->IsNetworkSource() != 0;
}

void CMainWindowSourceBinder::StopCaptureDevice(int channel)
{
    if (CChannel* c = ChannelAt(channel))
        c->StopCaptureDevice();
}

// The codecs have 8 bits each and the other values 16, so a larger value would spill into its
// neighbour or lose its top bits. A height of 480 with the 22050 sample rate packs to 0x562201E0.
void CMainWindowSourceBinder::SetEncoderSettings(int channel, const TENCODER_SETTINGS& s)
{
    CChannel* c = ChannelAt(channel);
    if (c == nullptr)
        return;
    // The channel takes its settings packed in four words.
    c->SetEncoderSettings(DWORD(s.videoCodec) | DWORD(s.audioCodec) << 8 | DWORD(s.videoKbps) << 16,
                          DWORD(s.audioKbps) | DWORD(s.width) << 16, DWORD(s.height) | DWORD(s.sampleRate) << 16,
                          DWORD(s.channels) | DWORD(s.container) << 16);
}

void CMainWindowSourceBinder::StartCaptureDevice(int channel, int32_t videoDevice, int32_t audioDevice, int32_t input)
{
    if (CChannel* c = ChannelAt(channel))
        c->StartCaptureDevice(videoDevice, audioDevice, input);
}

void CMainWindowSourceBinder::PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (CChannel* c = ChannelAt(channel))
        PostThreadMessage(c->GetThreadId(), msg, wParam, lParam);
}

void CMainWindowSourceBinder::PostToRender(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The id is read once, so the value tested is the one posted to; while it is 0 the message is
    // dropped.
    if (const DWORD render = g_RenderThreadId.load(); render != 0)
        PostThreadMessage(render, msg, wParam, lParam);
}

void CMainWindowSourceBinder::PostToMainWindow(UINT msg, WPARAM wParam, LPARAM lParam)
{
    PostMessage(m_main.GetSafeHwnd(), msg, wParam, lParam);
}

void CMainWindowSourceBinder::ConnectNetworkChannel(int channel)
{
    m_main.ConnectNetworkChannel(channel);
}

void CMainWindowSourceBinder::StopCaptureGraph()
{
    StopAVCaptureDevice();
}

void CMainWindowSourceBinder::SelectCrossbarInput(int32_t device, int32_t input)
{
    ::SelectCrossbarInput(device, input, 0);
}

// The :: in the call picks the capture module's function; without it the name would find this
// method, which would call itself without end.
void CMainWindowSourceBinder::ChangeVideoDevMode(int32_t device, int32_t width, int32_t height, int32_t rate)
{
    ::ChangeVideoDevMode(device, width, height, rate);
}

DWORD CMainWindowSourceBinder::GetUsedCaptureDevices()
{
    return m_main.GetUsedCaptureDevices();
}

void CMainWindowSourceBinder::StartCaptureGraph(DWORD deviceMask)
{
    StartAVCaptureDevice(deviceMask);
}
