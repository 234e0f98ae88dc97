// The OSD bitmap font: 16 x 16 glyphs in GB2312 order, generated at build time from the system's
// GB2312 font (core/tools/OsdFontGen.cpp).
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

constexpr int OSD_FONT_ROWS = 94;
constexpr int OSD_FONT_COLUMNS = 94;
constexpr int OSD_GLYPH_BYTES = 32;
// Rows 0 to 9 carry blank-column counts and are drawn proportionally.
constexpr int OSD_WIDTH_ROWS = 10;
constexpr size_t OSD_GLYPH_TABLE_BYTES = size_t(OSD_FONT_ROWS) * OSD_FONT_COLUMNS * OSD_GLYPH_BYTES;
constexpr size_t OSD_WIDTH_TABLE_ENTRIES = size_t(OSD_WIDTH_ROWS) * OSD_FONT_COLUMNS;

// Glyph (row, column) starts at byte (row x 94 + column) x 32: 16 pixel rows of 2 bytes, the most
// significant bit leftmost, first byte columns 0-7.
extern const BYTE g_OsdGlyphTable[OSD_GLYPH_TABLE_BYTES];
// One entry per glyph of rows 0 to 9: high byte = blank columns at the left, low byte = at the right.
extern const WORD g_OsdWidthTable[OSD_WIDTH_TABLE_ENTRIES];
