/*
 * Copies the bytes at planned columns of a row to an output, sixteen at a time through shuffles
 * where a window plan exists, otherwise index by index. Planning pads the columns to whole blocks
 * and tries to build the windows; gathering then only reads the object, row after row. A plan with
 * perBlock 0 sends gathering to the plain loop, which works because the padded columns are kept in
 * either case. The shuffle switch and the processor test are read only while planning, so flipping
 * the switch leaves existing plans as they are.
 */
#include "platform/ui/RowGather.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HW_ROW_GATHER_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {

// Beyond this many windows a block, byte by byte is as quick.
constexpr int kMostWindows = 4;

std::atomic<bool> g_shufflesAllowed{true};

#if defined(HW_ROW_GATHER_SSSE3)
bool ProcessorHasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

// A PER_BLOCK above 0 fixes the window count at compile time, so the inner loop can be unrolled; 0
// takes the count from perBlock at run time.
template <int PER_BLOCK>
__attribute__((target("ssse3"))) void GatherShuffled(const BYTE* row, const RowGatherPlan::Window* w, int blocks,
                                                     int perBlock, BYTE* out)
{
    const int windows = PER_BLOCK > 0 ? PER_BLOCK : perBlock;
    for (int b = 0; b < blocks; ++b, w += windows, out += 16) {
        __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + w[0].start)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(w[0].mask)));
        // A mask byte of -1 has its high bit set and shuffles in a zero, so ORing the windows
        // merges their bytes without disturbing one another.
        for (int i = 1; i < windows; ++i)
            acc = _mm_or_si128(acc, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + w[i].start)),
                                                     _mm_load_si128(reinterpret_cast<const __m128i*>(w[i].mask))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), acc);
    }
}
#endif

} // namespace

void CRowGather::AllowShuffles(bool allowed)
{
    g_shufflesAllowed.store(allowed);
}

template <typename Index>
bool BuildRowGatherPlan(RowGatherPlan& plan, const Index* indices, int count, int mostWindows)
{
    plan = RowGatherPlan{};
    if (count <= 0 || count % 16 != 0)
        return false;
    // One past the largest index: the only length the row is known to have, so no window may reach
    // beyond it.
    const int rowLength = static_cast<int>(*std::max_element(indices, indices + count)) + 1;
    if (rowLength < 16)
        return false;
    const int blocks = count / 16;
    std::vector<RowGatherPlan::Window> found;
    std::vector<int> firstOf(static_cast<size_t>(blocks) + 1, 0);
    int most = 1;
    for (int b = 0; b < blocks; ++b) {
        const Index* at = indices + 16 * b;
        firstOf[static_cast<size_t>(b)] = static_cast<int>(found.size());
        // Each window starts at its first index (or ends at the largest one) and takes every
        // following index it reaches; the first always fits, so each window takes at least one.
        for (int p = 0; p < 16;) {
            RowGatherPlan::Window w{};
            std::memset(w.mask, -1, sizeof w.mask);
            // The start is pulled back near the row's end so that 16 bytes can be read. With
            // indices 0, 2, ... 30 the row length is 31: the first window starts at 0 and takes 0
            // to 14, the second starts at min(16, 15) = 15 and takes 16 to 30 as mask bytes 1 to
            // 15.
            w.start = std::min(static_cast<int>(at[p]), rowLength - 16);
            for (; p < 16 && static_cast<int>(at[p]) >= w.start && static_cast<int>(at[p]) - w.start < 16; ++p)
                w.mask[p] = static_cast<int8_t>(static_cast<int>(at[p]) - w.start);
            found.push_back(w);
        }
        most = std::max(most, static_cast<int>(found.size()) - firstOf[static_cast<size_t>(b)]);
        if (most > mostWindows)
            return false;
    }
    firstOf[static_cast<size_t>(blocks)] = static_cast<int>(found.size());
    RowGatherPlan::Window none{};
    std::memset(none.mask, -1, sizeof none.mask);
    // Blocks needing fewer windows than the fullest one are filled up with windows that add only
    // zeros. They start at 0 and still load 16 bytes, which the length check above allows for.
    plan.windows.assign(static_cast<size_t>(blocks) * static_cast<size_t>(most), none);
    for (int b = 0; b < blocks; ++b)
        std::copy(found.begin() + firstOf[static_cast<size_t>(b)], found.begin() + firstOf[static_cast<size_t>(b) + 1],
                  plan.windows.begin() + static_cast<ptrdiff_t>(b) * most);
    plan.perBlock = most;
    plan.blocks = blocks;
    return true;
}

// The template's body is in this source file, so each index type used elsewhere has to be
// instantiated here.
template bool BuildRowGatherPlan<int>(RowGatherPlan&, const int*, int, int);
template bool BuildRowGatherPlan<uint16_t>(RowGatherPlan&, const uint16_t*, int, int);

void CRowGather::Plan(const int* columns, int count)
{
    m_plan = RowGatherPlan{};
    m_columns.assign(columns, columns + count);
    if (count <= 0)
        return;
    // 20 columns become 32, the last one 12 times more. Repeating it keeps the order and does not
    // raise the largest index, so the row need not be longer.
    m_columns.resize(static_cast<size_t>((count + 15) / 16 * 16), columns[count - 1]);
#if defined(HW_ROW_GATHER_SSSE3)
    // The result can be ignored: a refused plan is left empty, and Gather then goes byte by byte.
    if (g_shufflesAllowed.load() && ProcessorHasSsse3())
        BuildRowGatherPlan(m_plan, m_columns.data(), static_cast<int>(m_columns.size()), kMostWindows);
#endif
}

void CRowGather::Gather(const BYTE* row, BYTE* out) const
{
#if defined(HW_ROW_GATHER_SSSE3)
    if (m_plan.perBlock > 0) {
        const RowGatherPlan::Window* windows = m_plan.windows.data();
        switch (m_plan.perBlock) {
        case 1:
            GatherShuffled<1>(row, windows, m_plan.blocks, 1, out);
            return;
        case 2:
            GatherShuffled<2>(row, windows, m_plan.blocks, 2, out);
            return;
        default:
            GatherShuffled<0>(row, windows, m_plan.blocks, m_plan.perBlock, out);
            return;
        }
    }
#endif
    // Runs over the padded columns as well, so this route fills Written() bytes just as the
    // shuffles do.
    const size_t count = m_columns.size();
    for (size_t i = 0; i < count; ++i)
        out[i] = row[m_columns[i]];
}
