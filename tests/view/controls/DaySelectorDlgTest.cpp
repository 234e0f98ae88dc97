/*
 * Checks how a strip of eight day cells is laid out, clicked and painted, and what it reports to
 * its owner. The width of 803 is used for the rules and for the live strip alike, because it does
 * not divide by eight and so brings out the rounding. Clicks reach the owner as posted messages,
 * so the tests run the event queue before they look at what was recorded.
 */
#include "view/controls/DaySelectorDlg.h"

#include "core/Messages.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(DaySelectorRules, CellsPaintAndClickAsTheirOwnRoundingSays)
{
    EXPECT_EQ(DayCellRect(0, 803).left, 0);
    EXPECT_EQ(DayCellRect(1, 803).left, 100);
    EXPECT_EQ(DayCellRect(6, 803).width, 100);
    EXPECT_EQ(DayCellRect(7, 803).left, 700);
    EXPECT_EQ(DayCellRect(7, 803).width, 103); // the remainder
    EXPECT_EQ(DayCellAt(802, 803), 7);
    // Pixel 700 is the left edge of painted cell 7, yet it clicks cell 6.
    EXPECT_EQ(DayCellAt(700, 803), 6);
    // x = 100 lies in painted cell 1 but clicks cell 0.
    EXPECT_EQ(DayCellAt(100, 803), 0);
    EXPECT_EQ(DayCellAt(0, 803), 0);
}

// The owner: records what is posted to it.
class COwnerWindow : public QWidget, public CWnd
{
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == UM_DAY_SELECTED)
            posts.emplace_back(reinterpret_cast<CDaySelectorDlg*>(wParam), static_cast<int>(lParam));
        return 0;
    }
    std::vector<std::pair<CDaySelectorDlg*, int>> posts;
};

class DaySelector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner.resize(820, 60);
        strip = new CDaySelectorDlg(&owner);
        ASSERT_TRUE(strip->Create(&owner));
        strip->setGeometry(5, 5, 803, 24);
        strip->show();
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    void Click(int x)
    {
        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x, 12));
        QCoreApplication::processEvents();
    }
    QColor Shown(int x, int y) { return strip->grab().toImage().pixelColor(x, y); }

    COwnerWindow owner;
    CDaySelectorDlg* strip = nullptr;
};

TEST_F(DaySelector, ANewStripShowsEveryDaySelectedInItsColours)
{
    EXPECT_EQ(strip->GetSelection(), 0);
    // Three pixels into a cell is past its green frame, so the fill is what gets compared.
    EXPECT_EQ(Shown(3, 3), QColor(250, 0, 0));
    EXPECT_EQ(Shown(103, 3), QColor(0, 0, 0));
    EXPECT_EQ(Shown(100, 3), QColor(0, 250, 0)); // the next cell's frame
    EXPECT_EQ(Shown(802, 3), QColor(0, 250, 0)); // the last cell reaches the right edge
}

TEST_F(DaySelector, AClickPostsANewCellOnce)
{
    // 802 and 800 both hit cell 7, so the second click posts nothing; 100 hits cell 0 by the click
    // rule, although it lies in painted cell 1.
    Click(802);
    Click(800);
    Click(100);
    ASSERT_EQ(owner.posts.size(), 2u);
    EXPECT_EQ(owner.posts[0], std::make_pair(strip, 7));
    EXPECT_EQ(owner.posts[1], std::make_pair(strip, 0));
    EXPECT_EQ(Shown(3, 3), QColor(250, 0, 0));
}

TEST_F(DaySelector, ProgramSelectionIsCheckedAndPostsNothing)
{
    // The result is 1 only for a change: 8 and -1 are outside 0 to 7, and 0 is already selected.
    EXPECT_EQ(strip->SetSelection(8), 0);
    EXPECT_EQ(strip->SetSelection(-1), 0);
    EXPECT_EQ(strip->SetSelection(0), 0);
    EXPECT_EQ(strip->SetSelection(3), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.posts.empty());
    EXPECT_EQ(Shown(303, 3), QColor(250, 0, 0));
    EXPECT_EQ(Shown(3, 3), QColor(0, 0, 0));
}

} // namespace
