/*
 * Keeps one snapshot of the monitor rectangles, which EnumMonitorList replaces and GetMonitorList
 * copies out.
 */
#include "core/MonitorList.h"

#include <algorithm>

TMONITOR_LIST g_MonitorList;
BYTE g_StartMonitor = 0;

int EnumMonitorList()
{
    g_MonitorList = TMONITOR_LIST{};
    const int count = GetScreenSource().GetMonitorRects(g_MonitorList.rcMonitor);
    // The clamp keeps GetMonitorList's copy inside the array.
    g_MonitorList.nCount = static_cast<BYTE>(std::clamp(count, 0, MAX_MONITORS));
    return g_MonitorList.nCount;
}

int GetMonitorList(RECT* rects)
{
    std::copy_n(g_MonitorList.rcMonitor, g_MonitorList.nCount, rects);
    return g_MonitorList.nCount;
}
