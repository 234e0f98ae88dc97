/*
 * Produces codec configurations (FFmpeg extradata) from a picture size or an audio format. For
 * MPEG-4 a byte template gets the picture size written in; for H.264, WMV3, AAC and WMAV2 an
 * encoder is opened just to copy the header it generates. Buffers returned by BuildCodecConfig and
 * CopyCodecConfig belong to the caller, who gives them back through FreeCodecConfig.
 */
#include "channel/media/CodecConfig.h"

#include "channel/media/CodecOpen.h"
#include "channel/media/MediaTypes.h"
#include "core/ScopedLock.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

const BYTE kMpeg4ConfigTemplate[MPEG4_TEMPLATE_BYTES] = {
    0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0xCD, 0x0A, 0x04, 0x1E, 0x14, 0x63,
    0x00, 0x00, 0x01, 0xB2, 'L', 'a', 'v', 'c', '5', '1', '.', '7', '.', '0'};

namespace {

// Takes over the encoder and frees it in every case. A null encoder or a header larger than
// capacity gives -1; an encoder without a header gives 0.
int CopyHeader(AVCodecContext* encoder, BYTE* destination, int capacity)
{
    int length = -1;
    if (encoder != nullptr && encoder->extradata_size <= capacity) {
        length = encoder->extradata_size;
        if (length > 0)
            memcpy(destination, encoder->extradata, size_t(length));
    }
    avcodec_free_context(&encoder);
    return length;
}

// The zeroed spare bytes lie behind the configuration because FFmpeg's bitstream readers may read
// past the end of extradata.
BYTE* NewConfig(int bytes)
{
    return static_cast<BYTE*>(av_mallocz(size_t(bytes) + MEDIA_CONFIG_SPARE_BYTES));
}

// Width: 13 bits from byte 25 on, then a marker bit; height: 13 bits from byte 26's last two
// bits on. The height's three lowest bits stay as in the template.
void WriteMpeg4Size(BYTE* config, int width, int height)
{
    // For 720x576 the three bytes become 720 >> 5 = 22, 0x80 | 4 | 0 = 0x84 and 576 >> 3 = 72.
    config[25] = BYTE(width >> 5);
    config[26] = BYTE(((width << 3) | 4 | (height >> 11)) & 0xFF);
    config[27] = BYTE((height >> 3) & 0xFF);
}

} // namespace

int MakeVideoCodecConfig(int codecId, BYTE* destination, int width, int height)
{
    const TVIDEO_CODEC_ROW* row = FindVideoCodecRowById(codecId);
    if (row == nullptr || destination == nullptr)
        return -1;
    // Held until CopyHeader has also freed the encoder, as the lock object outlives the return
    // expression.
    CScopedLock lock(g_MediaLock);
    AVCodecContext* encoder = OpenVideoEncoder(*row, FindRowEncoder(row), width, height, 384000, true);
    return CopyHeader(encoder, destination, MEDIA_VIDEO_CONFIG_BYTES);
}

int MakeAudioCodecConfig(int codecId, BYTE* destination, int sampleRate, int channels)
{
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRowById(codecId);
    if (row == nullptr || destination == nullptr)
        return -1;
    CScopedLock lock(g_MediaLock);
    AVCodecContext* encoder = OpenAudioEncoder(*row, FindRowEncoder(row), sampleRate, channels, 32000);
    return CopyHeader(encoder, destination, MEDIA_AUDIO_CONFIG_BYTES);
}

BYTE* BuildCodecConfig(int codecId, int widthOrRate, int heightOrChannels, int* length)
{
    int made = 0;
    BYTE* config = nullptr;
    switch (codecId) {
    case AV_CODEC_ID_MPEG4:
        config = NewConfig(MPEG4_TEMPLATE_BYTES);
        if (config != nullptr) {
            memcpy(config, kMpeg4ConfigTemplate, MPEG4_TEMPLATE_BYTES);
            WriteMpeg4Size(config, widthOrRate, heightOrChannels);
            made = MPEG4_TEMPLATE_BYTES;
        }
        break;
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_WMV3:
        config = NewConfig(MEDIA_VIDEO_CONFIG_BYTES);
        if (config != nullptr)
            made = MakeVideoCodecConfig(codecId, config, widthOrRate, heightOrChannels);
        break;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_WMAV2:
        config = NewConfig(MEDIA_AUDIO_CONFIG_BYTES);
        if (config != nullptr)
            made = MakeAudioCodecConfig(codecId, config, widthOrRate, heightOrChannels);
        break;
    default:
        break;
    }
    // A failure (-1) and an empty header (0) end alike: the buffer is freed, and the caller gets
    // null and a length of 0.
    if (made <= 0) {
        av_free(config);
        config = nullptr;
        made = 0;
    }
    if (length != nullptr)
        *length = made;
    return config;
}

BYTE* CopyCodecConfig(const BYTE* config, int length)
{
    if (config == nullptr || length <= 0)
        return nullptr;
    BYTE* copy = NewConfig(length);
    if (copy != nullptr)
        memcpy(copy, config, size_t(length));
    return copy;
}

void FreeCodecConfig(BYTE* config)
{
    // Pairs with the av_mallocz in NewConfig, so free or delete must not be used on these buffers;
    // null is accepted.
    av_free(config);
}
