/*
 * Turns MP3 chunks into interleaved 16-bit PCM through hip. The context functions hold the shared
 * lock while they call the instance functions, which take no lock themselves. Decoded samples land
 * in the instance's two channel arrays and are interleaved from there into the caller's buffer.
 * The rate and channel count stay in the instance between calls.
 */
#include "channel/media/Mp3Decoder.h"

#include "channel/media/MediaTypes.h"
#include "core/ScopedLock.h"

#include <lame/lame.h>

#include <algorithm>
#include <new>

namespace {
// Larger than any frame, so hip never writes past the channel arrays.
constexpr int kMaxFrameSamples = 4608;
} // namespace

struct TMP3_DECODER
{
    hip_t hip;
    int sampleRate;
    int channels;
    short left[kMaxFrameSamples];
    short right[kMaxFrameSamples];
};

TMP3_DECODER* Mp3DecNew()
{
    // The empty braces zero the rate and channel count, which therefore read 0 until a header is
    // parsed.
    auto* instance = new (std::nothrow) TMP3_DECODER{};
    if (instance == nullptr)
        return nullptr;
    instance->hip = hip_decode_init();
    if (instance->hip == nullptr) {
        delete instance;
        return nullptr;
    }
    return instance;
}

int Mp3DecFree(TMP3_DECODER* instance)
{
    if (instance == nullptr)
        return 0;
    hip_decode_exit(instance->hip);
    delete instance;
    return 0;
}

int Mp3DecDecode(TMP3_DECODER* instance, const BYTE* data, int length, BYTE* output, int capacity)
{
    // Null data with length 0 passes, so a caller can fetch a frame still buffered in hip without
    // adding input.
    if (instance == nullptr || output == nullptr || length < 0 || (length > 0 && data == nullptr))
        return 0;
    mp3data_struct header{};
    // hip takes a non-const pointer but only reads the chunk.
    const int samples = hip_decode1_headers(instance->hip, const_cast<BYTE*>(data), size_t(length),
                                            instance->left, instance->right, &header);
    if (samples <= 0)
        return 0;
    // Without a parsed header the previous format stays in force.
    if (header.header_parsed) {
        instance->sampleRate = header.samplerate;
        instance->channels = header.stereo;
    }
    const int channels = instance->channels == 2 ? 2 : 1;
    // A stereo frame of 1152 samples with 8192 bytes of room gives min(1152, 8192 / 4 = 2048) =
    // 1152, or 4608 bytes returned. Samples beyond the capacity are lost, as the next decode
    // reuses the arrays.
    const int frames = std::min(samples, capacity / (2 * channels));
    auto* out = reinterpret_cast<int16_t*>(output);
    for (int i = 0; i < frames; ++i) {
        *out++ = instance->left[i];
        if (channels == 2)
            *out++ = instance->right[i];
    }
    return frames * 2 * channels;
}

void Mp3DecGetFormat(const TMP3_DECODER* instance, int* sampleRate, int* channels)
{
    if (sampleRate != nullptr)
        *sampleRate = instance ? instance->sampleRate : 0;
    if (channels != nullptr)
        *channels = instance ? instance->channels : 0;
}

int Mp3DecoderInit(TMP3_DECODER_CONTEXT* context)
{
    CScopedLock lock(g_Mp3DecoderLock);
    context->instance = Mp3DecNew();
    return context->instance != nullptr ? 0 : -1;
}

int Mp3DecoderDecode(TMP3_DECODER_CONTEXT* context, BYTE* output, int* size, const BYTE* packet,
                     int length)
{
    *size = 0;
    if (context->instance == nullptr)
        return 0;
    CScopedLock lock(g_Mp3DecoderLock);
    *size = Mp3DecDecode(context->instance, packet, length, output, MP3_DECODER_OUTPUT_BYTES);
    return 0;
}

int Mp3DecoderClose(TMP3_DECODER_CONTEXT* context)
{
    TMP3_DECODER* instance = context->instance;
    context->instance = nullptr;
    CScopedLock lock(g_Mp3DecoderLock);
    Mp3DecFree(instance);
    return 0;
}
