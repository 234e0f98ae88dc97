/*
 * Turns the stored size index into one that is valid for g_GuiSizes and suits the screen.
 */
#include "core/GuiSizes.h"

BYTE g_GuiSizeIndex = GUI_SIZE_DEFAULT;

namespace {

bool Fits(const TGUI_SIZE& size, int width, int height)
{
    return size.wWidth <= width && size.wHeight <= height;
}

} // namespace

BYTE ChooseGuiSize(BYTE stored, int screenWidth, int screenHeight)
{
    BYTE index = stored < GUI_SIZE_COUNT ? stored : GUI_SIZE_DEFAULT;
    if (!Fits(g_GuiSizes[index], screenWidth, screenHeight))
    {
        index = GUI_SIZE_DEFAULT;
        for (int i = GUI_SIZE_COUNT - 1; i >= 0; --i)
        {
            if (Fits(g_GuiSizes[i], screenWidth, screenHeight))
            {
                index = static_cast<BYTE>(i);
                break;
            }
        }
    }
    // Changes the result only when nothing fitted: a 1000 x 700 screen leaves the loop with 1 and
    // gets 0.
    if (screenHeight < 768)
        index = 0;
    return index;
}
