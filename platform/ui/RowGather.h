// Picks the bytes of a row at a fixed list of non-decreasing columns: one row of a picture scaled
// by nearest neighbour, the same columns row after row.
//
// Where the processor has SSSE3, each block of sixteen is put together from 16-byte windows of the
// row, each shuffled into place; every block takes the same number of windows (unused ones shuffle
// in nothing), so the loop over them never mispredicts. The plan of windows is shared with the
// colour converters' AVX2 kernels, which gather through it and convert in one step. Columns spread
// too far apart for a few windows a block, rows shorter than a window, and processors without
// SSSE3 take them one by one. Both give the same bytes.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

// The windows of each block of sixteen columns.
struct RowGatherPlan
{
    struct Window
    {
        alignas(16) int8_t mask[16]; // the window's byte of each block byte, or -1
        int32_t start;
    };
    std::vector<Window> windows; // blocks x perBlock
    int perBlock = 0;
    int blocks = 0;
};
// `count` non-decreasing indices, a multiple of 16 of them. The windows read only from the row's
// start to the largest index. False, and the plan empty, when that is shorter than one window or a
// block would take more than `mostWindows` windows. Built for int and uint16_t indices.
template <typename Index>
bool BuildRowGatherPlan(RowGatherPlan& plan, const Index* indices, int count, int mostWindows = 1 << 30);

class CRowGather
{
public:
    // `count` columns; a row read through the plan holds at least columns[count - 1] + 1 bytes,
    // and nothing beyond them is read.
    void Plan(const int* columns, int count);
    // The bytes of the planned columns, `count` of them, then up to 15 more (the last repeated):
    // out holds Written() bytes.
    void Gather(const BYTE* row, BYTE* out) const;
    int Written() const { return static_cast<int>(m_columns.size()); }

    // Tests take the byte-by-byte route on a processor that has SSSE3 too.
    static void AllowShuffles(bool allowed);

private:
    std::vector<int> m_columns; // a multiple of 16: the last one repeated
    RowGatherPlan m_plan;       // empty: byte by byte
};
