// The media layer: the only code that calls FFmpeg. Include this for the whole of it.
#pragma once

#include "channel/media/CodecConfig.h"
#include "channel/media/CodecMaps.h"
#include "channel/media/MediaMuxers.h"
#include "channel/media/MediaSession.h"
#include "channel/media/MediaTypes.h"

// Once at start-up, before any channel exists: empties every slot table. Returns 1.
int MediaInit();
// Once after every channel is deleted: closes whatever is still open.
void MediaExit();
