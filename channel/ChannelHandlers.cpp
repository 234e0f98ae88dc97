// Channel work not built yet: each entry does nothing until the code that fills it lands, which
// moves it into its own file. The render entries report no picture.
#include "channel/Channel.h"

// Network source control.
void CChannel::OnConnectStation(WPARAM, LPARAM) {}
void CChannel::OnConnectCamera(WPARAM, LPARAM) {}
void CChannel::OnDisconnect(WPARAM, LPARAM) {}
void CChannel::OnKeepAliveTick(WPARAM, LPARAM) {}

// Snapshots and the current-picture JPEG.
void CChannel::OnTakeSnapshot(WPARAM, LPARAM) {}
void CChannel::OnIntervalSnapshot(WPARAM, LPARAM) {}
void CChannel::OnAlarmSnapshot(WPARAM, LPARAM) {}
void CChannel::OnRefreshJpeg(WPARAM, LPARAM) {}

// Network frame processing and format changes.
void CChannel::OnProcessFrames(WPARAM, LPARAM) {}
void CChannel::OnVideoCodecChanged(WPARAM, LPARAM) {}
void CChannel::OnStreamHeader(WPARAM, LPARAM) {}
void CChannel::OnAudioFormatChanged(WPARAM, LPARAM) {}
void CChannel::OnAudioFormatReport(WPARAM, LPARAM) {}
void CChannel::OnVideoFormatReport(WPARAM, LPARAM) {}
void CChannel::OnVideoSizeChanged(WPARAM, LPARAM) {}
int CChannel::ShowDecodedPicture(BYTE*, BYTE, int32_t*, int32_t*, int32_t)
{
    return 0;
}

// Local capture device and its frame pipeline.
void CChannel::OnEncodeVideo(WPARAM, LPARAM) {}
void CChannel::OnEncodeAudio(WPARAM, LPARAM) {}
void CChannel::OnRecordSettingsChanged(WPARAM, LPARAM) {}
void CChannel::OnCaptureSizeChanged(WPARAM, LPARAM) {}
void CChannel::OnCaptureNextInput(WPARAM, LPARAM) {}
void CChannel::OnCaptureFormatError(WPARAM, LPARAM) {}
void CChannel::OnReopenEncoder(WPARAM, LPARAM) {}
void CChannel::StopCaptureDevice() {}
int CChannel::ProcessCapturedFrame(BYTE*, BYTE, int32_t*, int32_t*, int32_t)
{
    return 0;
}

// Recording files.
void CChannel::OnRecordFolderChanged(WPARAM, LPARAM) {}
void CChannel::OnDayChanged(WPARAM, LPARAM) {}

// Camera commands and the preset tour.
int CChannel::SendCameraCommand(WPARAM, LPARAM)
{
    return -1;
}
void CChannel::OnPresetTourStep(WPARAM, LPARAM) {}
