#include "view/controls/AutoExtentListBox.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A list box whose own add fails as when memory runs out.
class CFullListBox : public CAutoExtentListBox
{
protected:
    int DefAddString(const std::string&) override { return LB_ERRSPACE; }
};

// Counts its layout passes and how deep they nest. Past any sane count or depth a pass is cut
// short, so a box that lays itself out without end fails the test instead of spinning in one
// round of the event loop or overflowing the stack.
class CCountingListBox : public CAutoExtentListBox
{
public:
    static constexpr int kRunaway = 2000;
    int passes = 0;
    int deepest = 0;

protected:
    void updateGeometries() override
    {
        ++passes;
        deepest = std::max(deepest, ++m_nDepth);
        if (m_nDepth <= 20 && passes < kRunaway)
            CAutoExtentListBox::updateGeometries();
        --m_nDepth;
    }

private:
    int m_nDepth = 0;
};

// Runs the event loop until a round lays nothing out; false when it is still laying out after
// many rounds.
bool Settles(CCountingListBox& list)
{
    for (int round = 0; round < 200 && list.passes < CCountingListBox::kRunaway; ++round) {
        const int before = list.passes;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        if (list.passes == before)
            return true;
    }
    return false;
}

class AutoExtentListBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFont fixed("DejaVu Sans Mono");
        fixed.setPixelSize(12);
        list.setFont(fixed);
        list.resize(120, 80);
    }
    int Width(const char* text) const { return QFontMetrics(list.font()).horizontalAdvance(text); }

    CAutoExtentListBox list;
};

TEST_F(AutoExtentListBox, AddingAndInsertingOnlyGrowTheExtent)
{
    list.ResetContent();
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
    EXPECT_EQ(list.AddString("Channel 01 recording"), 0);
    EXPECT_EQ(list.GetHorizontalExtent(), Width("Channel 01 recording") + 3);
    EXPECT_EQ(list.AddString("short"), 1);
    EXPECT_EQ(list.GetHorizontalExtent(), Width("Channel 01 recording") + 3);
    EXPECT_EQ(list.InsertString(0, "Channel 02 lost its connection"), 0);
    EXPECT_EQ(list.GetHorizontalExtent(), Width("Channel 02 lost its connection") + 3);
    EXPECT_EQ(list.InsertString(-1, "at the end"), 3);

    std::string text;
    EXPECT_EQ(list.GetText(0, &text), 30);
    EXPECT_EQ(text, "Channel 02 lost its connection");

    // The horizontal bar reaches the end of the widest line.
    EXPECT_EQ(list.horizontalScrollBar()->maximum(),
              list.GetHorizontalExtent() - list.viewport()->width());

    list.ResetContent();
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(AutoExtentListBox, TabbedLinesGoToTheDefaultStops)
{
    list.SetUseTabStops(true);
    list.AddString("ab\tc");
    const int tab = 8 * QFontMetrics(list.font()).averageCharWidth();
    EXPECT_EQ(list.GetHorizontalExtent(), tab + Width("c") + 2);
}

TEST_F(AutoExtentListBox, DeletingShrinksToTheNextWidestLine)
{
    list.AddString("medium line");
    list.AddString("the widest line of all");
    list.AddString("small");
    EXPECT_EQ(list.DeleteString(1), 2);
    EXPECT_EQ(list.GetHorizontalExtent(), Width("medium line") + 3);
    EXPECT_EQ(list.DeleteString(5), LB_ERR);
    EXPECT_EQ(list.GetHorizontalExtent(), Width("medium line") + 3);
    list.DeleteString(0);
    EXPECT_EQ(list.DeleteString(0), 0);
    EXPECT_EQ(list.GetHorizontalExtent(), 0);
}

TEST_F(AutoExtentListBox, FailedCallsLeaveTheExtent)
{
    list.AddString("kept");
    EXPECT_EQ(list.InsertString(5, "an insert past the end fails"), LB_ERR);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetHorizontalExtent(), Width("kept") + 3);

    CFullListBox full;
    full.SetHorizontalExtent(40);
    EXPECT_EQ(full.AddString("a line far wider than forty pixels"), LB_ERRSPACE);
    EXPECT_EQ(full.GetHorizontalExtent(), 40);
}

TEST_F(AutoExtentListBox, AFolderListingMeasuresEveryLine)
{
    char templ[] = "/tmp/hw-listbox-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    std::ofstream(dir + "/a.log") << "x";
    std::ofstream(dir + "/a-rather-long-file-name.log") << "x";
    std::ofstream(dir + "/b.txt") << "x";
    std::filesystem::create_directory(dir + "/old.log");

    EXPECT_EQ(list.Dir(DDL_READWRITE | DDL_DIRECTORY, dir + "/*.log"), 2);
    std::string text;
    list.GetText(2, &text);
    EXPECT_EQ(text, "[old.log]");
    EXPECT_EQ(list.GetHorizontalExtent(), Width("a-rather-long-file-name.log") + 3);
    EXPECT_EQ(list.Dir(DDL_READWRITE, dir + "/*.none"), LB_ERR);
    EXPECT_EQ(list.GetCount(), 3);
    std::filesystem::remove_all(dir);
}

// The horizontal bar must come and go with the extent alone: when the list view's own idea of the
// width (its items' size, taken from the first line) disagreed with the extent, each layout pass
// showed the bar and the next hid it, and the window never got back to its events.
TEST_F(AutoExtentListBox, TheBoxSettlesWhateverItsSizeAndLines)
{
    const int wide = Width("2026-03-10 12:30:05  Channel 02 lost its connection") + 3;
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"one wide line", {"2026-03-10 12:30:05  Channel 02 lost its connection"}},
        {"narrow first, wide later", {"short", "2026-03-10 12:30:05  Channel 02 lost its connection", "x"}},
        {"wide first, narrow later", {"2026-03-10 12:30:05  Channel 02 lost its connection", "short", "x"}},
        {"many lines", std::vector<std::string>(12, "2026-03-10 12:30:05  Channel 02 lost its connection")},
    };
    for (const Case& c : cases) {
        // Widths around the widest line's, where the box's and the list view's ideas part, and
        // heights around where the vertical bar comes.
        for (int width = wide - 24; width <= wide + 24; width += 2) {
            for (int height = 40; height <= 220; height += 30) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(height));
                CCountingListBox box;
                box.setFont(list.font());
                box.resize(width, height);
                box.show();
                for (const std::string& line : c.lines)
                    box.AddString(line);
                ASSERT_TRUE(Settles(box)) << "still laying out after many rounds";
                // Resized across the line's width and filled again, as a dialog's search does.
                box.resize(width + 30, height + 20);
                ASSERT_TRUE(Settles(box));
                box.resize(width, height);
                box.ResetContent();
                for (const std::string& line : c.lines)
                    box.AddString(line);
                box.scrollToItem(box.item(box.GetCount() - 1), QAbstractItemView::PositionAtTop);
                ASSERT_TRUE(Settles(box));
                EXPECT_LT(box.deepest, 6) << "layout passes nest";

                // The bar still follows the widest line.
                QScrollBar* bar = box.horizontalScrollBar();
                const int page = box.viewport()->width();
                EXPECT_EQ(bar->maximum(), std::max(0, box.GetHorizontalExtent() - page));
                EXPECT_EQ(bar->isVisible(), box.GetHorizontalExtent() > page);
            }
        }
    }
}

} // namespace
