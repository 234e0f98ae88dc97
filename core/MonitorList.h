// The list of display monitors, taken at start-up and again by the system settings dialog.
#pragma once

#include "platform/ui/ScreenSource.h"

struct TMONITOR_LIST
{
    BYTE nCount;
    RECT rcMonitor[MAX_MONITORS];
};

extern TMONITOR_LIST g_MonitorList;

// The monitor the program starts on, counted from 1 (0: none); a copy of nStartMonitor taken when
// the INI settings are loaded.
extern BYTE g_StartMonitor;

// Clears the list, fills it from the screen source and returns the count.
int EnumMonitorList();

// Copies the rectangles into rects (room for MAX_MONITORS) and returns the count.
int GetMonitorList(RECT* rects);
