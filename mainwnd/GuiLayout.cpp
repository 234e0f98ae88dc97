/*
 * Builds the table of window layouts and answers where a layout puts a button. Records 0 and 1 are
 * written out by hand, and the others are derived from record 1 by the pixels their size has
 * beyond 1024x768. Control ids and points are kept in parallel arrays, so an id's index in its
 * places table is also the index of its point. SpreadGuiLayoutButtons alters a finished record in
 * place and therefore has to run after InitGuiLayouts, which writes every record anew.
 */
#include "mainwnd/GuiLayout.h"

#include "mainwnd/MainButtons.h"

#include <algorithm>

namespace {

// x of the channel buttons at the positions 0-10 of a row, the same in every row.
constexpr int32_t kChannelButtonX[CHANNEL_BUTTON_ROW] = {525, 553, 581, 609, 637, 665, 694, 721, 749, 777, 805};

// The remainder gives the column and the quotient the row: button 12 is column 1 of the second
// row, at x 553. Three rows of 11 make 33 places, so the last place of the third row stays free.
constexpr void PlaceChannelButtons(TGUI_LAYOUT& l, int32_t row1, int32_t row2, int32_t row3)
{
    const int32_t rowY[3] = {row1, row2, row3};
    for (int k = 0; k < CHANNEL_BUTTONS; ++k)
        l.ptChannelButtons[k] = POINT{kChannelButtonX[k % CHANNEL_BUTTON_ROW], rowY[k / CHANNEL_BUTTON_ROW]};
}

// 1024x600: a compact variant with values of its own.
constexpr TGUI_LAYOUT MakeRecord0()
{
    TGUI_LAYOUT l{};
    l.nIndex = 0;
    l.wWidth = 1024;
    l.wHeight = 600;
    l.rcLeftBorder = {0, 16, 19, 480};
    l.rcTopStrip = {0, 0, 811, 16};
    l.rcRightPanel = {811, 0, 213, 494};
    l.rcRightFiller = {0, 0, 0, 0};
    l.rcBottomStrip = {0, 496, 811, 104};
    l.rcBottomFiller = {0, 0, 0, 0};
    l.rcBottomRight = {811, 494, 213, 106};
    l.rcVideoArea = {19, 16, 792, 480};
    l.rcGrid = {19, 16, 792, 480};
    l.rcSidePanel = {867, 272, 118, 125};
    l.rcClock = {852, 23, 146, 52};
    l.ptDate = {889, 64};
    l.ptTime = {897, 46};
    l.ptRemoteAccess = {313, 246};
    const POINT right[RIGHT_PANEL_BUTTONS] = {{869, 96},  {933, 132}, {869, 169}, {933, 205},
                                              {868, 254}, {910, 254}, {952, 254}, {838, 432},
                                              {907, 432}, {987, 432}, {909, 402}, {909, 475},
                                              {850, 498}, {960, 498}, {836, 485}, {972, 485}};
    // These points are record 1's moved up by 168 pixels, the difference between 768 and 600. The
    // right panel above does not follow that rule and has spacing of its own.
    const POINT bottom[BOTTOM_BAR_BUTTONS] = {{20, 497},  {45, 497},  {84, 497},  {139, 497}, {15, 526},
                                              {66, 526},  {117, 526}, {168, 526}, {15, 558},  {66, 558},
                                              {117, 558}, {168, 558}, {238, 550}, {273, 550}, {308, 550},
                                              {352, 538}, {314, 498}, {743, 497}, {785, 497}};
    const POINT window[WINDOW_BUTTONS] = {{967, 0}, {985, 0}, {1003, 0}};
    const POINT corner[CORNER_BUTTONS] = {{846, 535}, {896, 535}, {952, 521}};
    std::copy(right, right + RIGHT_PANEL_BUTTONS, l.ptRightPanel);
    std::copy(bottom, bottom + BOTTOM_BAR_BUTTONS, l.ptBottomBar);
    std::copy(window, window + WINDOW_BUTTONS, l.ptWindowButtons);
    std::copy(corner, corner + CORNER_BUTTONS, l.ptCornerButtons);
    PlaceChannelButtons(l, 521, 545, 569);
    return l;
}

// 1024x768: the size the design is drawn for.
constexpr TGUI_LAYOUT MakeRecord1()
{
    TGUI_LAYOUT l{};
    l.nIndex = 1;
    l.wWidth = 1024;
    l.wHeight = 768;
    l.rcLeftBorder = {0, 16, 19, 648};
    l.rcTopStrip = {0, 0, 811, 16};
    l.rcRightPanel = {811, 0, 213, 662};
    l.rcRightFiller = {0, 0, 0, 0};
    l.rcBottomStrip = {0, 664, 811, 104};
    l.rcBottomFiller = {0, 0, 0, 0};
    l.rcBottomRight = {811, 662, 213, 106};
    // The pieces of the skin meet without a gap: 19 + 792 = 811 is where the right panel starts,
    // and 16 + 648 = 664 is where the bottom strip starts. Changing one number means changing its
    // neighbours, here and in Stretch, which repeats them.
    l.rcVideoArea = {19, 16, 792, 648};
    l.rcGrid = {19, 16, 792, 648};
    l.rcSidePanel = {867, 350, 118, 177};
    l.rcClock = {840, 22, 155, 78};
    l.ptDate = {880, 82};
    l.ptTime = {888, 56};
    l.ptRemoteAccess = {313, 414};
    const POINT right[RIGHT_PANEL_BUTTONS] = {{869, 124}, {911, 175}, {868, 228}, {910, 281},
                                              {866, 330}, {908, 330}, {950, 330}, {838, 576},
                                              {905, 576}, {986, 576}, {908, 530}, {908, 636},
                                              {850, 662}, {946, 662}, {832, 645}, {966, 645}};
    const POINT bottom[BOTTOM_BAR_BUTTONS] = {{20, 665},  {45, 665},  {84, 665},  {139, 665}, {15, 694},
                                              {66, 694},  {117, 694}, {168, 694}, {15, 726},  {66, 726},
                                              {117, 726}, {168, 726}, {238, 718}, {273, 718}, {308, 718},
                                              {352, 706}, {314, 666}, {743, 665}, {785, 665}};
    const POINT window[WINDOW_BUTTONS] = {{967, 0}, {985, 0}, {1003, 0}};
    const POINT corner[CORNER_BUTTONS] = {{846, 703}, {896, 703}, {952, 689}};
    std::copy(right, right + RIGHT_PANEL_BUTTONS, l.ptRightPanel);
    std::copy(bottom, bottom + BOTTOM_BAR_BUTTONS, l.ptBottomBar);
    std::copy(window, window + WINDOW_BUTTONS, l.ptWindowButtons);
    std::copy(corner, corner + CORNER_BUTTONS, l.ptCornerButtons);
    PlaceChannelButtons(l, 689, 713, 737);
    return l;
}

// Record 1 stretched: what lies right of the grid moves right by the extra width, what lies below
// it moves down by the extra height, and the grid, the left border and the fillers grow.
TGUI_LAYOUT Stretch(const TGUI_LAYOUT& base, int index)
{
    TGUI_LAYOUT l = base;
    l.nIndex = index;
    l.wWidth = g_GuiSizes[index].wWidth;
    l.wHeight = g_GuiSizes[index].wHeight;
    // The WORD sizes are widened to int before the subtraction, so a smaller size gives a negative
    // number that is raised to 0 and keeps record 1's coordinates. A window of 1280x1024 gives 256
    // for both dw and dh.
    const int32_t dw = std::max(0, l.wWidth - 1024);
    const int32_t dh = std::max(0, l.wHeight - 768);
    l.rcLeftBorder = {0, 16, 19, 648 + dh};
    l.rcTopStrip = {0, 0, 811 + dw, 16};
    l.rcRightPanel = {811 + dw, 0, 213, 662};
    // The right panel keeps its height of 662, so this filler covers the dh pixels between it and
    // the bottom right piece. With dh = 256 it runs from y 662 to 918, where that piece begins.
    // The bottom filler does the same for the dw pixels beside the bottom strip.
    l.rcRightFiller = {811 + dw, 662, 213, dh};
    l.rcBottomStrip = {0, 664 + dh, 811, 104};
    l.rcBottomFiller = {811, 664 + dh, dw, 104};
    l.rcBottomRight = {811 + dw, 662 + dh, 213, 106};
    l.rcVideoArea = {19, 16, 792 + dw, 648 + dh};
    l.rcGrid = l.rcVideoArea;
    l.rcSidePanel = {867 + dw, 350, 118, 177};
    l.rcClock = {840 + dw, 22, 155, 78};
    l.ptDate = {880 + dw, 82};
    l.ptTime = {888 + dw, 56};
    l.ptRemoteAccess = {313, 414 + dh};
    for (POINT& p : l.ptRightPanel)
        p.x += dw;
    for (POINT& p : l.ptWindowButtons)
        p.x += dw;
    for (POINT& p : l.ptBottomBar)
        p.y += dh;
    // Only y changes here; the x positions stay at the design size until SpreadGuiLayoutButtons
    // widens the rows.
    for (POINT& p : l.ptChannelButtons)
        p.y += dh;
    for (POINT& p : l.ptCornerButtons) {
        p.x += dw;
        p.y += dh;
    }
    return l;
}

// The buttons placed by each group of points, element by element; a second id shares the place of
// the first (the two layout-button groups).
struct TButtonPlace
{
    UINT ids[2];
};

// The order is that of ptRightPanel, not of the ids: 1000 is element 1 and so lies at {911, 175}
// in record 1. Reordering either list moves buttons to the wrong places.
constexpr TButtonPlace kRightPanelPlaces[RIGHT_PANEL_BUTTONS] = {
    {{1001}}, {{1000}}, {{1073}}, {{1082}}, {{1267}}, {{1265}}, {{1266}}, {{1248}},
    {{1252}}, {{1249}}, {{1246}}, {{1247}}, {{1251}}, {{1250}}, {{1254}}, {{1255}}};
// Where two ids stand together both get the same point: 1080 and 1118 both lie at {66, 694} in
// record 1.
constexpr TButtonPlace kBottomBarPlaces[BOTTOM_BAR_BUTTONS] = {
    {{1125}},       {{1126}},       {{1176}},       {{1261}},       {{1074}},
    {{1080, 1118}}, {{1075, 1119}}, {{1076, 1120}}, {{1078, 1121}}, {{1079, 1122}},
    {{1109, 1123}}, {{1110, 1124}}, {{1077}},       {{1081}},       {{1099}},
    {{1175}},       {{1219}},       {{1177}},       {{1178}}};
constexpr TButtonPlace kWindowButtonPlaces[WINDOW_BUTTONS] = {{{1216}}, {{1217}}, {{1218}}};
constexpr TButtonPlace kCornerButtonPlaces[CORNER_BUTTONS] = {{{1138}}, {{1128}}, {{1}}};

constexpr UINT kMiniViewButton = 1220;
constexpr int32_t kMiniViewOffset = 20; // left of the minimise button

// N is deduced from both arrays, so a table and a group of points of different lengths do not
// compile. When the id is not found, *point is left as it was.
template <size_t N>
bool FindPlace(const TButtonPlace (&places)[N], const POINT (&points)[N], UINT id, POINT* point)
{
    for (size_t i = 0; i < N; ++i) {
        if (places[i].ids[0] == id || places[i].ids[1] == id) {
            *point = points[i];
            return true;
        }
    }
    return false;
}

} // namespace

// Records 0 and 1 hold from load, so the main window's fixed parts never see an empty table.
TGUI_LAYOUT g_GuiLayouts[GUI_SIZE_COUNT] = {MakeRecord0(), MakeRecord1()};

void InitGuiLayouts()
{
    // Setting record 1 afresh means the stretched records start from the design values, even if
    // its own buttons had been moved.
    g_GuiLayouts[0] = MakeRecord0();
    g_GuiLayouts[1] = MakeRecord1();
    // Until this loop has run, records 2 and up are all zero.
    for (int i = 2; i < GUI_SIZE_COUNT; ++i)
        g_GuiLayouts[i] = Stretch(g_GuiLayouts[1], i);
}

// Adds to the stored x values, so a second run would move the buttons again.
void SpreadGuiLayoutButtons()
{
    if (g_GuiSizeIndex >= GUI_SIZE_COUNT)
        return;
    TGUI_LAYOUT& l = g_GuiLayouts[g_GuiSizeIndex];
    const int32_t d = l.wWidth - 1024;
    // Sizes 0 and 1 are 1024 wide, so d is 0 and their rows keep the fixed positions.
    if (d <= 16)
        return;
    // With d = 256 the quotient 23 is capped at 12, so the first button of a row moves 12 pixels
    // and the eleventh 132; with d = 100 the step is 9. Eleven steps never exceed d, so no button
    // moves further than the window grew.
    const int32_t step = std::min(d / CHANNEL_BUTTON_ROW, 12);
    for (int k = 0; k < CHANNEL_BUTTONS; ++k)
        l.ptChannelButtons[k].x += (k % CHANNEL_BUTTON_ROW + 1) * step;
}

bool GetButtonLayoutPoint(const TGUI_LAYOUT& layout, UINT controlId, POINT* point)
{
    // A place with a single id holds 0 as its second, so an id of 0 would match the first
    // right-panel place if it got that far.
    if (controlId == 0)
        return false;
    // This button has no point of its own in the record: in record 1 the minimise button at x 967
    // puts it at 947.
    if (controlId == kMiniViewButton) {
        *point = layout.ptWindowButtons[0];
        point->x -= kMiniViewOffset;
        return true;
    }
    for (int k = 0; k < CHANNEL_BUTTONS; ++k) {
        if (ChannelButtonId(k) == controlId) {
            *point = layout.ptChannelButtons[k];
            return true;
        }
    }
    // The search stops at the first table that has the id. An id found in none leaves *point
    // untouched, so the {0, 0} that DoDataExchange sets beforehand stays in force.
    return FindPlace(kRightPanelPlaces, layout.ptRightPanel, controlId, point) ||
           FindPlace(kBottomBarPlaces, layout.ptBottomBar, controlId, point) ||
           FindPlace(kWindowButtonPlaces, layout.ptWindowButtons, controlId, point) ||
           FindPlace(kCornerButtonPlaces, layout.ptCornerButtons, controlId, point);
}
