#include "channel/media/Media.h"

#include "channel/media/MediaMuxers.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

// Process-wide objects: they exist before MediaInit and after MediaExit, so a late caller finds
// a lock rather than freed memory.
CMutex g_MediaLock;
CCriticalSection g_Mp3DecoderLock;

int MediaInit()
{
    // FFmpeg 5 registers its codecs itself; the station's own codec entries are dispatched by
    // the sessions (WmCodecs.h, Mp3Decoder.h). x264 keeps no process-wide tables to clear.
    MediaInitSessionTables();
    MediaInitMuxers();
    av_log_set_level(AV_LOG_ERROR);
    av_max_alloc(MEDIA_MAX_BLOCK_BYTES);
    return 1;
}

void MediaExit()
{
    MediaCloseAllSessions();
    MediaExitMuxers();
}
