/*
 * Checks the window layouts in g_GuiLayouts against literal pixel values. Records 0 and 1 hold
 * fixed coordinates, and the larger sizes follow from record 1 (1024x768) by adding their extra
 * width and height. SpreadGuiLayoutButtons then edits the record chosen by g_GuiSizeIndex in
 * place, so a test that spreads has to rebuild the table with InitGuiLayouts first.
 * GetButtonLayoutPoint is the lookup from a control id to a point of one record.
 */
#include "mainwnd/GuiLayout.h"

#include "mainwnd/MainButtons.h"

#include <gtest/gtest.h>

// googletest finds this by argument-dependent lookup when an EXPECT_EQ on rectangles fails. It
// therefore stands outside the unnamed namespace below, where that lookup would miss it.
void PrintTo(const TLAYOUT_RECT& r, std::ostream* os)
{
    *os << "{" << r.x << ", " << r.y << ", " << r.cx << ", " << r.cy << "}";
}

namespace {

::testing::AssertionResult At(const POINT& p, LONG x, LONG y)
{
    if (p.x == x && p.y == y)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult instead of a bool puts both points into the failure text.
    return ::testing::AssertionFailure() << "(" << p.x << ", " << p.y << ") is not (" << x << ", " << y << ")";
}

// The layout table and the size index are globals shared by the whole test program, so the fixture
// rebuilds the table and restores the index around each test.
class GuiLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitGuiLayouts();
        saved = g_GuiSizeIndex;
    }
    void TearDown() override
    {
        g_GuiSizeIndex = saved;
        // Undoes any spreading, which would otherwise stay in the table for later tests.
        InitGuiLayouts();
    }
    BYTE saved = 0;
};

TEST_F(GuiLayout, TheFixedRecordsHoldTheirValues)
{
    const TGUI_LAYOUT& compact = g_GuiLayouts[0];
    EXPECT_EQ(compact.nIndex, 0);
    EXPECT_EQ(compact.wWidth, 1024);
    EXPECT_EQ(compact.wHeight, 600);
    EXPECT_EQ(compact.rcRightPanel, (TLAYOUT_RECT{811, 0, 213, 494}));
    EXPECT_EQ(compact.rcBottomStrip, (TLAYOUT_RECT{0, 496, 811, 104}));
    EXPECT_EQ(compact.rcSidePanel, (TLAYOUT_RECT{867, 272, 118, 125}));
    EXPECT_EQ(compact.rcClock, (TLAYOUT_RECT{852, 23, 146, 52}));
    EXPECT_TRUE(At(compact.ptDate, 889, 64));
    EXPECT_TRUE(At(compact.ptRightPanel[13], 960, 498));
    EXPECT_TRUE(At(compact.ptBottomBar[16], 314, 498));
    EXPECT_TRUE(At(compact.ptCornerButtons[2], 952, 521));
    EXPECT_TRUE(At(compact.ptChannelButtons[6], 694, 521)); // the seventh x is 694, not 693
    EXPECT_TRUE(At(compact.ptChannelButtons[31], 777, 569));

    const TGUI_LAYOUT& design = g_GuiLayouts[1];
    EXPECT_EQ(design.wHeight, 768);
    EXPECT_EQ(design.rcLeftBorder, (TLAYOUT_RECT{0, 16, 19, 648}));
    EXPECT_EQ(design.rcBottomRight, (TLAYOUT_RECT{811, 662, 213, 106}));
    EXPECT_EQ(design.rcGrid, (TLAYOUT_RECT{19, 16, 792, 648}));
    EXPECT_TRUE(At(design.ptRemoteAccess, 313, 414));
    EXPECT_TRUE(At(design.ptRightPanel[1], 911, 175));
    EXPECT_TRUE(At(design.ptBottomBar[15], 352, 706));
    EXPECT_TRUE(At(design.ptWindowButtons[2], 1003, 0));
    EXPECT_TRUE(At(design.ptChannelButtons[11], 525, 713));
    EXPECT_TRUE(At(design.ptChannelButtons[22], 525, 737));

    // Neither fixed record has a gap between its panels, so both fillers are empty.
    for (const TGUI_LAYOUT* l : {&compact, &design}) {
        EXPECT_EQ(l->rcRightFiller, (TLAYOUT_RECT{0, 0, 0, 0}));
        EXPECT_EQ(l->rcBottomFiller, (TLAYOUT_RECT{0, 0, 0, 0}));
    }
}

TEST_F(GuiLayout, LargerSizesStretchTheDesign)
{
    for (int i = 0; i < GUI_SIZE_COUNT; ++i) {
        EXPECT_EQ(g_GuiLayouts[i].nIndex, i);
        EXPECT_EQ(g_GuiLayouts[i].wWidth, g_GuiSizes[i].wWidth);
        EXPECT_EQ(g_GuiLayouts[i].wHeight, g_GuiSizes[i].wHeight);
    }

    const TGUI_LAYOUT& largest = g_GuiLayouts[17]; // 1920x1440: dw 896, dh 672
    // The grid takes up all the extra space: 792 + 896 = 1688 wide and 648 + 672 = 1320 high.
    EXPECT_EQ(largest.rcGrid, (TLAYOUT_RECT{19, 16, 1688, 1320}));
    EXPECT_EQ(largest.rcGrid, largest.rcVideoArea);
    EXPECT_EQ(largest.rcRightPanel, (TLAYOUT_RECT{1707, 0, 213, 662}));
    // The filler covers the gap below the right panel, which keeps its height: 662 + 672 = 1334,
    // where the bottom right part begins.
    EXPECT_EQ(largest.rcRightFiller, (TLAYOUT_RECT{1707, 662, 213, 672}));
    EXPECT_EQ(largest.rcBottomStrip, (TLAYOUT_RECT{0, 1336, 811, 104}));
    // Likewise 811 + 896 = 1707 closes the gap between the bottom strip and the bottom right part.
    EXPECT_EQ(largest.rcBottomFiller, (TLAYOUT_RECT{811, 1336, 896, 104}));
    EXPECT_EQ(largest.rcBottomRight, (TLAYOUT_RECT{1707, 1334, 213, 106}));
    EXPECT_EQ(largest.rcLeftBorder, (TLAYOUT_RECT{0, 16, 19, 1320}));
    EXPECT_EQ(largest.rcTopStrip, (TLAYOUT_RECT{0, 0, 1707, 16}));
    EXPECT_EQ(largest.rcSidePanel, (TLAYOUT_RECT{1763, 350, 118, 177}));
    EXPECT_EQ(largest.rcClock, (TLAYOUT_RECT{1736, 22, 155, 78}));
    EXPECT_TRUE(At(largest.ptTime, 1784, 56));
    EXPECT_TRUE(At(largest.ptRemoteAccess, 313, 1086));
    // Right of the grid moves right, below it moves down, the corner moves both ways.
    EXPECT_TRUE(At(largest.ptRightPanel[0], 869 + 896, 124));
    EXPECT_TRUE(At(largest.ptWindowButtons[0], 967 + 896, 0));
    EXPECT_TRUE(At(largest.ptBottomBar[0], 20, 665 + 672));
    EXPECT_TRUE(At(largest.ptCornerButtons[2], 952 + 896, 689 + 672));
    EXPECT_TRUE(At(largest.ptChannelButtons[10], 805, 689 + 672));

    // A size only wider than the design keeps the design's heights.
    const TGUI_LAYOUT& wide = g_GuiLayouts[3]; // 1280x768
    // With 256 extra pixels of width and none of height, the filler moves to 811 + 256 = 1067 and
    // has height 0, but keeps its other values.
    EXPECT_EQ(wide.rcRightFiller, (TLAYOUT_RECT{1067, 662, 213, 0}));
    EXPECT_EQ(wide.rcGrid, (TLAYOUT_RECT{19, 16, 1048, 648}));
}

TEST_F(GuiLayout, SpreadingWidensTheChannelRowsOfTheSizeInUse)
{
    // `step` is the extra distance between neighbouring buttons. It does not grow in proportion to
    // the window: 256 extra pixels (size 3) and 896 (size 17) both give 12.
    struct Case
    {
        BYTE index;
        LONG step;
    };
    for (const Case c : {Case{17, 12}, Case{2, 11}, Case{3, 12}}) {
        // Starts from unspread records. Without this, the case for size 2 would find record 17
        // still spread by the case before it.
        InitGuiLayouts();
        g_GuiSizeIndex = c.index;
        SpreadGuiLayoutButtons();
        const TGUI_LAYOUT& l = g_GuiLayouts[c.index];
        const LONG dh = l.wHeight - 768;
        EXPECT_TRUE(At(l.ptChannelButtons[0], 525 + c.step, 689 + dh));
        // The shift adds up along a row, beginning with one step for the first button. Button 10
        // is the eleventh, so with step 12 it lands at 805 + 132 = 937; button 31 is the tenth of
        // its row and moves 120.
        EXPECT_TRUE(At(l.ptChannelButtons[10], 805 + 11 * c.step, 689 + dh));
        EXPECT_TRUE(At(l.ptChannelButtons[21], 805 + 11 * c.step, 713 + dh));
        EXPECT_TRUE(At(l.ptChannelButtons[31], 777 + 10 * c.step, 737 + dh));
        // Only the record in use changes.
        EXPECT_TRUE(At(g_GuiLayouts[c.index == 17 ? 16 : 17].ptChannelButtons[10], 805,
                       g_GuiLayouts[c.index == 17 ? 16 : 17].wHeight - 768 + 689));
    }

    // The design's sizes are never spread, nor is an index out of range.
    for (BYTE index : {BYTE{0}, BYTE{1}, BYTE{18}}) {
        InitGuiLayouts();
        // Index 18 is one past the largest size, so the call must leave the table alone instead of
        // writing behind it.
        g_GuiSizeIndex = index;
        SpreadGuiLayoutButtons();
        EXPECT_TRUE(At(g_GuiLayouts[0].ptChannelButtons[10], 805, 521));
        EXPECT_TRUE(At(g_GuiLayouts[1].ptChannelButtons[10], 805, 689));
    }
}

TEST_F(GuiLayout, EveryButtonHasItsPlace)
{
    const TGUI_LAYOUT& design = g_GuiLayouts[1];
    for (UINT id : kMainButtonIds) {
        POINT p{};
        // A false result means a main button without a position in the layout; the id in the
        // message tells which one.
        EXPECT_TRUE(GetButtonLayoutPoint(design, id, &p)) << id;
    }
    POINT p{};
    // ASSERT ends the test when a lookup fails, so the next line does not compare the point left
    // in `p` by an earlier one.
    ASSERT_TRUE(GetButtonLayoutPoint(design, 1, &p));
    EXPECT_TRUE(At(p, 952, 689));
    ASSERT_TRUE(GetButtonLayoutPoint(design, 1220, &p)); // 20 pixels left of the minimise button
    EXPECT_TRUE(At(p, 947, 0));
    ASSERT_TRUE(GetButtonLayoutPoint(design, 1118, &p)); // shares 1080's place
    EXPECT_TRUE(At(p, 66, 694));
    // Channel ids are not consecutive: channel 9 is 1084 and channel 10 is 1092, though their
    // places are neighbours, 28 pixels apart. The place cannot be had by subtracting a fixed base
    // from the id.
    ASSERT_TRUE(GetButtonLayoutPoint(design, 1084, &p)); // channel 9
    EXPECT_TRUE(At(p, 749, 689));
    ASSERT_TRUE(GetButtonLayoutPoint(design, 1092, &p)); // channel 10
    EXPECT_TRUE(At(p, 777, 689));
    ASSERT_TRUE(GetButtonLayoutPoint(design, 1099, &p)); // the snapshot button, not a channel
    EXPECT_TRUE(At(p, 308, 718));
    // Ids without a place are refused by the return value.
    EXPECT_FALSE(GetButtonLayoutPoint(design, 1253, &p));
    EXPECT_FALSE(GetButtonLayoutPoint(design, 0, &p));
}

} // namespace
