// The live sound output as the main window drives it: a channel whose sound is not at the open
// format posts its format here, and the output follows it within the range it plays.
#include "mainwnd/MainDlg.h"

#include "view/audio/LiveAudioOutput.h"

namespace {

constexpr DWORD kMinOutputRate = 8000;
constexpr DWORD kMaxOutputRate = 64000;

} // namespace

LRESULT CMainDlg::OnAudioFormat(WPARAM sampleRate, LPARAM channels)
{
    if ((channels == 1 || channels == 2) && sampleRate >= kMinOutputRate && sampleRate <= kMaxOutputRate)
        ReopenAudioOutput(int(sampleRate), int(channels));
    return 0;
}
