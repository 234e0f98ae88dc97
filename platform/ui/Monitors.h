// The multiple-monitor calls, over the screen source: monitors are numbered from 1 in enumeration
// order (the primary first), and a handle stays valid only while the screens stay as they are.
#pragma once

#include "platform/WinTypes.h"

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CMONITORS = 80;

constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFOEX
{
    DWORD cbSize; // sizeof(MONITORINFOEX)
    RECT rcMonitor; // virtual-screen coordinates
    RECT rcWork;
    DWORD dwFlags;
    char szDevice[32];
};
static_assert(sizeof(MONITORINFOEX) == 72);

// Called for each monitor with its handle and its rectangle (cut to the clip rectangle when one
// was given); FALSE stops the enumeration.
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, void* hdc, RECT* rect, LPARAM data);

// Enumerates the monitors that intersect `clip` (virtual-screen coordinates), or all of them for a
// null clip. The device context must be null: there is no painting onto the screen here.
BOOL EnumDisplayMonitors(void* hdc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);
// FALSE for an unknown handle or a wrong cbSize.
BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFOEX* info);
// SM_CXSCREEN and SM_CYSCREEN: the primary screen's size; SM_CMONITORS: the monitor count.
int GetSystemMetrics(int index);
