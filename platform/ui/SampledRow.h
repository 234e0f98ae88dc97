// One row of a planar picture, sampled at given columns and converted to RGB32 through the
// installed converter: what a YUY2 row made of the same samples converts to, pixel for pixel.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

// Row buffers kept between calls.
struct TSampledRowScratch
{
    std::vector<BYTE> y, u, v, converted;
};

// Pixel i of the sampled row takes the luma yRow[lumaColumns[i]]; pixels 2k and 2k + 1 (a pair)
// take the chroma uRow/vRow[chromaColumns[k]]. Writes the sampled pixels [first, first + count)
// to out as B, G, R, 0, each ORed with `alpha`; lumaColumns holds first + count entries,
// chromaColumns one per pair they touch. False without a converter.
bool ConvertSampledRow(const BYTE* yRow, const BYTE* uRow, const BYTE* vRow, const int* lumaColumns,
                       const int* chromaColumns, int first, int count, uint32_t alpha, uint32_t* out,
                       TSampledRowScratch& scratch);
