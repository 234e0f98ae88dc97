// The host's mouse routing, driven by real Qt mouse events: to the topmost shown child under the
// point in its client coordinates, else to the host; no grab; one leave per crossing.
#include "platform/ui/SurfaceHost.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string>* g_log = nullptr;

std::string Name(UINT msg)
{
    switch (msg) {
    case WM_LBUTTONDOWN: return "DOWN";
    case WM_LBUTTONUP: return "UP";
    case WM_LBUTTONDBLCLK: return "DBLCLK";
    case WM_RBUTTONDOWN: return "RDOWN";
    case WM_RBUTTONUP: return "RUP";
    case WM_MOUSEMOVE: return "MOVE";
    case WM_MOUSELEAVE: return "LEAVE";
    default: return "?";
    }
}

void Record(const char* who, UINT msg, LPARAM lParam, bool trackOnPress, HWND self)
{
    std::string line = std::string(who) + " " + Name(msg);
    if (msg != WM_MOUSELEAVE)
        line += " " + std::to_string(GET_X_LPARAM(lParam)) + "," + std::to_string(GET_Y_LPARAM(lParam));
    g_log->push_back(line);
    if (trackOnPress && msg == WM_LBUTTONDOWN) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, self, 0};
        TrackMouseEvent(&track);
    }
}

class RecordingChild : public CVirtualWindow
{
public:
    explicit RecordingChild(const char* name) : m_name(name) {}
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSELEAVE)
            Record(m_name, msg, lParam, true, GetSafeHwnd());
        return CVirtualWindow::WindowProc(msg, wParam, lParam);
    }

private:
    const char* m_name;
};

class RecordingHost : public CSurfaceHost
{
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSELEAVE)
            Record("host", msg, lParam, true, GetSafeHwnd());
        return CSurfaceHost::WindowProc(msg, wParam, lParam);
    }
};

class WheelParent : public QWidget
{
public:
    QPoint global;
    int delta = 0;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        global = event->globalPosition().toPoint();
        delta = event->angleDelta().y();
    }
};

// Host 400x300 at (50, 40) of its parent: pane "a" (10, 10)-(110, 110), "b" (200, 10)-(300, 110),
// "top" (60, 60)-(160, 160) made last over a's corner, "hidden" (10, 150)-(110, 250) not shown.
class GridMouseRouter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_log = &log;
        parent.setGeometry(100, 100, 600, 500);
        host = new RecordingHost;
        host->setParent(&parent);
        host->setGeometry(50, 40, 400, 300);
        for (auto* child : {&a, &b, &top, &hidden})
            child->CreateIn(host);
        a.MoveWindow(10, 10, 100, 100);
        b.MoveWindow(200, 10, 100, 100);
        top.MoveWindow(60, 60, 100, 100);
        hidden.MoveWindow(10, 150, 100, 100);
        for (auto* child : {&a, &b, &top})
            child->ShowWindow(SW_SHOW);
        parent.show();
        QApplication::processEvents();
        log.clear();
    }

    void TearDown() override
    {
        g_log = nullptr;
        delete host;
    }

    std::vector<std::string> log;
    WheelParent parent;
    RecordingHost* host = nullptr;
    RecordingChild a{"a"};
    RecordingChild b{"b"};
    RecordingChild top{"top"};
    RecordingChild hidden{"hidden"};
};

void Press(QWidget* w, int x, int y) { QTest::mousePress(w, Qt::LeftButton, {}, QPoint(x, y)); }
void Release(QWidget* w, int x, int y) { QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(x, y)); }
void Move(QWidget* w, int x, int y, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::NoButton, buttons, {});
    QApplication::sendEvent(w, &event);
}

TEST_F(GridMouseRouter, DeliversToTheTopmostShownWindowInItsClientCoordinates)
{
    Press(host, 20, 30);   // a
    Release(host, 70, 70); // top lies over a there
    Press(host, 20, 200);  // hidden is not shown: the host
    Release(host, 150, 5); // the gap
    EXPECT_EQ(log, (std::vector<std::string>{"a DOWN 10,20", "a LEAVE", "top UP 10,10", "host DOWN 20,200",
                                              "host UP 150,5"}));
}

TEST_F(GridMouseRouter, HasNoGrabAndDropsWhatFallsOutsideTheHost)
{
    Press(host, 20, 20);
    Move(host, 220, 20, Qt::LeftButton);
    Release(host, 220, 20); // pressed over a, released over b: b gets it
    Press(host, 220, 20);
    Move(host, 500, 20, Qt::LeftButton);
    Release(host, 500, 20); // off the grid: nobody
    EXPECT_EQ(log, (std::vector<std::string>{"a DOWN 10,10", "a LEAVE", "b MOVE 20,10", "b UP 20,10",
                                              "b DOWN 20,10", "b LEAVE"}));
}

TEST_F(GridMouseRouter, GivesOneLeavePerCrossing)
{
    Press(host, 150, 5); // the host asks for a leave
    Move(host, 20, 20);  // into a child: the host's area is left
    Move(host, 150, 5);  // back: no second leave without a new request
    Move(host, 20, 20);
    EXPECT_EQ(log, (std::vector<std::string>{"host DOWN 150,5", "host LEAVE", "a MOVE 10,10", "host MOVE 150,5",
                                              "a MOVE 10,10"}));
    log.clear();
    Press(host, 20, 20);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(host, &leave); // the pointer left the window altogether
    QApplication::sendEvent(host, &leave);
    EXPECT_EQ(log, (std::vector<std::string>{"a DOWN 10,10", "a LEAVE"}));
}

TEST_F(GridMouseRouter, DoubleClickArrivesAsDownUpDblclkUp)
{
    // Through the window, as the platform delivers it: two presses and releases in quick succession.
    QTest::mouseDClick(parent.windowHandle(), Qt::LeftButton, {}, host->mapTo(&parent, QPoint(220, 20)));
    std::vector<std::string> buttons;
    for (const std::string& line : log)
        if (line.find("MOVE") == std::string::npos)
            buttons.push_back(line);
    EXPECT_EQ(buttons, (std::vector<std::string>{"b DOWN 20,10", "b UP 20,10", "b DBLCLK 20,10", "b UP 20,10"}));
}

TEST_F(GridMouseRouter, WheelGoesToTheTopLevelWindowInScreenCoordinates)
{
    const QPoint local(220, 20);
    QWheelEvent wheel(QPointF(local), QPointF(host->mapToGlobal(local)), QPoint(), QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(host, &wheel);
    EXPECT_EQ(parent.delta, 120);
    EXPECT_EQ(parent.global, host->mapToGlobal(local));
    EXPECT_TRUE(log.empty());
}

} // namespace
