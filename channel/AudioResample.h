// Nearest-sample conversion of 16-bit interleaved PCM between channel counts and sample rates,
// continued across blocks so that a stream cut into blocks comes out as one resampled stream.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

// Source frames consumed and output frames produced so far; 64-bit, as a long run passes 2^32.
// The counts start again when the rates change (a sound played faster or slower to follow its
// camera's clock).
struct TAUDIO_RESAMPLER
{
    uint64_t consumed = 0;
    uint64_t produced = 0;
    int32_t sourceRate = 0;
    int32_t destinationRate = 0;
};

// Converts `sourceLength` bytes into `destination` (room for `capacity` bytes) and returns the
// bytes written. Output frame k takes source frame round(k x sourceRate / destinationRate). Frames
// that would pass `capacity` are counted as produced but not written, so the stream stays in step.
// 0 for rates or channel counts below 1.
int32_t ResampleAudioBlock(int32_t sourceRate, int32_t destinationRate, int32_t sourceChannels,
                           int32_t destinationChannels, const BYTE* source, int32_t sourceLength,
                           BYTE* destination, int32_t capacity, TAUDIO_RESAMPLER* state);
