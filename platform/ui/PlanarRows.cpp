#include "platform/ui/PlanarRows.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// The buffers of copies let go. Pictures come one after another at a few sizes, so the next copy
// takes memory a copy has just given back, instead of fresh pages that the system maps, faults in
// and takes back again at every picture (a picture is far above the allocator's mapping threshold).
class CCopyBuffers
{
public:
    std::unique_ptr<BYTE[]> Take(size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
                if (it->first == size) {
                    std::unique_ptr<BYTE[]> bytes = std::move(it->second);
                    m_kept.erase(it);
                    return bytes;
                }
        }
        return std::unique_ptr<BYTE[]>(new BYTE[size]);
    }

    void Give(std::unique_ptr<BYTE[]> bytes, size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The oldest goes first: a size no longer shown does not stay.
        if (m_kept.size() >= kKept)
            m_kept.erase(m_kept.begin());
        m_kept.emplace_back(size, std::move(bytes));
    }

private:
    // Two copies a pane can hold at once (the shown draw and the next), for a few panes.
    static constexpr size_t kKept = 8;
    std::mutex m_mutex;
    std::vector<std::pair<size_t, std::unique_ptr<BYTE[]>>> m_kept; // oldest first
};

// Never destroyed: a copy may be let go while the program's statics are.
CCopyBuffers& CopyBuffers()
{
    static CCopyBuffers* const buffers = new CCopyBuffers;
    return *buffers;
}

} // namespace

CPlanarCopy::CPlanarCopy(const CPixelBuffer& picture)
    : m_bytes(CopyBuffers().Take(picture.bytes.size())), m_size(picture.bytes.size()), m_planes(Yv12Planes(picture))
{
    std::memcpy(m_bytes.get(), picture.bytes.data(), picture.bytes.size());
    const BYTE* from = picture.bytes.data();
    m_planes.y = m_bytes.get() + (m_planes.y - from);
    m_planes.u = m_bytes.get() + (m_planes.u - from);
    m_planes.v = m_bytes.get() + (m_planes.v - from);
}

CPlanarCopy::~CPlanarCopy()
{
    CopyBuffers().Give(std::move(m_bytes), m_size);
}

// Columns [x0, x1) of two destination rows (`out` and the row below, out[0] at column 0) from two
// gathered luma rows and the gathered chroma they share. Whole steps go straight from the
// converter into the rows; the second pixel of a pair straddling x0 and the last part step go
// through a small row pair of their own.
void CPlanarRows::ConvertRows(DirectDrawColorConverter convert, const TPlanarColumns& c, const BYTE* top,
                              const BYTE* bottom, uint32_t* out, size_t pitch, uint32_t alpha)
{
    constexpr int kStep = kPlanarConvertStep;
    const bool straddling = c.x0 > c.start;
    const int from = straddling ? 2 : 0; // a pair's first pixel, the first written straight
    const int count = c.x1 - c.start;
    const int whole = std::max(0, count - from) / kStep * kStep;
    const int yStride = static_cast<int>(bottom - top);
    if (whole > 0)
        convert(32, 0xFF0000, alpha, reinterpret_cast<BYTE*>(out + c.start + from), static_cast<int>(pitch * 4),
                top + from, m_u.data() + from / 2, m_v.data() + from / 2, yStride, 0, whole, 2);
    const int rest = from + whole;
    if (straddling || rest < count) {
        // The first step and the one holding the rest, side by side.
        BYTE y[2][2 * kStep];
        BYTE u[kStep];
        BYTE v[kStep];
        uint32_t converted[2][2 * kStep];
        constexpr int kHalf = kStep / 2;
        for (int row = 0; row < 2; ++row) {
            const BYTE* luma = row == 0 ? top : bottom;
            std::memcpy(y[row], luma, kStep);
            std::memcpy(y[row] + kStep, luma + rest, kStep);
        }
        std::memcpy(u, m_u.data(), kHalf);
        std::memcpy(u + kHalf, m_u.data() + rest / 2, kHalf);
        std::memcpy(v, m_v.data(), kHalf);
        std::memcpy(v + kHalf, m_v.data() + rest / 2, kHalf);
        convert(32, 0xFF0000, alpha, reinterpret_cast<BYTE*>(converted), sizeof converted[0], y[0], u, v,
                sizeof y[0], 0, 2 * kStep, 2);
        for (int row = 0; row < 2; ++row) {
            uint32_t* line = out + static_cast<size_t>(row) * pitch;
            if (straddling)
                line[c.x0] = converted[row][1];
            if (rest < count)
                std::memcpy(line + c.start + rest, converted[row] + kStep, static_cast<size_t>(count - rest) * 4);
        }
    }
}

void CPlanarRows::Draw(DirectDrawColorConverter convert, const TYv12Planes& planes, const TPlanarColumns& columns,
                       const int* sourceRows, int rows, uint32_t* out, size_t pitch, uint32_t alpha)
{
    const int x0 = columns.x0;
    const size_t rowBytes = static_cast<size_t>(columns.x1 - x0) * 4;
    const size_t lumaBytes = static_cast<size_t>(columns.luma.Written());
    m_luma.resize(2 * lumaBytes);
    m_u.resize(static_cast<size_t>(columns.chroma.Written()));
    m_v.resize(m_u.size());
    BYTE* lumaTop = m_luma.data();
    BYTE* lumaBottom = lumaTop + lumaBytes;
    auto at = [&](int r) { return out + static_cast<size_t>(r) * pitch; };
    // The destination rows from r on that show the same picture row.
    auto run = [&](int r) {
        int n = 1;
        while (r + n < rows && sourceRows[r + n] == sourceRows[r])
            ++n;
        return n;
    };
    auto repeat = [&](int r, int to) {
        for (int next = r + 1; next < to; ++next)
            std::memcpy(at(next) + x0, at(r) + x0, rowBytes);
    };
    auto gatherLuma = [&](int row, BYTE* into) {
        columns.luma.Gather(planes.y + static_cast<size_t>(row) * static_cast<size_t>(planes.yPitch), into);
    };
    int chromaRow = -1;
    auto gatherChroma = [&](int row) {
        if (row / 2 == chromaRow)
            return;
        chromaRow = row / 2;
        const size_t offset = static_cast<size_t>(chromaRow) * static_cast<size_t>(planes.uvPitch);
        columns.chroma.Gather(planes.u + offset, m_u.data());
        columns.chroma.Gather(planes.v + offset, m_v.data());
    };
    for (int r = 0; r < rows;) {
        const int row = sourceRows[r];
        const int same = run(r);
        gatherLuma(row, lumaTop);
        gatherChroma(row);
        const int below = r + same; // the first destination row of the next picture row
        if (below < rows && sourceRows[below] / 2 == row / 2) {
            // The next picture row shares the chroma: the pair is converted once, straight into
            // the first destination row of each (an enlargement's rows lie apart), and the rows
            // that repeat them are copied.
            gatherLuma(sourceRows[below], lumaBottom);
            ConvertRows(convert, columns, lumaTop, lumaBottom, at(r), pitch * static_cast<size_t>(same), alpha);
            repeat(r, below);
            const int nextSame = run(below);
            repeat(below, below + nextSame);
            r = below + nextSame;
        } else if (same >= 2) {
            ConvertRows(convert, columns, lumaTop, lumaTop, at(r), pitch, alpha);
            repeat(r + 1, below);
            r = below;
        } else if (r + 1 == rows) {
            // The row below is not ours to write.
            m_spare.resize(2 * static_cast<size_t>(columns.x1));
            ConvertRows(convert, columns, lumaTop, lumaTop, m_spare.data(), static_cast<size_t>(columns.x1), alpha);
            std::memcpy(at(r) + x0, m_spare.data() + x0, rowBytes);
            ++r;
        } else {
            ConvertRows(convert, columns, lumaTop, lumaTop, at(r), pitch, alpha);
            ++r;
        }
    }
}
