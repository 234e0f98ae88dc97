// The muxer and demuxer half of the media layer: recording files, live muxers and demuxers.
#pragma once

#include "channel/media/Demuxer.h"
#include "channel/media/LiveMuxer.h"
#include "channel/media/RecordMuxer.h"

// Called by MediaInit: clears the live-muxer and demuxer slot tables and numbers their slots.
void MediaInitMuxers();
// Called by MediaExit: closes the live muxers and demuxers still open.
void MediaExitMuxers();
