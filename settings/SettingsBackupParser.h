// The value readers of the settings file. Each reads from the start of `text`, which runs to the
// end of the file: no reader looks past it, so a value cut short by the file's end reads as if
// its line had ended there.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The digit run at the start, read from its first 32 characters: 0 when all 32 are digits or
// the text does not start with a digit. No sign.
int64_t ParseConfigNumber(std::string_view text);
// As ParseConfigNumber, with a leading '-' taken as the sign (the signed 32-bit fields).
int64_t ParseConfigSignedNumber(std::string_view text);
// How many digits the text starts with.
size_t ConfigDigitRun(std::string_view text);

// n items "?????" digits, each stored as its low byte; stops at the first item missing. Returns 1.
int ParseConfigNumberList(std::string_view text, BYTE* array, int n);
// g groups "?????" each of items "&&&&&" digits; item j of group i goes to i * rowWidth + j when
// j < n, later items are read and skipped. Returns 1.
int ParseConfigNumberMatrix(std::string_view text, BYTE* array, int g, int n, int rowWidth);
// 1 when a CR or LF stands within the first `limit` characters: the characters before it go into
// the field (fieldSize bytes, cut on a character boundary to fit) with a NUL. Otherwise 0 and the
// field is left as it was.
int ParseConfigString(std::string_view text, char* field, size_t fieldSize, size_t limit);
// n items "?????" text CR, each into the next slot of slotWidth bytes; an item without a CR within
// the slot width leaves its slot and ends the list. Returns 1.
int ParseConfigStringList(std::string_view text, char* slots, int n, size_t slotWidth);
