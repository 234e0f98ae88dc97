// What the channels ask of the main window and its neighbours: the camera table's brand check,
// the FTP uploader, the recording folder, the render thread's pane clearing and the channel the
// user listens to. Installed with SetChannelLinks before the channels exist.
#pragma once

#include "channel/ChannelLinks.h"

class CMainDlg;

class CMainWindowLinks final : public IChannelLinks
{
public:
    explicit CMainWindowLinks(CMainDlg& window) : m_window(window) {}

    bool IsCameraBrand(WORD modelKey, const char* brandName) override;
    void NotifyFtpUploader(int channelIndex) override;
    std::string GetRecordFolder() override;
    void ClearPane(int channelIndex) override;
    int GetSelectedChannel() override;

private:
    CMainDlg& m_window;
};
