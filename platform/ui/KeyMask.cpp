#include "platform/ui/KeyMask.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Pixels where their bit of `keyed` is set from `in` (made opaque; without it `out` holds them),
// the others from `under`. Four pixels a step where the processor has SSE2. `under` (the window's
// store, mostly out of the cache at paint time) is read only for the steps that show some of it,
// so a word cut by a frame line costs the cache lines of the line, not the word's.
void BlendByBits(uint32_t* out, const uint32_t* under, const uint32_t* in, int count, uint64_t keyed)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= count; i += 4) {
        const int nibble = static_cast<int>((keyed >> i) & 15);
        __m128i* to = reinterpret_cast<__m128i*>(out + i);
        if (nibble == 15) {
            if (in != nullptr)
                _mm_storeu_si128(to, _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), opaque));
            continue;
        }
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i));
        if (nibble == 0) {
            _mm_storeu_si128(to, was);
            continue;
        }
        const __m128i shown = in != nullptr ? _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), opaque)
                                            : _mm_loadu_si128(to);
        const __m128i lanes = _mm_set_epi32(-((nibble >> 3) & 1), -((nibble >> 2) & 1), -((nibble >> 1) & 1), -(nibble & 1));
        _mm_storeu_si128(to, _mm_or_si128(_mm_and_si128(lanes, shown), _mm_andnot_si128(lanes, was)));
    }
#endif
    for (; i < count; ++i)
        if ((keyed >> i) & 1)
            out[i] = in != nullptr ? in[i] | 0xFF000000u : out[i];
        else
            out[i] = under[i];
}

// Whether pixels [first, first + count) all hold the key, as most of a pane does: such a span is
// one copy, or nothing where `out` holds the overlay already, not a step a word of bits. A word
// the row's summary marks all key is not read: the mask is as large as the window, and mostly
// out of the cache when a paint comes.
bool AllKeyed(const uint64_t* bits, uint64_t full, int first, int count)
{
    const int end = first + count;
    const int last = (end - 1) >> 6;
    for (int w = first >> 6; w <= last; ++w) {
        uint64_t want = ~uint64_t{0};
        if (w == first >> 6)
            want &= ~uint64_t{0} << (first & 63);
        if (w == last && (end & 63) != 0)
            want &= (uint64_t{1} << (end & 63)) - 1;
        if (w < 64 && ((full >> w) & 1) != 0)
            continue;
        if ((bits[w] & want) != want)
            return false;
    }
    return true;
}

} // namespace

void CKeyMask::Changed(const QRegion& area)
{
    if (!m_all)
        m_changed += area;
}

void CKeyMask::Update(const QImage& store, TKeyTest key)
{
    if (store.size() != m_size || key.key != m_key.key || key.mask != m_key.mask) {
        m_size = store.size();
        m_key = key;
        m_words = static_cast<size_t>(std::max(0, m_size.width()) + 63) / 64;
        m_bits.assign(m_words * static_cast<size_t>(std::max(0, m_size.height())), 0);
        m_full.assign(static_cast<size_t>(std::max(0, m_size.height())), 0);
        m_all = true;
    }
    if (m_all) {
        Test(store, store.rect());
    } else {
        for (const QRect& area : m_changed & store.rect())
            Test(store, area);
    }
    m_all = false;
    m_changed = QRegion();
}

void CKeyMask::Test(const QImage& store, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(store.constScanLine(y));
        uint64_t* words = m_bits.data() + static_cast<size_t>(y) * m_words;
        for (int x = area.left(); x <= area.right(); ++x) {
            const uint64_t bit = uint64_t{1} << (x & 63);
            if ((pixels[x] & m_key.mask) == m_key.key)
                words[x >> 6] |= bit;
            else
                words[x >> 6] &= ~bit;
        }
        uint64_t& full = m_full[static_cast<size_t>(y)];
        for (int w = area.left() >> 6; w <= (area.right() >> 6) && w < 64; ++w) {
            if (words[w] == ~uint64_t{0})
                full |= uint64_t{1} << w;
            else
                full &= ~(uint64_t{1} << w);
        }
    }
}

void MaskedCompose(uint32_t* out, const uint32_t* under, const uint32_t* in, int count, const uint64_t* bits, int first,
                   uint64_t full)
{
    if (count <= 0)
        return;
    if (AllKeyed(bits, full, first, count)) {
        if (in != nullptr)
            OrPixels(in, out, count, 0xFF000000u);
        return;
    }
    for (int i = 0; i < count;) {
        // The pixels up to the end of the word of pixel i.
        const int bit = first + i;
        const int n = std::min(count - i, 64 - (bit & 63));
        const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        const uint64_t keyed = (bits[bit >> 6] >> (bit & 63)) & all;
        if (keyed == 0) {
            std::memcpy(out + i, under + i, static_cast<size_t>(n) * 4);
        } else if (keyed == all) {
            if (in != nullptr)
                OrPixels(in + i, out + i, n, 0xFF000000u);
        } else {
            BlendByBits(out + i, under + i, in != nullptr ? in + i : nullptr, n, keyed);
        }
        i += n;
    }
}
