/*
 * Converts a block in two steps: first the channel count, frame by frame, then the sample rate by
 * picking the nearest source frame. Equal rates skip the second step and leave the caller's state
 * untouched. Otherwise the state's running totals of frames in and out place each output frame in
 * the whole stream, so blocks must arrive in stream order with the same state.
 */
#include "channel/AudioResample.h"

#include <cstring>
#include <memory>

int32_t ResampleAudioBlock(int32_t sourceRate, int32_t destinationRate, int32_t sourceChannels,
                           int32_t destinationChannels, const BYTE* source, int32_t sourceLength,
                           BYTE* destination, int32_t capacity, TAUDIO_RESAMPLER* state)
{
    if (sourceRate < 1 || destinationRate < 1 || sourceChannels < 1 || destinationChannels < 1 ||
        source == nullptr || destination == nullptr || sourceLength <= 0 || capacity <= 0)
        return 0;
    const int32_t sourceFrame = sourceChannels * 2;
    const int32_t destinationFrame = destinationChannels * 2;
    const int32_t frames = sourceLength / sourceFrame;

    // The channel conversion is written frame by frame into the destination (when the rates are
    // equal it is the result) or into a block-sized staging copy that the rate step reads.
    const BYTE* input = source;
    int32_t inputLength = sourceLength;
    std::unique_ptr<BYTE[]> staging;
    if (sourceChannels != destinationChannels) {
        const bool inPlace = sourceRate == destinationRate;
        // With equal rates the output is written straight to the destination, so its capacity is
        // the limit; the staging copy is sized to hold every whole frame.
        const int32_t room = inPlace ? capacity : frames * destinationFrame;
        BYTE* out = destination;
        if (!inPlace) {
            staging = std::make_unique<BYTE[]>(size_t(room > 0 ? room : 1));
            out = staging.get();
        }
        int32_t written = 0;
        for (int32_t f = 0; f < frames && written + destinationFrame <= room; ++f) {
            const BYTE* frame = source + size_t(f) * sourceFrame;
            // Fewer channels out keeps the leading ones and drops the rest.
            if (destinationFrame < sourceFrame) {
                std::memcpy(out + written, frame, size_t(destinationFrame));
            } else {
                // More channels out repeats the source frame, then its first part: 2 to 3 channels
                // copies 4 bytes, then the first 2 again.
                int32_t at = 0;
                for (int32_t r = 0; r < destinationFrame / sourceFrame; ++r, at += sourceFrame)
                    std::memcpy(out + written + at, frame, size_t(sourceFrame));
                std::memcpy(out + written + at, frame, size_t(destinationFrame % sourceFrame));
            }
            written += destinationFrame;
        }
        if (inPlace)
            return written;
        input = staging.get();
        inputLength = written;
    } else if (sourceRate == destinationRate) {
        const int32_t n = sourceLength < capacity ? sourceLength : capacity;
        std::memcpy(destination, source, size_t(n));
        return n;
    }

    if (state->sourceRate != sourceRate || state->destinationRate != destinationRate) {
        *state = TAUDIO_RESAMPLER{0, 0, sourceRate, destinationRate};
    }
    const uint64_t n = uint64_t(inputLength / destinationFrame);
    const uint64_t rateIn = uint64_t(sourceRate);
    const uint64_t rateOut = uint64_t(destinationRate);
    int32_t written = 0;
    for (;;) {
        const uint64_t k = state->produced;
        // round(k x in / out), in integers.
        const uint64_t nearest = (2 * k * rateIn + rateOut) / (2 * rateOut);
        if (nearest < state->consumed)
            break; // cannot happen while the counters move together; never read before the block
        // Index within this block. From 8000 to 16000 Hz with 160 frames, output 318 takes frame
        // 159; output 319 needs frame 160, so the loop stops and the next block supplies it as its
        // frame 0.
        const uint64_t j = nearest - state->consumed;
        if (j >= n)
            break;
        if (written + destinationFrame <= capacity) {
            std::memcpy(destination + written, input + j * uint64_t(destinationFrame), size_t(destinationFrame));
            written += destinationFrame;
        }
        state->produced = k + 1;
    }
    // Added after the loop, since the indexes above count from the block's start.
    state->consumed += n;
    return written;
}
