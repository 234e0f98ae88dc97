#include "core/GuiSizes.h"

#include <gtest/gtest.h>

TEST(GuiSizes, StoredSizeIsFittedToTheScreen)
{
    struct Case
    {
        int width, height;
        BYTE stored;
        BYTE chosen;
    } cases[] = {
        {1920, 1080, 1, 1},
        {1920, 1080, 4, 4},
        {1920, 1080, 200, 1},  // out of range: the design size
        {1920, 1080, 18, 1},
        {1600, 1200, 16, 13},  // 1920x1200 is too wide: the largest that fits
        {1024, 768, 17, 1},
        {1366, 768, 17, 7},
        {1366, 700, 5, 0},     // less than 768 high: always the compact size
        {800, 600, 1, 0},      // nothing fits: 1, then the height rule
        {1920, 1440, 17, 17},
        {1920, 1439, 17, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseGuiSize(c.stored, c.width, c.height), c.chosen)
            << c.width << "x" << c.height << " stored " << int(c.stored);
}
