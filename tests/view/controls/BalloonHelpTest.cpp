/*
 * Checks the balloon's outline as plain arithmetic first, then live balloons on screen.
 * ComputeBalloonShape turns an anchor, a client size and a work area into a window, a body and a
 * three-point tail. The live tests launch balloons against an owner window that counts the closed
 * notices reaching its WindowProc, and watch them through a QPointer, which turns null once the
 * object is deleted. That lets them tell a balloon that timed out from one that its owner closed
 * or took down with it.
 */
#include "view/controls/BalloonHelp.h"

#include "core/Messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An owner that counts the closed notifications it gets.
class COwner : public QWidget, public CWnd
{
public:
    COwner() { setGeometry(100, 100, 200, 100); }
    LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override
    {
        if (msg == UM_BALLOON_CLOSED)
            ++closedNotices;
        return 0;
    }
    int closedNotices = 0;
};

TEST(BalloonShape, TheTailPointsAtTheAnchorFromTheQuadrantItLiesIn)
{
    const QRect work(0, 0, 800, 600);
    const QSize client(100, 40); // window 116 x 76, q = 24
    struct Case
    {
        QPoint anchor;
        bool onTop;
        QPoint p0, p1, p2;
        QRect body;
    };
    // Each anchor lies in another quarter of the 800 x 600 area. On the right the tip sits 24
    // pixels from the window's right side, 116 - 24 = 92, and the tail's base runs 20 pixels back
    // to 72; on the left this is mirrored, 24 and 44. A tail on top pushes the body down by 20.
    const Case cases[] = {
        {{500, 100}, true, {72, 21}, {92, 1}, {92, 21}, {0, 20, 116, 56}},  // upper right
        {{200, 100}, true, {44, 21}, {24, 1}, {24, 21}, {0, 20, 116, 56}},  // upper left
        {{500, 400}, false, {72, 54}, {92, 74}, {92, 54}, {0, 0, 116, 56}}, // lower right
        {{200, 400}, false, {44, 54}, {24, 74}, {24, 54}, {0, 0, 116, 56}}, // lower left
    };
    for (const Case& c : cases) {
        const TBalloonShape s = ComputeBalloonShape(c.anchor, client, work);
        EXPECT_EQ(s.tailOnTop, c.onTop) << c.anchor.x() << "," << c.anchor.y();
        EXPECT_EQ(s.tail[0], c.p0);
        EXPECT_EQ(s.tail[1], c.p1);
        EXPECT_EQ(s.tail[2], c.p2);
        EXPECT_EQ(s.body, c.body);
        EXPECT_EQ(s.window, QRect(c.anchor - c.p1, QSize(116, 76))); // the tip is at the anchor
    }
}

TEST(BalloonShape, ABalloonIsKeptInsideTheWorkArea)
{
    const QRect work(0, 40, 800, 560);
    const QSize client(100, 40);

    // Too far left: the window moves right, the tip moves left and still points at the anchor.
    TBalloonShape s = ComputeBalloonShape(QPoint(5, 200), client, work);
    // Unshifted, the window would start at 5 - 24 = -19.
    EXPECT_EQ(s.window.x(), 0);
    EXPECT_EQ(s.window.x() + s.tail[1].x(), 5);

    // Too far right.
    s = ComputeBalloonShape(QPoint(795, 200), client, work);
    // Unshifted, it would span 703 to 819, so it moves left by 19 and the tip goes from 92 to 111
    // inside it.
    EXPECT_EQ(s.window.x() + s.window.width(), 800);
    EXPECT_EQ(s.window.x() + s.tail[1].x(), 795);

    // Above the work area: the whole balloon, tip included, moves down until its body is inside.
    s = ComputeBalloonShape(QPoint(300, 10), client, work);
    // A window top of 20 puts the body, 20 pixels lower, exactly on the work area's top of 40; the
    // tail may reach above it.
    EXPECT_EQ(s.window.y() + 20, 40);

    // The tail's points stay 8 pixels from the window's sides.
    s = ComputeBalloonShape(QPoint(300, 200), QSize(4, 10), work);
    // A 4-pixel client gives a window only 20 wide, too narrow for a 20-pixel tail, so the points
    // are squeezed into 8 to 12.
    for (const QPoint& p : s.tail) {
        EXPECT_GE(p.x(), 8);
        EXPECT_LE(p.x(), s.window.width() - 8);
    }
}

class BalloonHelp : public ::testing::Test
{
protected:
    void SetUp() override { owner.show(); }
    // Deletions asked for with deleteLater wait for an event loop; this runs them at once in a
    // test that spins none.
    static void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    COwner owner;
};

TEST_F(BalloonHelp, TheDisplayTimeEndsTheBalloonAndTellsTheOwner)
{
    QPointer<CBalloonHelp> balloon(
        CBalloonHelp::Launch("Title", "Some text", QPoint(10, 10), IDI_INFORMATION, 0x87F, &owner, 50));
    ASSERT_FALSE(balloon.isNull());
    EXPECT_TRUE(balloon->isVisible());
    EXPECT_TRUE(balloon->Options() & BALLOON_SELF_DELETE);
    EXPECT_FALSE(balloon->mask().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return balloon.isNull(); }, 5000));
    EXPECT_EQ(owner.closedNotices, 1);
}

TEST_F(BalloonHelp, ACloseFromTheOwnerEndsItWithoutANotice)
{
    QPointer<CBalloonHelp> balloon(CBalloonHelp::Launch("Title", "Text", QPoint(10, 10), 0, 0x87F, &owner, 3500));
    ASSERT_FALSE(balloon.isNull());
    // The wait below is shorter than the display time of 3500, so a deletion seen within it comes
    // from WM_CLOSE and not from the timeout.
    balloon->WindowProc(WM_CLOSE, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return balloon.isNull(); }, 2000));
    EXPECT_EQ(owner.closedNotices, 0);
}

TEST_F(BalloonHelp, WithoutAnOwnerThereIsNoBalloon)
{
    EXPECT_EQ(CBalloonHelp::Launch("Title", "Text", QPoint(10, 10), 0, 0, nullptr, 3500), nullptr);
}

TEST_F(BalloonHelp, TheClientAreaHoldsTheHeaderAndTheWrappedText)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();

    // Empty content: the header and 8 more pixels.
    QPointer<CBalloonHelp> small(CBalloonHelp::Launch("Title", "", QPoint(10, 10), 0, 0, &owner, 0));
    ASSERT_FALSE(small.isNull());
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int titleHeight = QFontMetrics(bold).boundingRect("Title").height();
    EXPECT_EQ(small->CalcClientSize().height(), titleHeight + 8);
    EXPECT_EQ(small->ClientRect().size(), small->CalcClientSize());

    // A long text wraps at half the work area's width.
    const QString words = QString("word ").repeated(400);
    QPointer<CBalloonHelp> large(CBalloonHelp::Launch("T", words, QPoint(10, 10), 0, 0, &owner, 0));
    ASSERT_FALSE(large.isNull());
    const QSize client = large->CalcClientSize();
    // Subtracting the half rounds up for an odd width: 1921 allows 961.
    EXPECT_LE(client.width(), work.width() - work.width() / 2);
    EXPECT_GT(client.width(), work.width() / 4);
    EXPECT_GT(client.height(), 5 * QFontMetrics(QApplication::font()).height());

    small->WindowProc(WM_CLOSE, 0, 0);
    large->WindowProc(WM_CLOSE, 0, 0);
    DeleteClosedWindows();
}

TEST_F(BalloonHelp, TheBalloonGoesWithItsOwner)
{
    auto* owner2 = new COwner;
    owner2->show();
    QPointer<CBalloonHelp> balloon(CBalloonHelp::Launch("Title", "Text", QPoint(5, 5), 0, 0, owner2, 3500));
    ASSERT_FALSE(balloon.isNull());
    // No events run between the delete and the check, so the balloon has to go during the owner's
    // destruction, not by a deferred delete.
    delete owner2;
    EXPECT_TRUE(balloon.isNull());
}

} // namespace
