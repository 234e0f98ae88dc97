// What the remote-access panel asks of the station: its addresses and the export of the viewer
// pages into the recording folder. The main window installs the station's answers; until then
// the public address is unknown and nothing is exported.
#pragma once

#include "platform/WinTypes.h"

#include <string>

// A message box for the user: caption and text.
struct TREMOTE_ACCESS_MESSAGE
{
    UINT captionId = 0;
    std::string text;
};

class IRemoteAccessHost
{
public:
    virtual ~IRemoteAccessHost() = default;
    // The station's public IPv4 address (host byte order), 0 when it cannot be found. Called on a
    // worker thread of its own: it may take about 30 seconds.
    virtual DWORD GetPublicIpAddress() = 0;
    // The first network adapter's IPv4 address, first number in the first byte; FALSE for none.
    virtual BOOL GetLocalIpAddress(BYTE address[4]) = 0;
    // Writes the export of the panel's button (1133, 1132, 1131, 1222, 1223, 1224) with the
    // address into the recording folder; the message tells the user how it went.
    virtual TREMOTE_ACCESS_MESSAGE ExportViewerPages(UINT buttonId, const std::string& address) = 0;
};

// Null restores the answers of a station without a main window.
void SetRemoteAccessHost(IRemoteAccessHost* host);
IRemoteAccessHost& GetRemoteAccessHost();
