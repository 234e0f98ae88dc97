// The payload of the station stream's first frame: magic, codecs, picture size, audio format and
// the codecs' configuration bytes. Multi-byte fields are little-endian:
//
//   0  magic (9)        9  video codec      10 width (2)     12 height (2)   14 V (2)
//   16 audio codec      17 sample rate (2)  19 channels (2)  21 A (2)
//   23 V video configuration bytes, then A audio configuration bytes
#pragma once

#include "core/FrameWord.h"
#include "platform/WinTypes.h"

constexpr BYTE STREAM_HEADER_MAGIC[9] = {0x56, 0x53, 0x4D, 0x58, 0xFF, 0xAB, 0x11, 0x22, 0x33};
constexpr int kStreamHeaderFixedSize = 23;

// The configuration pointers refer to bytes held elsewhere: the caller's when building, the
// parsed frame's when parsing.
struct TSTREAM_HEADER
{
    BYTE videoCodec = 0;
    WORD width = 0;
    WORD height = 0;
    BYTE audioCodec = 0; // 0: no audio
    WORD sampleRate = 0;
    WORD channels = 0;
    const BYTE* videoConfig = nullptr;
    WORD videoConfigLength = 0;
    const BYTE* audioConfig = nullptr;
    WORD audioConfigLength = 0;
};

// Writes the header; returns its length (23 + V + A), or 0 when it does not fit in `maximum`.
int WriteStreamHeader(const TSTREAM_HEADER& header, BYTE* out, int maximum);

// Reads a header from a frame of `length` bytes. Returns 1, or 0 when the frame does not begin
// with the magic or is shorter than the lengths it states; then *out is left as it was.
int ParseStreamHeader(const BYTE* frame, int length, TSTREAM_HEADER* out);

// A stream header frame: video and key bits, kind 0, and a payload that begins with the magic.
bool IsStreamHeaderFrame(TFRAME_WORD word, const BYTE* frame, int length);
