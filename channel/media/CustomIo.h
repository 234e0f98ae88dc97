// FFmpeg byte readers and writers over the media layer's callbacks (demuxers, live muxers).
#pragma once

#include <cstdint>

struct AVIOContext;

// Frees the context and its buffer. FFmpeg may have swapped the buffer it was given for one of
// its own, so the one the context holds is freed; *givenBuffer is cleared (or freed when no
// context was made).
void FreeCustomIo(AVIOContext** context, uint8_t** givenBuffer);
