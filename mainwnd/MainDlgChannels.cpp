// Channel start and reconnection: 150 ms after start-up every configured channel is bound to its
// source once (local capture devices with their modes and shared inputs, network sources by their
// connect message); the 8 s health check connects lost network sources again through
// ConnectNetworkChannel. The RTSP server takes the accounts itself when it is made.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"
#include "sources/capture/CaptureDevices.h"

#include <cstring>

namespace {

constexpr WPARAM kStatusNotConfigured = 36;
constexpr DWORD kCaptureRestartMs = 20;
constexpr int kBottomBand = 58;
constexpr int kSharedRate = 30;
constexpr WORD kEncoderSampleRate = 22050;
constexpr WORD kEncoderChannels = 1;
constexpr UINT kCaptionError = 179;
constexpr UINT kRtspFailedText = 269;

// The channel's recording codecs at the given picture size, packed as SetEncoderSettings takes them.
void HandEncoderSettings(CChannel& channel, const TRECORD_CONFIG& record, WORD width, WORD height)
{
    const DWORD a = record.enc_method | (DWORD(record.aud_method) << 8) | (DWORD(record.bitrate) << 16);
    const DWORD b = record.audbitrate | (DWORD(width) << 16);
    const DWORD c = height | (DWORD(kEncoderSampleRate) << 16);
    const DWORD d = kEncoderChannels | (DWORD(record.recfile) << 16);
    channel.SetEncoderSettings(a, b, c, d);
}

} // namespace

void CMainDlg::StartAllChannels()
{
    StopAVCaptureDevice();
    BYTE sharers[MAX_CHANNELS] = {};
    for (int i = 0; i < ChannelLimit(); ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        const TCHANNEL_CONFIG& config = g_ChannelConfig[i];
        if (config.status == 0) {
            PostMessage(GetSafeHwnd(), UM_CHANNEL_STATUS, kStatusNotConfigured, i);
            continue;
        }
        if (config.mode == CHANNEL_MODE_LOCAL_DEVICE) {
            const int32_t video = int32_t(config.videoin) - 1;
            const int32_t audio = int32_t(config.audioin) - 1;
            HandEncoderSettings(*channel, g_RecordConfig[i], config.width, config.height);
            channel->StartCaptureDevice(video, audio, config.videosubin);
            if (video >= 0) {
                int32_t rate = config.framenum;
                if (config.videosubin > 0) {
                    SelectCrossbarInput(video, config.videosubin - 1, 0);
                    // Later channels on a shared device take turns: the device runs at full rate.
                    if (video < MAX_CHANNELS) {
                        if (sharers[video] > 0)
                            rate = kSharedRate;
                        ++sharers[video];
                    }
                }
                ChangeVideoDevMode(video, config.width, config.height, rate);
            }
        } else if (config.mode == CHANNEL_MODE_NETWORK) {
            ConnectNetworkChannel(i);
        }
    }
    StartAVCaptureDevice(GetUsedCaptureDevices());

    if (g_SystemConfig.nStartShowMode == 0) {
        const TGUI_LAYOUT& layout = CurrentLayout();
        repaint(0, layout.wHeight - kBottomBand, layout.wWidth, kBottomBand);
    }
    // The graph is started a second time with the mask taken afresh.
    Sleep(kCaptureRestartMs);
    StopAVCaptureDevice();
    Sleep(kCaptureRestartMs);
    StartAVCaptureDevice(GetUsedCaptureDevices());
}

BOOL CMainDlg::ConnectNetworkChannel(int index)
{
    if (index < 0 || index >= ChannelLimit())
        return FALSE;
    const TCHANNEL_CONFIG& config = g_ChannelConfig[index];
    CChannel* channel = g_Channels[index].load();
    if (config.status == 0 || config.mode != CHANNEL_MODE_NETWORK || channel == nullptr)
        return FALSE;
    if (config.ipcamera == 0) {
        channel->SetConnectionSettings(config);
        PostThreadMessage(channel->GetThreadId(), UM_CONNECT_STATION, 0, 0);
    } else {
        HandEncoderSettings(*channel, g_RecordConfig[index], 320, 240);
        channel->SetConnectionSettings(config);
        PostThreadMessage(channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0);
    }
    return TRUE;
}

DWORD CMainDlg::GetUsedCaptureDevices() const
{
    DWORD mask = 0;
    const int firstAudio = g_FirstAudioDevice.load();
    for (int i = 0; i < ChannelLimit(); ++i) {
        const CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        const int32_t video = channel->GetCaptureDevice();
        const int32_t audio = channel->GetAudioCaptureDevice();
        if (video >= 0 && video < MAX_CHANNELS)
            mask |= 1u << video;
        // Without an audio device found (first index 255) no bit stands for the channel's sound.
        if (audio >= 0 && audio + firstAudio < MAX_CHANNELS)
            mask |= 1u << (audio + firstAudio);
    }
    return mask;
}

LRESULT CMainDlg::OnRtspServerFailed(WPARAM port, LPARAM)
{
    const std::string text = FormatLangString(kRtspFailedText, static_cast<int>(port & 0xFFFF));
    WriteEventLog(EVENTLOG_SYSTEM, 0, text);
    ShowMessageBoxText(kCaptionError, text);
    return 0;
}
