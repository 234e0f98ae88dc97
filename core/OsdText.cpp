/*
 * Stamps text straight into a plane of brightness bytes. DrawOsdText turns UTF-8 into GB2312 with
 * ConvertOsdText; DrawOsdTextGb2312 then walks the result, finds each glyph in the bitmap table
 * and has DrawOsdGlyph paint it. InitOsdFont has to run first for proportional spacing, since
 * without the width table each glyph takes the full cell.
 */
#include "core/OsdText.h"

#include "core/OsdFont.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

TOSD_FONT g_OsdFont = {16, nullptr};

namespace
{

// One converter per thread, opened on first use: stamping runs on many channel threads at once.
class CGb2312Converter
{
public:
    // If this fails, ConvertOsdText writes a "?" for each character of a text that is not pure
    // ASCII.
    CGb2312Converter() : m_cd(iconv_open("GB2312", "UTF-8")) {}
    ~CGb2312Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    CGb2312Converter(const CGb2312Converter&) = delete;
    CGb2312Converter& operator=(const CGb2312Converter&) = delete;

    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Bytes of the (possibly broken) UTF-8 character at `p`, at least 1 and at most `left`.
size_t Utf8CharLength(const unsigned char* p, size_t left)
{
    // The lead byte tells the wanted length, but counting stops at the first byte that is no
    // continuation: E4 B8 41 gives 2, so the A survives.
    size_t want = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC0 ? 2 : 1;
    size_t n = 1;
    while (n < want && n < left && (p[n] & 0xC0) == 0x80)
        ++n;
    return n;
}

bool IsAscii(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80)
            return false;
    return true;
}

} // namespace

void InitOsdFont()
{
    g_OsdFont.widthTable = g_OsdWidthTable;
}

// Needs room for length + 1 bytes in out, as no character grows: E4 B8 AD 41 becomes D6 D0 41 and
// returns 3.
size_t ConvertOsdText(const char* utf8, size_t length, char* out)
{
    if (IsAscii(utf8, length))
    {
        std::memcpy(out, utf8, length);
        out[length] = '\0';
        return length;
    }
    thread_local CGb2312Converter converter;
    iconv_t cd = converter.Get();
    char* in = const_cast<char*>(utf8);
    size_t inLeft = length;
    char* dst = out;
    size_t outLeft = length;
    while (inLeft > 0)
    {
        // On an error iconv has already moved in and dst past what it converted, so the loop
        // resumes at the offending character.
        if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        if (cd != reinterpret_cast<iconv_t>(-1) && errno == E2BIG)
            break; // cannot happen: no character grows
        // A character GB2312 lacks, or broken UTF-8: one "?" in its place.
        if (outLeft == 0)
            break;
        size_t skip = Utf8CharLength(reinterpret_cast<unsigned char*>(in), inLeft);
        *dst++ = '?';
        --outLeft;
        in += skip;
        inLeft -= skip;
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    *dst = '\0';
    return size_t(dst - out);
}

// Clips pixel by pixel, so a glyph may hang over an edge. The shadow lies one pixel right and one
// down.
void DrawOsdGlyph(BYTE* plane, int pitch, int x, int y, const BYTE* glyph, int rightLimit, int height)
{
    for (int row = 0; row < 16; ++row)
    {
        unsigned bits = unsigned(glyph[2 * row]) << 8 | glyph[2 * row + 1];
        if (bits == 0)
            continue;
        // Fill first, then the shadow on the row below: the next row's fill overwrites it.
        for (int pass = 0; pass < 2; ++pass)
        {
            int r = y + row + pass;
            if (r < 0 || r >= height)
                continue;
            BYTE* line = plane + ptrdiff_t(r) * pitch;
            for (int col = 0; col < 16; ++col)
            {
                if (!(bits & (0x8000u >> col)))
                    continue;
                int c = x + col + pass;
                if (c >= 0 && c < rightLimit)
                    line[c] = pass == 0 ? OSD_FILL_LUMA : OSD_SHADOW_LUMA;
            }
        }
    }
}

// Returns the number of glyphs that fit. Positions are cut to 16 bits: an x of -1 becomes 65535
// and ends the text at once.
int DrawOsdTextGb2312(BYTE* plane, const char* text, int x, int y, int pitch, int rightLimit, int height)
{
    const unsigned penY = uint16_t(y);
    const int stride = uint16_t(pitch);
    const unsigned limit = uint16_t(rightLimit);
    const int cell = g_OsdFont.cellWidth;
    const WORD* widths = g_OsdFont.widthTable;
    unsigned penX = uint16_t(x);
    int count = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s)
    {
        BYTE row, column;
        if (*s & 0x80)
        {
            // A lead byte right before the terminator ends the text.
            if (s[1] == 0)
                break;
            // Bytes B0 A1 give row 15, column 0. A lead byte below A1 wraps to a large row, which
            // the range check rejects.
            row = BYTE(s[0] - 0xA1);
            column = BYTE((s[1] & 0x7F) - 0x21);
            s += 2;
        }
        else
        {
            // ASCII borrows the full-width forms of row 2: A (0x41) is column 32, and a space
            // wraps to 255 and is skipped.
            row = 2;
            column = BYTE((s[0] & 0x7F) - 0x21);
            s += 1;
        }
        if (row >= OSD_FONT_ROWS || column >= OSD_FONT_COLUMNS)
            continue; // space and control characters take no room

        int left = 0;
        int advance = cell + 1;
        if (row < OSD_WIDTH_ROWS)
        {
            WORD entry = widths ? widths[row * OSD_FONT_COLUMNS + column] : 0;
            left = entry >> 8;
            // With a cell of 16, entry 0x0304 gives left 3 and advance 10: a pen at 100 draws from
            // 97 and moves to 110.
            advance = cell - (left + (entry & 0xFF)) + 1;
            if (advance < 1)
                advance = 1;
        }
        // The text ends at the first glyph that does not fit, even if a narrower one follows.
        if (penX + unsigned(advance) > limit)
            break;
        if (penY < unsigned(height > 0 ? height : 0))
            DrawOsdGlyph(plane, stride, int(penX) - left, int(penY),
                         &g_OsdGlyphTable[(size_t(row) * OSD_FONT_COLUMNS + column) * OSD_GLYPH_BYTES], int(limit),
                         height);
        ++count;
        penX += unsigned(advance);
    }
    return count;
}

int DrawOsdText(BYTE* plane, const char* text, int x, int y, int pitch, int rightLimit, int height)
{
    size_t length = std::strlen(text);
    char local[256];
    std::vector<char> large;
    char* gb = local;
    // Up to 255 bytes fit the stack buffer with their terminator; longer text goes to the heap.
    if (length >= sizeof local)
    {
        large.resize(length + 1);
        gb = large.data();
    }
    ConvertOsdText(text, length, gb);
    return DrawOsdTextGb2312(plane, gb, x, y, pitch, rightLimit, height);
}
