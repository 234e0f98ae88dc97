// On-screen text stamped into the luma plane of a YUV 4:2:0 picture: 16 x 16 glyphs of the OSD
// font, luma 250 with a luma 10 shadow one pixel right and down. Symbol rows of the font (ASCII
// among them, drawn with its full-width forms) are drawn proportionally, Chinese characters at a
// pitch of 17 pixels.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

struct TOSD_FONT
{
    BYTE cellWidth;
    const WORD* widthTable; // null until InitOsdFont has run
};

extern TOSD_FONT g_OsdFont;

constexpr BYTE OSD_FILL_LUMA = 250;
constexpr BYTE OSD_SHADOW_LUMA = 10;

// Selects the glyph width table; once at start-up, before any picture is stamped.
void InitOsdFont();

// Draws UTF-8 text at (x, y); x, y, pitch and the right limit count as unsigned 16-bit values.
// A character the font's GB2312 set lacks is drawn as "?"; spaces and control characters take no
// room. Stops before a glyph that would pass the right limit and never writes rows at or below
// `height`. Returns the number of glyphs laid out.
int DrawOsdText(BYTE* plane, const char* text, int x, int y, int pitch, int rightLimit, int height);

// The same for text already in the font's 8-bit form: ASCII bytes, and GB2312 byte pairs whose
// first byte has the top bit set. Used for texts the program builds itself, such as the date stamp
// with its 0xA9 0x70 gap cell.
int DrawOsdTextGb2312(BYTE* plane, const char* text, int x, int y, int pitch, int rightLimit, int height);

// One 32-byte glyph with its top-left corner at column x (may be left of 0 by the glyph's blank
// columns), row y: fill then shadow, row by row, clipped to columns 0..rightLimit-1 and rows
// 0..height-1.
void DrawOsdGlyph(BYTE* plane, int pitch, int x, int y, const BYTE* glyph, int rightLimit, int height);

// UTF-8 -> the font's 8-bit form (GB2312, "?" for what it lacks). `out` holds at least
// `length` + 1 bytes; the result is NUL-terminated and never longer than the input. Returns its
// length.
size_t ConvertOsdText(const char* utf8, size_t length, char* out);
