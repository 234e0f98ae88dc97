/*
 * Checks the two skinned scroll bars, first their thumb arithmetic and then the live widgets. A
 * bar reads position and limit from an ISkinScrollTarget to place its thumb, and turns mouse and
 * timer events into line or page requests or into drag amounts. The fake list records both and
 * moves its own position, so a test can follow a press through to the new thumb. The two bars
 * differ in timing: horizontal arrows and track pages act on release, vertical ones on the press.
 * Drag amounts differ too, in units across and in pixels of 13 a row down.
 */
#include "view/controls/SkinHScrollBar.h"
#include "view/controls/SkinVScrollBar.h"

#include "platform/ui/LanguagePack.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(SkinScrollRules, ThumbFollowsThePositionInsideItsRange)
{
    // The thumb's travel of 225 pixels is shared by 10 units; an integer division would give 22.
    EXPECT_DOUBLE_EQ(HScrollPixelsPerUnit(300, 10), 22.5); // a real division
    // 25 + 5 x 22.5 = 137.5, cut to 137.
    EXPECT_EQ(HScrollThumbPos(300, 5, 10), 137);
    EXPECT_EQ(HScrollThumbPos(300, 10, 10), 249); // T + 26 > W - 26 gives W - 51
    EXPECT_EQ(HScrollClampThumb(10, 300), 25);
    // A travel of 200 pixels over 20 rows is 10 a row, so row 10 is at 50 + 10 x 10 = 150.
    EXPECT_EQ(VScrollThumbPos(318, 10, 20), 150);
    EXPECT_EQ(VScrollThumbPos(318, 20, 20), 250);
    EXPECT_EQ(VScrollClampThumb(300, 318), 250);
    EXPECT_EQ(VScrollClampThumb(10, 318), 50);

    // Nothing to scroll, or no room for a track: the first position, and drags scroll nothing.
    for (int pos : {0, 3}) {
        EXPECT_EQ(HScrollThumbPos(300, pos, 0), 25);
        EXPECT_EQ(VScrollThumbPos(318, pos, 0), 50);
    }
    EXPECT_EQ(HScrollThumbPos(60, 5, 10), 25);
    EXPECT_EQ(VScrollThumbPos(100, 5, 10), 50);
    EXPECT_EQ(HScrollPixelsPerUnit(60, 10), 0.0);
    EXPECT_EQ(VScrollPixelsPerUnit(100, 10), 0.0);
    // With 0 pixels per unit the amount has to come out as 0 and not from a division by it.
    EXPECT_EQ(HScrollDragAmount(80, HScrollPixelsPerUnit(60, 10), 0), 0);
    EXPECT_EQ(VScrollDragAmount(80, VScrollPixelsPerUnit(318, 0), 0), 0);

    // A vertical drag to y 113: thumb 100, 50 pixels at 10 a row is 5 rows of 13 pixels.
    EXPECT_EQ(VScrollDragAmount(113 - 13, VScrollPixelsPerUnit(318, 20), 0), 5 * 13);
    // The amount is relative to the present position: the thumb stands for row 5, and from row 2
    // that leaves 3 rows.
    EXPECT_EQ(VScrollDragAmount(113 - 13, VScrollPixelsPerUnit(318, 20), 2), 3 * 13);
    // The thumb at 87 is 62 pixels past its first position; 62 / 22.5 = 2.75, cut to 2 units.
    EXPECT_EQ(HScrollDragAmount(100 - 13, 22.5, 0), 2);
}

// A list with a position and limit per direction that records what the bars ask of it.
class CFakeList : public ISkinScrollTarget
{
public:
    int GetScrollPos(int bar) override { return pos[bar]; }
    int GetScrollLimit(int bar) override { return limit[bar]; }
    void SendScroll(int bar, int request) override
    {
        // Indexed by the Windows scroll constants: SB_HORZ is 0 and SB_VERT is 1, and the requests
        // 0 to 3 are line back, line on, page back and page on. The step and sign below count on
        // the same order: from SB_PAGEUP up it is a page, and even numbers go back.
        static const char* const names[2][4] = {{"left", "right", "page left", "page right"},
                                                {"up", "down", "page up", "page down"}};
        requests.push_back(names[bar][request]);
        const int step = request >= SB_PAGEUP ? 5 : 1;
        const int sign = request % 2 == 0 ? -1 : 1;
        pos[bar] = std::clamp(pos[bar] + sign * step, 0, limit[bar]);
    }
    void Scroll(int dx, int dy) override
    {
        // Kept as asked for, before the clamping below, so a test sees the bar's own amounts even
        // where the position cannot follow.
        scrolls.push_back({dx, dy});
        pos[SB_HORZ] = std::clamp(pos[SB_HORZ] + dx, 0, limit[SB_HORZ]);
        // Vertical amounts arrive in pixels while the position counts rows: 65 / 13 is 5 rows.
        pos[SB_VERT] = std::clamp(pos[SB_VERT] + dy / kScrollRowPixels, 0, limit[SB_VERT]);
    }
    int pos[2] = {0, 0};
    int limit[2] = {0, 0};
    std::vector<std::string> requests;
    std::vector<std::pair<int, int>> scrolls;
};

class SkinScrollBars : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_CONTROLS_PACK));
        parent.resize(400, 400);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    void TearDown() override { UnloadLanguagePack(); }
    // UpdateThumb takes the thumb from the list, so a test sets limit and position before it makes
    // the bar, and calls UpdateThumb again after changing them by hand.
    CSkinHScrollBar* HBar(int width)
    {
        auto* bar = new CSkinHScrollBar;
        bar->Create(QRect(0, 350, width, 16), &parent, &list);
        bar->UpdateThumb();
        return bar;
    }
    CSkinVScrollBar* VBar(int height)
    {
        auto* bar = new CSkinVScrollBar;
        bar->Create(QRect(370, 0, 16, height), &parent, &list);
        bar->UpdateThumb();
        return bar;
    }

    QWidget parent;
    CFakeList list;
};

TEST_F(SkinScrollBars, AVerticalDragScrollsRowsOf13Pixels)
{
    list.limit[SB_VERT] = 20;
    CSkinVScrollBar* bar = VBar(318);
    EXPECT_EQ(bar->GetThumb(), 50);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 60));
    // The thumb goes 13 pixels above the cursor wherever it was grabbed: pressed 10 pixels into
    // it, it still moves to 113 - 13 = 100. That is row 5, so the list is asked for 5 x 13 = 65
    // pixels.
    QTest::mouseMove(bar, QPoint(8, 113));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 113));
    EXPECT_EQ(list.scrolls, (std::vector<std::pair<int, int>>{{0, 65}}));
    EXPECT_EQ(list.pos[SB_VERT], 5);
    EXPECT_EQ(bar->GetThumb(), 100);
    EXPECT_TRUE(list.requests.empty());
}

TEST_F(SkinScrollBars, WithNothingToScrollThumbsRestAndDragsScrollNothing)
{
    struct Case
    {
        int length, limit;
    };
    // The first bar has nothing to scroll, the second has a limit but is too short for a track.
    for (const Case& c : {Case{300, 0}, Case{60, 10}}) {
        list.limit[SB_HORZ] = c.limit;
        CSkinHScrollBar* bar = HBar(c.length);
        EXPECT_EQ(bar->GetThumb(), 25);
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(30, 8));
        QTest::mouseMove(bar, QPoint(45, 8));
        EXPECT_EQ(bar->GetThumb(), 25);
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(30, 8));
        delete bar;
    }
    for (const Case& c : {Case{318, 0}, Case{100, 10}}) {
        list.limit[SB_VERT] = c.limit;
        CSkinVScrollBar* bar = VBar(c.length);
        EXPECT_EQ(bar->GetThumb(), 50);
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 55));
        QTest::mouseMove(bar, QPoint(8, 90));
        EXPECT_EQ(bar->GetThumb(), 50);
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 55));
        delete bar;
    }
    EXPECT_TRUE(list.scrolls.empty());
}

TEST_F(SkinScrollBars, HorizontalArrowsStepOnReleaseAndRepeatAfterADelay)
{
    list.limit[SB_HORZ] = 100;
    list.pos[SB_HORZ] = 50;
    CSkinHScrollBar* bar = HBar(300);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(290, 8));
    EXPECT_EQ(list.requests, (std::vector<std::string>{"right"}));

    list.requests.clear();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    EXPECT_TRUE(list.requests.empty());
    // The end of the delay only starts the repeating and sends nothing itself. Calling OnTimer by
    // hand keeps the counts below independent of the clock.
    bar->OnTimer(TIMER_HSCROLL_DELAY);
    EXPECT_TRUE(list.requests.empty());
    bar->OnTimer(TIMER_HSCROLL_REPEAT);
    bar->OnTimer(TIMER_HSCROLL_REPEAT);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    // Two repeats and the step on release make three.
    EXPECT_EQ(list.requests, (std::vector<std::string>{"left", "left", "left"}));
    // After the release the repeat does nothing.
    bar->OnTimer(TIMER_HSCROLL_REPEAT);
    EXPECT_EQ(list.requests.size(), 3u);

    // With the real timers a held arrow starts repeating after the delay.
    list.requests.clear();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(290, 8));
    // The button is still held and a press sends nothing, so these requests can only come from the
    // repeat timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.requests.size() >= 2; }, 5000));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(290, 8));
}

TEST_F(SkinScrollBars, VerticalArrowsStepAtOnceAndRepeatWhileHeld)
{
    list.limit[SB_VERT] = 30;
    list.pos[SB_VERT] = 10;
    CSkinVScrollBar* bar = VBar(318);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 318 - 30));
    EXPECT_EQ(list.requests, (std::vector<std::string>{"down"}));
    bar->OnTimer(TIMER_VSCROLL_REPEAT);
    bar->OnTimer(TIMER_VSCROLL_REPEAT);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 318 - 30));
    bar->OnTimer(TIMER_VSCROLL_REPEAT);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 20));
    // The press and two repeats make three downs; neither the release nor the tick after it adds
    // one.
    EXPECT_EQ(list.requests, (std::vector<std::string>{"down", "down", "down", "up"}));

    // With the real timer the held arrow repeats by itself.
    list.requests.clear();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 20));
    // The press itself gives the first request, so three mean that the timer fired at least twice.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.requests.size() >= 3; }, 5000));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 20));

    // A press on the track pages toward the cursor.
    list.requests.clear();
    list.pos[SB_VERT] = 0;
    bar->UpdateThumb();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 200));
    // At 30 of 30 the thumb stands at 250, so 120 lies above it; at position 0 it stood at 50, and
    // 200 lay below. The position is set by hand because the page request has already moved it.
    list.pos[SB_VERT] = 30;
    bar->UpdateThumb();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 120));
    EXPECT_EQ(list.requests, (std::vector<std::string>{"page down", "page up"}));
}

TEST_F(SkinScrollBars, AHorizontalReleaseBesideTheThumbPagesTowardTheCursor)
{
    list.limit[SB_HORZ] = 10;
    CSkinHScrollBar* bar = HBar(300);
    // The thumb rests at 25, left of the click; at position 10 it stands at 249, right of the next
    // one.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(200, 8));
    list.pos[SB_HORZ] = 10;
    bar->UpdateThumb();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(100, 8));
    EXPECT_EQ(list.requests, (std::vector<std::string>{"page right", "page left"}));

    // A drag that leaves the bar downward: it scrolls, then the release pages toward the cursor.
    list.requests.clear();
    list.pos[SB_HORZ] = 5;
    bar->UpdateThumb();
    ASSERT_EQ(bar->GetThumb(), 137);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(140, 8));
    QTest::mouseMove(bar, QPoint(200, 60));
    EXPECT_EQ(list.scrolls, (std::vector<std::pair<int, int>>{{2, 0}})); // int(162 / 22.5) - 5
    // In x the cursor is still within 26 pixels of the thumb's start, but y 60 is below the
    // 16-pixel bar, and the release pages all the same.
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(200, 60));
    EXPECT_EQ(list.requests, (std::vector<std::string>{"page right"}));
}

TEST_F(SkinScrollBars, BarsDrawTheirBitmapsAtTheirPlaces)
{
    list.limit[SB_HORZ] = 10;
    list.pos[SB_HORZ] = 5;
    list.limit[SB_VERT] = 20;
    CSkinHScrollBar* h = HBar(300);
    CSkinVScrollBar* v = VBar(318);
    const QImage hs = h->grab().toImage();
    const QImage vs = v->grab().toImage();
    const auto bitmap = [](UINT id, int x, int y) { return LoadLangBitmap(id).pixelColor(x, y); };
    // The arrow and thumb probes lie 4 pixels into their bitmaps, so the right arrow, for example,
    // starts at 300 - 26 = 274. The thumbs stand at 137 for position 5 and at 50 for position 0.
    EXPECT_EQ(hs.pixelColor(4, 8), bitmap(288, 4, 8));
    EXPECT_EQ(hs.pixelColor(80, 8), bitmap(286, 0, 8));
    EXPECT_EQ(hs.pixelColor(137 + 4, 8), bitmap(285, 4, 8));
    EXPECT_EQ(hs.pixelColor(300 - 22, 8), bitmap(287, 4, 8));
    EXPECT_EQ(vs.pixelColor(8, 4), bitmap(134, 8, 4));
    EXPECT_EQ(vs.pixelColor(8, 24 + 4), bitmap(135, 8, 4));
    EXPECT_EQ(vs.pixelColor(4, 50 + 4), bitmap(282, 4, 4));
    EXPECT_EQ(vs.pixelColor(4, 200), bitmap(132, 4, 0));
    EXPECT_EQ(vs.pixelColor(8, 318 - 42 + 4), bitmap(283, 8, 4));
    EXPECT_EQ(vs.pixelColor(8, 318 - 16 + 4), bitmap(284, 8, 4));
}

} // namespace
