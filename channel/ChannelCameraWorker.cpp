// The channel's camera requests handed to its command worker, and what the worker runs for them.
// The channel thread only queues (the window's PTZ buttons, the remote viewers' moves, the tour,
// the panels and a connection's settings reads all come through it or straight here), so no
// camera holds the pictures; a panel's answer is posted to its window, which never waits either.
#include "channel/Channel.h"

#include "core/EventLog.h"
#include "core/Messages.h"
#include "platform/LangStrings.h"
#include "platform/ui/Window.h"

namespace {

constexpr UINT kTextCameraSilent = 685;

} // namespace

bool CChannel::QueueCameraRequest(const TCAMERA_REQUEST& request)
{
    return m_cameraWorker->Queue(request);
}

void CChannel::OnCameraCommand(WPARAM wParam, LPARAM lParam)
{
    QueueCameraRequest({TCAMERA_REQUEST::EKind::Ptz, static_cast<BYTE>(wParam), static_cast<DWORD>(lParam)});
    // A held button's repeat may be posted again: this one is in the worker's hands.
    BYTE pending = m_pendingCameraCommands.load();
    while (pending != 0 && !m_pendingCameraCommands.compare_exchange_weak(pending, BYTE(pending - 1))) {
    }
}

void CChannel::OnLoadPresetNames(WPARAM, LPARAM lParam)
{
    QueueCameraRequest({TCAMERA_REQUEST::EKind::PresetNames, 0, 0, reinterpret_cast<HWND>(lParam)});
}

void CChannel::OnSetCameraImage(WPARAM wParam, LPARAM lParam)
{
    QueueCameraRequest({TCAMERA_REQUEST::EKind::ImageSetting, static_cast<BYTE>(wParam),
                        static_cast<DWORD>(static_cast<BYTE>(wParam >> 8)), reinterpret_cast<HWND>(lParam)});
}

namespace {

void AnswerImageSetting(HWND window, int32_t channel, const TCAMERA_REQUEST& request, int done)
{
    PostMessage(window, UM_CAMERA_IMAGE_SET,
                static_cast<WPARAM>(channel) | static_cast<WPARAM>(request.command) << 8 |
                    static_cast<WPARAM>(request.parameter & 0xFF) << 16,
                done);
}

} // namespace

void CChannel::RunCameraRequest(const TCAMERA_REQUEST& request)
{
    switch (request.kind) {
    case TCAMERA_REQUEST::EKind::Ptz:
        SendCameraCommand(request.command, request.parameter);
        break;
    case TCAMERA_REQUEST::EKind::TourStep:
        PresetTourStep();
        break;
    case TCAMERA_REQUEST::EKind::ImageSetting:
        AnswerImageSetting(request.answerTo, m_channelIndex, request,
                           SetCameraImageParam(request.command, request.parameter));
        break;
    case TCAMERA_REQUEST::EKind::PresetNames:
        LoadPresetNames();
        PostMessage(request.answerTo, UM_PRESET_NAMES_LOADED, static_cast<WPARAM>(m_channelIndex), 0);
        break;
    }
}

void CChannel::RefuseCameraRequest(const TCAMERA_REQUEST& request)
{
    // The panel shows what it had: the camera was not asked.
    if (request.kind == TCAMERA_REQUEST::EKind::ImageSetting)
        AnswerImageSetting(request.answerTo, m_channelIndex, request, 0);
    else if (request.kind == TCAMERA_REQUEST::EKind::PresetNames)
        PostMessage(request.answerTo, UM_PRESET_NAMES_LOADED, static_cast<WPARAM>(m_channelIndex), 0);
}

void CChannel::RunConnectReads(uint32_t connection, BYTE reads)
{
    if (connection != m_connectionSerial.load() || m_receiveStop.load())
        return;
    if (reads & kConnectReadPresetNames)
        LoadPresetNames(connection);
    if (reads & kConnectReadImageSettings)
        ReadCameraImageSettings(connection);
}

bool CChannel::IsStreamFirstDone()
{
    return m_dataSeen.load() != 0 || m_receiveStop.load();
}

void CChannel::NoteCameraAnswer(int cgiResult)
{
    if (cgiResult != CGI_NO_REPLY && cgiResult != CGI_FAILED) {
        m_cameraSilent.store(false);
        return;
    }
    if (m_receiveStop.load() || m_cameraSilent.exchange(true))
        return;
    const int32_t channel = m_channelIndex + 1;
    ::WriteEventLog(EVENTLOG_NETWORK, channel, FormatLangString(kTextCameraSilent, channel));
}
