/*
 * Checks the packing of a frame's description into one 32-bit word and back. A table gives each
 * example as separate fields, as a word and as four bytes, and the first test converts between
 * these forms in both directions. The later tests cover oversized field values, replacement of a
 * single field, and the codes that stand for picture sizes. From the low end, the word holds the
 * video flag in bit 0, the kind in bits 1-4, the length in bits 5-22, the key flag in bit 23, the
 * codec in bits 24-27 and the resolution in bits 28-31.
 */
#include "core/FrameWord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct WordCase
{
    // The braces below list video, kind, length, key, codec and resolution, in that order.
    TFRAME_FIELDS fields;
    TFRAME_WORD word;
    // The word as bytes, lowest byte first whatever the byte order of the machine.
    BYTE wire[4];
};

// The first entry adds up as 1 for video, 1 << 1 for the kind, 1000 << 5 = 0x7D00, 0x800000 for
// the key flag, 1 << 24 and 5 << 28, which gives 0x51807D03.
const WordCase kWordCases[] = {
    // H.264 key frame, 1000 bytes, 352 x 288.
    {{true, 1, 1000, true, 1, 5}, 0x51807D03u, {0x03, 0x7D, 0x80, 0x51}},
    // G.711 mu-law audio, 320 bytes.
    {{false, 1, 320, true, 9, 0}, 0x09802802u, {0x02, 0x28, 0x80, 0x09}},
    // Stream header frame: kind 0, video and key bits.
    {{true, 0, 53, true, 0, 0}, 0x008006A1u, {0xA1, 0x06, 0x80, 0x00}},
    // Every field at its widest.
    {{true, 15, 0x3FFFF, true, 15, 15}, 0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    {{false, 0, 0, false, 0, 0}, 0x00000000u, {0x00, 0x00, 0x00, 0x00}},
    // One field at a time, to catch a shifted or overlapping field.
    {{false, 0, 1, false, 0, 0}, 0x00000020u, {0x20, 0x00, 0x00, 0x00}},
    {{false, 0, 0, false, 0, 1}, 0x10000000u, {0x00, 0x00, 0x00, 0x10}},
    {{false, 0, 0, false, 1, 0}, 0x01000000u, {0x00, 0x00, 0x00, 0x01}},
    {{false, 8, 0, false, 0, 0}, 0x00000010u, {0x10, 0x00, 0x00, 0x00}},
};

} // namespace

TEST(FrameWord, ComposesAndParsesTheWorkedValuesBothWays)
{
    for (const WordCase& c : kWordCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(MakeFrameWord(c.fields), c.word);
        EXPECT_EQ(ParseFrameWord(c.word), c.fields);
        BYTE wire[4] = {};
        WriteFrameWord(c.word, wire);
        EXPECT_EQ(0, memcmp(wire, c.wire, 4));
        EXPECT_EQ(ReadFrameWord(c.wire), c.word);
        EXPECT_EQ(IsVideoFrame(c.word), c.fields.video);
        // The key flag alone isn't enough: the audio entry has it set and must still not count as
        // a video key frame.
        EXPECT_EQ(IsVideoKeyFrame(c.word), c.fields.video && c.fields.key);
        EXPECT_EQ(GetFrameKind(c.word), c.fields.kind);
        EXPECT_EQ(GetFrameLength(c.word), c.fields.length);
        EXPECT_EQ(GetFrameCodec(c.word), c.fields.codec);
        EXPECT_EQ(GetFrameResolution(c.word), c.fields.resolution);
    }
}

TEST(FrameWord, ComposeCutsEachFieldToItsWidth)
{
    // A length past 18 bits must not spill into the key bit or the codec.
    EXPECT_EQ(MakeFrameWord(false, 0, 0x40000 | 7, false, 0, 0), 7u << 5);
    // Each of these fields keeps its low four bits: 0x11 becomes 1, 0x12 becomes 2 and 0x13
    // becomes 3.
    EXPECT_EQ(MakeFrameWord(false, 0x11, 0, false, 0x12, 0x13), 1u << 1 | 2u << 24 | 3u << 28);
}

TEST(FrameWord, FieldReplacementKeepsTheOtherFields)
{
    const TFRAME_WORD base = 0x51807D03u;
    TFRAME_FIELDS f = ParseFrameWord(base);

    // The expectation restarts from the untouched fields before each setter, so a setter that
    // disturbs a neighbouring field fails the comparison.
    TFRAME_FIELDS want = f;
    want.length = 1004;
    EXPECT_EQ(ParseFrameWord(SetFrameLength(base, 1004)), want);
    want = f;
    want.key = false;
    EXPECT_EQ(ParseFrameWord(SetFrameKey(base, false)), want);
    EXPECT_EQ(SetFrameKey(SetFrameKey(base, false), true), base);
    want = f;
    want.codec = 10;
    EXPECT_EQ(ParseFrameWord(SetFrameCodec(base, 10)), want);
    want = f;
    want.resolution = 15;
    EXPECT_EQ(ParseFrameWord(SetFrameResolution(base, 15)), want);

    // The header word: kind 0, video and key set, length and bits 24-31 kept.
    const TFRAME_WORD audio = 0x09802802u;
    // The audio word already has its key flag set. Clearing it first means the header function has
    // to set it itself.
    const TFRAME_WORD header = MakeStreamHeaderWord(SetFrameKey(audio, false));
    EXPECT_EQ(ParseFrameWord(header), (TFRAME_FIELDS{true, 0, 320, true, 9, 0}));
}

TEST(FrameWord, ResolutionTableRoundTripsEveryCode)
{
    // Indexed by code. Entry 0 only fills the place of "no known size", and the loop starts at 1.
    // The sizes are all different, so the way back from size to code has one answer.
    const int32_t sizes[16][2] = {{0, 0},     {176, 144}, {160, 120}, {352, 144}, {320, 120}, {352, 288},
                                  {320, 240}, {704, 288}, {640, 240}, {704, 576}, {640, 480}, {800, 600},
                                  {720, 576}, {720, 480}, {704, 480}, {384, 288}};
    for (DWORD code = 1; code <= 15; ++code) {
        // -1 is no valid size, so outputs that were never written can't pass.
        int32_t w = -1;
        int32_t h = -1;
        ASSERT_EQ(GetResolutionSize(code, &w, &h), 1) << code;
        EXPECT_EQ(w, sizes[code][0]) << code;
        EXPECT_EQ(h, sizes[code][1]) << code;
        EXPECT_EQ(GetResolutionCode(w, h), code);
        // The code survives a word built from the size.
        TFRAME_WORD word = MakeFrameWord(true, 1, 100, true, 1, GetResolutionCode(w, h));
        EXPECT_EQ(GetFrameResolution(word), code);
    }
}

TEST(FrameWord, ResolutionEdges)
{
    struct
    {
        int32_t w, h;
        BYTE code;
    } codes[] = {{384, 288, 15}, {320, 120, 4}, {352, 144, 3}, {640, 360, 0}, {288, 352, 0}, {0, 0, 0}, {-176, -144, 0}};
    for (const auto& c : codes)
        EXPECT_EQ(GetResolutionCode(c.w, c.h), c.code) << c.w << "x" << c.h;

    struct
    {
        DWORD code;
        int result;
        // Bits above the low byte are ignored: 0x10F acts as 15 and 0xFFFFFF05 as 5, while 0x100
        // acts as 0 and fails. On failure both outputs are set to 0, not left at -1.
        int32_t w, h;
    } sizes[] = {{0, 0, 0, 0}, {16, 0, 0, 0}, {0x10F, 1, 384, 288}, {0xFFFFFF05u, 1, 352, 288}, {0x100, 0, 0, 0}};
    for (const auto& s : sizes) {
        int32_t w = -1;
        int32_t h = -1;
        EXPECT_EQ(GetResolutionSize(s.code, &w, &h), s.result) << std::hex << s.code;
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
    }
}
