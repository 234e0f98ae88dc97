// What the station needs to know about the display: the primary screen's size, the monitor
// rectangles and the monitors' device names. Sizes are in device pixels, since the window layouts
// are pixel-exact. Tests and the display code can install their own source.
#pragma once

#include "platform/WinTypes.h"

#include <string>

constexpr int MAX_MONITORS = 64;

class IScreenSource
{
public:
    virtual ~IScreenSource() = default;
    // Width and height of the primary screen; 0 x 0 when there is none.
    virtual void PrimaryScreenSize(int& width, int& height) = 0;
    // Fills up to MAX_MONITORS rectangles (right and bottom exclusive) in enumeration order and
    // returns their count. The first one is the primary monitor.
    virtual int GetMonitorRects(RECT* rects) = 0;
    // The device name of monitor `index` (enumeration order); unique among the monitors.
    virtual std::string MonitorDeviceName(int index) { return "DISPLAY" + std::to_string(index + 1); }
};

// The source in force; null restores the one over the application's Qt screens.
void SetScreenSource(IScreenSource* source);
IScreenSource& GetScreenSource();
