// The start-up picture: shown once when enabled, taken away by the first press (which it keeps),
// left up by releases, moves and double clicks, gone by itself after 750 ms.
#include "mainwnd/SplashWnd.h"

#include "platform/ui/LanguagePack.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SplashWnd : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK)); }
    void TearDown() override
    {
        // The splash state is static and would carry over into the next test, so it is hidden and
        // disabled here.
        CSplashWnd::Hide();
        CSplashWnd::Enable(FALSE);
        // No event loop runs between tests, so pending deferred deletions are delivered by hand,
        // before the language pack is unloaded.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UnloadLanguagePack();
    }
    QWidget owner;
};

TEST_F(SplashWnd, OnlyPressesTakeItAwayAndAreSwallowed)
{
    CSplashWnd::Show(&owner);
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "not enabled";

    CSplashWnd::Enable(TRUE);
    CSplashWnd::Show(&owner);
    CSplashWnd* splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(400, 240));
    CSplashWnd::Show(&owner);
    EXPECT_EQ(CSplashWnd::Current(), splash) << "one at a time";

    const QPointF at(5, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QKeyEvent keyUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    // FALSE lets the event go on to its target. None of the three may close the splash either,
    // which the check after the loop confirms.
    for (QEvent* event : std::initializer_list<QEvent*>{&release, &twice, &keyUp})
        EXPECT_FALSE(CSplashWnd::FilterInput(&owner, event));
    EXPECT_EQ(CSplashWnd::Current(), splash);

    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // TRUE means the press was consumed. It is a right-button press, so closing is not tied to the
    // left button.
    EXPECT_TRUE(CSplashWnd::FilterInput(&owner, &press));
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_FALSE(CSplashWnd::FilterInput(&owner, &press)) << "the next press goes through";
}

TEST_F(SplashWnd, ItGoesByItselfAfterItsTime)
{
    CSplashWnd::Enable(TRUE);
    CSplashWnd::Show(&owner);
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    // The 10 seconds are only an upper limit for slow machines. qWaitFor processes events, which
    // lets the splash's timer fire, and returns as soon as the splash is gone.
    EXPECT_TRUE(QTest::qWaitFor([] { return CSplashWnd::Current() == nullptr; }, 10000));
}

} // namespace
