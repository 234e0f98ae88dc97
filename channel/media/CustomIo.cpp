/*
 * Releases an FFmpeg I/O context and its buffer and leaves both pointers null, so a second call
 * does nothing.
 */
#include "channel/media/CustomIo.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

void FreeCustomIo(AVIOContext** context, uint8_t** givenBuffer)
{
    if (*context != nullptr) {
        av_freep(&(*context)->buffer);
        avio_context_free(context);
        *givenBuffer = nullptr;
    }
    av_freep(givenBuffer);
}
