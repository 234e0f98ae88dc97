// Rows of a planar YV12 picture scaled by nearest neighbour and converted to RGB32 through the
// installed converter, straight into where they show: the overlay's picture and a window's store
// take them alike. The pixels pair as a YUY2 row of the same samples would: each pair takes one
// chroma sample, and the converter sees them in the same pairs.
#pragma once

#include "platform/ui/RowGather.h"
#include "platform/ui/SurfacePixels.h"

#include <cstdint>
#include <memory>
#include <vector>

// A copy of a planar picture for a draw that outlives the Blt: its surface takes the next picture.
// Its memory goes back to a few kept buffers, which the next copy of that size takes.
class CPlanarCopy
{
public:
    explicit CPlanarCopy(const CPixelBuffer& picture);
    ~CPlanarCopy();
    CPlanarCopy(const CPlanarCopy&) = delete;
    CPlanarCopy& operator=(const CPlanarCopy&) = delete;
    const TYv12Planes& Planes() const { return m_planes; }

private:
    std::unique_ptr<BYTE[]> m_bytes; // not cleared: every byte is copied over
    size_t m_size = 0;
    TYv12Planes m_planes;
};

// The converters take whole steps of eight pixels.
constexpr int kPlanarConvertStep = 8;

// The columns of a draw: gathered pixel i lands on destination column start + i, and columns
// [x0, x1) are written (x0 is start, or start + 1 where a pair straddles it).
struct TPlanarColumns
{
    int start = 0;
    int x0 = 0;
    int x1 = 0;
    CRowGather luma;   // the picture column of every pixel from start on
    CRowGather chroma; // the chroma column of every pair from start on
    // Room for a whole step read from the last written pixel on: the gathers' column count.
    int Pixels() const { return x1 - start + kPlanarConvertStep; }
    int Pairs() const { return Pixels() / 2; }
};

class CPlanarRows
{
public:
    // Destination row r (r < rows, at out + r * pitch pixels) shows picture row sourceRows[r], in
    // the columns [x0, x1), with the alpha bits `alpha` (0 or 0xFF000000, which the converter sets).
    // Each picture row is gathered once and converted with the next picture row shown when the two
    // share their chroma, each into the first destination row that shows it; a picture row alone is
    // converted with itself, into its destination row and the one below (written over after where
    // that shows another row). Destination rows that repeat a picture row are copied. Nothing
    // outside the rows and columns is written.
    void Draw(DirectDrawColorConverter convert, const TYv12Planes& planes, const TPlanarColumns& columns,
              const int* sourceRows, int rows, uint32_t* out, size_t pitch, uint32_t alpha);

private:
    void ConvertRows(DirectDrawColorConverter convert, const TPlanarColumns& c, const BYTE* top, const BYTE* bottom,
                     uint32_t* out, size_t pitch, uint32_t alpha);

    // Two gathered luma rows, the chroma they share, a spare destination row pair.
    std::vector<BYTE> m_luma, m_u, m_v;
    std::vector<uint32_t> m_spare;
};
