// The 18 window sizes the main window is drawn for, by GUI size index, and the choice of the size
// at start. The main window's layout table is built on these sizes.
#pragma once

#include "platform/WinTypes.h"

constexpr int GUI_SIZE_COUNT = 18;
constexpr BYTE GUI_SIZE_DEFAULT = 1; // 1024x768, the size the design is drawn for

struct TGUI_SIZE
{
    WORD wWidth;
    WORD wHeight;
};

inline constexpr TGUI_SIZE g_GuiSizes[GUI_SIZE_COUNT] = {
    {1024, 600},  {1024, 768},  {1152, 864},  {1280, 768},  {1280, 800},  {1280, 960},
    {1280, 1024}, {1360, 768},  {1440, 810},  {1440, 900},  {1440, 1080}, {1600, 900},
    {1600, 1024}, {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {1920, 1440},
};

// The GUI size in use, set once by LoadIniSettings.
extern BYTE g_GuiSizeIndex;

// Fits the stored size to a primary screen of width x height: 18 or more becomes 1; a size larger
// than the screen gives way to the largest index from 17 down that fits (1 when none does); a
// screen less than 768 high always gets 0.
BYTE ChooseGuiSize(BYTE stored, int screenWidth, int screenHeight);
