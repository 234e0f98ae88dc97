// The looks, tips, places and sizes of the main window's skinned buttons, as data that the layout
// walks.
#pragma once

#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainButtons.h"
#include "platform/WinTypes.h"

// Which point array of a TGUI_LAYOUT places a button.
enum class ESkinPlace : BYTE
{
    RightPanel,
    BottomBar,
    WindowButtons,
    CornerButtons,
};

struct TSKIN_BUTTON
{
    UINT controlId;
    ESkinPlace place;
    BYTE index;
    int8_t dx; // offset from the layout point (the mini-view button stands left of minimise)
    BYTE cx;
    BYTE cy;
    UINT normal;
    UINT hover;
    UINT pressed;
    UINT disabled;
    UINT tip;
    bool ptzMove; // held to move the camera: gets the press and release callbacks
};

constexpr int SKIN_BUTTON_COUNT = 49;
extern const TSKIN_BUTTON kSkinButtons[SKIN_BUTTON_COUNT];

// The looks of one channel button: normal (also hover), recording (also pressed), motion,
// scheduled, disabled, and its tip.
struct TCHANNEL_LOOKS
{
    UINT normal;
    UINT recording;
    UINT motion;
    UINT scheduled;
    UINT disabled;
    UINT tip;
};
extern const TCHANNEL_LOOKS kChannelLooks[CHANNEL_BUTTON_COUNT];

// The layout-group buttons 1125 and 1126 and the mute button 1128 change their look with state.
constexpr UINT ID_LAYOUT_GROUP0 = 1125;
constexpr UINT ID_LAYOUT_GROUP1 = 1126;
constexpr UINT ID_MUTE_AUDIO = 1128;
// Group 0 / group 1: the look shown by all three states of 1125 and of 1126.
constexpr UINT kGroupLook[2][2] = {{476, 475}, {477, 478}};
// Muted / not muted: normal, hover, pressed.
constexpr UINT kMuteLooks[2][3] = {{151, 152, 153}, {153, 153, 152}};
// The side-panel switches: image adjustment, PTZ presets, preset tour. While panel n (1-3) is
// shown, switch k shows kPanelSwitchLooks[n - 1][k] as all three looks: the hover bitmap of its
// own switch, the normal bitmap of the others.
constexpr UINT kPanelSwitchIds[3] = {1267, 1265, 1266};
constexpr UINT kPanelSwitchLooks[3][3] = {{360, 365, 362}, {359, 366, 362}, {359, 365, 363}};

// The show order of ShowControlGroups: always, group 0 only, group 1 only, always.
extern const UINT kAlwaysShownFirst[21];
extern const UINT kGroup0Buttons[7];
extern const UINT kGroup1Buttons[7];
extern const UINT kAlwaysShownLast[14];

// The point the record gives the row, with its offset applied.
POINT SkinButtonPoint(const TGUI_LAYOUT& layout, const TSKIN_BUTTON& row);
