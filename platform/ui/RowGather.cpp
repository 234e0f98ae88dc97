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

template <typename Window, int PER_BLOCK>
__attribute__((target("ssse3"))) void GatherShuffled(const BYTE* row, const Window* w, int blocks, int perBlock,
                                                     BYTE* out)
{
    const int windows = PER_BLOCK > 0 ? PER_BLOCK : perBlock;
    for (int b = 0; b < blocks; ++b, w += windows, out += 16) {
        __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + w[0].start)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(w[0].mask)));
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

void CRowGather::Plan(const int* columns, int count)
{
    m_windows.clear();
    m_perBlock = 0;
    m_columns.assign(columns, columns + count);
    if (count <= 0)
        return;
    m_columns.resize(static_cast<size_t>((count + 15) / 16 * 16), columns[count - 1]);
#if defined(HW_ROW_GATHER_SSSE3)
    const int rowLength = columns[count - 1] + 1;
    if (!g_shufflesAllowed.load() || !ProcessorHasSsse3() || rowLength < 16)
        return;
    const int blocks = static_cast<int>(m_columns.size()) / 16;
    std::vector<TWindow> found;
    std::vector<int> firstOf(static_cast<size_t>(blocks) + 1, 0);
    int most = 1;
    for (int b = 0; b < blocks; ++b) {
        const int* at = m_columns.data() + 16 * b;
        firstOf[static_cast<size_t>(b)] = static_cast<int>(found.size());
        // Each window starts at its first column (or ends at the row's last byte) and takes every
        // following column it reaches; the first always fits.
        for (int p = 0; p < 16;) {
            TWindow w{};
            std::memset(w.mask, -1, sizeof w.mask);
            w.start = std::min(at[p], rowLength - 16);
            for (; p < 16 && at[p] - w.start < 16; ++p)
                w.mask[p] = static_cast<int8_t>(at[p] - w.start);
            found.push_back(w);
        }
        most = std::max(most, static_cast<int>(found.size()) - firstOf[static_cast<size_t>(b)]);
        if (most > kMostWindows)
            return;
    }
    firstOf[static_cast<size_t>(blocks)] = static_cast<int>(found.size());
    TWindow none{};
    std::memset(none.mask, -1, sizeof none.mask);
    m_windows.assign(static_cast<size_t>(blocks) * static_cast<size_t>(most), none);
    for (int b = 0; b < blocks; ++b)
        std::copy(found.begin() + firstOf[static_cast<size_t>(b)], found.begin() + firstOf[static_cast<size_t>(b) + 1],
                  m_windows.begin() + static_cast<ptrdiff_t>(b) * most);
    m_perBlock = most;
#endif
}

void CRowGather::Gather(const BYTE* row, BYTE* out) const
{
#if defined(HW_ROW_GATHER_SSSE3)
    if (m_perBlock > 0) {
        const int blocks = static_cast<int>(m_columns.size()) / 16;
        switch (m_perBlock) {
        case 1:
            GatherShuffled<TWindow, 1>(row, m_windows.data(), blocks, 1, out);
            return;
        case 2:
            GatherShuffled<TWindow, 2>(row, m_windows.data(), blocks, 2, out);
            return;
        default:
            GatherShuffled<TWindow, 0>(row, m_windows.data(), blocks, m_perBlock, out);
            return;
        }
    }
#endif
    const size_t count = m_columns.size();
    for (size_t i = 0; i < count; ++i)
        out[i] = row[m_columns[i]];
}
