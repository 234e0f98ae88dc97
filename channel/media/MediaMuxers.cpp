/*
 * Passes start-up and shutdown on, live muxers first, then demuxers.
 */
#include "channel/media/MediaMuxers.h"

void MediaInitMuxers()
{
    InitLiveMuxerSlots();
    InitDemuxerSlots();
}

void MediaExitMuxers()
{
    CloseAllLiveMuxers();
    CloseAllDemuxers();
}
