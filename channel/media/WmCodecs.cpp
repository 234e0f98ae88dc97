/*
 * Raises a bit rate to the WMA encoder's lower limit, and finds a stream's default block align by
 * opening a real encoder under g_MediaLock and reading it off.
 */
#include "channel/media/WmCodecs.h"

#include "channel/media/CodecOpen.h"
#include "channel/media/MediaTypes.h"
#include "core/ScopedLock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

int64_t WmaEncoderBitrate(int64_t requested)
{
    return requested < WMA_MIN_BITRATE ? WMA_MIN_BITRATE : requested;
}

int WmaDefaultBlockAlign(int sampleRate, int channels)
{
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRowById(AV_CODEC_ID_WMAV2);
    CScopedLock lock(g_MediaLock);
    AVCodecContext* encoder = OpenAudioEncoder(*row, FindRowEncoder(row), sampleRate, channels, 32000);
    if (encoder == nullptr)
        return 0;
    // Read before the free, which clears the pointer.
    const int blockAlign = encoder->block_align;
    avcodec_free_context(&encoder);
    return blockAlign;
}
