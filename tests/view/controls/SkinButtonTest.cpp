#include "view/controls/SkinButton.h"

#include "core/Messages.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kNormal = 11, kHover = 12, kPressed = 13, kDisabled = 14;
constexpr UINT kTip = 700;
constexpr QColor kGround(10, 200, 10);

// A dialog stand-in: a window that records the commands its buttons send, and the order of the
// calls around a click.
class CRecordingWindow : public QWidget, public CWnd
{
public:
    CRecordingWindow()
    {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, kGround);
        setPalette(palette);
        resize(200, 100);
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override
    {
        if (msg == WM_COMMAND)
            events.push_back("command " + std::to_string(LOWORD(wParam)));
        return 0;
    }
    std::vector<std::string> events;
};

class SkinButton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_CONTROLS_PACK));
        button = new CSkinButton(&window);
        SetDlgCtrlID(button, 1001);
        button->move(30, 40);
        // A focused button shows its hover look; only the focus test gives it the focus.
        button->setFocusPolicy(Qt::NoFocus);
        // Keep the pointer away, so that only the test's own events hover the button.
        QCursor::setPos(0, 0);
        window.move(300, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { UnloadLanguagePack(); }

    // The colour the window shows in the middle of the button's bitmap area.
    QColor Shown()
    {
        const QImage image = window.grab().toImage();
        return image.pixelColor(button->geometry().topLeft() + kProbe);
    }
    static QColor BitmapColour(UINT id) { return LoadLangBitmap(id).pixelColor(kProbe); }

    void Move(QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            button->OnTimer(TIMER_HOVER);
    }
    static void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    static constexpr QPoint kProbe{5, 3}; // off the box's frame and diagonals
    CRecordingWindow window;
    CSkinButton* button = nullptr;
};

TEST_F(SkinButton, DrawsNothingUntilItsBitmapsAreSet)
{
    EXPECT_EQ(Shown(), kGround);
    button->SetBitmaps(kNormal, kHover, kPressed, kDisabled);
    EXPECT_EQ(button->size(), QSize(24, 12)); // the normal bitmap's size, at the same corner
    EXPECT_EQ(button->pos(), QPoint(30, 40));
    EXPECT_EQ(Shown(), BitmapColour(kNormal));
}

TEST_F(SkinButton, EachStateDrawsItsBitmap)
{
    const std::vector<QColor> looks = {BitmapColour(kNormal), BitmapColour(kHover), BitmapColour(kPressed),
                                       BitmapColour(kDisabled)};
    for (size_t i = 0; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j)
            ASSERT_NE(looks[i], looks[j]) << "the test pack's looks must differ";

    button->SetBitmaps(kNormal, kHover, kPressed, kDisabled);
    EXPECT_EQ(Shown(), looks[0]);
    Move(QPoint(3, 3));
    EXPECT_TRUE(button->IsHover());
    EXPECT_EQ(Shown(), looks[1]);
    button->setDown(true);
    EXPECT_EQ(Shown(), looks[2]);
    button->setEnabled(false);
    EXPECT_EQ(Shown(), looks[3]);

    // Without a disabled look a disabled button falls through to the other rules (a disabled
    // button is never down).
    button->ChangeBitmaps(kNormal, kHover, kPressed, 0);
    EXPECT_EQ(Shown(), looks[1]);
    button->CancelHover();
    EXPECT_EQ(Shown(), looks[0]);
}

TEST_F(SkinButton, EachBitmapIsDecodedOnceAndKeptForTheNextPaints)
{
    const QColor normal = BitmapColour(kNormal), hover = BitmapColour(kHover);
    button->SetBitmaps(kNormal, kHover, kPressed, kDisabled);
    EXPECT_EQ(Shown(), normal);
    Move(QPoint(3, 3));
    EXPECT_EQ(Shown(), hover);
    // Once painted, a look no longer needs the pack.
    UnloadLanguagePack();
    button->CancelHover();
    EXPECT_EQ(Shown(), normal);
    Move(QPoint(4, 4));
    EXPECT_EQ(Shown(), hover);
}

TEST_F(SkinButton, AFocusedButtonShowsItsHoverLook)
{
    button->SetBitmaps(kNormal, kHover, kPressed, 0);
    button->setFocusPolicy(Qt::StrongFocus);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    EXPECT_FALSE(button->IsHover());
    EXPECT_EQ(Shown(), BitmapColour(kHover));
}

TEST_F(SkinButton, AClickSendsItsIdAfterTheReleaseFunction)
{
    button->SetBitmaps(kNormal, kHover, kPressed, 0);
    button->SetCallbacks([&](CSkinButton* b) { window.events.push_back("release " + std::to_string(GetDlgCtrlID(b))); },
                         [&](CSkinButton* b) { window.events.push_back("press " + std::to_string(GetDlgCtrlID(b))); });
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_EQ(window.events, (std::vector<std::string>{"press 1001", "release 1001", "command 1001"}));

    // A release outside the button is no click, but the release function still runs.
    window.events.clear();
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    EXPECT_EQ(window.events, (std::vector<std::string>{"press 1001", "release 1001"}));
}

TEST_F(SkinButton, TheTipOpensOnTheFifthTickWithoutAMove)
{
    button->SetBitmaps(kNormal, kHover, kPressed, 0);
    button->SetCursorAndTip(nullptr, kTip);
    Move(QPoint(3, 3));
    ASSERT_TRUE(button->IsHoverTimerRunning());
    Ticks(4);
    Move(QPoint(4, 4)); // a move starts the count again
    Ticks(4);
    EXPECT_EQ(button->Balloon(), nullptr);
    Ticks(1);
    CBalloonHelp* balloon = button->Balloon();
    ASSERT_NE(balloon, nullptr);
    EXPECT_FALSE(button->IsHoverTimerRunning());
    EXPECT_TRUE(balloon->isVisible());
    EXPECT_EQ(balloon->windowTitle(), "Tip");
    EXPECT_EQ(balloon->Options() & 0xFFF, kButtonBalloonOptions | BALLOON_SELF_DELETE);

    // Leaving the button closes its balloon; the balloon deletes itself.
    QPointer<CBalloonHelp> watch(balloon);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->Balloon(), nullptr);
    EXPECT_FALSE(button->IsHover());
    EXPECT_FALSE(button->IsHoverTimerRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 2000));
}

TEST_F(SkinButton, NoTipWhilePressedOrDisabledOrForADragFromOutside)
{
    button->SetBitmaps(kNormal, kHover, kPressed, 0);

    // A drag that enters with the left button held does not start hovering.
    Move(QPoint(3, 3), Qt::LeftButton);
    EXPECT_FALSE(button->IsHover());
    EXPECT_FALSE(button->IsHoverTimerRunning());

    // Ticks are not counted while the button is held.
    Move(QPoint(3, 3));
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    Ticks(10);
    EXPECT_EQ(button->Balloon(), nullptr);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_TRUE(button->IsHover()); // the click leaves the look and stops the timer
    EXPECT_FALSE(button->IsHoverTimerRunning());

    // A button disabled while its timer runs stops the timer at the fifth tick and opens nothing.
    Move(QPoint(4, 4));
    ASSERT_TRUE(button->IsHoverTimerRunning());
    button->setEnabled(false);
    button->repaint();
    Ticks(5);
    EXPECT_EQ(button->Balloon(), nullptr);
    EXPECT_FALSE(button->IsHoverTimerRunning());
    // ... and a disabled button never starts it.
    button->StartHoverTimer();
    EXPECT_FALSE(button->IsHoverTimerRunning());
}

TEST_F(SkinButton, LeavingWithTheButtonHeldKeepsTheTimerUntilRelease)
{
    button->SetBitmaps(kNormal, kHover, kPressed, 0);
    Move(QPoint(3, 3));
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    Move(QPoint(90, 50), Qt::LeftButton);
    EXPECT_FALSE(button->IsHover());
    EXPECT_TRUE(button->IsHoverTimerRunning());

    // Released outside, nothing resets the ticks: the tip opens at the last point seen.
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(90, 50));
    EXPECT_TRUE(button->IsHoverTimerRunning());
    Ticks(5);
    ASSERT_NE(button->Balloon(), nullptr);
}

TEST_F(SkinButton, TheBalloonEndsItsTimeAndNeverOutlivesItsButton)
{
    button->SetBitmaps(kNormal, kHover, kPressed, 0);
    button->SetCursorAndTip(nullptr, kTip);

    // With the real timers: the tip comes after the hover time and ends after its display time,
    // telling the button.
    Move(QPoint(3, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->Balloon() != nullptr; }, 5000));
    QPointer<CBalloonHelp> first(button->Balloon());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
    EXPECT_EQ(button->Balloon(), nullptr);

    // A balloon still open goes with its button.
    Move(QPoint(4, 4));
    Ticks(5);
    QPointer<CBalloonHelp> second(button->Balloon());
    ASSERT_FALSE(second.isNull());
    delete button;
    button = nullptr;
    DeleteClosedWindows();
    EXPECT_TRUE(second.isNull());
}

TEST_F(SkinButton, TheCursorShowsOverTheButton)
{
    const QCursor cross(Qt::CrossCursor);
    button->SetCursorAndTip(&cross, kTip);
    EXPECT_EQ(button->cursor().shape(), Qt::CrossCursor);
    button->SetCursorAndTip(nullptr, kTip);
    EXPECT_FALSE(button->testAttribute(Qt::WA_SetCursor));
}

} // namespace
