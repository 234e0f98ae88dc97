// What the motion settings command and the settings-save message share.
#pragma once

#include "platform/WinTypes.h"

// Text shown and logged when the binary settings file could not be written.
constexpr UINT SETTINGS_NOT_SAVED_TEXT = 577;
