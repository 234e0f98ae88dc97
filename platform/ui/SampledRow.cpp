/*
 * Gathers the luma and chroma samples of one row into scratch buffers, converts them and copies
 * the wanted pixels to the output. Sampling begins at pixel 0 even when `first` is larger, so an
 * odd `first` does not shift which pixels share a chroma sample.
 */
#include "platform/ui/SampledRow.h"

#include "platform/ui/SurfacePixels.h"

#include <algorithm>
#include <cstring>

// The converters take 4:2:0 row pairs and whole steps of 8 pixels: the row is converted as a pair
// of itself, over a width rounded up with the last samples repeated.
bool ConvertSampledRow(const BYTE* yRow, const BYTE* uRow, const BYTE* vRow, const int* lumaColumns,
                       const int* chromaColumns, int first, int count, uint32_t alpha, uint32_t* out,
                       TSampledRowScratch& scratch)
{
    const DirectDrawColorConverter converter = GetDirectDrawColorConverter();
    if (converter == nullptr)
        return false;
    if (count <= 0)
        return true;
    // With first 1 and count 10, used is 11, width 16 and lastPair 5: pixels 11 to 15 repeat luma
    // entry 10, and pairs 6 and 7 repeat chroma entry 5.
    const int used = first + count;
    const int width = (used + 7) / 8 * 8;
    const int lastPair = (used - 1) / 2;
    scratch.y.resize(static_cast<size_t>(width));
    scratch.u.resize(static_cast<size_t>(width / 2));
    scratch.v.resize(static_cast<size_t>(width / 2));
    for (int i = 0; i < width; ++i)
        scratch.y[static_cast<size_t>(i)] = yRow[lumaColumns[std::min(i, used - 1)]];
    for (int k = 0; k < width / 2; ++k) {
        const int column = chromaColumns[std::min(k, lastPair)];
        scratch.u[static_cast<size_t>(k)] = uRow[column];
        scratch.v[static_cast<size_t>(k)] = vRow[column];
    }
    scratch.converted.resize(static_cast<size_t>(width) * 8); // two rows, every byte written
    converter(32, 0xFF0000, scratch.converted.data(), width * 4, scratch.y.data(), scratch.u.data(),
              scratch.v.data(), 0, 0, width, 2);
    // Only the first of the two equal rows is read, past the `first` pixels that were converted
    // just to keep the pairs.
    const BYTE* from = scratch.converted.data() + static_cast<size_t>(first) * 4;
    if (alpha == 0) {
        std::memcpy(out, from, static_cast<size_t>(count) * 4);
        return true;
    }
    for (int i = 0; i < count; ++i) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, from + static_cast<size_t>(i) * 4, 4);
        out[i] = pixel | alpha;
    }
    return true;
}
