// The commands that open a tool outside the main window: the help page, the recording folder and
// the capture device's property pages.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/MakerLinks.h"
#include "platform/DriveMap.h"
#include "platform/ui/OpenUrl.h"
#include "sources/capture/CaptureDevices.h"
#include "view/controls/SkinButton.h"

namespace {

constexpr UINT ID_OPEN_RECORD_FOLDER = 1138;
constexpr UINT ID_HELP = 1176;
constexpr UINT ID_CAPTURE_PROPERTIES = 1178;

} // namespace

void CMainDlg::OnHelp()
{
    // A missing browser or network ends the command silently.
    OpenUrl(QUrl(kMakerHelpPageUrl));
    if (CSkinButton* button = Button(ID_HELP))
        button->CancelHover();
}

void CMainDlg::OnOpenRecordFolder()
{
    // The folder is only ever the one thing opened, whatever its name holds; without a folder
    // (no drive has room) or on a drive that is gone nothing opens.
    std::string local;
    const std::string folder = GetRecordFolder();
    if (!folder.empty() && DrivePathToLocal(folder, &local))
        OpenUrl(QUrl::fromLocalFile(QString::fromStdString(local)));
    if (CSkinButton* button = Button(ID_OPEN_RECORD_FOLDER))
        button->CancelHover();
}

void CMainDlg::OnCaptureProperties()
{
    const BYTE selected = g_SelectedChannel.load();
    if (selected >= g_ChannelCount || selected >= MAX_CHANNELS)
        return;
    // A slot whose channel was never made (or is gone) has no device to show.
    const CChannel* channel = g_Channels[selected].load();
    if (channel == nullptr)
        return;
    const int32_t device = channel->GetCaptureDevice();
    if (device < 0)
        return;
    ShowCaptureDevicePropertyPage(static_cast<BYTE>(device), this);
    if (CSkinButton* button = Button(ID_CAPTURE_PROPERTIES))
        button->CancelHover();
}
