// The station's answers to the remote-access panel: the main window makes one, gives it its
// recording folder and the public-address check, and installs it with SetRemoteAccessHost.
#pragma once

#include "view/RemoteAccessHost.h"

#include <functional>

class CStationRemoteAccess : public IRemoteAccessHost
{
public:
    // The main window's recording folder text ("X:\\folder", "" while no drive has room).
    using RecordFolderSource = std::function<std::string()>;
    // The public IPv4 address in host byte order, 0 when unknown; may block about 30 seconds.
    using PublicAddressSource = std::function<DWORD()>;

    // Without a public-address source the station's own check page is asked (GetPublicIpAddress).
    explicit CStationRemoteAccess(RecordFolderSource recordFolder, PublicAddressSource publicAddress = {});

    DWORD GetPublicIpAddress() override;
    BOOL GetLocalIpAddress(BYTE address[4]) override;
    // The pages carry the address, the channel count and the web, RTSP and station ports.
    TREMOTE_ACCESS_MESSAGE ExportViewerPages(UINT buttonId, const std::string& address) override;

private:
    RecordFolderSource m_RecordFolder;
    PublicAddressSource m_PublicAddress;
};
