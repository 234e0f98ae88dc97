/*
 * Answers the remote-access panel from two callbacks given at construction, the global settings
 * and the station's own address functions. Either callback may be empty, and each has a fallback.
 */
#include "mainwnd/StationRemoteAccess.h"

#include "core/IniSettings.h"
#include "core/StationGlobals.h"
#include "core/SystemProbes.h"
#include "notify/DynDns.h"
#include "servers/http/ViewerPageExport.h"

CStationRemoteAccess::CStationRemoteAccess(RecordFolderSource recordFolder, PublicAddressSource publicAddress)
    : m_RecordFolder(std::move(recordFolder)), m_PublicAddress(std::move(publicAddress))
{
}

DWORD CStationRemoteAccess::GetPublicIpAddress()
{
    // The leading :: is needed: without it the name would find this method again and recurse.
    return m_PublicAddress ? m_PublicAddress() : ::GetPublicIpAddress();
}

BOOL CStationRemoteAccess::GetLocalIpAddress(BYTE address[4])
{
    return ::GetLocalIpAddress(address);
}

TREMOTE_ACCESS_MESSAGE CStationRemoteAccess::ExportViewerPages(UINT buttonId, const std::string& address)
{
    // Filled anew on each export, so the pages carry the channel count and ports of that moment.
    TVIEWER_PAGE_SETTINGS settings;
    settings.address = address;
    settings.channelCount = g_ChannelCount;
    settings.webPort = nWebServerPort;
    settings.rtspPort = nRtspServerPort;
    settings.h264Port = nH264ServerPort;
    const TVIEWER_EXPORT_MESSAGE message =
        RunViewerExport(buttonId, m_RecordFolder ? m_RecordFolder() : std::string(), settings);
    return {message.captionId, message.text};
}
