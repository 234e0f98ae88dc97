#include "view/controls/AutoExtentListBox.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A list box whose own add fails as when memory runs out.
class CFullListBox : public CAutoExtentListBox
{
protected:
    int DefAddString(const std::string&) override { return LB_ERRSPACE; }
};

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

} // namespace
