/*
 * Tests the video grid on real windows over a simulated DirectDraw whose screens, capabilities and
 * failures each test can set. The fixture builds a grid, a fake owner supplies the layout group,
 * selected channel and render thread, and the tests compare pane rectangles, pages and surface
 * contents. Settings and failures have to be in place before the grid call that is to meet them.
 * Arrangements report themselves by posting a zoom reset to the owner's render thread, so tests
 * that count these name their own thread and read its queue. Globals changed on the way are put
 * back in TearDown.
 */
#include "view/VideoGridDlg.h"

#include "core/FrameUtils.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "core/SettingsRecords.h"
#include "core/SurfaceFormats.h"
#include "platform/Threads.h"
#include "view/GridLayouts.h"
#include "view/VideoPaneDlg.h"
#include "view/ZoomRect.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

// Lets Google Test compare rectangles edge by edge. This and the printer below stand outside the
// unnamed namespace so that they are found by argument-dependent look-up, also for rectangles
// inside other types.
inline bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline void PrintTo(const RECT& r, std::ostream* os)
{
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

// The grid reads its surroundings from here. A render thread of 0 means there is nobody to tell
// about a zoom reset, and none is posted.
class FakeOwner : public IVideoGridOwner
{
public:
    DWORD renderThread = 0;
    int group = 0;
    BYTE selected = 0;
    DWORD GetRenderThreadId() const override { return renderThread; }
    int GetLayoutGroup() const override { return group; }
    BYTE GetSelectedChannel() const override { return selected; }
    void SetSelectedChannel(BYTE channel) override { selected = channel; }
    bool IsVideoOnlyView() const override { return false; }
};

// How the render thread reaches each arrangement.
void Arrange(IVideoGrid& grid, int code)
{
    // The key is the code that GetLayout reports, not always the number of cells: 6 is 1+5 while
    // 66 is 3x2, and 9 is 3x3 while 99 is 1+8. An unlisted code makes at() throw.
    static const std::map<int, void (IVideoGrid::*)()> arrangements = {
        {1, &IVideoGrid::ArrangeSingle}, {2, &IVideoGrid::ArrangePip},     {3, &IVideoGrid::Arrange1Plus2},
        {4, &IVideoGrid::Arrange2x2},    {6, &IVideoGrid::Arrange1Plus5}, {66, &IVideoGrid::Arrange3x2},
        {9, &IVideoGrid::Arrange3x3},    {99, &IVideoGrid::Arrange1Plus8}, {12, &IVideoGrid::Arrange4x3},
        {15, &IVideoGrid::Arrange1Plus14}, {16, &IVideoGrid::Arrange4x4}, {20, &IVideoGrid::Arrange5x4},
        {25, &IVideoGrid::Arrange5x5},   {30, &IVideoGrid::Arrange6x5},   {36, &IVideoGrid::Arrange6x6},
    };
    (grid.*arrangements.at(code))();
}

// Empties the calling thread's message queue and counts the zoom resets in it. Other messages are
// removed too. Tests also call it just to drop what earlier arrangements posted before they start
// to count.
int TakeZoomResets()
{
    int count = 0;
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        count += msg.message == UM_ZOOM_RESET ? 1 : 0;
    return count;
}

// A grid window at (x, y) of the three test screens, its client area width x height.
class VideoGrid : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The grid is destroyed before the simulated DirectDraw goes back to its defaults, so its
        // surfaces are released under the settings they were made with. The queue is emptied last,
        // or the next test would count left-over resets.
        grid.reset();
        g_StartMonitor = 0;
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        SetDirectDrawSettings(nullptr);
        SetDirectDrawFailures(TDirectDrawFailures{});
        TakeZoomResets();
    }

    // Builds a grid in place of the fixture's current one; the old grid is destroyed only after
    // the new object exists. The window is placed, shown and given a round of events before Init,
    // which needs its real position to find the monitor. The result of Init goes into `made`
    // instead of being asserted, since some tests expect it to fail.
    CVideoGridDlg& Make(int panes, int width = 1024, int height = 600, BOOL useOverlay = FALSE, BOOL useYuy2 = TRUE,
                        int x = 0, int y = 0, BYTE layout = 4)
    {
        grid = std::make_unique<CVideoGridDlg>(&owner, useOverlay, useYuy2, layout);
        grid->setGeometry(x, y, width, height);
        grid->show();
        QApplication::processEvents();
        made = grid->Init(panes, 320, 240);
        return *grid;
    }

    // Pane windows report screen positions. Taking off the client area's origin gives grid
    // coordinates, so the expected values hold wherever the window stands.
    RECT PaneRect(int pane)
    {
        RECT client{};
        RECT r{};
        grid->GetClientScreenRect(&client);
        grid->GetPane(pane)->GetWindowRect(&r);
        return RECT{r.left - client.left, r.top - client.top, r.right - client.left, r.bottom - client.top};
    }

    // Lists the panes on the current page, which is not the same as having a visible window: in
    // overlay mode the windows are hidden, and so is the picture-in-picture inset, yet those panes
    // are listed.
    std::vector<int> VisiblePanes()
    {
        std::vector<int> panes;
        for (int i = 0; i < GRID_MAX_PANES; ++i)
            if (grid->IsPaneVisible(i))
                panes.push_back(i);
        return panes;
    }

    FakeOwner owner;
    std::unique_ptr<CVideoGridDlg> grid;
    BOOL made = FALSE;
};

// --- layouts ---

struct GeometryCase
{
    int code;
    int width;
    int height;
    // A selection of panes with their expected rectangles in client coordinates, not the whole
    // page.
    std::vector<std::pair<int, RECT>> panes;
};

class Geometry : public VideoGrid, public ::testing::WithParamInterface<GeometryCase>
{
};

// Checks one layout at one client size: a single zoom reset, the chosen rectangles, the number of
// panes shown and the untouched slot map.
TEST_P(Geometry, PlacesThePanesOfThePage)
{
    const GeometryCase& c = GetParam();
    Make(32, c.width, c.height);
    ASSERT_TRUE(made);
    // The reset is posted to this thread so that it can be counted. It is set after Make, which
    // keeps messages from building the grid out of the count.
    owner.renderThread = GetCurrentThreadId();
    Arrange(*grid, c.code);
    EXPECT_EQ(TakeZoomResets(), 1) << "one zoom reset per arrangement";
    EXPECT_EQ(grid->GetLayout(), c.code);
    for (const auto& [pane, rect] : c.panes) {
        EXPECT_EQ(PaneRect(pane), rect) << "pane " << pane;
        EXPECT_TRUE(grid->GetPane(pane)->IsWindowVisible());
    }
    // The page holds as many panes as there are cells, but not more than exist: 6x6 has 36 cells
    // and shows 32 panes here.
    const int cells = static_cast<int>(FindGridLayout(c.code)->cells.size());
    EXPECT_EQ(VisiblePanes().size(), size_t(std::min(cells, 32)));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(grid->GetSlot(i), i);
}

// A cell is the client size divided by the grid with the remainder dropped, and a pane is its cell
// less one pixel on each side. For 3x3 at 1024 x 600 the cell is 341 x 200, so pane 1 runs from
// 342 to 681 and pane 8 ends at 3 x 341 - 1 = 1022. The big pane of 1+14 covers 4 x 4 cells of 170
// x 120 and ends at (679, 479). The size 1001 x 577 makes the remainders show in both directions.
std::vector<GeometryCase> GeometryCases()
{
    return {
        {1, 1024, 600, {{0, {1, 1, 1023, 599}}}},
        {3, 1024, 600, {{0, {1, 1, 681, 599}}, {1, {683, 1, 1022, 299}}, {2, {683, 301, 1022, 599}}}},
        {4, 1024, 600, {{0, {1, 1, 511, 299}}, {1, {513, 1, 1023, 299}}, {3, {513, 301, 1023, 599}}}},
        {6, 1024, 600, {{0, {1, 1, 681, 399}}, {1, {683, 1, 1022, 199}}, {5, {683, 401, 1022, 599}}}},
        {66, 1024, 600, {{0, {1, 1, 340, 299}}, {1, {342, 1, 681, 299}}, {5, {683, 301, 1022, 599}}}},
        {9, 1024, 600, {{0, {1, 1, 340, 199}}, {1, {342, 1, 681, 199}}, {8, {683, 401, 1022, 599}}}},
        {99, 1024, 600, {{0, {1, 1, 511, 399}}, {1, {513, 1, 767, 199}}, {2, {769, 1, 1023, 199}}, {5, {1, 401, 255, 599}}, {8, {769, 401, 1023, 599}}}},
        {12, 1024, 600, {{0, {1, 1, 255, 199}}, {1, {257, 1, 511, 199}}, {11, {769, 401, 1023, 599}}}},
        {15, 1024, 600, {{0, {1, 1, 679, 479}}, {1, {681, 1, 849, 119}}, {8, {851, 361, 1019, 479}}, {9, {1, 481, 169, 599}}, {14, {851, 481, 1019, 599}}}},
        {16, 1024, 600, {{0, {1, 1, 255, 149}}, {1, {257, 1, 511, 149}}, {15, {769, 451, 1023, 599}}}},
        {20, 1024, 600, {{0, {1, 1, 203, 149}}, {1, {205, 1, 407, 149}}, {19, {817, 451, 1019, 599}}}},
        {25, 1024, 600, {{0, {1, 1, 203, 119}}, {1, {205, 1, 407, 119}}, {24, {817, 481, 1019, 599}}}},
        {30, 1024, 600, {{0, {1, 1, 169, 119}}, {1, {171, 1, 339, 119}}, {29, {851, 481, 1019, 599}}}},
        {36, 1024, 600, {{0, {1, 1, 169, 99}}, {1, {171, 1, 339, 99}}, {31, {171, 501, 339, 599}}}},
        {1, 1001, 577, {{0, {1, 1, 1000, 576}}}},
        {3, 1001, 577, {{0, {1, 1, 665, 575}}, {1, {667, 1, 998, 287}}, {2, {667, 289, 998, 575}}}},
        {4, 1001, 577, {{0, {1, 1, 499, 287}}, {1, {501, 1, 999, 287}}, {3, {501, 289, 999, 575}}}},
        {6, 1001, 577, {{0, {1, 1, 665, 383}}, {1, {667, 1, 998, 191}}, {5, {667, 385, 998, 575}}}},
        {66, 1001, 577, {{0, {1, 1, 332, 287}}, {1, {334, 1, 665, 287}}, {5, {667, 289, 998, 575}}}},
        {9, 1001, 577, {{0, {1, 1, 332, 191}}, {1, {334, 1, 665, 191}}, {8, {667, 385, 998, 575}}}},
        {99, 1001, 577, {{0, {1, 1, 499, 383}}, {1, {501, 1, 749, 191}}, {8, {751, 385, 999, 575}}}},
        {12, 1001, 577, {{0, {1, 1, 249, 191}}, {1, {251, 1, 499, 191}}, {11, {751, 385, 999, 575}}}},
        {15, 1001, 577, {{0, {1, 1, 663, 459}}, {1, {665, 1, 829, 114}}, {14, {831, 461, 995, 574}}}},
        {16, 1001, 577, {{0, {1, 1, 249, 143}}, {1, {251, 1, 499, 143}}, {15, {751, 433, 999, 575}}}},
        {20, 1001, 577, {{0, {1, 1, 199, 143}}, {1, {201, 1, 399, 143}}, {19, {801, 433, 999, 575}}}},
        {25, 1001, 577, {{0, {1, 1, 199, 114}}, {1, {201, 1, 399, 114}}, {24, {801, 461, 999, 574}}}},
        {30, 1001, 577, {{0, {1, 1, 165, 114}}, {1, {167, 1, 331, 114}}, {29, {831, 461, 995, 574}}}},
        {36, 1001, 577, {{0, {1, 1, 165, 95}}, {1, {167, 1, 331, 95}}, {31, {167, 481, 331, 575}}}},
        // A client 4 pixels wide gets no horizontal inset.
        {4, 4, 600, {{0, {0, 1, 2, 299}}, {1, {2, 1, 4, 299}}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Layouts, Geometry, ::testing::ValuesIn(GeometryCases()));

// The pane at the page start fills the client area and the one after it becomes the inset, in pane
// mode and in overlay mode alike.
TEST_F(VideoGrid, PictureInPictureInsetsTheNextPaneHiddenInEveryCorner)
{
    struct Corner
    {
        BYTE corner;
        RECT inset;
    };
    // W x H = 1024 x 600: 2W/5 = 409, 3W/5 = 614, 2H/5 = 240, 3H/5 = 360; main (1, 1, 1023, 599).
    const Corner corners[] = {{0, {5, 5, 410, 241}},
                              {1, {615, 5, 1017, 241}},
                              {2, {5, 361, 410, 593}},
                              {7, {615, 361, 1017, 593}}};
    // The last row stores 7, which is none of the first three corners, and still gets the bottom
    // right one.
    for (const Corner& c : corners) {
        g_SystemConfig.nPipPostion = c.corner;
        for (BOOL overlay : {FALSE, TRUE}) {
            Make(4, 1024, 600, overlay);
            ASSERT_EQ(grid->IsOverlayFormat(), overlay);
            // Starting the page at 1 makes pane 1 the main picture and pane 2 the inset, which
            // shows that the page start and not pane 0 decides.
            grid->SetPageStart(GRID_LAYOUT_PIP, 1);
            grid->ArrangePip();
            EXPECT_EQ(PaneRect(1), (RECT{1, 1, 1023, 599}));
            EXPECT_EQ(grid->GetPane(1)->IsWindowVisible(), !overlay);
            EXPECT_EQ(PaneRect(2), c.inset) << int(c.corner);
            EXPECT_FALSE(grid->GetPane(2)->IsWindowVisible()) << "the inset window stays hidden";
            EXPECT_EQ(VisiblePanes(), (std::vector<int>{1, 2}));
        }
    }
}

// Ten panes in nine cells give a second page with a single pane. NextPage stops there,
// NextPageWrap returns to the first page and PrevPage stays on it.
TEST_F(VideoGrid, PagesThroughTenPanes)
{
    Make(10);
    grid->Arrange3x3();
    EXPECT_EQ(VisiblePanes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    grid->NextPage();
    EXPECT_EQ(grid->GetPageStart(9), 9);
    EXPECT_EQ(VisiblePanes(), std::vector<int>{9});
    EXPECT_EQ(PaneRect(9), (RECT{1, 1, 340, 199})) << "alone in the first cell";
    EXPECT_FALSE(grid->GetPane(0)->IsWindowVisible());
    grid->NextPage();
    EXPECT_EQ(grid->GetPageStart(9), 9) << "no page past the last";
    grid->NextPageWrap();
    EXPECT_EQ(grid->GetPageStart(9), 0);
    grid->PrevPage();
    EXPECT_EQ(grid->GetPageStart(9), 0);
    EXPECT_EQ(VisiblePanes().size(), 9u);

    // Each layout keeps its page; 1+2 from pane 3 puts 3 big and 4, 5 on the right.
    grid->NextPage();
    grid->Arrange1Plus2();
    // One step in 1+2 moves by its three cells, from 0 to 3, and leaves the 3x3 page start at 9.
    grid->NextPage();
    EXPECT_EQ(VisiblePanes(), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(PaneRect(3), (RECT{1, 1, 681, 599}));
    EXPECT_EQ(PaneRect(5), (RECT{683, 301, 1022, 599}));
    grid->Arrange3x3();
    EXPECT_EQ(VisiblePanes(), std::vector<int>{9});

    // 6x6 has no pages and shows every pane from 0.
    grid->Arrange6x6();
    // Set only now, after the earlier arrangements went unreported. From here an arrangement would
    // be counted, so a count of 0 shows that the three page calls did not arrange anything.
    owner.renderThread = GetCurrentThreadId();
    TakeZoomResets();
    grid->NextPage();
    grid->PrevPage();
    grid->NextPageWrap();
    EXPECT_EQ(TakeZoomResets(), 0) << "no arrangement";
    EXPECT_EQ(VisiblePanes().size(), 10u);
    EXPECT_EQ(grid->GetLastMultiLayout(), 36);
    // The single layout does not count as a multiple one, so 36 stays remembered behind it.
    grid->ArrangeSingle();
    EXPECT_TRUE(grid->IsSingleLayout());
    EXPECT_EQ(grid->GetLastMultiLayout(), 36);
}

TEST_F(VideoGrid, NextLayoutFollowsTheGroupsCycle)
{
    Make(4);
    owner.renderThread = GetCurrentThreadId();
    // The first number is where each cycle starts and the ninth is the wrap back to single. The
    // eight steps in between therefore post eight resets.
    const int group0[] = {1, 2, 4, 6, 9, 16, 25, 36, 1};
    const int group1[] = {1, 3, 66, 99, 12, 15, 20, 30, 1};
    for (int g = 0; g < 2; ++g) {
        owner.group = g;
        grid->ArrangeSingle();
        TakeZoomResets();
        const int* cycle = g == 0 ? group0 : group1;
        for (int i = 1; i < 9; ++i) {
            grid->NextLayout();
            EXPECT_EQ(grid->GetLayout(), cycle[i]) << "group " << g;
        }
        EXPECT_EQ(TakeZoomResets(), 8);
    }
    owner.group = 0;
    // 4x3 belongs to group 1. While the owner reports group 0 the layout is not found in the
    // cycle, so NextLayout leaves it alone and posts nothing.
    grid->Arrange4x3();
    TakeZoomResets();
    grid->NextLayout();
    EXPECT_EQ(grid->GetLayout(), 12) << "outside the group's cycle";
    EXPECT_EQ(TakeZoomResets(), 0);
}

// The overlay has its own 768 x 576 picture, whatever the size of the window. In 2x2 a cell is 384
// x 288, so pane 3 starts at (384, 288).
TEST_F(VideoGrid, OverlayRectanglesFollowTheSlotMapAndThePage)
{
    Make(16);
    RECT r{};
    grid->Arrange2x2();
    ASSERT_TRUE(grid->GetOverlayPaneRect(3, &r));
    EXPECT_EQ(r, (RECT{384, 288, 768, 576}));
    // Swaps two slots without arranging again. Pane 0 now takes the cell that pane 3 had.
    grid->SetSlot(0, 3);
    grid->SetSlot(3, 0);
    ASSERT_TRUE(grid->GetOverlayPaneRect(0, &r));
    EXPECT_EQ(r, (RECT{384, 288, 768, 576}));
    // The page now starts at 4. Pane 5 sits in slot 5, which is cell 5 - 4 = 1, the top right one.
    grid->NextPage();
    EXPECT_FALSE(grid->GetOverlayPaneRect(3, &r)) << "before the page";
    ASSERT_TRUE(grid->GetOverlayPaneRect(5, &r));
    EXPECT_EQ(r, (RECT{384, 0, 768, 288}));

    // Arranging restores the slot map, so pane 0 is the big one again in spite of the swap above.
    grid->Arrange1Plus14();
    ASSERT_TRUE(grid->GetOverlayPaneRect(0, &r));
    EXPECT_EQ(r, (RECT{0, 0, 512, 460})) << "the big pane: 4 x 4 cells of 128 x 115";
    ASSERT_TRUE(grid->GetOverlayPaneRect(14, &r));
    EXPECT_EQ(r, (RECT{640, 460, 768, 575}));
    grid->ArrangeSingle();
    // In the single layout pane 7 gets the whole picture although the page does not start with it.
    ASSERT_TRUE(grid->GetOverlayPaneRect(7, &r));
    EXPECT_EQ(r, (RECT{0, 0, 768, 576}));

    // Picture-in-picture: the slot at the page start is the main picture, any other the inset.
    const RECT insets[] = {{4, 4, 309, 234}, {460, 4, 762, 234}, {4, 345, 309, 570}, {460, 345, 762, 570}};
    // With the picture at 768 x 576, 3W/5 = 460 and 3H/5 = 345 are the left and top edges of the
    // insets on the far sides.
    grid->SetPageStart(GRID_LAYOUT_PIP, 2);
    for (BYTE corner = 0; corner < 4; ++corner) {
        g_SystemConfig.nPipPostion = corner;
        grid->ArrangePip();
        ASSERT_TRUE(grid->GetOverlayPaneRect(2, &r));
        EXPECT_EQ(r, (RECT{0, 0, 768, 576}));
        // After the swap pane 3 holds slot 2, which is the page start, and becomes the main
        // picture, while pane 2 drops to the inset. The next ArrangePip undoes the swap for the
        // following corner.
        grid->SetSlot(2, 3);
        grid->SetSlot(3, 2);
        ASSERT_TRUE(grid->GetOverlayPaneRect(3, &r));
        EXPECT_EQ(r, (RECT{0, 0, 768, 576})) << "the mapped slot is compared with the page start";
        ASSERT_TRUE(grid->GetOverlayPaneRect(2, &r));
        EXPECT_EQ(r, insets[corner]);
    }
}

// In 5x5 and 6x6 the overlay shifts the edges of the frame round a pane by a few pixels that
// depend on the cell; 4x4 is left as it is.
TEST_F(VideoGrid, FrameCorrectionOfTheDenseLayoutsOnlyInOverlayMode)
{
    struct Case
    {
        int layout;
        int pane;
        // Added to the four edges separately. Pane 6 of 5x5 turns (100, 100, 200, 200) into (98,
        // 96, 197, 198).
        RECT offsets;
    };
    const Case cases[] = {
        {25, 6, {-2, -4, -3, -2}},  // cell (1, 1)
        {25, 24, {-1, 0, -2, -1}},  // cell (4, 4)
        {25, 0, {0, 0, -2, -4}},
        {36, 0, {0, 0, 0, 0}},
        {36, 14, {1, 1, 2, 2}},     // cell (2, 2)
        {36, 29, {3, 2, 4, 3}},     // cell (5, 4)
        {16, 5, {0, 0, 0, 0}},
    };
    for (BOOL overlay : {TRUE, FALSE}) {
        Make(32, 1024, 600, overlay);
        ASSERT_EQ(grid->IsOverlayFormat(), overlay);
        for (const Case& c : cases) {
            Arrange(*grid, c.layout);
            // A fresh rectangle for each row, since AdjustFrameRect changes it in place and the
            // shifts would add up.
            RECT r{100, 100, 200, 200};
            grid->AdjustFrameRect(c.pane, &r);
            const RECT expected = overlay ? RECT{100 + c.offsets.left, 100 + c.offsets.top, 200 + c.offsets.right,
                                                 200 + c.offsets.bottom}
                                          : RECT{100, 100, 200, 200};
            EXPECT_EQ(r, expected) << c.layout << " pane " << c.pane << " overlay " << overlay;
        }
    }
}

// Both an arrangement and a layout step, which post one reset each when a render thread is set,
// must leave the queue empty here.
TEST_F(VideoGrid, WithoutARenderThreadNoZoomResetIsPosted)
{
    Make(4);
    owner.renderThread = 0;
    grid->Arrange2x2();
    grid->NextLayout();
    EXPECT_EQ(TakeZoomResets(), 0);
}

} // namespace

namespace {

// --- display modes and surfaces ---

struct ModeCase
{
    const char* name;
    // What the grid is asked for. The settings and failures below say what the screen and driver
    // can do, and the last four members are what must come out.
    BOOL useOverlay;
    BOOL useYuy2;
    TDirectDrawSettings settings;
    TDirectDrawFailures failures;
    BYTE format;
    BOOL overlay;
    BOOL yuy2;
    DWORD key;
};

class DisplayMode : public VideoGrid, public ::testing::WithParamInterface<ModeCase>
{
};

// Builds a grid for one combination of wishes and capabilities and checks the surface format, the
// two mode flags and the colour key that result.
TEST_P(DisplayMode, FollowsFlagsCapsAndScreen)
{
    const ModeCase& c = GetParam();
    // Has to come before Make, because the grid chooses its format while Init creates the
    // surfaces.
    SetDirectDrawSettings(&c.settings);
    SetDirectDrawFailures(c.failures);
    Make(4, 640, 480, c.useOverlay, c.useYuy2);
    ASSERT_TRUE(made);
    EXPECT_EQ(grid->GetSurfaceFormat(), c.format);
    EXPECT_EQ(grid->IsOverlayFormat(), c.overlay);
    EXPECT_EQ(grid->IsYuy2Format(), c.yuy2);
    // The key is the colour (8, 0, 8) in the screen's own format. With 5 bits for red and blue, 8
    // becomes 1: 565 gives 1 << 11 | 1 = 0x0801 and 555 gives 1 << 10 | 1 = 0x0401.
    EXPECT_EQ(grid->GetColorKey(), c.key);
    EXPECT_EQ(grid->GetOverlayFront() != nullptr, c.overlay);
}

// The red mask tells the two 16-bit layouts apart: 0xF800 is 565 and 0x7C00 is 555. The two flags
// after it are overlay and YUY2 support.
const TDirectDrawSettings k32{32, 0x00FF0000, true, true};
const TDirectDrawSettings k32NoOverlay{32, 0x00FF0000, false, true};
const TDirectDrawSettings k32NoYuy2{32, 0x00FF0000, true, false};
const TDirectDrawSettings k24{24, 0x00FF0000, true, true};
const TDirectDrawSettings k565{16, 0xF800, true, true};
const TDirectDrawSettings k555{16, 0x7C00, true, true};
const TDirectDrawFailures kNone{};
const TDirectDrawFailures kNoVideoMemory{false, false, true};

// The order of preference is overlay, then YUY2, then RGB in the screen's depth. An overlay needs
// the wish for it, YUY2 and a driver and memory that allow it; where only the overlay falls
// through, YUY2 remains. The screen's depth does not rule out an overlay, as the 565 row shows.
INSTANTIATE_TEST_SUITE_P(
    Grid, DisplayMode,
    ::testing::Values(ModeCase{"Overlay", TRUE, TRUE, k32, kNone, SURFACE_FMT_OVERLAY, TRUE, TRUE, 0x080008},
                      ModeCase{"DriverWithoutOverlay", TRUE, TRUE, k32NoOverlay, kNone, SURFACE_FMT_YUY2, FALSE, TRUE, 0x080008},
                      ModeCase{"OverlayOff", FALSE, TRUE, k32, kNone, SURFACE_FMT_YUY2, FALSE, TRUE, 0x080008},
                      ModeCase{"OverlayOnlyOverYuy2", TRUE, TRUE, k32NoYuy2, kNone, SURFACE_FMT_RGB32, FALSE, FALSE, 0x080008},
                      ModeCase{"Yuy2Off", TRUE, FALSE, k32, kNone, SURFACE_FMT_RGB32, FALSE, FALSE, 0x080008},
                      ModeCase{"OverlayNeedsVideoMemory", TRUE, TRUE, k32, kNoVideoMemory, SURFACE_FMT_YUY2, FALSE, TRUE, 0x080008},
                      ModeCase{"Rgb24", FALSE, FALSE, k24, kNone, SURFACE_FMT_RGB24, FALSE, FALSE, 0x080008},
                      ModeCase{"Rgb565", FALSE, FALSE, k565, kNone, SURFACE_FMT_RGB16, FALSE, FALSE, 0x0801},
                      ModeCase{"Rgb555", FALSE, FALSE, k555, kNone, SURFACE_FMT_RGB15, FALSE, FALSE, 0x0401},
                      ModeCase{"OverlayOn565", TRUE, TRUE, k565, kNone, SURFACE_FMT_OVERLAY, TRUE, TRUE, 0x0801}),
    [](const auto& info) { return std::string(info.param.name); });

// Four bytes of a flat YUY2 picture (Y0 U Y1 V).
constexpr BYTE kFlat[4] = {0x51, 0x5A, 0x51, 0xF0};

// Writes one pair of pixels over the pane's whole YUY2 source. Four bytes hold two pixels, so x
// moves by 2 and a pixel is at x * 2 bytes. Rows are found through the pitch, which may be larger
// than the width needs. A failed lock ends this helper but not the test that called it.
void FillPane(CVideoGridDlg& grid, int pane, const BYTE* pair)
{
    BYTE* bits = nullptr;
    int32_t pitch = 0;
    ASSERT_TRUE(grid.LockPane(pane, &bits, &pitch));
    for (int y = 0; y < grid.GetPaneSourceHeight(pane); ++y)
        for (int x = 0; x < grid.GetPaneSourceWidth(pane); x += 2)
            std::memcpy(bits + static_cast<ptrdiff_t>(y) * pitch + x * 2, pair, 4);
    grid.UnlockPane(pane);
}

// Calls `check(x, y, pixel)` for every pixel pair of a locked YUY2 surface of width x height.
template <class Check>
void ForEachPair(IDirectDrawSurface* surface, int width, int height, Check check)
{
    DDSURFACEDESC desc{};
    // DirectDraw wants the structure's size filled in before Lock, and rejects the call otherwise.
    desc.dwSize = sizeof(desc);
    ASSERT_TRUE(SUCCEEDED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2)
            check(x, y, static_cast<const BYTE*>(desc.lpSurface) + static_cast<ptrdiff_t>(y) * desc.lPitch + x * 2);
    surface->Unlock(nullptr);
}

// Black in YUY2 is not all zeros: brightness is 0, but both colour bytes rest at 0x80.
bool IsBlackPair(const BYTE* p)
{
    return p[0] == 0x00 && p[1] == 0x80 && p[2] == 0x00 && p[3] == 0x80;
}

TEST_F(VideoGrid, AnOverlayPassLeavesThePictureInItsFittedRectangleOnly)
{
    Make(8, 1024, 600, TRUE);
    ASSERT_TRUE(grid->IsOverlayFormat());
    grid->Arrange2x2();
    // Relayout places the overlay on the screen, which has to succeed before there is a picture to
    // present.
    ASSERT_TRUE(grid->Relayout());
    FillPane(*grid, 3, kFlat);
    FillPane(*grid, 5, kFlat);
    // Pane 5 has a filled source as well, so if it were drawn by mistake its pixels would appear
    // outside the expected rectangle and be counted as wrong.
    EXPECT_TRUE(grid->PresentPane(5, ZOOM_RECT_FULL)) << "not on the page: nothing shown";
    EXPECT_TRUE(grid->PresentPane(3, ZOOM_RECT_FULL));
    grid->FinishFrame();

    // Cell (384, 288, 768, 576); aspect 316 x 768 x 600 / (576 x 1024) = 246 : 236, so the width
    // shrinks to 300, centred at 426, then every edge down to a multiple of 4.
    const RECT expected{424, 288, 724, 576};
    int inside = 0;
    int wrong = 0;
    ForEachPair(grid->GetOverlayFront(), 768, 576, [&](int x, int y, const BYTE* p) {
        const bool in = x >= expected.left && x < expected.right && y >= expected.top && y < expected.bottom;
        inside += in ? 1 : 0;
        if (in ? std::memcmp(p, kFlat, 4) != 0 : !IsBlackPair(p))
            ++wrong;
    });
    // The rectangle is 300 x 288 pixels, and a pair covers two of them, which makes 150 x 288
    // pairs.
    EXPECT_EQ(inside, 150 * 288);
    EXPECT_EQ(wrong, 0);
}

// Follows a loss of the surfaces twice: once with a restore that works, once with a placement of
// the overlay that fails until the failure is lifted.
TEST_F(VideoGrid, LostSurfacesShowOnePassOfBlackAndAFailedPlacementRetries)
{
    Make(4, 1024, 600, TRUE);
    grid->Arrange2x2();
    grid->Relayout();
    for (int pane = 0; pane < 4; ++pane)
        FillPane(*grid, pane, kFlat);
    for (int pane = 0; pane < 4; ++pane)
        grid->PresentPane(pane, ZOOM_RECT_FULL);
    grid->FinishFrame();

    LoseDirectDrawSurfaces();
    BYTE* bits = nullptr;
    int32_t pitch = 0;
    // The loss comes to light through the failed lock, which sets the flag. FinishFrame then
    // restores the surfaces and clears the flag.
    EXPECT_FALSE(grid->LockPane(2, &bits, &pitch));
    EXPECT_TRUE(grid->IsSurfaceLost());
    grid->FinishFrame();
    EXPECT_FALSE(grid->IsSurfaceLost());
    // Restored surfaces have no defined contents, so all four sources and both overlay buffers
    // have to be black. Checking the front alone would miss old pixels that the next flip brings
    // up.
    int notBlack = 0;
    for (int pane = 0; pane < 4; ++pane)
        ForEachPair(grid->GetPane(pane)->GetSourceSurface(), 320, 240,
                    [&](int, int, const BYTE* p) { notBlack += IsBlackPair(p) ? 0 : 1; });
    for (IDirectDrawSurface3* buffer : {grid->GetOverlayFront(), grid->GetOverlayBack()})
        ForEachPair(buffer, 768, 576, [&](int, int, const BYTE* p) { notBlack += IsBlackPair(p) ? 0 : 1; });
    EXPECT_EQ(notBlack, 0);
    ASSERT_TRUE(grid->LockPane(2, &bits, &pitch));
    grid->UnlockPane(2);

    TDirectDrawFailures failures{};
    failures.updateOverlay = true;
    SetDirectDrawFailures(failures);
    LoseDirectDrawSurfaces();
    grid->FinishFrame();
    EXPECT_TRUE(grid->IsSurfaceLost()) << "the flip reported the loss, the placement failed";
    grid->FinishFrame();
    EXPECT_TRUE(grid->IsSurfaceLost()) << "each pass tries again";
    // Once placement works again a single pass recovers, and the grid is still in overlay mode. A
    // failure in Relayout, tested next, gives the overlay up instead.
    SetDirectDrawFailures(TDirectDrawFailures{});
    grid->FinishFrame();
    EXPECT_FALSE(grid->IsSurfaceLost());
    EXPECT_TRUE(grid->IsOverlayFormat());
}

// When the overlay cannot be placed, Relayout still succeeds: it changes over to YUY2 and shows
// the pane windows that overlay mode had hidden.
TEST_F(VideoGrid, RelayoutDropsAnOverlayThatCannotBePlacedForGood)
{
    Make(4, 1024, 600, TRUE);
    ASSERT_TRUE(grid->IsOverlayFormat());
    grid->Arrange2x2();
    for (int pane = 0; pane < 4; ++pane)
        EXPECT_FALSE(grid->GetPane(pane)->IsWindowVisible()) << "overlay mode hides the pane windows";
    TDirectDrawFailures failures{};
    failures.updateOverlay = true;
    SetDirectDrawFailures(failures);
    EXPECT_TRUE(grid->Relayout());
    EXPECT_FALSE(grid->IsOverlayFormat());
    EXPECT_EQ(grid->GetSurfaceFormat(), SURFACE_FMT_YUY2);
    for (int pane = 0; pane < 4; ++pane)
        EXPECT_TRUE(grid->GetPane(pane)->IsWindowVisible());
    SetDirectDrawFailures(TDirectDrawFailures{});
    // The failure is gone, yet another Relayout does not bring the overlay back.
    grid->Relayout();
    EXPECT_FALSE(grid->IsOverlayFormat()) << "only a monitor change makes the overlay again";
    EXPECT_NE(grid->GetOverlayFront(), nullptr) << "the abandoned overlay stays until the release";
}

// Starts on the first screen with monitor support on, moves to the second and the third, and
// checks which device the grid uses after each move.
TEST_F(VideoGrid, AMoveToAnotherScreenRebuildsPanesAndOverlayThere)
{
    g_StartMonitor = 1;
    Make(4, 400, 300, TRUE, TRUE, 100, 100);
    ASSERT_TRUE(made);
    EXPECT_EQ(grid->GetMonitor(), 1);
    EXPECT_EQ(GetDirectDrawDeviceName(grid->GetDirectDraw()), "left");
    // A size that differs from the others, to see that the rebuilding keeps each pane's own source
    // size.
    grid->ResizePaneSource(1, 640, 480);
    IDirectDraw2* before = grid->GetDirectDraw();
    EXPECT_TRUE(grid->OnMonitorChanged()) << "same monitor";
    // The same device pointer shows that nothing was rebuilt while the monitor stayed the same.
    EXPECT_EQ(grid->GetDirectDraw(), before);

    grid->move(1100, 100);
    QApplication::processEvents();
    ASSERT_TRUE(grid->OnMonitorChanged());
    EXPECT_EQ(grid->GetMonitor(), 2);
    EXPECT_EQ(GetDirectDrawDeviceName(grid->GetDirectDraw()), "right");
    EXPECT_EQ(grid->GetPaneSourceWidth(1), 640);
    EXPECT_EQ(grid->GetPaneSourceHeight(1), 480);
    EXPECT_EQ(grid->GetPaneSourceWidth(0), 320);
    EXPECT_TRUE(grid->IsOverlayFormat());
    ASSERT_NE(grid->GetOverlayFront(), nullptr);
    RECT monitor{};
    grid->GetMonitorRect(&monitor);
    EXPECT_EQ(monitor.left, 1024);

    // A device that cannot be made leaves panes without surfaces; the next call tries again.
    grid->move(2400, 100);
    QApplication::processEvents();
    TDirectDrawFailures failures{};
    failures.enumerate = true;
    SetDirectDrawFailures(failures);
    EXPECT_FALSE(grid->OnMonitorChanged());
    BYTE* bits = nullptr;
    int32_t pitch = 0;
    EXPECT_FALSE(grid->LockPane(0, &bits, &pitch));
    // The pane objects survive a failed rebuild without surfaces, so callers can still ask for
    // them while LockPane returns false.
    ASSERT_NE(grid->GetPane(0), nullptr);
    SetDirectDrawFailures(TDirectDrawFailures{});
    ASSERT_TRUE(grid->OnMonitorChanged());
    EXPECT_EQ(GetDirectDrawDeviceName(grid->GetDirectDraw()), "third");
    EXPECT_TRUE(grid->LockPane(0, &bits, &pitch));
    grid->UnlockPane(0);
    EXPECT_EQ(grid->GetPaneSourceWidth(1), 640) << "sizes survive the failed attempt";
}

// The window spans x = 900 to 1200 and crosses the border between two screens at 1024. With
// monitor support it belongs to no single one and Init fails; without it the grid uses the general
// display device.
TEST_F(VideoGrid, AWindowAcrossTwoScreensFailsWithMonitorSupportOnly)
{
    g_StartMonitor = 1;
    Make(4, 300, 200, FALSE, TRUE, 900, 100);
    EXPECT_FALSE(made);
    g_StartMonitor = 0;
    Make(4, 300, 200, FALSE, TRUE, 900, 100);
    EXPECT_TRUE(made);
    EXPECT_EQ(GetDirectDrawDeviceName(grid->GetDirectDraw()), "display");
    EXPECT_FALSE(grid->OnMonitorChanged()) << "nothing to follow without monitor support";
}

// In pane mode the inset is drawn into the source of the main pane when that pane is presented.
// The test reads the source afterwards and compares it area by area.
TEST_F(VideoGrid, PictureInPictureComposesTheInsetIntoTheMainPicture)
{
    constexpr BYTE kOther[4] = {0x20, 0x80, 0x20, 0x80};
    constexpr BYTE kRed[4] = {60, 32, 60, 228};
    Make(4, 1024, 600, FALSE);
    grid->SetPageStart(GRID_LAYOUT_PIP, 1);
    grid->ArrangePip();
    // Measured on the 320 x 240 source: 2W/5 = 128 and 3W/5 = 192, 2H/5 = 96 and 3H/5 = 144, with
    // 4 pixels left free to the outer edges.
    const RECT insets[] = {{4, 4, 128, 96}, {192, 4, 316, 96}, {4, 144, 128, 236}, {192, 144, 316, 236}};
    for (BYTE corner = 0; corner < 4; ++corner) {
        g_SystemConfig.nPipPostion = corner;
        // For corner 1 the main channel is selected instead of the inset, so that the red border
        // must be missing there.
        owner.selected = corner == 1 ? 1 : 2;
        // The last round left its inset in the main source, so both sources are painted afresh for
        // each corner.
        FillPane(*grid, 1, kOther);
        FillPane(*grid, 2, kFlat);
        EXPECT_TRUE(grid->PresentPane(1, 0x1E1E1E1E)) << "zoom ignored";
        const RECT& r = insets[corner];
        int wrong = 0;
        ForEachPair(grid->GetPane(1)->GetSourceSurface(), 320, 240, [&](int x, int y, const BYTE* p) {
            // The inner area leaves out the border: one row at top and bottom, but two columns at
            // each side, because a YUY2 pair cannot be coloured by halves. Pixels between the
            // inner and outer areas are not judged, apart from the corner below.
            const bool in = x > r.left + 1 && x < r.right - 2 && y > r.top && y < r.bottom - 1;
            const bool out = x < r.left || x >= r.right || y < r.top || y >= r.bottom;
            if ((in && std::memcmp(p, kFlat, 4) != 0) || (out && std::memcmp(p, kOther, 4) != 0))
                ++wrong;
            // The top left pair stands for the border. It must be red just when the inset's
            // channel is the selected one, and either mismatch counts as an error.
            if (x == r.left && y == r.top && (std::memcmp(p, kRed, 4) == 0) != (owner.selected == 2))
                ++wrong;
        });
        EXPECT_EQ(wrong, 0) << "corner " << int(corner);
    }
    EXPECT_TRUE(grid->PresentPane(2, ZOOM_RECT_FULL)) << "the inset channel shows nothing of its own";
}

// Which panes take their pictures at their size: panes blitted into their own windows; the
// overlay and picture-in-picture read whole sources; panes off the page read nothing.
TEST_F(VideoGrid, PanesOnThePageTakeTheirPicturesAtTheirSizeOnlyInPaneMode)
{
    Make(8, 1024, 600, FALSE);
    grid->Arrange2x2();
    ASSERT_TRUE(grid->Relayout());
    int32_t w = 0;
    int32_t h = 0;
    // Scaled means the picture may come in at the size returned in w and h, which the next lines
    // rebuild from the pane's window in the same way.
    ASSERT_EQ(grid->GetPaneShow(0, &w, &h), EPaneShow::Scaled);
    RECT fitted{};
    grid->GetPane(0)->GetWindowRect(&fitted);
    FitRectToAspect(320, 240, &fitted);
    EXPECT_EQ(w, fitted.right - fitted.left) << "the pane's window fitted to the 320x240 source, as the blit does";
    EXPECT_EQ(h, fitted.bottom - fitted.top);
    EXPECT_GT(w, 100);
    EXPECT_EQ(grid->GetPaneShow(5, &w, &h), EPaneShow::Hidden) << "not on the page";
    EXPECT_EQ(grid->GetPaneShow(8, &w, &h), EPaneShow::FullSize) << "no such pane";

    // The contents may fill only part of the source. The new source size below must reset that, or
    // the old 100 x 75 would cut off the larger picture.
    grid->SetPaneContentSize(0, 100, 75);
    EXPECT_EQ(grid->GetPane(0)->GetContentRect().right, 100);
    grid->ResizePaneSource(0, 640, 480);
    EXPECT_EQ(grid->GetPane(0)->GetContentRect().right, 640) << "a new source is whole";

    grid->ArrangePip();
    EXPECT_EQ(grid->GetPaneShow(0, &w, &h), EPaneShow::FullSize) << "the inset is composed from a whole source";
    grid->OnClose();

    Make(8, 1024, 600, TRUE);
    ASSERT_TRUE(grid->IsOverlayFormat());
    grid->Arrange2x2();
    ASSERT_TRUE(grid->Relayout());
    EXPECT_EQ(grid->GetPaneShow(0, &w, &h), EPaneShow::FullSize) << "the overlay stretches the whole source";
}

TEST_F(VideoGrid, PictureInPictureOn555HasNoBorder)
{
    // A 555 screen without overlay or YUY2, which together with the two FALSE arguments below
    // leaves plain 15-bit RGB.
    const TDirectDrawSettings screen{16, 0x7C00, false, false};
    SetDirectDrawSettings(&screen);
    Make(2, 1024, 600, FALSE, FALSE);
    ASSERT_EQ(grid->GetSurfaceFormat(), SURFACE_FMT_RGB15);
    grid->ArrangePip();
    for (int pane = 0; pane < 2; ++pane) {
        BYTE* bits = nullptr;
        int32_t pitch = 0;
        ASSERT_TRUE(grid->LockPane(pane, &bits, &pitch));
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // Blue for the main pane and red for the inset in 555. Both are single values, so
                // any border pixel would differ from them.
                const uint16_t v = pane == 0 ? 0x001F : 0x7C00;
                std::memcpy(bits + static_cast<ptrdiff_t>(y) * pitch + x * 2, &v, 2);
            }
        grid->UnlockPane(pane);
    }
    ASSERT_TRUE(grid->ComposePipInset());
    BYTE* bits = nullptr;
    int32_t pitch = 0;
    ASSERT_TRUE(grid->LockPane(0, &bits, &pitch));
    uint16_t corner = 0;
    uint16_t outside = 0;
    // Pixel (4, 4) is the first one of the top left inset and (3, 3) lies just outside it. At two
    // bytes per pixel they are 4 * 2 and 3 * 2 bytes into their rows.
    std::memcpy(&corner, bits + 4 * pitch + 4 * 2, 2);
    std::memcpy(&outside, bits + 3 * pitch + 3 * 2, 2);
    grid->UnlockPane(0);
    EXPECT_EQ(corner, 0x7C00) << "the inset's own picture, no border";
    EXPECT_EQ(outside, 0x001F);
}

} // namespace
