/*
 * Finds the first sequence parameter set that parses in a block of H.264 configuration and derives
 * the reorder depth from it. H264ReorderDepth tells an avcC record from start-code units by the
 * first byte, then hands the set's payload to ParseSps. That walks the fields in order through
 * CBitReader; as many have variable length, even an unwanted one must be read to reach the next. A
 * failed read stays recorded in the reader, so the parser tests for it at a few points instead of
 * after each read.
 */
#include "channel/media/H264ReorderDepth.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kSpsType = 7;
constexpr int kMaxDepth = 16;
// No parameter set is longer; what follows in a longer unit is never read.
constexpr int32_t kMaxSpsBytes = 4096;

// Exp-Golomb and fixed-width reads over a unit's payload with its emulation bytes taken out. A
// read past the end marks the reader as failed and gives 0.
class CBitReader
{
public:
    CBitReader(const BYTE* data, int32_t length)
    {
        const int32_t n = std::min(length, kMaxSpsBytes);
        m_bytes.reserve(size_t(std::max(n, 0)));
        // Inside a unit, a 3 after two zeros is padding: 00 00 03 01 is stored as 00 00 01. The
        // count restarts after a dropped byte, so 00 00 03 00 00 03 loses both.
        int zeros = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            m_bytes.push_back(data[i]);
        }
    }

    bool Failed() const { return m_failed; }

    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | Bit();
        return value;
    }

    uint32_t Bit()
    {
        if (m_position >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        // The highest bit of a byte comes first: position 10 is byte 1, shifted right by 5.
        const uint32_t bit = (m_bytes[m_position >> 3] >> (7 - (m_position & 7))) & 1;
        ++m_position;
        return bit;
    }

    // Counts zeros up to the first 1, then reads that many bits: 00101 has two zeros, then 01,
    // giving 3 + 1 = 4. The failure test in the loop matters because a read past the end gives 0
    // and would count on; 32 zeros fail too, as the shift would exceed the type.
    uint32_t Ue()
    {
        int zeros = 0;
        while (Bit() == 0) {
            if (m_failed || ++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
    }

    // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
    int32_t Se()
    {
        const uint32_t k = Ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    std::vector<BYTE> m_bytes;
    size_t m_position = 0;
    bool m_failed = false;
};

// The values must be followed even though they are dropped: once next reaches 0, no more deltas
// are coded for this list. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so one read ends it.
void SkipScalingList(CBitReader& bits, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !bits.Failed(); ++j) {
        if (next != 0)
            next = (last + bits.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void SkipHrd(CBitReader& bits)
{
    const uint32_t count = bits.Ue() + 1;
    bits.Bits(8); // bit rate and buffer size scales
    for (uint32_t i = 0; i < count && i < 32 && !bits.Failed(); ++i) {
        bits.Ue();
        bits.Ue();
        bits.Bit();
    }
    bits.Bits(20); // four delay and offset lengths
}

// The picture buffer a level allows, in macroblocks (Table A-1).
int32_t MaxDpbMacroblocks(int level, bool constraint3)
{
    struct TLevel
    {
        int level;
        int32_t macroblocks;
    };
    static const TLevel kLevels[] = {
        {9, 396},      {10, 396},     {12, 2376},    {13, 2376},    {20, 2376},    {21, 4752},
        {22, 8100},    {30, 8100},    {31, 18000},   {32, 20480},   {40, 32768},   {41, 32768},
        {42, 34816},   {50, 110400},  {51, 184320},  {52, 184320},  {60, 696320},  {61, 696320},
        {62, 696320},
    };
    if (level == 11)
        return constraint3 ? 396 : 900; // level 1b in Baseline and Main
    for (const TLevel& row : kLevels)
        if (row.level == level)
            return row.macroblocks;
    // An unlisted level makes ParseSps answer kMaxDepth, unless the stream states its own depth.
    return 0;
}

// Profiles whose set carries chroma, bit depth and scaling fields after its id. A wrong answer
// here would misalign the fields that follow.
bool HasChromaFields(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The depth from one parameter set's payload (after its one-byte unit header).
int ParseSps(const BYTE* data, int32_t length)
{
    CBitReader bits(data, length);
    const uint32_t profile = bits.Bits(8);
    const uint32_t constraints = bits.Bits(8);
    const uint32_t level = bits.Bits(8);
    bits.Ue(); // its id
    if (HasChromaFields(profile)) {
        const uint32_t chroma = bits.Ue();
        if (chroma == 3)
            bits.Bit();
        bits.Ue();
        bits.Ue();
        bits.Bit();
        if (bits.Bit()) {
            // Chroma format 3 (4:4:4) has twelve lists instead of eight; the first six hold 16
            // entries, the others 64.
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && !bits.Failed(); ++i)
                if (bits.Bit())
                    SkipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.Ue(); // frame number length
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        for (uint32_t i = 0; i < cycle && i < 256 && !bits.Failed(); ++i)
            bits.Se();
    }
    bits.Ue(); // reference frames
    bits.Bit();
    const uint32_t widthMbs = bits.Ue() + 1;
    const uint32_t heightUnits = bits.Ue() + 1;
    const uint32_t frameMbsOnly = bits.Bit();
    // Checked before the early return below, so a truncated set gives -1 and not a depth of 0.
    if (bits.Failed() || pocType > 2)
        return -1;
    // Pictures are shown in the order they come.
    if (pocType == 2 || profile == 66)
        return 0;
    if (!frameMbsOnly)
        bits.Bit();
    bits.Bit();
    if (bits.Bit()) {
        for (int i = 0; i < 4; ++i)
            bits.Ue();
    }
    if (bits.Bit() && !bits.Failed()) {
        if (bits.Bit() && bits.Bits(8) == 255)
            bits.Bits(32);
        if (bits.Bit())
            bits.Bit();
        if (bits.Bit()) {
            bits.Bits(4);
            if (bits.Bit())
                bits.Bits(24);
        }
        if (bits.Bit()) {
            bits.Ue();
            bits.Ue();
        }
        if (bits.Bit()) {
            bits.Bits(32);
            bits.Bits(32);
            bits.Bit();
        }
        const uint32_t nalHrd = bits.Bit();
        if (nalHrd)
            SkipHrd(bits);
        const uint32_t vclHrd = bits.Bit();
        if (vclHrd)
            SkipHrd(bits);
        // This flag is present when either of the two HRD blocks was, so both results are kept
        // until here.
        if (nalHrd || vclHrd)
            bits.Bit();
        bits.Bit();
        if (bits.Bit()) {
            bits.Bit();
            for (int i = 0; i < 4; ++i)
                bits.Ue();
            const uint32_t reorder = bits.Ue();
            if (!bits.Failed())
                return int(std::min<uint32_t>(reorder, kMaxDepth));
        }
    }
    if (bits.Failed())
        return -1;
    // The stream says nothing: a decoder may hold back as many pictures as its buffer takes.
    const uint64_t frameMbs = uint64_t(widthMbs) * heightUnits * (frameMbsOnly ? 1 : 2);
    // 120 by 68 macroblocks make 8160 a frame; at level 40 that is 32768 / 8160, a depth of 4. A
    // field-coded stream states half the height, hence the doubling above.
    const int32_t dpb = MaxDpbMacroblocks(int(level), (constraints & 0x10) != 0);
    if (dpb <= 0 || frameMbs == 0)
        return kMaxDepth;
    return int(std::clamp<uint64_t>(uint64_t(dpb) / frameMbs, 1, kMaxDepth));
}

// Gives the offset just past the start code, or -1. It can equal length when a start code ends the
// data, so callers test the upper bound before reading there.
int32_t NextStartCodePayload(const BYTE* data, int32_t length, int32_t from)
{
    for (int32_t i = from; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    return -1;
}

// An avcC record: version 1, then its parameter sets behind 16-bit lengths.
int FromAvcC(const BYTE* data, int32_t length)
{
    if (length < 8 || (data[5] & 0x1F) == 0)
        return -1;
    // The first set's length is in bytes 6 and 7 and its unit header is byte 8, which the length
    // includes; ParseSps therefore gets size - 1 bytes from byte 9.
    const int32_t size = int32_t(data[6]) << 8 | data[7];
    if (size < 2 || 8 + size > length || (data[8] & 0x1F) != kSpsType)
        return -1;
    return ParseSps(data + 9, size - 1);
}

} // namespace

int H264ReorderDepth(const BYTE* data, int32_t length)
{
    if (data == nullptr || length < 4)
        return -1;
    if (data[0] == 1)
        return FromAvcC(data, length);
    int32_t at = NextStartCodePayload(data, length, 0);
    if (at < 0)
        at = 0; // a bare unit
    // A set that does not parse is passed over and the search goes on to the next unit.
    for (; at >= 0 && at < length; at = NextStartCodePayload(data, length, at)) {
        if ((data[at] & 0x1F) != kSpsType)
            continue;
        const int32_t end = NextStartCodePayload(data, length, at);
        // end lies past the next start code, so its three bytes come off, then the unit header:
        // with at 4 and end 30, the payload is 22 bytes.
        const int depth = ParseSps(data + at + 1, (end < 0 ? length : end - 3) - at - 1);
        if (depth >= 0)
            return depth;
    }
    return -1;
}
