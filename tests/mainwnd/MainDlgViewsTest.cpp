// The main window's views, keys, wheel, drag, tray and the layout, panel and window buttons, on a
// window with its skin, its three side panels and a real grid. The test thread stands in for the
// render thread; the key presses pass the application's loop filter as the program's do.
#include "mainwnd/MainDlg.h"

#include "channel/ChannelTestAccess.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/MonitorList.h"
#include "core/Messages.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlgTestAccess.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/RenderThread.h"
#include "mainwnd/SidePanels.h"
#include "mainwnd/SkinButtonTable.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/Threads.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/NotifyIcon.h"
#include "platform/ui/PopupMenu.h"
#include "view/IVideoGrid.h"
#include "view/VideoGridDlg.h"
#include "view/RemoteAccessDlg.h"
#include "view/VideoPaneDlg.h"
#include "view/controls/SkinButton.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Access = CMainDlgTestAccess;

// Counts what the views lead to instead of running it, and answers the logins from a script.
class CViewsDlg : public CMainDlg
{
public:
    int oks = 0;
    int abouts = 0;
    int editions = 0;
    int trayLogins = 0;
    int exitLogins = 0;
    std::deque<BOOL> trayAnswers;
    std::deque<BOOL> exitAnswers;

    // Only counts, so the window outlives an exit and a test can go on checking it.
    void OnOK() override { ++oks; }
    void OnAbout() override { ++abouts; }
    LRESULT OnShowEditionInfo(WPARAM, LPARAM) override
    {
        ++editions;
        return 0;
    }

protected:
    BOOL RunTrayLogin() override
    {
        ++trayLogins;
        return Take(trayAnswers);
    }
    BOOL RunExitLogin() override
    {
        ++exitLogins;
        return Take(exitAnswers);
    }

private:
    // Answers are used up from the front. An empty script answers FALSE, so a login that a test
    // did not expect counts as refused and does not let the action through.
    static BOOL Take(std::deque<BOOL>& answers)
    {
        if (answers.empty())
            return FALSE;
        const BOOL answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The program's loop hands every key press to the application first.
class CLoopFilter : public QObject
{
public:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        // Returning true stops the key here, so a key the application has handled never reaches
        // the focused control.
        return event->type() == QEvent::KeyPress && theApp.PreTranslateMessage(target, event) != FALSE;
    }
};

// The defaulted comparison covers all three fields, so an expected message must match in its
// parameters too.
struct TPosted
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const TPosted&) const = default;
};

// Empties this thread's message queue. Make stores the test thread's id as the render thread's, so
// what the window posts to the render thread ends up here, in posting order.
std::vector<TPosted> TakeRenderMessages()
{
    std::vector<TPosted> taken;
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        taken.push_back({msg.message, msg.wParam, msg.lParam});
    return taken;
}

// Keeps the order of the matching messages, which the layout button test relies on.
std::vector<TPosted> Only(const std::vector<TPosted>& all, UINT msg)
{
    std::vector<TPosted> some;
    for (const TPosted& p : all)
        if (p.msg == msg)
            some.push_back(p);
    return some;
}

QRect ToQRect(const TLAYOUT_RECT& r)
{
    return QRect(r.x, r.y, r.cx, r.cy);
}

constexpr QPoint kLeftScreen(0, 0);
// The second monitor begins where the first, 1024 pixels wide, ends.
constexpr QPoint kRightScreen(1024, 0);

class MainDlgViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        ResetTickWorld();
        InitGuiLayouts();
        // Make overwrites both globals, so they are kept here and put back in TearDown.
        savedSize = g_GuiSizeIndex;
        savedMonitor = g_StartMonitor;
        qApp->installEventFilter(&loop);
    }

    // Some tests call this and then SetUp in the middle of a loop to start the next case afresh,
    // so it must leave a state from which SetUp can run again.
    void TearDown() override
    {
        qApp->removeEventFilter(&loop);
        // The application has to forget the window before it is destroyed, or its key handling
        // would be left with a dangling pointer.
        theApp.SetMainWnd(nullptr);
        if (dlg) {
            // The grid goes while its parent window still exists, and the window's pointer is
            // cleared at once so that nothing in the window's own destruction can follow it.
            delete Access::VideoGrid(*dlg);
            Access::VideoGrid(*dlg) = nullptr;
            dlg.reset();
        }
        // Messages left in the queue would otherwise be counted by the next test on this thread.
        TakeRenderMessages();
        ResetTickWorld();
        g_GuiSizeIndex = savedSize;
        g_StartMonitor = savedMonitor;
    }

    // The normal view at GUI size `guiSize` on the screen whose corner is `origin`, with a 2x2 grid
    // of four channels.
    void Make(BYTE guiSize, QPoint origin, BYTE channels = 4)
    {
        // The size, channel count and start monitor are set before the window is made, so that it
        // finds them in place from its constructor on.
        g_GuiSizeIndex = guiSize;
        g_ChannelCount = channels;
        g_StartMonitor = origin.x() == 0 ? 1 : 2;
        dlg = std::make_unique<CViewsDlg>();
        // From here on the window's posts to the render thread land in this thread's queue, where
        // Settle picks them up.
        g_RenderThreadId.store(GetCurrentThreadId());
        const TGUI_LAYOUT& layout = g_GuiLayouts[guiSize];
        dlg->setGeometry(QRect(origin, QSize(layout.wWidth, layout.wHeight)));
        Access::LoadSkinBitmaps(*dlg);
        Access::BindButtons(*dlg);
        // All three panels share one rectangle and start hidden, so at most one may be shown at a
        // time.
        for (int k = 0; k < 3; ++k) {
            QWidget* panel = MakeSidePanel(static_cast<ESidePanel>(k), dlg.get());
            panel->setGeometry(ToQRect(layout.rcSidePanel));
            panel->hide();
            Access::SidePanels(*dlg)[k] = panel;
        }
        // Panel 0 becomes the one shown, which the view tests expect to find after a return to the
        // normal view.
        dlg->OnShowImagePanel();
        auto* grid = new CVideoGridDlg(dlg.get(), FALSE, TRUE, GRID_LAYOUT_2X2);
        grid->Create(dlg.get());
        grid->setGeometry(ToQRect(layout.rcGrid));
        dlg->show();
        grid->show();
        QApplication::processEvents();
        ASSERT_TRUE(grid->Init(4, 320, 240));
        // The window gets the grid only after Init has succeeded.
        Access::VideoGrid(*dlg) = grid;
        grid->Relayout();
        grid->Arrange2x2();
        // The region must be built before it can be applied; the view tests check it through the
        // window's mask.
        dlg->BuildSkinRegion();
        dlg->ApplySkinRegion(TRUE);
        // Comes last, so the application's key filter meets a window that is complete.
        theApp.SetMainWnd(dlg.get());
        // Throws away what the set-up itself posted, so a test sees only the results of its own
        // actions.
        Settle();
    }

    // Posted window messages delivered; what the render thread was sent is returned.
    std::vector<TPosted> Settle()
    {
        QApplication::processEvents();
        // The second pass delivers events that handlers posted during the first.
        QApplication::processEvents();
        return TakeRenderMessages();
    }

    CVideoGridDlg& Grid() { return *Access::VideoGrid(*dlg); }
    CSkinButton* Button(UINT id) { return dlg->Button(id); }
    // isHidden looks at the button's own flag, so the answer stays right even while the whole
    // window is hidden or minimised.
    bool Shown(UINT id) { return !Button(id)->isHidden(); }
    bool PanelShown(int k) { return !Access::SidePanels(*dlg)[k]->isHidden(); }

    // A key press as the desktop delivers it: to the window, for the control with the focus.
    void Key(QWidget* focus, Qt::Key key)
    {
        if (focus != dlg.get())
            focus->setFocus();
        // The key goes to the native window and not straight to the control, so Qt routes it to
        // the focus and the loop filter sees it on the way. Backtab needs Shift to be a real
        // Shift-Tab.
        QTest::keyClick(dlg->windowHandle(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    }

    CLoopFilter loop;
    // Declared before the window and so destroyed after it, which lets the window still take its
    // tray icon away while it is being destroyed.
    CNotifyIconScript tray;
    std::unique_ptr<CViewsDlg> dlg;
    BYTE savedSize = 0;
    BYTE savedMonitor = 0;
};

// ---- the views ----

TEST_F(MainDlgViews, VideoOnlyCoversTheMonitorAndComesBackCentredWithItsSkin)
{
    struct Case
    {
        BYTE guiSize;
        QPoint screen;
        QRect videoOnly; // never smaller than the GUI size
        QRect normal;    // centred in the monitor's work area, or at its corner when larger
    };
    // On the 1280x1024 right monitor a 1024x768 window is centred at (1280 - 1024) / 2 = 128
    // across and (1024 - 768) / 2 = 128 down, plus the monitor's left edge at 1024. The 1920x1080
    // layout is larger than that monitor, so it keeps its size in both views and starts at the
    // corner.
    const Case cases[] = {
        {1, kLeftScreen, QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)},
        {1, kRightScreen, QRect(1024, 0, 1280, 1024), QRect(1024 + 128, 128, 1024, 768)},
        {15, kRightScreen, QRect(1024, 0, 1920, 1080), QRect(1024, 0, 1920, 1080)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.guiSize));
        Make(c.guiSize, c.screen);
        const TGUI_LAYOUT& layout = g_GuiLayouts[c.guiSize];
        // The skin mask must be there at first, or its absence in the video-only view would prove
        // nothing.
        ASSERT_FALSE(dlg->mask().isEmpty());

        Button(1217)->click();
        auto posted = Settle();
        EXPECT_TRUE(dlg->IsVideoOnlyView());
        EXPECT_EQ(dlg->geometry(), c.videoOnly);
        // The grid fills the whole window, so it starts at the window's own corner and not at the
        // monitor's.
        EXPECT_EQ(Grid().geometry(), QRect(QPoint(0, 0), c.videoOnly.size()));
        EXPECT_TRUE(dlg->mask().isEmpty());
        for (UINT id : {1u, 1074u, 1217u, 1083u, 1117u})
            EXPECT_FALSE(Shown(id)) << id;
        for (int k = 0; k < 3; ++k)
            EXPECT_FALSE(PanelShown(k)) << k;
        EXPECT_FALSE(Only(posted, UM_RELAYOUT).empty());
        EXPECT_FALSE(dlg->IsMiniView());

        Button(1217)->click(); // hidden, but its command still toggles back
        posted = Settle();
        EXPECT_FALSE(dlg->IsVideoOnlyView());
        EXPECT_EQ(dlg->geometry(), c.normal);
        EXPECT_EQ(Grid().geometry(), ToQRect(layout.rcGrid));
        EXPECT_FALSE(dlg->mask().isEmpty());
        for (UINT id : {1u, 1074u, 1217u, 1083u, 1117u})
            EXPECT_TRUE(Shown(id)) << id;
        EXPECT_FALSE(Button(1083 + 0)->isHidden());
        EXPECT_FALSE(Button(1117)->isEnabled()) << "beyond the channel count it stays disabled";
        EXPECT_TRUE(PanelShown(0));
        EXPECT_FALSE(Only(posted, UM_RELAYOUT).empty());
        // Each case needs a new window on its own monitor, so the fixture is taken down and set up
        // again by hand.
        TearDown();
        SetUp();
    }
}

TEST_F(MainDlgViews, MiniViewSitsNearTheTopRightCornerAndEnterOrEscEndsIt)
{
    struct Case
    {
        QPoint screen;
        QPoint mini;
    };
    // The mini window is 160 wide and keeps 8 pixels from the right edge, which gives 168. The
    // right monitor ends at 1024 + 1280 = 2304, so its mini window starts at x = 2136.
    for (const Case& c : {Case{kLeftScreen, QPoint(1024 - 168, 8)}, Case{kRightScreen, QPoint(2304 - 168, 8)}}) {
        Make(1, c.screen);
        Button(1220)->click();
        Settle();
        EXPECT_TRUE(dlg->IsMiniView());
        EXPECT_EQ(dlg->geometry(), QRect(c.mini, QSize(160, 120)));
        EXPECT_EQ(Grid().geometry(), QRect(0, 0, 160, 120));
        EXPECT_TRUE(dlg->mask().isEmpty());
        EXPECT_FALSE(Shown(1));
        EXPECT_FALSE(dlg->IsVideoOnlyView());

        // Esc, or the command the dialog makes of Enter where no control turns it into Tab.
        if (c.screen.x() == 0)
            Key(dlg.get(), Qt::Key_Escape);
        else
            dlg->WindowProc(WM_COMMAND, IDOK, 0);
        Settle();
        EXPECT_FALSE(dlg->IsMiniView());
        EXPECT_EQ(dlg->size(), QSize(1024, 768));
        EXPECT_TRUE(Shown(1));
        EXPECT_FALSE(dlg->mask().isEmpty());
        // Leaving the mini view uses up the command, so it does not go on to end the program.
        EXPECT_EQ(dlg->oks, 0);
        TearDown();
        SetUp();
    }
}

TEST_F(MainDlgViews, RightClickInTheMiniViewThenEscTwice)
{
    Make(1, kLeftScreen);
    Button(1220)->click();
    Settle();
    // The grid's right click: the video-only view over the monitor, the mini flag kept.
    const QPoint inside(80, 60);
    // Press and release are both sent, so the test holds whichever of the two the grid acts on.
    QTest::mousePress(&Grid(), Qt::RightButton, {}, inside);
    QTest::mouseRelease(&Grid(), Qt::RightButton, {}, inside);
    Settle();
    EXPECT_TRUE(dlg->IsVideoOnlyView());
    // The two view flags are independent: video-only decides what is shown now, while the mini
    // flag stays set beneath it.
    EXPECT_TRUE(dlg->IsMiniView());
    EXPECT_EQ(dlg->geometry(), QRect(0, 0, 1024, 768));

    // The first Esc ends the video-only view: the normal window, the mini flag still set.
    Key(dlg.get(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(dlg->IsVideoOnlyView());
    EXPECT_TRUE(dlg->IsMiniView());
    EXPECT_EQ(dlg->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_TRUE(Shown(1));
    dlg->Dispatch(UM_UPDATE_CLOCK, 0, 0); // the clock stays blank while the flag is set

    // The second ends the mini view and lays the normal view out again.
    Key(dlg.get(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(dlg->IsMiniView());
    EXPECT_EQ(dlg->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(dlg->oks, 0);
}

TEST_F(MainDlgViews, EnterAndEscInTheNormalViewDoNothingAndExitEndsIt)
{
    Make(1, kLeftScreen);
    const QRect before = dlg->geometry();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        Key(dlg.get(), key);
        EXPECT_TRUE(Settle().empty()) << key;
    }
    // The commands as the dialog reports Esc and Enter: no control sent them.
    dlg->WindowProc(WM_COMMAND, IDCANCEL, 0);
    // IDOK has the same number as the Exit button's id, 1. A zero lParam says that no control sent
    // the command, and that is what keeps it from ending the program.
    dlg->WindowProc(WM_COMMAND, IDOK, 0);
    Settle();
    EXPECT_EQ(dlg->geometry(), before);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->oks, 0);
    EXPECT_FALSE(dlg->IsVideoOnlyView());
    EXPECT_FALSE(dlg->IsMiniView());

    // Enter on the Exit button clicks it; a click of it carries the button and ends the program.
    Key(Button(1), Qt::Key_Return);
    Settle();
    EXPECT_EQ(dlg->oks, 1);
    Button(1)->click();
    // The second click works because OnOK only counts here and the window is still alive.
    EXPECT_EQ(dlg->oks, 2);
}

TEST_F(MainDlgViews, EnterOnAnotherControlMovesTheFocusLikeTab)
{
    Make(1, kLeftScreen);
    dlg->activateWindow();
    // Qt reports a focus widget only for the active window, so the check below depends on the
    // window being active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    CSkinButton* settings = Button(1001);
    settings->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), settings);
    Key(settings, Qt::Key_Return);
    Settle();
    // Only the fact that the focus moved is checked, so the test does not depend on the tab order.
    EXPECT_NE(QApplication::focusWidget(), settings);
    EXPECT_EQ(dlg->oks, 0);
}

// ---- keys ----

TEST_F(MainDlgViews, TheKeyTable)
{
    struct Case
    {
        const char* what;
        Qt::Key key;
        bool videoOnly;
        BYTE channels;
        bool renderThread;
        // An empty value means that no layout message may be posted at all; otherwise exactly one
        // is expected.
        std::optional<WPARAM> layout; // UM_SET_LAYOUT to the render thread
        int editions;
    };
    const Case cases[] = {
        {"PgUp normal", Qt::Key_PageUp, false, 4, true, GRID_CMD_PREV_PAGE, 0},
        {"PgDn normal", Qt::Key_PageDown, false, 4, true, GRID_CMD_NEXT_PAGE, 0},
        {"PgUp video-only", Qt::Key_PageUp, true, 4, true, GRID_CMD_PREV_PAGE, 0},
        {"PgDn video-only", Qt::Key_PageDown, true, 4, true, GRID_CMD_NEXT_PAGE, 0},
        {"PgDn no render thread", Qt::Key_PageDown, false, 4, false, std::nullopt, 0},
        {"Tab normal only moves the focus", Qt::Key_Tab, false, 4, true, std::nullopt, 0},
        {"Tab video-only", Qt::Key_Tab, true, 4, true, GRID_CMD_NEXT_LAYOUT, 0},
        {"Shift-Tab video-only", Qt::Key_Backtab, true, 4, true, GRID_CMD_NEXT_LAYOUT, 0},
        {"Tab video-only no render thread", Qt::Key_Tab, true, 4, false, std::nullopt, 0},
        {"Enter video-only is Tab, not the next layout", Qt::Key_Return, true, 4, true, std::nullopt, 0},
        {"F9 no channels video-only", Qt::Key_F9, true, 0, true, std::nullopt, 1},
        {"F9 with channels", Qt::Key_F9, true, 1, true, std::nullopt, 0},
        {"F9 normal view", Qt::Key_F9, false, 0, true, std::nullopt, 0},
        {"another key", Qt::Key_Home, true, 0, true, std::nullopt, 0},
    };
    Make(1, kLeftScreen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window is shared by all cases, so the view is switched only when it differs from
        // what the case needs. Settle then drops the messages of the switch.
        if (dlg->IsVideoOnlyView() != c.videoOnly) {
            dlg->Dispatch(UM_TOGGLE_VIDEO_ONLY, 0, 0);
            Settle();
        }
        g_ChannelCount = c.channels;
        // Set after the view switch and before the key, so only the key press meets a missing
        // render thread.
        g_RenderThreadId.store(c.renderThread ? GetCurrentThreadId() : 0);
        dlg->editions = 0;
        // The focus is on the grid, so the keys have to work from a child control as well as from
        // the window itself.
        Key(&Grid(), c.key);
        const auto layouts = Only(Settle(), UM_SET_LAYOUT);
        if (c.layout) {
            ASSERT_EQ(layouts.size(), 1u);
            EXPECT_EQ(layouts[0], (TPosted{UM_SET_LAYOUT, *c.layout, 0}));
        } else {
            EXPECT_TRUE(layouts.empty());
        }
        EXPECT_EQ(dlg->editions, c.editions);
        // Keys never leave the video-only view or end the program, but Esc.
        EXPECT_EQ(dlg->IsVideoOnlyView(), c.videoOnly);
        EXPECT_EQ(dlg->oks, 0);
    }
}

TEST_F(MainDlgViews, AnotherWindowsKeysAreItsOwn)
{
    Make(1, kLeftScreen);
    // The Qt::Window flag makes this a top-level window although the main window is its parent, so
    // being a child does not bring its keys under the main window's table.
    QWidget other(dlg.get(), Qt::Window);
    other.show();
    QApplication::processEvents();
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_Escape}) {
        // The key is sent by both routes, through the native window and straight to the widget,
        // since the loop filter sees each of them.
        QTest::keyClick(other.windowHandle(), key);
        QTest::keyClick(&other, key);
    }
    EXPECT_TRUE(Settle().empty());
    dlg->Dispatch(UM_TOGGLE_VIDEO_ONLY, 0, 0);
    Settle();
    // Escape would end the video-only view if the main window took it, so this view is where a
    // stolen key would show.
    QTest::keyClick(other.windowHandle(), Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(dlg->IsVideoOnlyView());
}

// ---- wheel ----

TEST_F(MainDlgViews, TheWheelZoomsThePaneUnderTheCursor)
{
    Make(1, kLeftScreen);
    // Sends one wheel turn to the grid at a grid position and returns the zoom messages it caused,
    // zoom-ins first and then zoom-outs. Other messages are left out.
    auto wheel = [&](QPoint at, int delta) {
        QWheelEvent event(at, Grid().mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Grid(), &event);
        const auto posted = Settle();
        std::vector<TPosted> zooms = Only(posted, UM_ZOOM_IN);
        for (const TPosted& p : Only(posted, UM_ZOOM_OUT))
            zooms.push_back(p);
        return zooms;
    };
    RECT r0{}, r1{}, r3{};
    Grid().GetPane(0)->GetHostRect(&r0);
    Grid().GetPane(1)->GetHostRect(&r1);
    Grid().GetPane(3)->GetHostRect(&r3);
    const QPoint pane0((r0.left + r0.right) / 2, (r0.top + r0.bottom) / 2);
    const QPoint pane3((r3.left + r3.right) / 2, (r3.top + r3.bottom) / 2);
    // The left edge of pane 1 at the height of pane 0's middle lies between the two panes. The
    // assertion below makes sure that it really belongs to neither.
    const QPoint border(r1.left, pane0.y());
    ASSERT_EQ(Grid().HitTestPane(border.x(), border.y()), -1);

    // The message carries the pane number in wParam, so the upper left pane gives 0 and the last
    // of the 2x2 grid gives 3.
    EXPECT_EQ(wheel(pane0, 120), (std::vector<TPosted>{{UM_ZOOM_IN, 0, 2}}));
    EXPECT_EQ(wheel(pane3, -120), (std::vector<TPosted>{{UM_ZOOM_OUT, 3, 2}}));
    EXPECT_TRUE(wheel(border, 120).empty());
    g_RenderThreadId.store(0);
    EXPECT_TRUE(wheel(pane0, 120).empty()) << "without a render thread the zoom is lost";

    // A wheel turn over the skin, outside the grid.
    g_RenderThreadId.store(GetCurrentThreadId());
    const QPoint skin = dlg->mapToGlobal(QPoint(5, dlg->height() - 5));
    // The wheel message packs the turn into the high word of wParam, and the screen position into
    // lParam with y high and x low.
    dlg->Dispatch(WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, (skin.y() << 16) | skin.x());
    EXPECT_TRUE(Settle().empty());
}

// ---- buttons ----

TEST_F(MainDlgViews, LayoutButtonsPostTheirCodeAndTheGroupsSwapTheirButtons)
{
    Make(1, kLeftScreen);
    Button(1079)->click();
    Button(1081)->click();
    // The two clicks are settled together, so the comparison also checks that the messages keep
    // the order of the clicks.
    EXPECT_EQ(Only(Settle(), UM_SET_LAYOUT),
              (std::vector<TPosted>{{UM_SET_LAYOUT, 16, 0}, {UM_SET_LAYOUT, GRID_CMD_NEXT_PAGE, 0}}));
    g_RenderThreadId.store(0);
    Button(1078)->click();
    EXPECT_TRUE(Settle().empty());
    g_RenderThreadId.store(GetCurrentThreadId());

    // Changing the group only swaps which layout buttons are on offer, so nothing is sent to the
    // render thread.
    Button(1126)->click();
    EXPECT_TRUE(Settle().empty()) << "the grid's layout stays";
    EXPECT_EQ(dlg->GetLayoutGroup(), 1);
    for (UINT id : kGroup0Buttons)
        EXPECT_FALSE(Shown(id)) << id;
    for (UINT id : kGroup1Buttons)
        EXPECT_TRUE(Shown(id)) << id;
    // This button belongs to neither group and must survive the swap.
    EXPECT_TRUE(Shown(1074));
    // The chosen group's button has the same bitmap for normal and hover, so it does not change
    // under the cursor. Once the other group is chosen, 1126 goes from 478 to 475 and 1125 from
    // 477 to 476.
    EXPECT_EQ(Button(1126)->GetNormalBitmap(), 478u);
    EXPECT_EQ(Button(1126)->GetHoverBitmap(), 478u);
    EXPECT_EQ(Button(1125)->GetPressedBitmap(), 477u);

    Button(1125)->click();
    EXPECT_EQ(dlg->GetLayoutGroup(), 0);
    for (UINT id : kGroup0Buttons)
        EXPECT_TRUE(Shown(id)) << id;
    for (UINT id : kGroup1Buttons)
        EXPECT_FALSE(Shown(id)) << id;
    EXPECT_EQ(Button(1125)->GetNormalBitmap(), 476u);
    EXPECT_EQ(Button(1126)->GetNormalBitmap(), 475u);
}

TEST_F(MainDlgViews, PanelSwitchesShowOnePanelAndItsLookAndTheViewsKeepIt)
{
    Make(1, kLeftScreen);
    struct Case
    {
        UINT button;
        int panel;
        // The looks follow the order of kPanelSwitchIds and not the order of the ids. For button
        // 1265 the list is 359, 366, 362: the middle one is its own switch in the chosen look, the
        // outer two are at rest.
        UINT looks[3]; // 1267, 1265, 1266
    };
    const Case cases[] = {
        {1265, 1, {359, 366, 362}},
        {1266, 2, {359, 365, 363}},
        {1267, 0, {360, 365, 362}},
        {1267, 0, {360, 365, 362}}, // again: the same steps
        {1265, 1, {359, 366, 362}},
    };
    // The panels are children of the window, at their place in it.
    for (int k = 0; k < 3; ++k) {
        // A panel that was a window of its own would not move with the main window, and its
        // geometry would be in screen coordinates.
        EXPECT_FALSE(Access::SidePanels(*dlg)[k]->isWindow()) << k;
        EXPECT_EQ(Access::SidePanels(*dlg)[k]->mapTo(dlg.get(), QPoint(0, 0)),
                  ToQRect(g_GuiLayouts[1].rcSidePanel).topLeft());
    }
    for (const Case& c : cases) {
        Button(c.button)->click();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(PanelShown(k), k == c.panel) << c.button << " panel " << k;
            EXPECT_EQ(Button(kPanelSwitchIds[k])->GetNormalBitmap(), c.looks[k]) << c.button;
            EXPECT_EQ(Button(kPanelSwitchIds[k])->GetPressedBitmap(), c.looks[k]) << c.button;
        }
        // The window counts the shown panel from 1, so panel 1 is reported as 2.
        EXPECT_EQ(dlg->GetSidePanelShown(), c.panel + 1);
    }
    // The PTZ panel was last: the video-only view hides it, the normal view shows it again.
    dlg->Dispatch(UM_TOGGLE_VIDEO_ONLY, 0, 0);
    EXPECT_FALSE(PanelShown(1));
    // The number is kept while the panel is hidden, and that is how the normal view knows which
    // panel to bring back.
    EXPECT_EQ(dlg->GetSidePanelShown(), 2);
    dlg->Dispatch(UM_TOGGLE_VIDEO_ONLY, 0, 0);
    EXPECT_TRUE(PanelShown(1));
    EXPECT_FALSE(PanelShown(0));
}

TEST_F(MainDlgViews, MinimiseAndTheSystemMenusAboutItem)
{
    Make(1, kLeftScreen);
    Button(1216)->click();
    Settle();
    EXPECT_TRUE(dlg->isMinimized());
    dlg->Dispatch(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(dlg->isMinimized());
    EXPECT_EQ(dlg->abouts, 0);
    // Windows uses the low four bits of a system command for itself, so they must be masked off
    // before comparing: 16 | 3 is 19 and still has to count as 16.
    for (WPARAM command : {WPARAM{16}, WPARAM{16 | 3}}) {
        PostMessage(dlg->GetSafeHwnd(), WM_SYSCOMMAND, command, 0);
        Settle();
    }
    EXPECT_EQ(dlg->abouts, 2);
}

TEST_F(MainDlgViews, MovesSizesAndShowsRelayoutTheGridOnceStarted)
{
    Make(1, kLeftScreen);
    dlg->move(10, 10);
    EXPECT_TRUE(Only(Settle(), UM_RELAYOUT).empty()) << "not started";
    // Until this flag is set, moves and resizes do not ask for a relayout, as the move above
    // shows.
    Access::Started(*dlg) = 1;
    dlg->move(20, 20);
    EXPECT_FALSE(Only(Settle(), UM_RELAYOUT).empty());
    dlg->resize(1000, 700);
    EXPECT_FALSE(Only(Settle(), UM_RELAYOUT).empty());
    g_RenderThreadId.store(0);
    dlg->move(30, 30);
    // A started window without a render thread has nobody to post to, so the move passes without a
    // message.
    EXPECT_TRUE(Settle().empty());
    // Put back so that the window is taken down as one that was never started.
    Access::Started(*dlg) = 0;
}

// ---- drag ----

TEST_F(MainDlgViews, APressOnTheSkinDragsTheWindowAndOneOnAControlDoesNot)
{
    Make(1, kLeftScreen);
    const TGUI_LAYOUT& layout = g_GuiLayouts[1];
    // Presses at one point, moves by an offset with the button held, releases, and returns how far
    // the window went. The window is then put back, so each drag starts from the same place.
    auto drag = [&](QWidget* on, QPoint from, QPoint by) {
        const QPoint start = dlg->pos();
        QTest::mousePress(on, Qt::LeftButton, {}, from);
        // The move reaches the widget that took the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), on->mapToGlobal(QPointF(from + by)), Qt::NoButton,
                         Qt::LeftButton, {});
        // Sent straight to the pressed widget, so the result does not depend on where the real
        // cursor is.
        QApplication::sendEvent(on, &move);
        QTest::mouseRelease(on, Qt::LeftButton, {}, from + by);
        const QPoint moved = dlg->pos() - start;
        dlg->move(start);
        return moved;
    };
    // The top strip left of the title's end.
    EXPECT_EQ(drag(dlg.get(), QPoint(400, 5), QPoint(30, 12)), QPoint(30, 12));
    // A button, a side panel and the grid are windows of their own.
    EXPECT_EQ(drag(Button(1074), QPoint(3, 3), QPoint(30, 12)), QPoint(0, 0));
    QWidget* panel = Access::SidePanels(*dlg)[0];
    // Makes sure the panel really lies at its place in the layout, so that the press below tests a
    // visible part of the window.
    ASSERT_TRUE(panel->geometry().contains(ToQRect(layout.rcSidePanel).center()));
    EXPECT_EQ(drag(panel, QPoint(5, 5), QPoint(30, 12)), QPoint(0, 0));
}

// ---- tray ----

class MainDlgTray : public MainDlgViews
{
protected:
    void ToTray()
    {
        Button(1218)->click();
        Settle();
        // A failed assertion here ends only this helper, not the test that called it.
        ASSERT_TRUE(dlg->IsInTray());
        ASSERT_FALSE(dlg->isVisible());
    }
    void Notify(LPARAM mouse)
    {
        // Stands in for the tray: the icon's id travels in wParam and the mouse message in lParam.
        // It is posted, so the window handles it from its event loop.
        PostMessage(dlg->GetSafeHwnd(), UM_TRAY_NOTIFY, 128, mouse);
        Settle();
    }
    void NeedLogin(bool atStart, bool fromTray)
    {
        // Bit 1 asks for a login at start and bit 2 for one from the tray, so both together give
        // 3.
        g_SystemConfig.nStartNeedLogin = (atStart ? 1 : 0) | (fromTray ? 2 : 0);
    }
};

TEST_F(MainDlgTray, HidingShowsTheIconWithItsDataAndClosesTheRemotePanel)
{
    Make(1, kLeftScreen);
    // Known addresses: the panel looks nothing up.
    std::strcpy(g_szLanAddress, "192.0.2.10");
    std::strcpy(g_szWanAddress, "203.0.113.7");
    dlg->Dispatch(WM_COMMAND, 1219, 0);
    // A QPointer turns null when its object is deleted, so the later check proves that the panel
    // is gone and not just hidden.
    QPointer<CRemoteAccessDlg> remote = dlg->GetRemoteAccessPanel();
    ASSERT_FALSE(remote.isNull());
    ToTray();
    ASSERT_EQ(tray.calls.size(), 1u);
    const NOTIFYICONDATA& data = tray.calls[0].data;
    EXPECT_EQ(tray.calls[0].message, NIM_ADD);
    EXPECT_EQ(data.cbSize, 88u);
    EXPECT_EQ(data.hWnd, dlg->GetSafeHwnd());
    EXPECT_EQ(data.uID, 128u);
    EXPECT_EQ(data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(data.uCallbackMessage, UM_TRAY_NOTIFY);
    EXPECT_FALSE(data.hIcon.isNull());
    EXPECT_EQ(data.szTip, "Halcyonwatch");
    EXPECT_TRUE(remote.isNull());
    EXPECT_EQ(dlg->GetRemoteAccessPanel(), nullptr);
    // The addresses are globals, so they are emptied again for the tests that follow.
    g_szLanAddress[0] = '\0';
    g_szWanAddress[0] = '\0';
    EXPECT_EQ(dlg->oks, 0) << "the window is not closed";

    // The view flags stay: the window comes back in its view.
    dlg->Dispatch(UM_TOGGLE_VIDEO_ONLY, 0, 0);
    Notify(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->IsVideoOnlyView());
    EXPECT_FALSE(tray.IconShown());
}

TEST_F(MainDlgTray, WithoutATrayTheWindowMinimises)
{
    Make(1, kLeftScreen);
    // With no tray to hold an icon, a hidden window could not be brought back, so it has to stay
    // reachable in the task bar.
    tray.available = false;
    Button(1218)->click();
    Settle();
    EXPECT_TRUE(tray.calls.empty());
    EXPECT_FALSE(dlg->IsInTray());
    EXPECT_TRUE(dlg->isMinimized());
    // A second start brings it up again.
    Notify(WM_LBUTTONDBLCLK);
    EXPECT_FALSE(dlg->isMinimized());
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainDlgTray, RestoreAsksTheTrayLoginWhenRequired)
{
    struct Case
    {
        const char* what;
        bool fromTray;
        std::deque<BOOL> answers;
        bool restored;
        int logins;
    };
    // In the first case the script is empty and would refuse, so the window coming back also
    // proves that no login was asked.
    const Case cases[] = {
        {"no login", false, {}, true, 0},
        {"login cancelled", true, {FALSE}, false, 1},
        {"login passed", true, {TRUE}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(1, kLeftScreen);
        NeedLogin(false, c.fromTray);
        ToTray();
        dlg->trayAnswers = c.answers;
        Notify(WM_LBUTTONDBLCLK);
        EXPECT_EQ(dlg->trayLogins, c.logins);
        EXPECT_EQ(dlg->isVisible(), c.restored);
        EXPECT_EQ(dlg->IsInTray(), !c.restored);
        // The icon has to stay after a refused login, since it is the only way back to the hidden
        // window.
        EXPECT_EQ(tray.IconShown(), !c.restored);
        // Other mouse messages do nothing.
        Notify(WM_LBUTTONDOWN);
        EXPECT_EQ(dlg->isVisible(), c.restored);
        TearDown();
        // The tray script belongs to the fixture and outlives TearDown, so its record is emptied
        // by hand between cases.
        tray.calls.clear();
        SetUp();
    }
}

TEST_F(MainDlgTray, TheMenuRestoresOrExitsWithTheLoginsTheSettingsAsk)
{
    struct Case
    {
        const char* what;
        UINT pick;
        bool atStart;
        bool fromTray;
        std::deque<BOOL> trayAnswers;
        std::deque<BOOL> exitAnswers;
        bool restored;
        int oks;
        int exitLogins;
    };
    // Restoring uses the tray login and exiting the exit login, each only when the tray bit is
    // set. In "exit, tray login passed" one exit login is asked and answered TRUE, so oks becomes
    // 1; with FALSE it stays 0. With both bits set the empty script would refuse if asked, yet oks
    // is 1, so the tray did not ask.
    const Case cases[] = {
        {"restore", ID_TRAY_RESTORE, false, false, {}, {}, true, 0, 0},
        {"restore, tray login refused", ID_TRAY_RESTORE, false, true, {FALSE}, {}, false, 0, 0},
        {"exit", ID_TRAY_EXIT, false, false, {}, {}, false, 1, 0},
        {"exit, tray login refused", ID_TRAY_EXIT, false, true, {}, {FALSE}, false, 0, 1},
        {"exit, tray login passed", ID_TRAY_EXIT, false, true, {}, {TRUE}, false, 1, 1},
        // The shutdown asks its own login then; the tray does not ask a second.
        {"exit, login at start and exit", ID_TRAY_EXIT, true, true, {}, {}, false, 1, 0},
        {"menu left", 0, false, false, {}, {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(1, kLeftScreen);
        NeedLogin(c.atStart, c.fromTray);
        ToTray();
        dlg->trayAnswers = c.trayAnswers;
        dlg->exitAnswers = c.exitAnswers;
        // Made anew for each case, so the request count below covers one right click only.
        CPopupMenuScript menu;
        // Chosen before the click, because the menu asks for its answer while the click is being
        // handled. A pick of 0 stands for closing the menu without a choice.
        menu.Pick(c.pick);
        Notify(WM_RBUTTONDOWN);
        ASSERT_EQ(menu.Requests().size(), 1u);
        const auto& items = menu.Requests()[0].items;
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].id, ID_TRAY_RESTORE);
        EXPECT_EQ(items[1].id, ID_TRAY_EXIT);
        EXPECT_EQ(items[0].text, "Restore");
        EXPECT_EQ(items[1].text, "Exit");
        // After an exit the window is still hidden, because the counting OnOK neither shows nor
        // destroys it.
        EXPECT_EQ(dlg->isVisible(), c.restored);
        EXPECT_EQ(dlg->oks, c.oks);
        EXPECT_EQ(dlg->exitLogins, c.exitLogins);
        TearDown();
        tray.calls.clear();
        SetUp();
    }
}

TEST_F(MainDlgTray, TheIconGoesWithTheWindow)
{
    Make(1, kLeftScreen);
    ToTray();
    ASSERT_TRUE(tray.IconShown());
    // Destroys the window while it is still in the tray. TearDown then finds no window and skips
    // that part.
    dlg.reset();
    EXPECT_FALSE(tray.IconShown());
}

// ---- against the render thread ----

// The views, the wheel, moves and the tray on the GUI thread while the real render thread passes
// pictures, zooms and relayouts the grid they change.
class MainDlgViewsConcurrency : public MainDlgTray
{
protected:
    void TearDown() override
    {
        // The thread has to end before the base class deletes the grid it draws on. This also
        // covers a test that stopped early at a failed assertion.
        StopRenderThread();
        MainDlgTray::TearDown();
    }

    void StartRenderThread()
    {
        // The grid is published before the thread starts, so the thread never runs without one.
        g_VideoGrid.store(&Grid());
        DWORD id = 0;
        thread = CreateThread(nullptr, 0, RenderThreadProc, nullptr, 0, &id);
        ASSERT_NE(thread, nullptr);
        // Replaces the test thread's id that Make stored, so the window's posts now go to the real
        // render thread.
        g_RenderThreadId.store(id);
    }

    void StopRenderThread()
    {
        // Makes a second call harmless: the test stops the thread itself and TearDown calls this
        // again.
        if (thread == nullptr)
            return;
        PostThreadMessage(g_RenderThreadId.load(), UM_QUIT_THREAD, 0, 0);
        // Waits for the end of the thread before the globals are cleared, because it may still use
        // the grid until then. The limit of 30 seconds turns a hang into a failed check.
        EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
        CloseHandle(thread);
        thread = nullptr;
        g_RenderThreadId.store(0);
        g_VideoGrid.store(nullptr);
    }

    // A grey picture in every slot the render thread is not reading, as a decoder fills them.
    void PutPictures()
    {
        for (int i = 0; i < g_ChannelCount; ++i) {
            CChannel& channel = (*channels)[i];
            for (int k = 0; k < kFrameSlotCount; ++k) {
                // Only free slots are written, since any other may be waiting for the render
                // thread or in use by it. The acquire pairs with the release by which the slot was
                // given back.
                if (CChannelTestAccess::Slot(channel, k).state.load(std::memory_order_acquire) != FRAME_SLOT_FREE)
                    continue;
                CChannelTestAccess::ResizeSlot(channel, k, 320, 240, 320 * 240 * 3 / 2, 320);
                TFRAME_SLOT& slot = CChannelTestAccess::Slot(channel, k);
                // Each channel gets its own shade, 60 for channel 0 up to 180 for channel 3. The
                // size is one and a half bytes per pixel, 115200 for 320x240.
                std::memset(slot.buffer, 60 + 40 * i, 320 * 240 * 3 / 2);
                // The release store comes last, so a thread that sees the slot as ready also sees
                // the whole picture in it.
                slot.state.store(FRAME_SLOT_READY, std::memory_order_release);
            }
        }
    }

    // A wheel turn over the middle of pane `k` where the GUI thread sees it now.
    bool WheelOverPane(int k, int delta)
    {
        RECT r{};
        Grid().GetPane(k)->GetHostRect(&r);
        const QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        QWheelEvent event(at, Grid().mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Grid(), &event);
        // The render thread may change the layout between reading the rectangle and this test, so
        // a miss is possible and is reported to the caller instead of failing.
        return Grid().HitTestPane(at.x(), at.y()) >= 0;
    }

    // Filled by the test after Make and not in SetUp, because making the window clears the channel
    // table.
    std::optional<CChannelSet> channels;
    HANDLE thread = nullptr;
};

TEST_F(MainDlgViewsConcurrency, ViewsWheelMovesAndTheTrayWhileTheRenderThreadPasses)
{
    Make(1, kLeftScreen);
    channels.emplace(4); // the window starts without channels
    for (int i = 0; i < 4; ++i)
        CChannelTestAccess::SetSourceType((*channels)[i], SOURCE_HTTP_JPEG);
    // Without this the moves and resizes below would not ask the render thread for a relayout.
    Access::Started(*dlg) = 1;
    StartRenderThread();
    const DWORD id = g_RenderThreadId.load();
    int hits = 0;
    // Sixty rounds run each of the six actions ten times, and round / 6 % 4 moves on to the next
    // pane each time: round 0 turns the wheel over pane 0, round 6 over pane 1, round 24 over pane
    // 0 again.
    for (int round = 0; round < 60; ++round) {
        PutPictures();
        PostThreadMessage(id, UM_RENDER_FRAME, 0, 0);
        switch (round % 6) {
        case 0: // zoom in on a pane of the normal view
            hits += WheelOverPane(round / 6 % 4, 120) ? 1 : 0;
            break;
        case 1: // video-only, zoom out there, and back
            Button(1217)->click();
            QApplication::processEvents();
            hits += WheelOverPane(round / 6 % 4, -120) ? 1 : 0;
            Button(1217)->click();
            break;
        case 2: // the mini view and back
            Button(1220)->click();
            QApplication::processEvents();
            dlg->WindowProc(WM_COMMAND, IDOK, 0);
            break;
        case 3: // moves and sizes relayout the grid
            // The values change with the round so that each call really moves and resizes the
            // window: round 3 gives x = 13 and a width of 1021.
            dlg->move(10 + round, 10);
            dlg->resize(1024 - round, 768);
            break;
        case 4: // into the tray and back by a double click
            Button(1218)->click();
            QApplication::processEvents();
            PostMessage(dlg->GetSafeHwnd(), UM_TRAY_NOTIFY, 128, WM_LBUTTONDBLCLK);
            break;
        default: // other layouts from their buttons
            Button(round / 6 % 2 == 0 ? 1079 : 1078)->click();
            break;
        }
        // Handles the posted window messages before the next round, so the double click has
        // brought the window back from the tray before other buttons are pressed.
        QApplication::processEvents();
    }
    // The thread is stopped before the checks, so nothing changes while they read the final state.
    StopRenderThread();
    Settle();
    EXPECT_GT(g_RenderMsgServed.load(), 0u);
    // How many turns hit a pane depends on timing, so only a count above zero is asked for.
    EXPECT_GT(hits, 0);
    // Every round that changes the view or goes into the tray also comes back, so after the last
    // one the window must be visible and in its normal view.
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->IsInTray());
    EXPECT_FALSE(dlg->IsVideoOnlyView());
    EXPECT_FALSE(dlg->IsMiniView());
}

} // namespace
