// Channel work not built yet: each entry does nothing until the code that fills it lands, which
// moves it into its own file. The render entries report no picture.
#include "channel/Channel.h"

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
