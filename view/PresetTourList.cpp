/*
 * Converts a preset tour between comma-separated text and a fixed-length byte array in which 0
 * marks the unused tail. Text "2,1" becomes 2, 1 and zeros, and formatting stops at the first zero
 * to give "2,1" again.
 */
#include "view/PresetTourList.h"

#include "core/DecimalText.h"

ETourListParse ParsePresetTourList(std::string_view text, BYTE (&list)[PRESET_TOUR_LENGTH])
{
    if (text.find_first_not_of("0123456789,") != std::string_view::npos)
        return ETourListParse::BadCharacter;
    // Parsing into a copy leaves the caller's list unchanged on errors.
    BYTE parsed[PRESET_TOUR_LENGTH] = {};
    size_t at = 0;
    for (int i = 0; i < PRESET_TOUR_LENGTH && at < text.size(); ++i) {
        size_t comma = text.find(',', at);
        if (comma == std::string_view::npos)
            comma = text.size();
        const int32_t value = SaturatingAtoi(text.substr(at, comma - at));
        if (value < 1 || value > PRESET_TOUR_HIGHEST)
            return ETourListParse::BadPreset;
        parsed[i] = static_cast<BYTE>(value);
        // Steps past the comma; after the last item this is beyond the text and ends the loop, so
        // one trailing comma is accepted.
        at = comma + 1;
    }
    for (int i = 0; i < PRESET_TOUR_LENGTH; ++i)
        list[i] = parsed[i];
    return ETourListParse::Ok;
}

std::string FormatPresetTourList(const BYTE* list)
{
    std::string text;
    for (int i = 0; i < PRESET_TOUR_LENGTH && list[i] != 0 && list[i] <= PRESET_TOUR_HIGHEST; ++i) {
        if (!text.empty())
            text += ',';
        text += std::to_string(list[i]);
    }
    return text;
}
