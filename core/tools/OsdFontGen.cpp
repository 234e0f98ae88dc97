// Build-time tool: turns the system's 16x16 GB2312 bitmap font (an X11 PCF file, gzipped or not)
// into the OSD glyph and width tables, written as a C++ source file.
//
//   OsdFontGen <gb2312-font.pcf[.gz]> <big5-font.pcf[.gz]> <output.cpp>
//
// Glyph (row, column) holds the character whose GB2312 bytes are 0xA1 + row, 0xA1 + column; each
// glyph is 16 rows of 2 bytes, most significant bit leftmost. Cells the font lacks stay blank.
// Row 2 is drawn for ASCII text, but GB2312 keeps a yen sign and an overline where ASCII has "$"
// and "~"; those two cells take the full-width "$" and "~" of the Big5 font instead.
// The width table gives, for rows 0 to 9, the blank columns at the left (high byte) and right (low
// byte) of each glyph, so the symbol rows can be drawn proportionally.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int CELL = 16;
constexpr int ROWS = 94;
constexpr int COLUMNS = 94;
constexpr int GLYPH_BYTES = 32;
constexpr int WIDTH_ROWS = 10;
// A blank symbol cell (the date/time gap among them) still takes a narrow room.
constexpr uint16_t BLANK_CELL_WIDTH = (4 << 8) | 4;

constexpr uint32_t PCF_METRICS = 1u << 2;
constexpr uint32_t PCF_BITMAPS = 1u << 3;
constexpr uint32_t PCF_BDF_ENCODINGS = 1u << 5;
constexpr uint32_t PCF_ACCELERATORS = 1u << 1;
constexpr uint32_t PCF_BDF_ACCELERATORS = 1u << 8;

constexpr uint32_t PCF_FORMAT_MASK = 0xFFFFFF00u;
constexpr uint32_t PCF_COMPRESSED_METRICS = 0x00000100u;
constexpr uint32_t PCF_BYTE_MSB = 1u << 2;
constexpr uint32_t PCF_BIT_MSB = 1u << 3;

struct Metric
{
    int lsb = 0, rsb = 0, width = 0, ascent = 0, descent = 0;
};

struct Table
{
    uint32_t type, format, size, offset;
};

// Reads the whole (possibly gzipped) file; zlib passes plain files through unchanged.
std::vector<uint8_t> ReadFile(const char* path)
{
    gzFile f = gzopen(path, "rb");
    if (!f)
        throw std::runtime_error(std::string("cannot open ") + path);
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    gzclose(f);
    if (n < 0)
        throw std::runtime_error(std::string("cannot read ") + path);
    return data;
}

class Reader
{
public:
    Reader(const std::vector<uint8_t>& data, size_t pos, bool msb) : m_data(data), m_pos(pos), m_msb(msb) {}

    uint32_t U32()
    {
        Need(4);
        const uint8_t* p = &m_data[m_pos];
        m_pos += 4;
        return m_msb ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
    uint16_t U16()
    {
        Need(2);
        const uint8_t* p = &m_data[m_pos];
        m_pos += 2;
        return m_msb ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    int16_t S16() { return int16_t(U16()); }
    uint8_t U8()
    {
        Need(1);
        return m_data[m_pos++];
    }
    void Skip(size_t n)
    {
        Need(n);
        m_pos += n;
    }
    size_t Pos() const { return m_pos; }

private:
    void Need(size_t n) const
    {
        if (m_pos + n > m_data.size())
            throw std::runtime_error("font file truncated");
    }

    const std::vector<uint8_t>& m_data;
    size_t m_pos;
    bool m_msb;
};

class PcfFont
{
public:
    explicit PcfFont(std::vector<uint8_t> data) : m_data(std::move(data))
    {
        Reader r(m_data, 0, false);
        if (r.U32() != 0x70636601u) // "\1fcp"
            throw std::runtime_error("not a PCF font");
        uint32_t count = r.U32();
        for (uint32_t i = 0; i < count; ++i)
        {
            Table t{};
            t.type = r.U32();
            t.format = r.U32();
            t.size = r.U32();
            t.offset = r.U32();
            m_tables.push_back(t);
        }
        ReadAccelerators();
        ReadMetrics();
        ReadBitmaps();
        ReadEncodings();
    }

    int Ascent() const { return m_ascent; }
    int Descent() const { return m_descent; }

    // Glyph index for a two-byte code, or -1.
    int GlyphIndex(int byte1, int byte2) const
    {
        if (byte1 < m_minByte1 || byte1 > m_maxByte1 || byte2 < m_minByte2 || byte2 > m_maxByte2)
            return -1;
        size_t slot = size_t(byte1 - m_minByte1) * size_t(m_maxByte2 - m_minByte2 + 1) + size_t(byte2 - m_minByte2);
        uint16_t index = m_encoding[slot];
        return index == 0xFFFF || index >= m_metrics.size() ? -1 : int(index);
    }

    const Metric& GlyphMetric(int index) const { return m_metrics[size_t(index)]; }

    // Pixel of glyph `index` at (x, y) inside its ink box (0, 0 = top-left).
    bool Pixel(int index, int x, int y) const
    {
        const Metric& m = m_metrics[size_t(index)];
        int w = m.rsb - m.lsb;
        int h = m.ascent + m.descent;
        if (x < 0 || y < 0 || x >= w || y >= h)
            return false;
        size_t rowBytes = size_t((w + 7) / 8 + m_pad - 1) / m_pad * m_pad;
        size_t at = m_bitmapStart + m_offsets[size_t(index)] + size_t(y) * rowBytes + size_t(x / 8);
        if (at >= m_bitmapEnd)
            throw std::runtime_error("glyph bitmap outside its table");
        uint8_t byte = m_bits[at - m_bitmapStart];
        return (byte & (0x80 >> (x % 8))) != 0;
    }

private:
    const Table* Find(uint32_t type) const
    {
        for (const Table& t : m_tables)
            if (t.type == type)
                return &t;
        return nullptr;
    }

    // Every table starts with its format word (always little-endian) and is then read in the
    // byte order the format names.
    Reader Open(const Table& t, uint32_t& format) const
    {
        Reader head(m_data, t.offset, false);
        format = head.U32();
        return Reader(m_data, head.Pos(), (format & PCF_BYTE_MSB) != 0);
    }

    void ReadAccelerators()
    {
        const Table* t = Find(PCF_BDF_ACCELERATORS);
        if (!t)
            t = Find(PCF_ACCELERATORS);
        if (!t)
            throw std::runtime_error("font has no accelerator table");
        uint32_t format;
        Reader r = Open(*t, format);
        r.Skip(8); // flags and padding
        m_ascent = int32_t(r.U32());
        m_descent = int32_t(r.U32());
    }

    void ReadMetrics()
    {
        const Table* t = Find(PCF_METRICS);
        if (!t)
            throw std::runtime_error("font has no metrics table");
        uint32_t format;
        Reader r = Open(*t, format);
        if ((format & PCF_FORMAT_MASK) == PCF_COMPRESSED_METRICS)
        {
            uint16_t count = r.U16();
            for (uint16_t i = 0; i < count; ++i)
            {
                Metric m;
                m.lsb = int(r.U8()) - 0x80;
                m.rsb = int(r.U8()) - 0x80;
                m.width = int(r.U8()) - 0x80;
                m.ascent = int(r.U8()) - 0x80;
                m.descent = int(r.U8()) - 0x80;
                m_metrics.push_back(m);
            }
        }
        else
        {
            uint32_t count = r.U32();
            for (uint32_t i = 0; i < count; ++i)
            {
                Metric m;
                m.lsb = r.S16();
                m.rsb = r.S16();
                m.width = r.S16();
                m.ascent = r.S16();
                m.descent = r.S16();
                r.U16(); // attributes
                m_metrics.push_back(m);
            }
        }
    }

    void ReadBitmaps()
    {
        const Table* t = Find(PCF_BITMAPS);
        if (!t)
            throw std::runtime_error("font has no bitmap table");
        uint32_t format;
        Reader r = Open(*t, format);
        uint32_t count = r.U32();
        if (count != m_metrics.size())
            throw std::runtime_error("bitmap and metrics counts differ");
        for (uint32_t i = 0; i < count; ++i)
            m_offsets.push_back(r.U32());
        uint32_t sizes[4];
        for (uint32_t& s : sizes)
            s = r.U32();
        m_pad = 1u << (format & 3);
        size_t size = sizes[format & 3];
        m_bitmapStart = r.Pos();
        m_bitmapEnd = m_bitmapStart + size;
        r.Skip(size);
        m_bits.assign(m_data.begin() + long(m_bitmapStart), m_data.begin() + long(m_bitmapEnd));

        // Bring the bits to most-significant-bit-first, bytes in reading order.
        if (!(format & PCF_BIT_MSB))
            for (uint8_t& b : m_bits)
            {
                uint8_t v = 0;
                for (int i = 0; i < 8; ++i)
                    if (b & (1 << i))
                        v |= uint8_t(0x80 >> i);
                b = v;
            }
        bool byteMsb = (format & PCF_BYTE_MSB) != 0;
        bool bitMsb = (format & PCF_BIT_MSB) != 0;
        size_t unit = size_t(1) << ((format >> 4) & 3);
        if (byteMsb != bitMsb && unit > 1)
            for (size_t i = 0; i + unit <= m_bits.size(); i += unit)
                for (size_t a = 0, b = unit - 1; a < b; ++a, --b)
                    std::swap(m_bits[i + a], m_bits[i + b]);
    }

    void ReadEncodings()
    {
        const Table* t = Find(PCF_BDF_ENCODINGS);
        if (!t)
            throw std::runtime_error("font has no encoding table");
        uint32_t format;
        Reader r = Open(*t, format);
        m_minByte2 = r.S16();
        m_maxByte2 = r.S16();
        m_minByte1 = r.S16();
        m_maxByte1 = r.S16();
        r.S16(); // default character
        if (m_maxByte2 < m_minByte2 || m_maxByte1 < m_minByte1)
            throw std::runtime_error("bad encoding ranges");
        size_t n = size_t(m_maxByte2 - m_minByte2 + 1) * size_t(m_maxByte1 - m_minByte1 + 1);
        for (size_t i = 0; i < n; ++i)
            m_encoding.push_back(r.U16());
    }

    std::vector<uint8_t> m_data;
    std::vector<Table> m_tables;
    std::vector<Metric> m_metrics;
    std::vector<uint32_t> m_offsets;
    std::vector<uint8_t> m_bits;
    std::vector<uint16_t> m_encoding;
    size_t m_bitmapStart = 0, m_bitmapEnd = 0;
    uint32_t m_pad = 1;
    int m_ascent = 0, m_descent = 0;
    int m_minByte1 = 0, m_maxByte1 = -1, m_minByte2 = 0, m_maxByte2 = -1;
};

struct Substitute
{
    int row, column; // cell of the table
    int byte1, byte2; // code in the Big5 font
};
constexpr Substitute ASCII_FORMS[] = {
    {2, 3, 0xA2, 0x43}, // "$"
    {2, 93, 0xA1, 0xE3}, // "~"
};

// Renders the font's glyph for the two-byte code into a 32-byte cell; false when the font lacks it.
// baseline is the cell row just below the letters' feet, the same for both fonts.
bool RenderCell(const PcfFont& font, int byte1, int byte2, int baseline, uint8_t* cell)
{
    std::memset(cell, 0, GLYPH_BYTES);
    int index = font.GlyphIndex(byte1, byte2);
    if (index < 0)
        return false;
    const Metric& m = font.GlyphMetric(index);
    int top = baseline - m.ascent;
    int h = m.ascent + m.descent;
    int w = m.rsb - m.lsb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int cx = m.lsb + x;
            int cy = top + y;
            if (cx < 0 || cx >= CELL || cy < 0 || cy >= CELL || !font.Pixel(index, x, y))
                continue;
            cell[cy * 2 + cx / 8] |= uint8_t(0x80 >> (cx % 8));
        }
    return true;
}

bool ColumnSet(const uint8_t* cell, int x)
{
    for (int y = 0; y < CELL; ++y)
        if (cell[y * 2 + x / 8] & (0x80 >> (x % 8)))
            return true;
    return false;
}

uint16_t WidthEntry(const uint8_t* cell)
{
    int left = 0;
    while (left < CELL && !ColumnSet(cell, left))
        ++left;
    if (left == CELL)
        return BLANK_CELL_WIDTH;
    int right = 0;
    while (!ColumnSet(cell, CELL - 1 - right))
        ++right;
    return uint16_t(left << 8 | right);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s <gb2312-font.pcf[.gz]> <big5-font.pcf[.gz]> <output.cpp>\n", argv[0]);
        return 2;
    }
    const char* outPath = argv[3];
    try
    {
        PcfFont font(ReadFile(argv[1]));
        PcfFont big5(ReadFile(argv[2]));
        // The GB2312 font's ascent and descent fill the 16 rows.
        int baseline = (CELL - (font.Ascent() + font.Descent())) / 2 + font.Ascent();
        std::vector<uint8_t> glyphs(size_t(ROWS) * COLUMNS * GLYPH_BYTES);
        std::vector<uint16_t> widths(size_t(WIDTH_ROWS) * COLUMNS, 0);
        int present = 0;
        for (int row = 0; row < ROWS; ++row)
            for (int column = 0; column < COLUMNS; ++column)
            {
                uint8_t* cell = &glyphs[(size_t(row) * COLUMNS + size_t(column)) * GLYPH_BYTES];
                if (RenderCell(font, 0x21 + row, 0x21 + column, baseline, cell))
                    ++present;
                for (const Substitute& sub : ASCII_FORMS)
                    if (sub.row == row && sub.column == column && !RenderCell(big5, sub.byte1, sub.byte2, baseline, cell))
                        throw std::runtime_error("Big5 font lacks an ASCII form");
                // Row 9 has no characters in GB2312 and keeps zero entries.
                if (row < WIDTH_ROWS - 1)
                    widths[size_t(row) * COLUMNS + size_t(column)] = WidthEntry(cell);
            }
        if (present < 7000)
            throw std::runtime_error("font holds only " + std::to_string(present) + " GB2312 glyphs");

        std::string out;
        out += "// Generated at build time by OsdFontGen from ";
        out += argv[1];
        out += " and ";
        out += argv[2];
        out += ". Do not edit.\n#include \"core/OsdFont.h\"\n\nconst BYTE g_OsdGlyphTable[OSD_GLYPH_TABLE_BYTES] = {\n";
        char buf[16];
        for (size_t i = 0; i < glyphs.size(); ++i)
        {
            std::snprintf(buf, sizeof buf, "%u,", glyphs[i]);
            out += buf;
            if (i % 32 == 31)
                out += '\n';
        }
        out += "};\n\nconst WORD g_OsdWidthTable[OSD_WIDTH_TABLE_ENTRIES] = {\n";
        for (size_t i = 0; i < widths.size(); ++i)
        {
            std::snprintf(buf, sizeof buf, "0x%04X,", widths[i]);
            out += buf;
            if (i % 16 == 15)
                out += '\n';
        }
        out += "\n};\n";

        // Write beside the target and rename, so an interrupted build leaves no half file.
        std::string tmp = std::string(outPath) + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot create " + tmp);
        bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        if (std::fclose(f) != 0 || !written)
            throw std::runtime_error("cannot write " + tmp);
        if (std::rename(tmp.c_str(), outPath) != 0)
            throw std::runtime_error(std::string("cannot rename to ") + outPath);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "OsdFontGen: %s\n", e.what());
        return 1;
    }
    return 0;
}
