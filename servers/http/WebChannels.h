// What the web server needs of the channels, behind a small interface so that the server does not
// depend on how a channel keeps its pictures.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

class IWebChannels
{
public:
    virtual ~IWebChannels() = default;
    // Copies the channel's current picture as JPEG into the buffer, which takes its length
    // (whether the grid shows the channel or not); returns its length, or 0 when the channel has
    // none. May wait a moment (at most 2 s) for the channel to encode it. Called on the web
    // server's workers; must be safe against the channel's own threads.
    virtual int GetWebJpeg(DWORD channel, std::vector<BYTE>& buffer) = 0;
    // The same when the newest picture is encoded already; 0 at once otherwise. Never waits: the
    // web server's listen thread asks.
    virtual int PeekWebJpeg(DWORD, std::vector<BYTE>&) { return 0; }
    // 1 while the channel has a picture source.
    virtual int HasSource(DWORD channel) = 0;
};

// The channels the web server asks; null restores the default, which asks the channels of
// g_Channels.
void SetWebChannels(IWebChannels* channels);
IWebChannels& GetWebChannels();
