// Pixel layouts of a locked display surface, as the grid reports them and frame drawing produces them.
#pragma once

#include "platform/WinTypes.h"

constexpr BYTE SURFACE_FMT_YUY2 = 1;
constexpr BYTE SURFACE_FMT_RGB32 = 2;
constexpr BYTE SURFACE_FMT_RGB24 = 3;
constexpr BYTE SURFACE_FMT_RGB16 = 4; // RGB 5-6-5
constexpr BYTE SURFACE_FMT_RGB15 = 5; // RGB 5-5-5
constexpr BYTE SURFACE_FMT_OVERLAY = 6; // overlay mode: YUY2 pane surfaces
// Planar 4:2:0 as DirectDraw's YV12: Y rows at the pitch, then V and U rows at half of it, each
// chroma plane (height + 1) / 2 rows. Overlay mode's pane surfaces.
constexpr BYTE SURFACE_FMT_YV12 = 7;
