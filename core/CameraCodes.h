// Codes shared by every part that steers a camera: the PTZ actions with their one parameter, the
// image parameters and the packed image value (brightness | contrast << 8 | saturation << 16 |
// hue << 24, each 0-255).
#pragma once

#include "platform/WinTypes.h"

enum : BYTE
{
    PTZ_STOP = 0, // parameter: the action to stop
    PTZ_LEFT = 1,
    PTZ_RIGHT = 2,
    PTZ_UP = 3,
    PTZ_DOWN = 4,
    PTZ_ZOOM_IN = 5,
    PTZ_ZOOM_OUT = 6,
    PTZ_HOME = 7,
    PTZ_AUX_ON = 8,
    PTZ_AUX_OFF = 9,
    PTZ_SET_PRESET = 10, // parameter: preset number, or name where the camera names presets
    PTZ_GOTO_PRESET = 11,
    PTZ_SET_PRESET_NUMBER = 12,
    PTZ_GOTO_PRESET_NUMBER = 13,
};

enum : BYTE
{
    IMAGE_PARAM_RESET = 0,
    IMAGE_PARAM_BRIGHTNESS = 1,
    IMAGE_PARAM_CONTRAST = 2,
    IMAGE_PARAM_SATURATION = 3,
    IMAGE_PARAM_HUE = 4,
};

// The byte of a packed image value that holds a parameter (brightness 0 ... hue 3).
constexpr int PackedImageShift(BYTE param)
{
    return 8 * (param - IMAGE_PARAM_BRIGHTNESS);
}
