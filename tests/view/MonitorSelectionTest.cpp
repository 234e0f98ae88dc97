/*
 * Checks how a window is matched to a monitor and which DirectDraw device is then made for it,
 * using a fake screen layout instead of real hardware. Tests that need a window put the fixture's
 * host at chosen coordinates and query by its handle; the device tests compare names as text. The
 * screen source and the failure switches are set through free functions and outlive a test body,
 * so the fixture resets both after a test.
 */
#include "view/MonitorSelection.h"

#include "platform/ui/Monitors.h"
#include "platform/ui/ScreenSource.h"
#include "platform/ui/SurfaceHost.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>

namespace {

// Three screens from the test's screens file: left (0, 0, 1024, 768), right (1024, 0, 2304, 1024),
// third (2304, 0, 3104, 600).
class MonitorSelection : public ::testing::Test
{
protected:
    // Runs before the host member is destroyed but after the test body's locals are gone, so a
    // screen source that lived on the body's stack is dropped here.
    void TearDown() override
    {
        SetDirectDrawFailures(TDirectDrawFailures{});
        SetScreenSource(nullptr);
    }

    // Events are processed after show so that the new geometry has been handled before a test
    // queries the window.
    void Place(int x, int y, int width = 320, int height = 240)
    {
        host.setGeometry(x, y, width, height);
        host.show();
        QApplication::processEvents();
    }

    // Takes over the caller's reference. The name is copied before Release, so the returned text
    // does not depend on the device, and a null device becomes a comparable "(none)".
    static std::string DeviceOf(IDirectDraw* dd)
    {
        if (dd == nullptr)
            return "(none)";
        const std::string name = GetDirectDrawDeviceName(dd);
        dd->Release();
        return name;
    }

    CSurfaceHost host;
};

TEST_F(MonitorSelection, WindowOnTheSecondScreen)
{
    // The window spans x 1024 to 1343. Left ends at 1024 exclusive, so touching that edge still
    // counts as being wholly on right, number 2 counting from 1.
    Place(1024, 50);
    EXPECT_EQ(MonitorFromWindowClient(host.GetSafeHwnd()), 2);
    char name[MONITOR_DEVICE_NAME_SIZE] = "x";
    RECT rect{};
    EXPECT_EQ(GetWindowMonitor(host.GetSafeHwnd(), name, &rect), 2);
    EXPECT_STREQ(name, "right");
    EXPECT_EQ(rect.left, 1024);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 2304);
    EXPECT_EQ(rect.bottom, 1024);
    EXPECT_EQ(DeviceOf(CreateDirectDrawForWindow(host.GetSafeHwnd())), "right");
}

TEST_F(MonitorSelection, WindowAcrossTwoScreensGetsTheDefaultDevice)
{
    // 900 + 320 = 1220 crosses the edge at 1024, so no single screen holds the window.
    Place(900, 50);
    EXPECT_EQ(MonitorFromWindowClient(host.GetSafeHwnd()), -1);
    char name[MONITOR_DEVICE_NAME_SIZE] = "x";
    RECT rect{1, 2, 3, 4};
    EXPECT_EQ(GetWindowMonitor(host.GetSafeHwnd(), name, &rect), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
    // Without buffers to fill, the straddling window is reported as -1 instead of 0.
    EXPECT_EQ(GetWindowMonitor(host.GetSafeHwnd(), nullptr, nullptr), -1);
    EXPECT_EQ(DeviceOf(CreateDirectDrawForWindow(host.GetSafeHwnd())), "display");
}

TEST_F(MonitorSelection, WindowOffEveryScreenOrNoWindow)
{
    // The top at 1100 lies below right's bottom at 1024, which gives 0, distinct from the -1 of a
    // straddling window.
    Place(1500, 1100);
    EXPECT_EQ(MonitorFromWindowClient(host.GetSafeHwnd()), 0);
    RECT rect{1, 2, 3, 4};
    EXPECT_EQ(GetWindowMonitor(host.GetSafeHwnd(), nullptr, &rect), 0);
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(MonitorFromWindowClient(nullptr), 0);
    EXPECT_EQ(DeviceOf(CreateDirectDrawForWindow(nullptr)), "display");
}

TEST_F(MonitorSelection, MonitorRectsInEnumerationOrder)
{
    RECT rects[MAX_MONITORS] = {};
    ASSERT_EQ(GetMonitorRects(rects), 3);
    EXPECT_EQ(rects[0].right, 1024);
    EXPECT_EQ(rects[1].left, 1024);
    EXPECT_EQ(rects[2].left, 2304);
    EXPECT_EQ(rects[2].bottom, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 3);
}

TEST_F(MonitorSelection, DeviceNamesMatchWithoutCase)
{
    EXPECT_EQ(DeviceOf(CreateDirectDrawForDevice("THIRD")), "third");
    EXPECT_EQ(DeviceOf(CreateDirectDrawForDevice("Display")), "display");
    EXPECT_EQ(DeviceOf(CreateDirectDrawForDevice("fourth")), "(none)");
    // With enumeration failing, even a name that exists finds no device.
    SetDirectDrawFailures(TDirectDrawFailures{.enumerate = true});
    EXPECT_EQ(DeviceOf(CreateDirectDrawForDevice("right")), "(none)");
    // A device that matched but cannot be made.
    SetDirectDrawFailures(TDirectDrawFailures{.create = true});
    EXPECT_EQ(DeviceOf(CreateDirectDrawForDevice("right")), "(none)");
}

class OneScreen : public IScreenSource
{
public:
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = 1920;
        height = 1080;
    }
    int GetMonitorRects(RECT* rects) override
    {
        rects[0] = RECT{0, 0, 1920, 1080};
        return 1;
    }
};

TEST_F(MonitorSelection, OneMonitorAlwaysUsesTheDefaultDevice)
{
    OneScreen screen;
    SetScreenSource(&screen);
    Place(100, 100);
    // The window does match monitor 1, yet the device is still "display", unlike the three-screen
    // case where a match selects that screen's own device.
    EXPECT_EQ(MonitorFromWindowClient(host.GetSafeHwnd()), 1);
    EXPECT_EQ(DeviceOf(CreateDirectDrawForWindow(host.GetSafeHwnd())), "display");
}

} // namespace
