// What the web server needs of the channels, behind a small interface so that the server does not
// depend on how a channel keeps its pictures.
#pragma once

#include "platform/WinTypes.h"

class IWebChannels
{
public:
    virtual ~IWebChannels() = default;
    // Copies the channel's cached JPEG into the buffer when it is younger than 8 s and smaller
    // than `size`; returns its length or 0. In every case asks the channel to refresh its cache.
    // Called on the web server's thread; must be safe against the channel's own threads.
    virtual int GetWebJpeg(DWORD channel, BYTE* buffer, int size) = 0;
    // 1 while the channel has a picture source.
    virtual int HasSource(DWORD channel) = 0;
};

// The channels the web server asks; null restores the default, which looks sources up in
// g_Channels and has no cached pictures (the placeholder is served) until channels keep them.
void SetWebChannels(IWebChannels* channels);
IWebChannels& GetWebChannels();
