#include "core/OsdText.h"

#include "core/ColorConvert.h"
#include "core/GuardedBuffer.h"
#include "core/OsdFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

class OsdText : public testing::Test
{
protected:
    void SetUp() override { InitOsdFont(); }
};

const BYTE* Glyph(int row, int column)
{
    return &g_OsdGlyphTable[(size_t(row) * OSD_FONT_COLUMNS + size_t(column)) * OSD_GLYPH_BYTES];
}

bool Bit(const BYTE* glyph, int row, int col)
{
    return row >= 0 && row < 16 && col >= 0 && col < 16 && (glyph[2 * row + col / 8] & (0x80 >> (col % 8)));
}

// Advance of an ASCII character's full-width glyph, from the font's width table.
int AsciiAdvance(char c)
{
    WORD entry = g_OsdWidthTable[2 * OSD_FONT_COLUMNS + (c - 0x21)];
    return 16 - ((entry >> 8) + (entry & 0xFF)) + 1;
}

TEST_F(OsdText, FontCoversAsciiAndKeepsTheDateGapNarrowAndBlank)
{
    for (int c = 0x21; c <= 0x7E; ++c)
    {
        const BYTE* g = Glyph(2, c - 0x21);
        bool any = false;
        for (int i = 0; i < OSD_GLYPH_BYTES; ++i)
            any = any || g[i] != 0;
        EXPECT_TRUE(any) << "ASCII " << char(c);
    }
    // Row 8, column 79 (bytes 0xA9 0x70) separates date and time: no pixels, a small advance.
    const BYTE* gap = Glyph(8, 79);
    for (int i = 0; i < OSD_GLYPH_BYTES; ++i)
        EXPECT_EQ(gap[i], 0);
    WORD entry = g_OsdWidthTable[8 * OSD_FONT_COLUMNS + 79];
    int advance = 16 - ((entry >> 8) + (entry & 0xFF)) + 1;
    EXPECT_GT(advance, 1);
    EXPECT_LT(advance, 17);
    // Row 9 is empty in GB2312 and has zero entries.
    for (int c = 0; c < OSD_FONT_COLUMNS; ++c)
        EXPECT_EQ(g_OsdWidthTable[9 * OSD_FONT_COLUMNS + c], 0);
}

TEST_F(OsdText, GlyphLeavesOnlyFillShadowAndBackground)
{
    const int w = 24, h = 24;
    std::vector<BYTE> plane(size_t(w) * h, 128);
    EXPECT_EQ(DrawOsdTextGb2312(plane.data(), "\xB0\xA1", 2, 3, w, w, h), 1);
    const BYTE* g = Glyph(15, 0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
        {
            BYTE p = plane[size_t(r * w + c)];
            bool set = Bit(g, r - 3, c - 2);
            if (set)
                EXPECT_EQ(p, 250) << r << "," << c;
            else if (Bit(g, r - 4, c - 3))
                EXPECT_EQ(p, 10) << r << "," << c; // shadow: one down, one right of a glyph pixel
            else
                EXPECT_EQ(p, 128) << r << "," << c;
        }
}

TEST_F(OsdText, SymbolsAdvanceByTheirOwnWidthAndSpacesTakeNoRoom)
{
    const int w = 200, h = 30;
    std::vector<BYTE> whole(size_t(w) * h, 90), spaced(size_t(w) * h, 90), pieces(size_t(w) * h, 90);
    EXPECT_EQ(DrawOsdTextGb2312(whole.data(), "12:00:00", 6, 4, w, w, h), 8);
    EXPECT_EQ(DrawOsdTextGb2312(spaced.data(), "12: 00:00", 6, 4, w, w, h), 8);
    EXPECT_EQ(whole, spaced);
    // Drawn one by one at the pens the width table gives, the glyphs land at the same places.
    int pen = 6;
    for (char c : std::string("12:00:00"))
    {
        char one[2] = {c, 0};
        EXPECT_EQ(DrawOsdTextGb2312(pieces.data(), one, pen, 4, w, w, h), 1);
        pen += AsciiAdvance(c);
    }
    EXPECT_EQ(whole, pieces);
    EXPECT_LT(pen - 6, 8 * 17); // proportional, narrower than the Chinese pitch
}

TEST_F(OsdText, RightLimitStopsBeforeAGlyphThatWouldPassIt)
{
    const int w = 64, h = 20;
    std::vector<BYTE> plane(size_t(w) * h, 128);
    const int first = AsciiAdvance('1');
    EXPECT_EQ(DrawOsdTextGb2312(plane.data(), "1", 6, 0, w, 6 + first - 1, h), 0);
    EXPECT_EQ(plane, std::vector<BYTE>(size_t(w) * h, 128));
    EXPECT_EQ(DrawOsdTextGb2312(plane.data(), "1", 6, 0, w, 6 + first, h), 1);
    // Chinese characters advance by 17.
    EXPECT_EQ(DrawOsdTextGb2312(plane.data(), "\xB0\xA1\xB0\xA1", 0, 0, w, 34, h), 2);
    EXPECT_EQ(DrawOsdTextGb2312(plane.data(), "\xB0\xA1\xB0\xA1", 0, 0, w, 33, h), 1);
}

TEST_F(OsdText, CharactersOutsideTheTableAreSkippedWithBothBytes)
{
    const int w = 64, h = 20;
    std::vector<BYTE> a(size_t(w) * h, 128), b(size_t(w) * h, 128);
    EXPECT_EQ(DrawOsdTextGb2312(a.data(), "\xFF\xA1" "1\x01\x7F", 6, 2, w, w, h), 1);
    EXPECT_EQ(DrawOsdTextGb2312(b.data(), "1", 6, 2, w, w, h), 1);
    EXPECT_EQ(a, b);
}

TEST_F(OsdText, LeadByteBeforeTheTerminatorEndsTheText)
{
    const int w = 64, h = 20;
    std::vector<BYTE> plane(size_t(w) * h, 128);
    // What follows the terminator must not be drawn.
    const char text[] = "1\xB0\0" "2";
    EXPECT_EQ(DrawOsdTextGb2312(plane.data(), text, 6, 2, w, w, h), 1);
}

TEST_F(OsdText, StampOnAPictureShorterThanTheTextStaysInsideIt)
{
    const int w = 32, h = 16;
    const char* text = "Front door camera \xE9\x80\x9A\xE9\x81\x93 2024-05-17 12:00:00";
    // y past the bottom, y "negative" (height - 24 as a 16-bit value), and glyphs cut by the bottom.
    for (int y : {0, 6, h - 24, h, 40000})
    {
        // Exact-size plane: AddressSanitizer catches any write past it.
        std::vector<BYTE> exact(size_t(w) * h, 128);
        DrawOsdText(exact.data(), text, 6, y, w, w, h);
        GuardedBuffer guarded(size_t(w) * h, 128);
        DrawOsdText(guarded.data(), text, 6, y, w, w, h);
        EXPECT_TRUE(guarded.GuardsIntact()) << "y " << y;
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), guarded.data())) << "y " << y;
    }
    // A glyph cut by the bottom still shows its top rows.
    std::vector<BYTE> plane(size_t(w) * h, 128);
    EXPECT_EQ(DrawOsdText(plane.data(), "\xE9\x80\x9A", 0, 8, w, w, h), 1);
    int bright = 0;
    for (BYTE p : plane)
        bright += p == 250;
    EXPECT_GT(bright, 0);
}

TEST_F(OsdText, Utf8IsConvertedToTheFontsGb2312Form)
{
    struct Case
    {
        const char* utf8;
        const char* gb;
    };
    const Case cases[] = {
        {"Cam 1", "Cam 1"},
        {"\xE5\xA4\xA7\xE9\x97\xA8\xE9\x80\x9A\xE9\x81\x93", "\xB4\xF3\xC3\xC5\xCD\xA8\xB5\xC0"}, // 大门通道
        {"\xC3\xA9", "\xA8\xA6"},                   // é, in GB2312's pinyin row
        {"\xE2\x97\x86", "\xA1\xF4"},               // black diamond of the motion zones
        {"1\xE2\x82\xAC" "2", "1?2"},               // € is not in GB2312
        {"\xF0\x9F\x98\x80!", "?!"},                // nor a 4-byte character
        {"A\xFF" "B", "A?B"},                       // broken UTF-8
        {"\xE5\xA4", "?"},                          // cut at the end
        {"$~", "$~"},
    };
    for (const Case& c : cases)
    {
        std::vector<char> out(std::strlen(c.utf8) + 1, 'x');
        size_t n = ConvertOsdText(c.utf8, std::strlen(c.utf8), out.data());
        EXPECT_EQ(std::string(out.data()), c.gb) << c.utf8;
        EXPECT_EQ(n, std::strlen(c.gb));
    }
    // Drawing UTF-8 draws the same as drawing its GB2312 form.
    const int w = 120, h = 20;
    std::vector<BYTE> a(size_t(w) * h, 60), b(size_t(w) * h, 60);
    EXPECT_EQ(DrawOsdText(a.data(), "\xE5\xA4\xA7\xE9\x97\xA8 1", 2, 2, w, w, h), 3);
    EXPECT_EQ(DrawOsdTextGb2312(b.data(), "\xB4\xF3\xC3\xC5 1", 2, 2, w, w, h), 3);
    EXPECT_EQ(a, b);
}

// --- A stamped picture saved as PNG, to look at ---

uint32_t Crc32(const BYTE* data, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBe32(std::vector<BYTE>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(BYTE(v >> s));
}

void PutChunk(std::vector<BYTE>& out, const char* type, const std::vector<BYTE>& data)
{
    PutBe32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(&out[start], out.size() - start));
}

// RGB rows into a PNG with stored (uncompressed) deflate blocks.
bool WritePng(const char* path, const std::vector<BYTE>& rgb, int w, int h)
{
    std::vector<BYTE> raw;
    for (int row = 0; row < h; ++row)
    {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + row * w * 3, rgb.begin() + (row + 1) * w * 3);
    }
    std::vector<BYTE> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size();)
    {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(BYTE(n));
        z.push_back(BYTE(n >> 8));
        z.push_back(BYTE(~n));
        z.push_back(BYTE(~n >> 8));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    }
    uint32_t a = 1, b = 0;
    for (BYTE c : raw)
    {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(z, b << 16 | a);

    std::vector<BYTE> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<BYTE> ihdr;
    PutBe32(ihdr, uint32_t(w));
    PutBe32(ihdr, uint32_t(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

// The pixels of the luma plane a stamp changed, as a box (empty: nothing changed).
struct ChangedBox
{
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
};

ChangedBox Changed(const std::vector<BYTE>& before, const std::vector<BYTE>& after, int w, int h)
{
    ChangedBox box;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (before[size_t(r) * w + c] != after[size_t(r) * w + c])
            {
                box.left = std::min(box.left, c);
                box.top = std::min(box.top, r);
                box.right = std::max(box.right, c);
                box.bottom = std::max(box.bottom, r);
            }
    return box;
}

// The channel's stamps on a real picture: each text changes its own corner and nothing else, and
// the stamped picture is written as PNG (osd_stamp.png in the test's folder) to look at.
TEST_F(OsdText, StampsChangeTheirOwnCornersOfAPictureAndNothingElse)
{
    const int w = 352, h = 288;
    std::vector<BYTE> yuv(size_t(w) * h * 3 / 2);
    BYTE* y = yuv.data();
    BYTE* u = y + w * h;
    BYTE* v = u + w * h / 4;
    // A sky-to-ground picture, light at the top left, dark at the bottom right.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[r * w + c] = BYTE(40 + (w - c) * 120 / w + (h - r) * 60 / h);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c)
        {
            u[r * w / 2 + c] = BYTE(r < h / 4 ? 150 : 110);
            v[r * w / 2 + c] = BYTE(r < h / 4 ? 115 : 135);
        }
    const std::vector<BYTE> plain(y, y + w * h);

    // Channel name top left; date, gap cell and time bottom right, as the channel stamps them.
    EXPECT_EQ(DrawOsdText(y, "\xE5\xA4\xA7\xE9\x97\xA8\xE9\x80\x9A\xE9\x81\x93 Gate-1", 6, 6, w, w, h), 10);
    const std::vector<BYTE> named(y, y + w * h);
    const int dateX = w - 10 * 18 - 2, dateY = h - 24;
    EXPECT_EQ(DrawOsdTextGb2312(y, "2024-05-17\xA9\x70" "13:45:09", dateX, dateY, w, w, h), 19);
    const std::vector<BYTE> stamped(y, y + w * h);

    const ChangedBox name = Changed(plain, named, w, h);
    ASSERT_FALSE(name.Empty());
    EXPECT_GE(name.left, 6);
    EXPECT_GE(name.top, 6);
    EXPECT_LT(name.bottom, 6 + 18); // a glyph row and its shadow
    EXPECT_LT(name.right, w / 2);
    const ChangedBox date = Changed(named, stamped, w, h);
    ASSERT_FALSE(date.Empty());
    EXPECT_GE(date.left, dateX);
    EXPECT_GE(date.top, dateY);
    EXPECT_LT(date.bottom, h);
    EXPECT_GT(date.right, w * 3 / 4);
    // The two stamps are all that changed: the same picture without them is the plain one.
    const ChangedBox all = Changed(plain, stamped, w, h);
    EXPECT_EQ(all.top, name.top);
    EXPECT_EQ(all.bottom, date.bottom);
    for (int r = name.bottom + 1; r < date.top; ++r)
        ASSERT_EQ(0, std::memcmp(&plain[size_t(r) * w], &stamped[size_t(r) * w], size_t(w))) << "row " << r;

    std::vector<BYTE> bgr(size_t(w) * h * 3);
    Yuv420ToRgb24(bgr.data(), w, y, u, v, w, w / 2, w, h);
    for (size_t i = 0; i < bgr.size(); i += 3)
        std::swap(bgr[i], bgr[i + 2]);
    ASSERT_TRUE(WritePng("osd_stamp.png", bgr, w, h));
}

} // namespace
