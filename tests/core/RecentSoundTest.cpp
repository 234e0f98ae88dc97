#include "core/RecentSound.h"

#include <gtest/gtest.h>

#include <vector>

// The newest sound is handed while it is recent, across the clock's wrap, and never once cleared
// or replaced.
TEST(RecentSound, HandsTheNewestFrameWhileItIsRecentAcrossTheClocksWrap)
{
    struct Case
    {
        DWORD arrived;
        DWORD now;
        bool handed;
    };
    const Case cases[] = {
        {1000, 1000, true},
        {1000, 1000 + kRecentSoundMs, true},
        {1000, 1001 + kRecentSoundMs, false},
        {0xFFFFF000u, 0x00000100u, true}, // 4,352 ms over the wrap
        {0x00000100u, 0xFFFFF000u, false}, // a clock that went back
    };
    for (const Case& c : cases) {
        CRecentSound sound;
        const BYTE older[] = {1};
        const BYTE newer[] = {2, 2};
        sound.Put(older, 1, 11, 100, c.arrived);
        sound.Put(newer, 2, 22, 200, c.arrived);
        std::vector<BYTE> got;
        DWORD word = 0;
        DWORD tick = 0;
        const bool handed = sound.HandNewest(c.now, [&](const BYTE* data, int32_t length, DWORD w, DWORD t) {
            got.assign(data, data + length);
            word = w;
            tick = t;
        });
        EXPECT_EQ(handed, c.handed) << c.arrived << " " << c.now;
        if (handed) {
            EXPECT_EQ(got, std::vector<BYTE>(newer, newer + 2));
            EXPECT_EQ(word, 22u);
            EXPECT_EQ(tick, 200u);
        }
        sound.Clear();
        EXPECT_FALSE(sound.HandNewest(c.arrived, [](const BYTE*, int32_t, DWORD, DWORD) {}));
    }
}
