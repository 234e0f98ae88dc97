// A grid on the test screens with an owner that records, the test thread standing in for the
// render thread, and a main window that records what reaches it.
#pragma once

#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/Threads.h"
#include "platform/ui/DirectDraw.h"
#include "view/VideoGridDlg.h"
#include "view/VideoPaneDlg.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

// Puts a real video grid between a recording owner and a recording main window, all on the test
// thread. The owner reports the test's own thread as the render thread, so what the grid posts
// there lands in the test's queue, where TakeThreadMessages finds it. Make builds, shows, arranges
// and settles the grid, so a test starts with empty records.
class GridTestOwner : public IVideoGridOwner
{
public:
    DWORD renderThread = 0;
    BYTE selected = 0;
    bool videoOnly = false;
    DWORD GetRenderThreadId() const override { return renderThread; }
    int GetLayoutGroup() const override { return 0; }
    BYTE GetSelectedChannel() const override { return selected; }
    void SetSelectedChannel(BYTE channel) override { selected = channel; }
    bool IsVideoOnlyView() const override { return videoOnly; }
};

// Notes each message id and then passes the message on, so the window still behaves as a plain
// CWnd.
class RecordingMainWindow : public CWnd
{
public:
    std::vector<UINT> messages;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        messages.push_back(msg);
        return CWnd::WindowProc(msg, wParam, lParam);
    }
};

struct TThreadMessage
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Empties the whole queue and returns only the messages of one kind, in order. The others are
// lost, so a second call for another kind finds nothing from before. Callers that just want the
// queue empty pass 0 and ignore the result.
inline std::vector<TThreadMessage> TakeThreadMessages(UINT only)
{
    std::vector<TThreadMessage> taken;
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == only)
            taken.push_back({msg.message, msg.wParam, msg.lParam});
    return taken;
}

// Codes mostly equal the number of panes; 66 and 99 name the second arrangements of 6 and 9. An
// unknown code throws from at().
inline void ArrangeGrid(IVideoGrid& grid, int code)
{
    static const std::map<int, void (IVideoGrid::*)()> arrangements = {
        {1, &IVideoGrid::ArrangeSingle},   {2, &IVideoGrid::ArrangePip},   {3, &IVideoGrid::Arrange1Plus2},
        {4, &IVideoGrid::Arrange2x2},      {6, &IVideoGrid::Arrange1Plus5}, {66, &IVideoGrid::Arrange3x2},
        {9, &IVideoGrid::Arrange3x3},      {99, &IVideoGrid::Arrange1Plus8}, {12, &IVideoGrid::Arrange4x3},
        {15, &IVideoGrid::Arrange1Plus14}, {16, &IVideoGrid::Arrange4x4},   {20, &IVideoGrid::Arrange5x4},
        {25, &IVideoGrid::Arrange5x5},     {30, &IVideoGrid::Arrange6x5},   {36, &IVideoGrid::Arrange6x6},
    };
    (grid.*arrangements.at(code))();
}

class GridFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        theApp.SetMainWnd(&mainWindow);
        owner.renderThread = GetCurrentThreadId();
    }

    void TearDown() override
    {
        // The grid goes while the main window is still registered, and the queue is drained last
        // so that nothing left over reaches the next test.
        grid.reset();
        theApp.SetMainWnd(nullptr);
        SetDirectDrawSettings(nullptr);
        SetDirectDrawFailures(TDirectDrawFailures{});
        TakeThreadMessages(0);
    }

    // A top-level grid window at (0, 0) with `panes` panes in `layout`, arranged and painted.
    CVideoGridDlg& Make(int panes, int layout, BOOL overlay = FALSE, int width = 1024, int height = 600)
    {
        grid = std::make_unique<CVideoGridDlg>(&owner, overlay, TRUE, static_cast<BYTE>(layout));
        grid->setGeometry(0, 0, width, height);
        grid->show();
        // The window is shown and its events handled before Init makes the panes.
        QApplication::processEvents();
        EXPECT_TRUE(grid->Init(panes, 320, 240));
        grid->Relayout();
        ArrangeGrid(*grid, layout);
        Settle();
        return *grid;
    }

    // Posted messages delivered, repaints done; thread messages dropped.
    void Settle()
    {
        QApplication::processEvents();
        // The second pass handles what the first one posted. The records are cleared only
        // afterwards, as handling events can add to them.
        QApplication::processEvents();
        TakeThreadMessages(0);
        mainWindow.messages.clear();
    }

    // Needs a grid from Make.
    RECT PaneRect(int pane) const
    {
        RECT r{};
        grid->GetPane(pane)->GetHostRect(&r);
        return r;
    }

    static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    GridTestOwner owner;
    RecordingMainWindow mainWindow;
    // Declared last and so destroyed first, before the owner it points to.
    std::unique_ptr<CVideoGridDlg> grid;
};
