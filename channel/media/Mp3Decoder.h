// The MP3 decoder entry: LAME's own decoder (hip), one instance per session. The decoder
// library is not trusted to be reentrant, so every call into it holds g_Mp3DecoderLock.
#pragma once

#include "platform/WinTypes.h"

// One MP3 frame holds at most 1152 samples per channel: 4608 bytes in stereo.
constexpr int MP3_DECODER_OUTPUT_BYTES = 8192;

struct TMP3_DECODER;

// The instance, or null when the library could not make one.
TMP3_DECODER* Mp3DecNew();
// Releases the instance; null is ignored. Returns 0.
int Mp3DecFree(TMP3_DECODER* instance);
// Appends the chunk to the instance's input and decodes at most one frame into output as 16-bit
// interleaved PCM (cut at capacity). Returns the PCM bytes, or 0 when the instance is null, the
// decoder needs more data, found an error or produced nothing. Frames left in the input come out
// on the following calls.
int Mp3DecDecode(TMP3_DECODER* instance, const BYTE* data, int length, BYTE* output, int capacity);
// Sample rate and channel count of the last decoded frame; 0 before the first.
void Mp3DecGetFormat(const TMP3_DECODER* instance, int* sampleRate, int* channels);

// The entry's private context.
struct TMP3_DECODER_CONTEXT
{
    TMP3_DECODER* instance;
};

// 0, or -1 when no instance could be made.
int Mp3DecoderInit(TMP3_DECODER_CONTEXT* context);
// size := the PCM bytes of this packet (0 without an instance). Always returns 0: every packet
// is handed over once and the library keeps what it did not use.
int Mp3DecoderDecode(TMP3_DECODER_CONTEXT* context, BYTE* output, int* size, const BYTE* packet,
                     int length);
// Takes the instance out of the context and releases it; a second close finds none. Returns 0.
int Mp3DecoderClose(TMP3_DECODER_CONTEXT* context);
