#include "platform/ui/KeyMask.h"

#include <algorithm>
#include <cstring>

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
    }
}

void MaskedCompose(uint32_t* out, const uint32_t* under, const uint32_t* in, int count, const uint64_t* bits, int first)
{
    constexpr uint32_t kOpaque = 0xFF000000u;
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
                for (int k = i; k < i + n; ++k)
                    out[k] = in[k] | kOpaque;
        } else {
            for (int k = 0; k < n; ++k)
                if ((keyed >> k) & 1)
                    out[i + k] = in != nullptr ? in[i + k] | kOpaque : out[i + k];
                else
                    out[i + k] = under[i + k];
        }
        i += n;
    }
}
