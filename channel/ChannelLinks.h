// What a channel asks of parts that sit beside or above it (the camera table, the FTP uploader).
// The main window installs the links at start-up; until then the answers are "no" and nothing.
#pragma once

#include "platform/WinTypes.h"

#include <string>

class IChannelLinks
{
public:
    virtual ~IChannelLinks() = default;
    // The model key's brand name begins with `brandName`.
    virtual bool IsCameraBrand(WORD modelKey, const char* brandName) = 0;
    // Starts or refreshes the FTP upload of the channel's alarm pictures.
    virtual void NotifyFtpUploader(int channelIndex) = 0;

    // The main window's recording folder ("X:\\<folder>"), "" while no drive has room. Read by
    // the channel threads while the main window may replace it.
    virtual std::string GetRecordFolder() { return {}; }

    // The render thread forgets the pane's picture after a stop (UM_CLEAR_PANE to its thread).
    virtual void ClearPane(int channelIndex) { (void)channelIndex; }
    // Live sound: the channel the user listens to (-1: none). Its sound goes to the live output
    // through WriteLiveAudio (core/LiveAudioRing.h).
    virtual int GetSelectedChannel() { return -1; }
};

// Null removes the links. Set before the channels exist, cleared after they are gone.
void SetChannelLinks(IChannelLinks* links);
// The installed links, or ones that answer "no" and do nothing.
IChannelLinks& GetChannelLinks();
