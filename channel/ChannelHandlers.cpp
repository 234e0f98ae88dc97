// Channel work not built yet: each entry does nothing until the code that fills it lands, which
// moves it into its own file. The render entries report no picture.
#include "channel/Channel.h"

// Snapshots and the current-picture JPEG.
void CChannel::OnTakeSnapshot(WPARAM, LPARAM) {}
void CChannel::OnIntervalSnapshot(WPARAM, LPARAM) {}
void CChannel::OnAlarmSnapshot(WPARAM, LPARAM) {}
void CChannel::OnRefreshJpeg(WPARAM, LPARAM) {}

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

// Motion detection of a decoded network picture (stamped luma when a slot took it), the alarm
// decision and the motion settings dialog's preview.
void CChannel::RunMotionStep(const TDECODED_PICTURE&, const BYTE*, int32_t, int32_t) {}
