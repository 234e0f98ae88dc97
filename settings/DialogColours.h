// The settings dialogs' control colours: cyan text on blue edits, white labels over the background
// bitmap, and the colour the themed controls are drawn in.
#pragma once

#include "platform/ui/Dialog.h"

#include <cstddef>

inline constexpr COLORREF kDialogControlColour = RGB(102, 128, 171);

inline const TCTLCOLOR_RULE kDialogColorRules[] = {
    {CTLCOLOR_EDIT, RGB(0, 255, 255), RGB(60, 154, 240), TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_LISTBOX, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_STATIC, RGB(255, 255, 255), CLR_NONE, TRUE, CTLBRUSH_PATTERN},
};
inline constexpr std::size_t kDialogColorRuleCount = sizeof kDialogColorRules / sizeof kDialogColorRules[0];
