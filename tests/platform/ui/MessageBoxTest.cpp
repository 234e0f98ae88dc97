#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

// Runs the GUI thread's event loop until the condition holds or 10 s pass.
bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets every event already posted run.
void Drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(MessageBox, OnTheGuiThreadEveryRequestIsShownAndReturnsWhenClosed)
{
    CMessageBoxRecorder recorder;
    ShowMessageBox(179, 236);
    ShowMessageBox(179, 236); // a refused login shows its box every time
    ShowMessageBoxText(179, "RTSP port 554 is in use");
    ShowFixedErrorBox();
    const auto boxes = recorder.Entries();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].request.captionId, 179u);
    EXPECT_EQ(boxes[0].request.textId, 236u);
    EXPECT_EQ(boxes[0].request.caption, "Error");
    EXPECT_EQ(boxes[0].request.text, "Wrong user name or password.");
    EXPECT_TRUE(boxes[0].onGuiThread);
    EXPECT_EQ(boxes[1].request.textId, 236u);
    EXPECT_EQ(boxes[2].request.textId, 0u);
    EXPECT_EQ(boxes[2].request.text, "RTSP port 554 is in use");
    EXPECT_TRUE(boxes[3].request.fixed);
    EXPECT_EQ(boxes[3].request.caption, "ERROR");
    EXPECT_EQ(boxes[3].request.text, "Loading DLL File : lang.dll Failed!");
}

TEST(MessageBox, WorkerRequestIsShownOnTheGuiThreadWhileTheWorkerGoesOn)
{
    CMessageBoxRecorder recorder;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        ShowMessageBox(179, 212);
        workerDone = true;
    });
    worker.join(); // the GUI thread runs no events meanwhile: the worker did not wait for the box
    EXPECT_TRUE(workerDone);
    EXPECT_EQ(recorder.Count(), 0u);

    ASSERT_TRUE(PumpUntil([&] { return recorder.Count() == 1; }));
    const auto box = recorder.Entries().front();
    EXPECT_TRUE(box.onGuiThread);
    EXPECT_EQ(box.request.captionId, 179u);
    EXPECT_EQ(box.request.textId, 212u);
    EXPECT_EQ(box.request.text, "A network connection could not be accepted.");
    MessageBoxFailureEnded(179, 212);
}

TEST(MessageBox, AFailingLoopShowsItsBoxOncePerFailureRun)
{
    CMessageBoxRecorder recorder;
    auto failingLoop = [](int rounds) {
        std::thread worker([rounds] {
            for (int i = 0; i < rounds; ++i)
                ShowMessageBox(179, 210);
        });
        worker.join();
    };
    failingLoop(100);
    Drain();
    EXPECT_EQ(recorder.Count(), 1u);

    // Closed, but the activity has not succeeded since: still nothing.
    failingLoop(100);
    Drain();
    EXPECT_EQ(recorder.Count(), 1u);

    // Once it succeeded, the next failure run shows the box again, once.
    std::thread([] { MessageBoxFailureEnded(179, 210); }).join();
    failingLoop(100);
    Drain();
    EXPECT_EQ(recorder.Count(), 2u);

    // Success while the box is still open does not let a second copy through.
    MessageBoxFailureEnded(179, 210);
    Drain();
    std::thread([] {
        ShowMessageBox(179, 210);
        MessageBoxFailureEnded(179, 210);
        ShowMessageBox(179, 210);
    }).join();
    Drain();
    EXPECT_EQ(recorder.Count(), 3u);
    MessageBoxFailureEnded(179, 210);

    // Another box, or the same caption with another built text, is its own run.
    std::thread([] {
        ShowMessageBox(179, 213);
        ShowMessageBoxText(179, "port 80");
        ShowMessageBoxText(179, "port 80");
        ShowMessageBoxText(179, "port 81");
    }).join();
    Drain();
    EXPECT_EQ(recorder.Count(), 6u);
    MessageBoxFailureEnded(179, 213);
    MessageBoxFailureEnded(179, std::string("port 80"));
    MessageBoxFailureEnded(179, std::string("port 81"));
}

TEST(MessageBox, FailureRunsOfEverChangingTextsStayBounded)
{
    CMessageBoxRecorder recorder;
    // A worker whose failure text carries a detail that changes every time, never succeeding.
    for (int round = 0; round < 20; ++round) {
        std::thread([round] {
            for (int i = round * 250; i < (round + 1) * 250; ++i)
                ShowMessageBoxText(179, "cannot open file " + std::to_string(i));
        }).join();
        Drain();
    }
    EXPECT_EQ(recorder.Count(), 5000u);
    EXPECT_LE(MessageBoxFailureRunCount(), 256u);
    // A box that is still latched inside the bound stays once per run.
    std::thread([] {
        ShowMessageBoxText(179, "cannot open file 4999");
    }).join();
    Drain();
    EXPECT_EQ(recorder.Count(), 5000u);

    // While the GUI thread is busy the waiting boxes are bounded too.
    std::thread([] {
        for (int i = 0; i < 2000; ++i)
            ShowMessageBoxText(179, "cannot write file " + std::to_string(i));
    }).join();
    EXPECT_LE(MessageBoxFailureRunCount(), 256u);
    Drain();
    EXPECT_LE(recorder.Count(), 5000u + 256u);
}

// The real boxes shown now.
std::vector<QMessageBox*> ShownBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

// Without a sink a posted box (a worker's, or a notice posted on the GUI thread) is a real box on
// the GUI thread that holds no loop of its own: the loop that delivers it goes straight on (the
// main window's start-up delivers events while it shows its first window), the box stays up beside
// the windows until it is closed, and until then the same box is not shown twice.
TEST(MessageBox, WithoutASinkAPostedBoxIsShownOnTheGuiThreadAndHoldsNoLoop)
{
    // A box that held the loop would keep Drain() inside it until this closes it.
    int closedBySafety = 0;
    QTimer safety;
    QObject::connect(&safety, &QTimer::timeout, [&] {
        for (QMessageBox* box : ShownBoxes())
            if (box->isModal()) {
                ++closedBySafety;
                box->done(QMessageBox::Ok);
            }
    });
    safety.start(3000);
    const std::string notice = "The settings file /x/Halcyonwatch.tmp could not be written";
    std::thread([] { ShowMessageBox(114, 233); }).join();
    PostMessageBoxText(179, notice);
    Drain();
    EXPECT_EQ(closedBySafety, 0) << "a posted box held the loop that delivered it";

    std::vector<QMessageBox*> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    std::sort(boxes.begin(), boxes.end(), [](QMessageBox* a, QMessageBox* b) { return a->windowTitle() < b->windowTitle(); });
    EXPECT_EQ(boxes[0]->windowTitle(), "Error");
    EXPECT_EQ(boxes[0]->text().toStdString(), notice);
    EXPECT_EQ(boxes[1]->windowTitle(), "Notice");
    EXPECT_EQ(boxes[1]->text(), "The list of network adapters is not available.");
    for (QMessageBox* box : boxes)
        EXPECT_FALSE(box->isModal());

    // Asked again while they are up: nothing more. Closed, and the activity succeeded: shown again.
    std::thread([] { ShowMessageBox(114, 233); }).join();
    PostMessageBoxText(179, notice);
    Drain();
    EXPECT_EQ(ShownBoxes().size(), 2u);
    for (QMessageBox* box : boxes)
        box->accept();
    Drain();
    EXPECT_TRUE(ShownBoxes().empty());
    MessageBoxFailureEnded(114, 233);
    MessageBoxFailureEnded(179, notice);
    PostMessageBoxText(179, notice);
    Drain();
    ASSERT_EQ(ShownBoxes().size(), 1u);
    ShownBoxes().front()->accept();
    Drain();
    MessageBoxFailureEnded(179, notice);
    EXPECT_EQ(closedBySafety, 0);
}

// A notice nobody read when the program ends is deleted with it, not left to the process's end.
TEST(MessageBox, PostedBoxesStillOpenAtTheEndAreDeleted)
{
    const std::string notice = "The recording drive does not answer";
    std::thread([] { ShowMessageBox(114, 233); }).join();
    PostMessageBoxText(179, notice);
    Drain();
    std::vector<QPointer<QMessageBox>> boxes;
    for (QMessageBox* box : ShownBoxes())
        boxes.emplace_back(box);
    ASSERT_EQ(boxes.size(), 2u);
    boxes[0]->accept(); // closed by the user: deleted on close already
    Drain();
    CloseQueuedMessageBoxes();
    for (const QPointer<QMessageBox>& box : boxes)
        EXPECT_TRUE(box.isNull());
    EXPECT_TRUE(ShownBoxes().empty());
    CloseQueuedMessageBoxes(); // nothing left: nothing happens
    MessageBoxFailureEnded(114, 233);
    MessageBoxFailureEnded(179, notice);
}

// A window that runs modal blocks every other top-level window: the posted boxes, the one up
// before it as well, stand beside it as its children, so they can be read and closed.
TEST(MessageBox, PostedBoxesBesideTheModalWindowAreNotBlockedByIt)
{
    // The last blocked or unblocked event each window had.
    struct CBlockWatch : QObject
    {
        std::map<QObject*, bool> blocked;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
                blocked[watched] = event->type() == QEvent::WindowBlocked;
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    const std::string before = "A notice up before the window", after = "A notice posted beside it";
    PostMessageBoxText(179, before);
    Drain();
    QDialog window;
    window.setAttribute(Qt::WA_ShowModal, true);
    SetQueuedMessageBoxOwner(&window);
    window.show();
    PostMessageBoxText(179, after);
    Drain();
    const std::vector<QMessageBox*> boxes = ShownBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (QMessageBox* box : boxes) {
        SCOPED_TRACE(box->text().toStdString());
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_FALSE(watch.blocked[box->windowHandle()]);
        EXPECT_FALSE(box->isModal());
    }
    EXPECT_FALSE(watch.blocked[window.windowHandle()]);
    SetQueuedMessageBoxOwner(nullptr);
    CloseQueuedMessageBoxes();
    qApp->removeEventFilter(&watch);
    MessageBoxFailureEnded(179, before);
    MessageBoxFailureEnded(179, after);
}

} // namespace
