// The main window's layout for each of the 18 GUI sizes: the window size, the pieces of the skin,
// the grid, the side panels, the clock, the remote-access panel and the places of the 81 buttons.
// Coordinates are client pixels of the main window in the normal view.
#pragma once

#include "core/GuiSizes.h"
#include "platform/WinTypes.h"

#include <cstdint>

// x, y, width, height (not left, top, right, bottom).
struct TLAYOUT_RECT
{
    int32_t x;
    int32_t y;
    int32_t cx;
    int32_t cy;

    bool operator==(const TLAYOUT_RECT&) const = default;
};

constexpr int RIGHT_PANEL_BUTTONS = 16;
constexpr int BOTTOM_BAR_BUTTONS = 19;
constexpr int WINDOW_BUTTONS = 3;
constexpr int CORNER_BUTTONS = 3;
constexpr int CHANNEL_BUTTONS = 32;
// The channel buttons lie in three rows: 11, 11 and 10 buttons.
constexpr int CHANNEL_BUTTON_ROW = 11;

struct TGUI_LAYOUT
{
    int32_t nIndex;
    WORD wWidth;
    WORD wHeight;
    TLAYOUT_RECT rcLeftBorder;   // skin bitmap 130
    TLAYOUT_RECT rcTopStrip;     // bitmap 262, carries the title
    TLAYOUT_RECT rcRightPanel;   // bitmap 264 at GUI size 0, 250 otherwise
    TLAYOUT_RECT rcRightFiller;  // bitmap 263 stretched; empty in records 0 and 1
    TLAYOUT_RECT rcBottomStrip;  // bitmap 265
    TLAYOUT_RECT rcBottomFiller; // bitmap 266 stretched; empty in records 0 and 1
    TLAYOUT_RECT rcBottomRight;  // bitmap 267
    TLAYOUT_RECT rcVideoArea;    // only used to build rcGrid
    TLAYOUT_RECT rcGrid;
    TLAYOUT_RECT rcSidePanel;    // shared by the three side panels
    TLAYOUT_RECT rcClock;        // bitmap 275
    POINT ptDate;
    POINT ptTime;
    POINT ptRemoteAccess;
    POINT ptRightPanel[RIGHT_PANEL_BUTTONS];
    POINT ptBottomBar[BOTTOM_BAR_BUTTONS];
    POINT ptWindowButtons[WINDOW_BUTTONS];
    POINT ptCornerButtons[CORNER_BUTTONS];
    POINT ptChannelButtons[CHANNEL_BUTTONS];
};

// Indexed by GUI size; g_GuiSizeIndex (core/GuiSizes.h) says which record is in use. Readers take
// the record each time they need it and keep no copy.
extern TGUI_LAYOUT g_GuiLayouts[GUI_SIZE_COUNT];

// The record of the size in use (the default size's while the index is out of range).
inline const TGUI_LAYOUT& CurrentLayout()
{
    return g_GuiLayouts[g_GuiSizeIndex < GUI_SIZE_COUNT ? g_GuiSizeIndex : GUI_SIZE_DEFAULT];
}

// Fills the table: records 0 and 1 are fixed, 2-17 are record 1 stretched to their size. Runs
// once at start, before the settings choose the GUI size.
void InitGuiLayouts();
// Spreads the channel-button rows of the record in use over the extra width of sizes wider than
// 1040 pixels. Runs once, after the settings are loaded.
void SpreadGuiLayoutButtons();

// The place a layout gives the button with that control id; false for an id it does not place.
// Buttons of the two layout groups share places; the mini-view button sits 20 pixels left of the
// minimise button.
bool GetButtonLayoutPoint(const TGUI_LAYOUT& layout, UINT controlId, POINT* point);
