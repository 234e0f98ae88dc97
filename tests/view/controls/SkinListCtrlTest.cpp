/*
 * Checks the skinned list together with its header and its two separate scroll bars. The fixture
 * loads the language pack first, since the header and bars draw bitmaps from it, then builds a
 * list with more rows than fit, so that there is something to scroll. Scrolling goes from a bar or
 * from Scroll into the list's position, and the next paint of the list carries that position back
 * to the bar's thumb. The paint tests compare grabbed pixels with the skin's colours and bitmaps.
 */
#include "view/controls/SkinListCtrl.h"

#include "platform/ui/LanguagePack.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QColor kSelText(229, 229, 229), kSelBack(6, 88, 166), kBackground(102, 128, 171);

TEST(SkinHeaderRules, ALongTitleEndsInAnEllipsis)
{
    const QString title = "Camera model and address";
    EXPECT_TRUE(HeaderItemText(HeaderItemFont(), title, QRect(0, 0, 40, 30)).endsWith(QChar(0x2026)));
    EXPECT_EQ(HeaderItemText(HeaderItemFont(), title, QRect(0, 0, 600, 30)), title);
}

class SkinList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_CONTROLS_PACK));
        dialog.resize(400, 300);
        list = new CSkinListCtrl(&dialog);
        list->setGeometry(10, 10, 300, 200);
        list->Init(&dialog, list->geometry());
        list->InsertColumn(0, "Channel", 100);
        list->InsertColumn(1, "Camera model and address", 60);
        for (int row = 0; row < 30; ++row) {
            list->InsertItem(row, "MMM");
            list->SetItemText(row, 1, "192.168.1.20");
        }
        list->Header()->setFixedHeight(30);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    void TearDown() override { UnloadLanguagePack(); }

    QWidget dialog;
    CSkinListCtrl* list = nullptr;
};

TEST_F(SkinList, BarsStandBesideTheListAndScrollIt)
{
    // The list spans 10 to 310 across and 10 to 210 down. The vertical bar is 200 + 16 long, so it
    // also fills the corner where the two bars meet.
    EXPECT_EQ(list->VScrollBar()->geometry(), QRect(310, 10, 16, 216));
    EXPECT_EQ(list->HScrollBar()->geometry(), QRect(10, 210, 300, 16));
    EXPECT_EQ(list->VScrollBar()->parentWidget(), &dialog);
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());

    // The row height depends on the font, so only a range is checked; it has to exceed 5 for the
    // scroll to row 6 below.
    const int limit = list->GetScrollLimit(SB_VERT);
    EXPECT_GT(limit, 5);
    EXPECT_LT(limit, 30);
    list->VScrollBar()->Step(SB_LINEDOWN);
    EXPECT_EQ(list->GetScrollPos(SB_VERT), 1);
    list->Scroll(0, 5 * kScrollRowPixels);
    EXPECT_EQ(list->GetScrollPos(SB_VERT), 6);
    list->repaint(); // every paint moves the thumbs
    EXPECT_EQ(list->VScrollBar()->GetThumb(), VScrollThumbPos(216, 6, limit));

    // Horizontally the units are pixels.
    list->setColumnWidth(1, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetScrollLimit(SB_HORZ) > 0; }, 2000)); // laid out later
    // The columns are 100 + 400 = 500 wide together; the part the viewport cannot show is the
    // limit.
    EXPECT_EQ(list->GetScrollLimit(SB_HORZ), 500 - list->viewport()->width());
    list->Scroll(7, 0);
    EXPECT_EQ(list->GetScrollPos(SB_HORZ), 7);
}

TEST_F(SkinList, ASelectedRowIsPaintedInTheSkinColoursAndStaysSelected)
{
    QFont sharp = list->font();
    // Smoothed glyph edges would blend into the background, and the count below needs pixels of
    // exactly the text colour.
    sharp.setStyleStrategy(QFont::NoAntialias);
    sharp.setPixelSize(16);
    list->setFont(sharp);
    list->SetItemSelected(1, TRUE);
    const QImage shown = list->viewport()->grab().toImage();
    const int rowTop = list->rowViewportPosition(1), rowHeight = list->rowHeight(1);
    // x 80 is inside the 100-pixel first column but right of its short text, so it shows the plain
    // row colour.
    EXPECT_EQ(shown.pixelColor(80, rowTop + rowHeight / 2), kSelBack);
    EXPECT_EQ(shown.pixelColor(80, list->rowViewportPosition(3) + rowHeight / 2), kBackground);
    int textPixels = 0;
    for (int y = rowTop + 1; y < rowTop + rowHeight - 1; ++y)
        for (int x = 1; x < 60; ++x)
            textPixels += shown.pixelColor(x, y) == kSelText ? 1 : 0;
    EXPECT_GT(textPixels, 10);
    // Asked after the grab, because painting must leave the selection as it was.
    EXPECT_TRUE(list->IsItemSelected(1));
    EXPECT_FALSE(list->IsItemSelected(0));
    list->SetItemSelected(1, FALSE);
    EXPECT_FALSE(list->IsItemSelected(1));
}

TEST_F(SkinList, TheHeaderShowsItsStripOverItsRed)
{
    ASSERT_EQ(list->Header()->height(), 30);
    const QImage shown = list->Header()->grab().toImage();
    const QImage strip = LoadLangBitmap(137), right = LoadLangBitmap(136), left = LoadLangBitmap(281);
    for (int y : {0, 10, 23})
        EXPECT_EQ(shown.pixelColor(5, y), strip.pixelColor(0, y)) << y;
    // The strip covers rows 0 to 23, so the red shows in the remaining rows down to 29.
    for (int y : {24, 29})
        EXPECT_EQ(shown.pixelColor(5, y), QColor(200, 0, 0)) << y;
    // The columns cover 0 to 99 and 100 to 159.
    EXPECT_EQ(shown.pixelColor(99, 10), right.pixelColor(0, 10)); // first column's right edge
    EXPECT_EQ(shown.pixelColor(100, 10), left.pixelColor(0, 10)); // last column: both edges
    EXPECT_EQ(shown.pixelColor(159, 10), left.pixelColor(0, 10));
    EXPECT_EQ(shown.pixelColor(158, 10), right.pixelColor(0, 10));
}

} // namespace
