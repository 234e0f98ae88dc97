// The grid's mouse through real Qt mouse events on the grid window: hit tests, selection, the
// single view by double click, drag and drop of panes, drag pans and the right click.
#include "GridTestSupport.h"

#include "core/SurfaceFormats.h"

#include <QMouseEvent>
#include <QTest>

namespace {

// Compares all four edges, so a pane that kept its corner but changed its size counts as
// different.
inline bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class GridMouse : public GridFixture
{
protected:
    void Press(POINT p) { QTest::mousePress(grid.get(), Qt::LeftButton, {}, QPoint(p.x, p.y)); }
    void Release(POINT p) { QTest::mouseRelease(grid.get(), Qt::LeftButton, {}, QPoint(p.x, p.y)); }
    void Click(POINT p)
    {
        Press(p);
        Release(p);
    }
    // As the platform delivers it: DOWN, UP, DBLCLK, UP.
    void DoubleClick(POINT p) { QTest::mouseDClick(grid->windowHandle(), Qt::LeftButton, {}, QPoint(p.x, p.y)); }
    // Builds the event by hand so that it carries the left button as held while no button caused
    // it, as in a real drag. sendEvent returns after the handler has run, so its effects can be
    // checked at once.
    void DragTo(POINT p)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(p.x, p.y), grid->mapToGlobal(QPointF(p.x, p.y)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(grid.get(), &move);
    }
    POINT PaneCentre(int pane) const { return Centre(PaneRect(pane)); }
};

struct HitCase
{
    int x;
    int y;
    int pane;
};

TEST_F(GridMouse, HitTestIsStrictlyInsideAPaneHighestFirst)
{
    Make(4, GRID_LAYOUT_2X2);
    // A pane's own outermost pixels miss: with pane 1 starting at x = 513, 513 gives -1 and 514
    // gives 1. At the far corner 1022, 598 still hits pane 3.
    for (const HitCase& c : {HitCase{1, 1, -1}, HitCase{511, 150, -1}, HitCase{2, 2, 0}, HitCase{513, 150, -1},
                             HitCase{514, 150, 1}, HitCase{1022, 598, 3}, HitCase{1023, 599, -1}})
        EXPECT_EQ(grid->HitTestPane(c.x, c.y), c.pane) << c.x << "," << c.y;

    ArrangeGrid(*grid, GRID_LAYOUT_PIP);
    const RECT r = PaneRect(1);
    const POINT inset = Centre(r);
    EXPECT_EQ(grid->HitTestPane(inset.x, inset.y), 1) << "the inset wins inside it";
    // Avoids assuming which corner holds the inset: the point is near the top left if the inset
    // starts right of x = 100, otherwise near the bottom right.
    const POINT outside = r.left > 100 ? POINT{30, 30} : POINT{990, 570};
    EXPECT_EQ(grid->HitTestPane(outside.x, outside.y), 0);
}

TEST_F(GridMouse, ClickSelectsAnotherPaneOnce)
{
    for (BOOL overlay : {FALSE, TRUE}) {
        Make(4, GRID_LAYOUT_2X2, overlay);
        // Set after Make and before the click, so that clicking pane 3 is a real change in both
        // modes.
        owner.selected = 0;
        Click(PaneCentre(3));
        // The check for an empty message list below relies on the first click's messages being
        // gone after this.
        Settle();
        Click(PaneCentre(3)); // the selected pane again: nothing
        Click(POINT{1, 1});   // a frame line: nothing
        QApplication::processEvents();
        EXPECT_EQ(owner.selected, 3) << "overlay " << overlay;
        EXPECT_TRUE(mainWindow.messages.empty()) << "overlay " << overlay;
        Settle();
        Click(PaneCentre(2));
        QApplication::processEvents();
        EXPECT_EQ(owner.selected, 2);
        // Exactly one update for a changed selection, although the click is both a press and a
        // release.
        EXPECT_EQ(mainWindow.messages, std::vector<UINT>{UM_UPDATE_CONTROLS});
    }
}

TEST_F(GridMouse, DoubleClickTogglesTheSingleViewAndSwapsNothing)
{
    for (BOOL overlay : {FALSE, TRUE}) {
        Make(16, GRID_LAYOUT_4X4, overlay);
        const RECT pane5 = PaneRect(5);
        DoubleClick(PaneCentre(5));
        QApplication::processEvents();
        auto posted = TakeThreadMessages(UM_SET_LAYOUT);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].wParam, GRID_LAYOUT_SINGLE);
        // The page start moves at once, while the layout itself is only requested by the posted
        // message.
        EXPECT_EQ(grid->GetPageStart(GRID_LAYOUT_SINGLE), 5);
        EXPECT_EQ(owner.selected, 5);
        EXPECT_EQ(grid->GetPressedPane(), -1) << "the pane's press came before the double click";
        EXPECT_TRUE(PaneRect(5) == pane5) << "the double click's last button-up swaps nothing";
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(grid->GetSlot(i), i);

        // Double clicks only post the wanted layout, so the test must arrange the grid itself
        // before the second one can be seen as leaving the single view.
        ArrangeGrid(*grid, GRID_LAYOUT_SINGLE); // as the render thread would
        Settle();
        DoubleClick(PaneCentre(5));
        QApplication::processEvents();
        posted = TakeThreadMessages(UM_SET_LAYOUT);
        ASSERT_EQ(posted.size(), 1u);
        // The way back leads to the layout that was active before, 4x4, not to a fixed default.
        EXPECT_EQ(posted[0].wParam, GRID_LAYOUT_4X4);
        ArrangeGrid(*grid, GRID_LAYOUT_4X4);
        EXPECT_TRUE(PaneRect(5) == pane5) << "back at its page";
    }
}

// Drag and drop of panes, and the releases that must not swap: a press outside the grid (the
// pressed pane is -1 on a fresh grid) and the extra button-up after a double click. After an
// ordinary click in pane mode the pressed pane stays, so a later release elsewhere still swaps.
struct SwapCase
{
    const char* name;
    BOOL overlay;
    // What happens before the button is released over pane 7. It decides which pane, if any, the
    // grid still holds as pressed.
    enum { DragFrom2, Outside, AfterDoubleClick, AfterClick } before;
    bool swaps;
};

class GridMouseSwap : public GridMouse, public ::testing::WithParamInterface<SwapCase>
{
};

TEST_P(GridMouseSwap, ReleaseOverPaneSeven)
{
    const SwapCase& c = GetParam();
    Make(9, GRID_LAYOUT_3X3, c.overlay);
    const RECT r2 = PaneRect(2);
    const RECT r7 = PaneRect(7);
    switch (c.before) {
    case SwapCase::DragFrom2:
        Press(PaneCentre(2));
        DragTo(PaneCentre(7));
        break;
    case SwapCase::Outside:
        // Hits no pane and so leaves the pressed pane as the earlier steps left it: -1 on a fresh
        // grid, 2 after a click in pane mode.
        Press(POINT{-20, -20});
        break;
    case SwapCase::AfterDoubleClick:
        QTest::mouseDClick(grid->windowHandle(), Qt::LeftButton, {}, QPoint(PaneCentre(2).x, PaneCentre(2).y));
        QApplication::processEvents();
        Press(POINT{-20, -20});
        break;
    case SwapCase::AfterClick:
        Click(PaneCentre(2));
        QApplication::processEvents();
        Press(POINT{-20, -20});
        break;
    }
    Release(PaneCentre(7));
    QApplication::processEvents();
    // Both rectangles must have changed places; a single moved pane is no swap.
    EXPECT_EQ(PaneRect(2) == r7 && PaneRect(7) == r2, c.swaps);
    if (!c.swaps) {
        EXPECT_TRUE(PaneRect(2) == r2 && PaneRect(7) == r7);
    }
    // Only the grid's own handler (overlay mode) moves pictures through the slot map.
    const bool slotsSwapped = c.swaps && c.overlay;
    EXPECT_EQ(grid->GetSlot(2), slotsSwapped ? 7 : 2);
    EXPECT_EQ(grid->GetSlot(7), slotsSwapped ? 2 : 7);

    // Arranging again rebuilds the pane rectangles and the slot map from the layout, so a swap
    // lasts only until the next arrangement.
    ArrangeGrid(*grid, GRID_LAYOUT_3X3);
    EXPECT_TRUE(PaneRect(2) == r2 && PaneRect(7) == r7) << "an arrangement puts them back";
    EXPECT_EQ(grid->GetSlot(2), 2);
}

// Each of the four histories runs in both modes, and only the one after an ordinary click expects
// different results. The names become part of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridMouseSwap,
    ::testing::Values(SwapCase{"PaneDrag", FALSE, SwapCase::DragFrom2, true},
                      SwapCase{"OverlayDrag", TRUE, SwapCase::DragFrom2, true},
                      SwapCase{"PaneFreshOutside", FALSE, SwapCase::Outside, false},
                      SwapCase{"OverlayFreshOutside", TRUE, SwapCase::Outside, false},
                      SwapCase{"PaneAfterDoubleClick", FALSE, SwapCase::AfterDoubleClick, false},
                      SwapCase{"OverlayAfterDoubleClick", TRUE, SwapCase::AfterDoubleClick, false},
                      SwapCase{"PaneAfterClick", FALSE, SwapCase::AfterClick, true},
                      SwapCase{"OverlayAfterClick", TRUE, SwapCase::AfterClick, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A 2x2 grid of 404x304 has panes of 200x150.
TEST_F(GridMouse, DragInsideAPanePansTheZoomByPercent)
{
    for (BOOL overlay : {FALSE, TRUE}) {
        Make(4, GRID_LAYOUT_2X2, overlay, 404, 304);
        ASSERT_EQ(PaneRect(0).right - PaneRect(0).left, 200);
        Press(POINT{50, 50});
        // One pixel of 200 is half a percent. This move must not become the new starting point
        // either, or the next one would cover 9 pixels, 4.5 %, instead of 10.
        DragTo(POINT{51, 50});
        EXPECT_TRUE(TakeThreadMessages(UM_ZOOM_PAN).empty()) << "under 1 %";
        DragTo(POINT{60, 50});
        DragTo(POINT{70, 56});
        const auto pans = TakeThreadMessages(UM_ZOOM_PAN);
        ASSERT_EQ(pans.size(), 2u) << "overlay " << overlay;
        EXPECT_EQ(pans[0].wParam, 1u);
        // The high word is x and the low word y, both counted from 1000. Ten pixels of 200 are 5
        // %, giving 995, and y hasn't moved.
        EXPECT_EQ(pans[0].lParam, (995 << 16) | 1000);
        EXPECT_EQ(pans[1].wParam, 0u);
        // In total 20 of 200 pixels across are 10 %, giving 990, and 6 of 150 down are 4 %, giving
        // 996. wParam is 1 for the first pan of a drag and 0 for the following one.
        EXPECT_EQ(pans[1].lParam, (990 << 16) | 996);
        // Ends the drag in the pane where it began, so no panes are swapped.
        Release(POINT{70, 56});
        QApplication::processEvents();
    }
}

TEST_F(GridMouse, RightClickAsksTheMainWindowForTheVideoOnlyView)
{
    for (BOOL overlay : {FALSE, TRUE}) {
        Make(4, GRID_LAYOUT_2X2, overlay);
        QTest::mouseClick(grid.get(), Qt::RightButton, {}, QPoint(100, 100));
        QApplication::processEvents();
        // Comparing the whole list also shows that the right click changes no selection, which
        // would have added UM_UPDATE_CONTROLS.
        EXPECT_EQ(mainWindow.messages, std::vector<UINT>{UM_TOGGLE_VIDEO_ONLY}) << "overlay " << overlay;
    }
}

TEST_F(GridMouse, WithoutMainWindowOrRenderThreadPostsAreDropped)
{
    theApp.SetMainWnd(nullptr);
    owner.renderThread = 0;
    Make(4, GRID_LAYOUT_2X2);
    Click(PaneCentre(1));
    DoubleClick(PaneCentre(2));
    QTest::mouseClick(grid.get(), Qt::RightButton, {}, QPoint(100, 100));
    QApplication::processEvents();
    // Selecting needs neither receiver: the owner's field still follows the clicks, first to 1 and
    // then to 2, although nothing can be posted.
    EXPECT_EQ(owner.selected, 2);
    EXPECT_TRUE(TakeThreadMessages(UM_SET_LAYOUT).empty());
}

} // namespace
