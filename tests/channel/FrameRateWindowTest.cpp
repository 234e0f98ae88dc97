#include "channel/FrameRateWindow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// `count` pictures at `fps` from `startMs`, each a few milliseconds late or early as a camera's are.
void Feed(CFrameRateWindow& window, double fps, int count, DWORD startMs = 5000)
{
    for (int i = 0; i < count; ++i)
        window.Note(startMs + DWORD(std::lround(i * 1000.0 / fps)) + DWORD((i * 7) % 5));
}

} // namespace

// Every rate a camera sends, from one picture in five seconds to 60 a second, once the window has
// seen a few of its pictures; across the clock's wrap too.
TEST(FrameRateWindow, MeasuresEveryRateOverItsWindowWithinOnePercent)
{
    for (const double fps : {0.2, 0.5, 1.0, 5.0, 13.6, 15.0, 30.0, 60.0}) {
        for (const DWORD start : {DWORD(5000), DWORD(0xFFFFFFFFu - 3000)}) {
            SCOPED_TRACE(testing::Message() << fps << " fps from " << start);
            CFrameRateWindow window;
            Feed(window, fps, int(std::ceil(fps * 20)) + 3, start);
            EXPECT_NEAR(window.FramesPerSecond(), fps, fps * 0.01);
        }
    }
}

// Nothing to measure before two pictures span some time; a camera that changed its rate is
// measured by its last seconds alone.
TEST(FrameRateWindow, UnknownUntilTwoPicturesAndOnlyTheLastSecondsCount)
{
    CFrameRateWindow window;
    EXPECT_EQ(window.FramesPerSecond(), 0);
    window.Note(1000);
    EXPECT_EQ(window.FramesPerSecond(), 0);
    window.Note(1000);
    EXPECT_EQ(window.FramesPerSecond(), 0);
    window.Note(1500);
    EXPECT_NEAR(window.FramesPerSecond(), 4.0, 0.01); // three pictures in half a second

    CFrameRateWindow changed;
    Feed(changed, 2.0, 60, 0);       // 30 s at 2 fps
    Feed(changed, 25.0, 500, 30000); // then 20 s at 25 fps
    EXPECT_NEAR(changed.FramesPerSecond(), 25.0, 0.25);
    // Pictures shown out of the order they came (B-frames) span the same time.
    CFrameRateWindow reordered;
    for (int i = 0; i < 300; ++i)
        reordered.Note(DWORD(1000 + 40 * (i % 3 == 1 ? i + 1 : i % 3 == 2 ? i - 1 : i)));
    EXPECT_NEAR(reordered.FramesPerSecond(), 25.0, 0.25);
    changed.Clear();
    EXPECT_EQ(changed.FramesPerSecond(), 0);
}

// The window keeps the newest kCapacity pictures: a camera fast enough to fill it within the
// window is measured over those, at kCapacity - 1, kCapacity and kCapacity + 1 pictures alike.
TEST(FrameRateWindow, AFullWindowMeasuresItsNewestPictures)
{
    const int capacity = int(CFrameRateWindow::kCapacity);
    for (const int count : {capacity - 1, capacity, capacity + 1, 3 * capacity}) {
        SCOPED_TRACE(count);
        CFrameRateWindow window;
        Feed(window, 10.0, 400, 0);        // an older, slower rate, 20 s before
        Feed(window, 200.0, count, 60000); // 200 fps: the window fills within 10 s
        EXPECT_NEAR(window.FramesPerSecond(), 200.0, 2.0);
    }
}
