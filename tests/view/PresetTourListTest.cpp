/*
 * Checks the conversion between comma-separated preset text and the fixed-length byte list, in
 * both directions. The parse cases go through a helper that parses into a pre-marked list and
 * formats it back, so one string shows both whether the list was written and what it holds.
 * Presets run from 1 to 30, and 0 ends a list.
 */
#include "view/PresetTourList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Parsed(const std::string& text, ETourListParse* result)
{
    BYTE list[PRESET_TOUR_LENGTH];
    // 99 lies outside the preset range, so an accepted list cannot start with it. A partly stored
    // "1,2,31" would show up as a 1 in the first entry.
    std::fill(std::begin(list), std::end(list), BYTE(99)); // untouched unless accepted
    *result = ParsePresetTourList(text, list);
    return list[0] == 99 ? "untouched" : FormatPresetTourList(list);
}

} // namespace

TEST(SidePanelTourList, AcceptsWholeListsOnly)
{
    // Thirty valid items, so the cases below need just a few more to pass the 32-item limit.
    const std::string first30 = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30";
    const struct
    {
        std::string text;
        ETourListParse result;
        std::string stored;
    } cases[] = {
        {"1,5,12", ETourListParse::Ok, "1,5,12"},
        {"1,2,", ETourListParse::Ok, "1,2"},
        {"30", ETourListParse::Ok, "30"},
        {"007", ETourListParse::Ok, "7"},
        {",1", ETourListParse::BadPreset, "untouched"},
        {"1,,2", ETourListParse::BadPreset, "untouched"},
        {"0", ETourListParse::BadPreset, "untouched"},
        {"31", ETourListParse::BadPreset, "untouched"},
        {"1,2,31", ETourListParse::BadPreset, "untouched"}, // no half list
        {"99999999999999999999", ETourListParse::BadPreset, "untouched"},
        {"1,2,,", ETourListParse::BadPreset, "untouched"},
        {"1 2", ETourListParse::BadCharacter, "untouched"},
        {"a", ETourListParse::BadCharacter, "untouched"},
        {"-1", ETourListParse::BadCharacter, "untouched"},
        // 32 items are read; the rest is never looked at.
        {first30 + ",1,2,3,", ETourListParse::Ok, first30 + ",1,2"},
        {first30 + ",1,2,0", ETourListParse::Ok, first30 + ",1,2"},
        {first30 + ",1,2,x", ETourListParse::BadCharacter, "untouched"}, // every character is checked
    };
    for (const auto& c : cases) {
        ETourListParse result;
        // Parsed has to run first, since it fills the result compared on the following line.
        EXPECT_EQ(Parsed(c.text, &result), c.stored) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
    }
}

TEST(SidePanelTourList, FormatStopsAtTheFirstEmptyOrForeignEntry)
{
    BYTE list[PRESET_TOUR_LENGTH] = {3, 1, 30, 0, 5};
    EXPECT_EQ(FormatPresetTourList(list), "3,1,30");
    // 31 is one past the highest preset, so the output is cut after 3 although the 30 behind it is
    // valid.
    list[1] = 31;
    EXPECT_EQ(FormatPresetTourList(list), "3");
    BYTE empty[PRESET_TOUR_LENGTH] = {};
    EXPECT_EQ(FormatPresetTourList(empty), "");
}
