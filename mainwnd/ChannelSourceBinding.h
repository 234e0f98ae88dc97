// Binding every running channel to the source its record now names, after the channel sources
// were stored: switched-off channels are blanked and stopped, local devices re-attached and set
// to their size, rate and input, network sources disconnected and connected again. The capture
// graph stays stopped for the whole pass and starts once at its end.
//
// Everything a channel, the capture module and the windows are asked goes through
// IChannelSourceBinder, so the pass can be watched call by call.
#pragma once

#include "channel/media/MediaTypes.h"
#include "platform/WinTypes.h"

#include <cstdint>

class IChannelSourceBinder
{
public:
    virtual ~IChannelSourceBinder() = default;
    virtual bool HasChannel(int channel) = 0;
    virtual bool IsLocalDevice(int channel) = 0;
    virtual bool IsNetworkSource(int channel) = 0;
    virtual void StopCaptureDevice(int channel) = 0;
    virtual void SetEncoderSettings(int channel, const TENCODER_SETTINGS& settings) = 0;
    virtual void StartCaptureDevice(int channel, int32_t videoDevice, int32_t audioDevice, int32_t input) = 0;
    virtual void PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual void PostToRender(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual void PostToMainWindow(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual void ConnectNetworkChannel(int channel) = 0;
    virtual void StopCaptureGraph() = 0;
    virtual void SelectCrossbarInput(int32_t device, int32_t input) = 0;
    virtual void ChangeVideoDevMode(int32_t device, int32_t width, int32_t height, int32_t rate) = 0;
    virtual DWORD GetUsedCaptureDevices() = 0;
    virtual void StartCaptureGraph(DWORD deviceMask) = 0;
};

// The status a channel without a source is shown with.
constexpr WPARAM CHANNEL_STATUS_NOT_CONFIGURED = 36;

// The encoder settings a channel gets when it becomes a local-device channel.
TENCODER_SETTINGS LocalEncoderSettings(int channel);

// Re-binds channels 0 .. channelCount - 1 to the live channel records, then starts the capture
// graph with the devices in use.
void BindChannelSources(IChannelSourceBinder& binder, int channelCount);

class CMainDlg;

// The station's own binder: the channels of g_Channels, the capture module, the render thread and
// the main window. The graph starts with the devices the channels hold once bound, counted as the
// channel start counts them.
class CMainWindowSourceBinder : public IChannelSourceBinder
{
public:
    explicit CMainWindowSourceBinder(CMainDlg& main) : m_main(main) {}
    bool HasChannel(int channel) override;
    bool IsLocalDevice(int channel) override;
    bool IsNetworkSource(int channel) override;
    void StopCaptureDevice(int channel) override;
    void SetEncoderSettings(int channel, const TENCODER_SETTINGS& settings) override;
    void StartCaptureDevice(int channel, int32_t videoDevice, int32_t audioDevice, int32_t input) override;
    void PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void PostToRender(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void PostToMainWindow(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void ConnectNetworkChannel(int channel) override;
    void StopCaptureGraph() override;
    void SelectCrossbarInput(int32_t device, int32_t input) override;
    void ChangeVideoDevMode(int32_t device, int32_t width, int32_t height, int32_t rate) override;
    DWORD GetUsedCaptureDevices() override;
    void StartCaptureGraph(DWORD deviceMask) override;

private:
    CMainDlg& m_main;
};
