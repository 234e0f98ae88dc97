/*
 * Checks that posted messages and timers of a CWnd are delivered through the Qt event loop.
 * RecordingWnd overrides both handlers just to store what arrives, and the tests pump events
 * themselves, by SpinUntil, processEvents or a dialog's exec, before comparing the vectors. Those
 * vectors have no lock, so the handlers must run on the thread that reads them. A QApplication
 * must exist before a test starts.
 */
#include "platform/Threads.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

constexpr UINT kTestMsg = WM_USER + 7;

class RecordingWnd : public CWnd
{
public:
    struct Seen
    {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        bool onGuiThread;
    };
    std::vector<Seen> seen;
    std::vector<UINT_PTR> timers;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        // The thread is compared inside the handler, so the flag tells where the message was
        // delivered, not where it was posted.
        seen.push_back({msg, wParam, lParam, QThread::currentThread() == qApp->thread()});
        return 0;
    }
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }
};

// Runs the event loop until the condition holds or 10 s pass.
template <typename Pred> bool SpinUntil(Pred pred)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked again because the loop may have ended on the clock just as the last events made the
    // condition true.
    return pred();
}

} // namespace

TEST(WindowMessages, PostFromWorkerReachesHandlerOnGuiThread)
{
    RecordingWnd wnd;
    HWND hwnd = wnd.GetSafeHwnd();
    ASSERT_TRUE(IsWindow(hwnd));
    auto proc = [](void* p) -> DWORD {
        HWND target = static_cast<HWND>(p);
        for (int i = 0; i < 100; ++i)
            PostMessage(target, kTestMsg, i, -i);
        return 0;
    };
    HANDLE worker = CreateThread(nullptr, 0, proc, hwnd, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    CloseHandle(worker);
    ASSERT_TRUE(SpinUntil([&] { return wnd.seen.size() == 100; }));
    for (size_t i = 0; i < wnd.seen.size(); ++i) {
        EXPECT_EQ(wnd.seen[i].msg, kTestMsg);
        // Comparing with the index checks order as well as content: the fourth message seen must
        // carry 3 and -3.
        EXPECT_EQ(wnd.seen[i].wParam, i);
        EXPECT_EQ(wnd.seen[i].lParam, -static_cast<LPARAM>(i));
        EXPECT_TRUE(wnd.seen[i].onGuiThread);
    }
}

TEST(WindowMessages, PostToDestroyedWindowFailsAndPendingOnesAreDropped)
{
    HWND stale;
    {
        RecordingWnd wnd;
        stale = wnd.GetSafeHwnd();
        EXPECT_TRUE(PostMessage(stale, kTestMsg, 1, 1)); // pending when the window goes
    }
    EXPECT_FALSE(IsWindow(stale));
    EXPECT_FALSE(PostMessage(stale, kTestMsg, 2, 2));
    EXPECT_FALSE(PostMessage(nullptr, kTestMsg, 2, 2));
    QApplication::processEvents(); // the dropped message must not reach freed memory
    RecordingWnd another;
    EXPECT_NE(another.GetSafeHwnd(), stale); // handles are never reused
}

TEST(WindowTimers, FireWhileModalDialogRunsAndStopWhenKilled)
{
    RecordingWnd wnd;
    ASSERT_EQ(wnd.SetTimer(13, 20), 13u);
    QDialog dialog;
    // 300 ms leaves room for about 15 ticks of 20 ms; asking for just 3 tolerates a slow machine.
    QTimer::singleShot(300, &dialog, &QDialog::accept);
    size_t before = wnd.timers.size();
    dialog.exec();
    EXPECT_GE(wnd.timers.size() - before, 3u);
    for (UINT_PTR id : wnd.timers)
        EXPECT_EQ(id, 13u);
    EXPECT_TRUE(wnd.KillTimer(13));
    EXPECT_FALSE(wnd.KillTimer(13));
    size_t after = wnd.timers.size();
    QElapsedTimer clock;
    clock.start();
    // 100 ms is five periods of the killed timer, enough for a surviving one to show up.
    while (clock.elapsed() < 100)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(wnd.timers.size(), after);
}
