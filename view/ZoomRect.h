// The crop of a picture by a channel's packed zoom rectangle.
#pragma once

#include "platform/WinTypes.h"

// Bytes from the lowest: left %, top %, width %, height %.
constexpr DWORD ZOOM_RECT_FULL = 0x64640000;

// Crops the rectangle to the zoom window and rounds each edge down to an even value. A value whose
// bytes exceed 100, or whose left + width or top + height does, changes nothing.
void ApplyZoomRect(RECT* rect, DWORD zoom);
