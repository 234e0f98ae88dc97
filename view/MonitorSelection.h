// The monitor a window's client area lies on, the rectangles of all monitors, and the DirectDraw
// object of a window's display device. Monitor handle results: a monitor, 0 for none, -1 when the
// window spans several.
#pragma once

#include "platform/ui/DirectDraw.h"
#include "platform/ui/Window.h"

constexpr int MONITOR_DEVICE_NAME_SIZE = 32;

HMONITOR MonitorFromWindowClient(HWND window);
// deviceName (room for MONITOR_DEVICE_NAME_SIZE) and rect may be null. For no monitor or several:
// 0, an empty rectangle and an empty name.
HMONITOR GetWindowMonitor(HWND window, char* deviceName, RECT* rect);
// Room for MAX_MONITORS; returns the count written.
int GetMonitorRects(RECT* rects);

IDirectDraw* CreateDirectDrawForDevice(const char* deviceName);
// The device of the window's monitor when there are several monitors and the window lies on one;
// otherwise the default device.
IDirectDraw* CreateDirectDrawForWindow(HWND window);

// Enumeration callbacks and the device search they fill.
BOOL OnEnumSingleMonitor(HMONITOR monitor, void* hdc, RECT* rect, LPARAM data);
BOOL OnEnumCollectMonitors(HMONITOR monitor, void* hdc, RECT* rect, LPARAM data);

struct TDDRAW_DEVICE_SEARCH
{
    const char* wantedName;
    GUID* guid; // null: the default device
    GUID guidSpace;
    BOOL found;
};
BOOL OnEnumDDrawDevice(GUID* guid, char* description, char* driverName, void* context, HMONITOR monitor);
