// The preset tour's list as the user types it and as the INI file holds it: up to 32 preset
// numbers from 1 to 30 joined by commas ("1,5,12"); in the record the list ends at the first 0.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <string_view>

constexpr int PRESET_TOUR_LENGTH = 32;
constexpr BYTE PRESET_TOUR_HIGHEST = 30;

enum class ETourListParse
{
    Ok,
    BadCharacter, // something other than a digit or a comma
    BadPreset,    // an item that is empty or not a preset from 1 to 30
};

// The whole text, or nothing: `list` is written only when every item is good. One trailing comma
// ends the list; items after the 32nd are not read.
ETourListParse ParsePresetTourList(std::string_view text, BYTE (&list)[PRESET_TOUR_LENGTH]);
// The entries up to the first that is 0 or above 30, "%d" joined by commas.
std::string FormatPresetTourList(const BYTE* list);
