#include "view/TestCard.h"

#include <array>
#include <cstddef>

namespace {

constexpr int kWidth = 2 * TEST_CARD_QUARTER_WIDTH;
constexpr int kHeight = 2 * TEST_CARD_QUARTER_HEIGHT;

struct TYuv
{
    BYTE y, u, v;
};

// 75 % bars in studio range: white, yellow, cyan, green, magenta, red, blue, black.
constexpr TYuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                           {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

constexpr bool OnGrid(int x, int y)
{
    return x % 40 == 0 || y % 40 == 0 || x == kWidth - 1 || y == kHeight - 1;
}

constexpr bool OnCircle(int x, int y)
{
    const int dx = x - kWidth / 2;
    const int dy = y - kHeight / 2;
    const int d2 = dx * dx + dy * dy;
    return d2 >= 78 * 78 && d2 <= 81 * 81;
}

// Top two thirds the bars, then eight grey steps, then a black band; grid and circle in white.
constexpr TYuv CardSample(int x, int y)
{
    TYuv s = y < 120 ? kBars[x * 8 / kWidth] : y < 150 ? TYuv{static_cast<BYTE>(16 + (x * 8 / kWidth) * 31), 128, 128}
                                                       : TYuv{16, 128, 128};
    if (OnGrid(x, y) || OnCircle(x, y))
        s = TYuv{235, 128, 128};
    return s;
}

constexpr std::array<BYTE, 4 * TEST_CARD_QUARTER_BYTES> MakeCard()
{
    std::array<BYTE, 4 * TEST_CARD_QUARTER_BYTES> card{};
    constexpr int qw = TEST_CARD_QUARTER_WIDTH;
    constexpr int qh = TEST_CARD_QUARTER_HEIGHT;
    for (int q = 0; q < 4; ++q) {
        const int ox = (q % 2) * qw;
        const int oy = (q / 2) * qh;
        const int base = q * TEST_CARD_QUARTER_BYTES;
        for (int y = 0; y < qh; ++y)
            for (int x = 0; x < qw; ++x)
                card[base + y * qw + x] = CardSample(ox + x, oy + y).y;
        // Chroma from the top-left sample of each 2x2 block, away from the white lines' edges.
        for (int y = 0; y < qh / 2; ++y) {
            for (int x = 0; x < qw / 2; ++x) {
                const TYuv s = y * 2 + oy < 120 ? kBars[(ox + x * 2) * 8 / kWidth] : TYuv{0, 128, 128};
                card[base + qw * qh + y * (qw / 2) + x] = s.u;
                card[base + qw * qh + (qw / 2) * (qh / 2) + y * (qw / 2) + x] = s.v;
            }
        }
    }
    return card;
}

constexpr std::array<BYTE, 4 * TEST_CARD_QUARTER_BYTES> kCard = MakeCard();

} // namespace

const BYTE* GetTestCardQuarter(int quarter)
{
    return kCard.data() + static_cast<size_t>(quarter & 3) * TEST_CARD_QUARTER_BYTES;
}
