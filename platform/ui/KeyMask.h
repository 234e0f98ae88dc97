// Which pixels of a window's store hold the overlay's colour key, a bit a pixel, brought up to date
// with the areas drawn since it was last read. A paint of the overlay then reads the store only
// where the key is not: most of a video pane is the key, and the store is as large as the window.
#pragma once

#include "platform/ui/SurfacePixels.h"

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <vector>

class CKeyMask
{
public:
    // The store changed in `area` (store coordinates), or all of it.
    void Changed(const QRegion& area);
    void ChangedAll() { m_all = true; }
    // The bits for `store` and `key`: bit x % 64 of word x / 64 of Row(y) is set where pixel (x, y)
    // holds the key.
    void Update(const QImage& store, TKeyTest key);
    const uint64_t* Row(int y) const { return m_bits.data() + static_cast<size_t>(y) * m_words; }
    // Bit w of Full(y) is set where word w (w < 64) of Row(y) is all key.
    uint64_t Full(int y) const { return m_full[static_cast<size_t>(y)]; }

private:
    void Test(const QImage& store, const QRect& area);

    std::vector<uint64_t> m_bits;
    std::vector<uint64_t> m_full;
    size_t m_words = 0;
    QSize m_size;
    TKeyTest m_key{0, 0};
    QRegion m_changed;
    bool m_all = true;
};

// `count` pixels of a row: `in` (the overlay, made opaque) where their key bits are set, `under`
// elsewhere, into `out`; pixel i has bit first + i of `bits`. Without `in`, `out` already holds the
// overlay there. `full`: the row's CKeyMask::Full, or 0.
void MaskedCompose(uint32_t* out, const uint32_t* under, const uint32_t* in, int count, const uint64_t* bits, int first,
                   uint64_t full = 0);
