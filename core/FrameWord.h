// The 32-bit word that travels with every encoded frame: in the rings, the pre-record buffer and,
// little-endian, ahead of each frame of the station stream.
//
//   bit 0       video (1) or audio (0)
//   bits 1-4    frame kind: the frame's duration in 33 ms ticks; 0 for the stream header
//   bits 5-22   payload length
//   bit 23      key frame
//   bits 24-27  program codec type
//   bits 28-31  resolution code (video only)
#pragma once

#include "platform/WinTypes.h"

using TFRAME_WORD = DWORD;

constexpr DWORD FRAME_WORD_VIDEO = 0x00000001u;
constexpr DWORD FRAME_WORD_KIND_MASK = 0x0000001Eu;
constexpr DWORD FRAME_WORD_LENGTH_MASK = 0x007FFFE0u;
constexpr DWORD FRAME_WORD_KEY = 0x00800000u;
constexpr DWORD FRAME_WORD_CODEC_MASK = 0x0F000000u;
constexpr DWORD FRAME_WORD_RESOLUTION_MASK = 0xF0000000u;
constexpr DWORD FRAME_WORD_MAX_LENGTH = 0x3FFFFu;

// The fields of a word, unpacked.
struct TFRAME_FIELDS
{
    bool video = false;
    DWORD kind = 0;
    DWORD length = 0;
    bool key = false;
    DWORD codec = 0;
    DWORD resolution = 0;

    bool operator==(const TFRAME_FIELDS&) const = default;
};

// Each field is cut to its width, as every writer of the word does.
constexpr TFRAME_WORD MakeFrameWord(bool video, DWORD kind, DWORD length, bool key, DWORD codec,
                                    DWORD resolution)
{
    return (video ? 1u : 0u) | (kind & 0xFu) << 1 | (length & FRAME_WORD_MAX_LENGTH) << 5 |
           (key ? 1u : 0u) << 23 | (codec & 0xFu) << 24 | (resolution & 0xFu) << 28;
}

constexpr TFRAME_WORD MakeFrameWord(const TFRAME_FIELDS& f)
{
    return MakeFrameWord(f.video, f.kind, f.length, f.key, f.codec, f.resolution);
}

constexpr TFRAME_FIELDS ParseFrameWord(TFRAME_WORD word)
{
    TFRAME_FIELDS f;
    f.video = (word & FRAME_WORD_VIDEO) != 0;
    f.kind = (word >> 1) & 0xFu;
    f.length = (word >> 5) & FRAME_WORD_MAX_LENGTH;
    f.key = (word & FRAME_WORD_KEY) != 0;
    f.codec = (word >> 24) & 0xFu;
    f.resolution = (word >> 28) & 0xFu;
    return f;
}

constexpr bool IsVideoFrame(TFRAME_WORD word) { return (word & FRAME_WORD_VIDEO) != 0; }
constexpr bool IsVideoKeyFrame(TFRAME_WORD word)
{
    return (word & (FRAME_WORD_VIDEO | FRAME_WORD_KEY)) == (FRAME_WORD_VIDEO | FRAME_WORD_KEY);
}
constexpr DWORD GetFrameKind(TFRAME_WORD word) { return (word >> 1) & 0xFu; }
constexpr DWORD GetFrameLength(TFRAME_WORD word) { return (word >> 5) & FRAME_WORD_MAX_LENGTH; }
constexpr DWORD GetFrameCodec(TFRAME_WORD word) { return (word >> 24) & 0xFu; }
constexpr DWORD GetFrameResolution(TFRAME_WORD word) { return (word >> 28) & 0xFu; }

// Field replacement, leaving every other field as it was.
constexpr TFRAME_WORD SetFrameLength(TFRAME_WORD word, DWORD length)
{
    return (word & 0xFF80001Fu) | (length & FRAME_WORD_MAX_LENGTH) << 5;
}
constexpr TFRAME_WORD SetFrameKey(TFRAME_WORD word, bool key)
{
    return (word & 0xFF7FFFFFu) | (key ? FRAME_WORD_KEY : 0u);
}
constexpr TFRAME_WORD SetFrameCodec(TFRAME_WORD word, DWORD codec)
{
    return (word & 0xF0FFFFFFu) | (codec & 0xFu) << 24;
}
constexpr TFRAME_WORD SetFrameResolution(TFRAME_WORD word, DWORD code)
{
    return (word & 0x0FFFFFFFu) | (code & 0xFu) << 28;
}

// The stream header frame's word: kind 0, video and key bits set, the rest (length included) kept.
constexpr TFRAME_WORD MakeStreamHeaderWord(TFRAME_WORD word)
{
    return (word & ~0x1Fu) | FRAME_WORD_VIDEO | FRAME_WORD_KEY;
}

// The word on the wire: four bytes, little-endian.
void WriteFrameWord(TFRAME_WORD word, BYTE out[4]);
TFRAME_WORD ReadFrameWord(const BYTE in[4]);

// The resolution code of a picture size; 0 for a size outside the table.
BYTE GetResolutionCode(int32_t width, int32_t height);

// The picture size of a code (only its low 8 bits count): 1 with the size for codes 1 to 15, else
// 0 with both sizes 0.
int GetResolutionSize(DWORD code, int32_t* width, int32_t* height);
