// The reorder depth read from an H.264 stream's sequence parameter set.
#include "channel/media/H264ReorderDepth.h"
#include "MuxerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Writes a parameter set field by field, most significant bit first.
class CSpsWriter
{
public:
    void Bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            Bit((value >> i) & 1);
    }
    void Bit(uint32_t bit)
    {
        if (m_used % 8 == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= BYTE(bit << (7 - m_used % 8));
        ++m_used;
    }
    void Ue(uint32_t value)
    {
        const uint32_t v = value + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        Bits(0, length);
        Bits(v, length + 1);
    }
    // With the stop bit, behind a start code and the unit's header; zero bytes that would read as a
    // start code get their emulation byte, as an encoder writes them.
    std::vector<BYTE> Unit()
    {
        Bit(1);
        std::vector<BYTE> out = {0, 0, 0, 1, 0x67};
        int zeros = 0;
        for (BYTE b : m_bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        return out;
    }

private:
    std::vector<BYTE> m_bytes;
    int m_used = 0;
};

struct TSpsCase
{
    const char* name;
    uint32_t profile;
    uint32_t level;
    uint32_t pocType;
    int vui;        // -1: no VUI; else its max_num_reorder_frames (with the other fields around it)
    int expected;
};

// A 320x240 picture's parameter set with the fields that matter to the depth.
std::vector<BYTE> MakeSps(const TSpsCase& c)
{
    CSpsWriter w;
    w.Bits(c.profile, 8);
    w.Bits(0, 8);
    w.Bits(c.level, 8);
    w.Ue(0);
    if (c.profile == 100) {
        w.Ue(1); // 4:2:0
        w.Ue(0);
        w.Ue(0);
        w.Bit(0);
        w.Bit(1); // scaling lists present: one of them given
        w.Bit(1);
        for (int i = 0; i < 16; ++i)
            w.Ue(i == 3 ? 2 : 0); // deltas (se 0 is ue 0)
        for (int i = 1; i < 8; ++i)
            w.Bit(0);
    }
    w.Ue(0); // frame number length
    w.Ue(c.pocType);
    if (c.pocType == 0) {
        w.Ue(2);
    } else if (c.pocType == 1) {
        w.Bit(0);
        w.Ue(0);
        w.Ue(0);
        w.Ue(1); // one offset in the cycle
        w.Ue(3);
    }
    w.Ue(4); // reference frames
    w.Bit(0);
    w.Ue(19); // 20 macroblocks wide
    w.Ue(14); // 15 high
    w.Bit(1); // frames only
    w.Bit(1);
    w.Bit(0); // no cropping
    w.Bit(c.vui >= 0 ? 1 : 0);
    if (c.vui >= 0) {
        w.Bit(1);
        w.Bits(255, 8); // an aspect ratio of its own
        w.Bits(1, 16);
        w.Bits(1, 16);
        w.Bit(0);
        w.Bit(1);       // video signal type with colour description
        w.Bits(5, 3);
        w.Bit(0);
        w.Bit(1);
        w.Bits(1, 8);
        w.Bits(1, 8);
        w.Bits(1, 8);
        w.Bit(0);
        w.Bit(1);       // timing
        w.Bits(1, 32);
        w.Bits(50, 32);
        w.Bit(0);
        w.Bit(1);       // NAL HRD with two buffers
        w.Ue(1);
        w.Bits(0, 8);
        for (int i = 0; i < 2; ++i) {
            w.Ue(1000);
            w.Ue(2000);
            w.Bit(0);
        }
        w.Bits(23, 20);
        w.Bit(0);
        w.Bit(0);       // low delay
        w.Bit(0);
        w.Bit(1);       // bitstream restriction
        w.Bit(1);
        w.Ue(0);
        w.Ue(0);
        w.Ue(16);
        w.Ue(16);
        w.Ue(uint32_t(c.vui));
        w.Ue(4);
    }
    return w.Unit();
}

TEST(H264ReorderDepth, TheStreamsOwnWordOrWhatItsLevelAllows)
{
    const TSpsCase cases[] = {
        {"main, reorders 2", 77, 30, 0, 2, 2},
        {"high with a scaling list, reorders 1", 100, 31, 0, 1, 1},
        {"high, says none", 100, 40, 0, 0, 0},
        {"main without a word: its level's buffer, at most 16", 77, 30, 0, -1, 16},
        {"main at level 2.1 without a word", 77, 21, 1, -1, 4752 / 300},
        {"high at level 1.2 without a word", 100, 12, 0, -1, 2376 / 300},
        {"picture order count type 2 shows in order", 77, 30, 2, -1, 0},
        {"baseline has no B-slices", 66, 30, 0, -1, 0},
    };
    for (const TSpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> sps = MakeSps(c);
        EXPECT_EQ(H264ReorderDepth(sps.data(), int32_t(sps.size())), c.expected);
        // Ahead of a picture's other units, and bare (no start code).
        std::vector<BYTE> unit = {0, 0, 0, 1, 0x09, 0xF0};
        unit.insert(unit.end(), sps.begin(), sps.end());
        unit.insert(unit.end(), {0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, 0x65, 0x88, 0x84});
        EXPECT_EQ(H264ReorderDepth(unit.data(), int32_t(unit.size())), c.expected);
        EXPECT_EQ(H264ReorderDepth(sps.data() + 4, int32_t(sps.size() - 4)), c.expected);
        // In an avcC record.
        std::vector<BYTE> avcc = {1, BYTE(c.profile), 0, BYTE(c.level), 0xFF, 0xE1, 0, BYTE(sps.size() - 4)};
        avcc.insert(avcc.end(), sps.begin() + 4, sps.end());
        avcc.insert(avcc.end(), {1, 0, 4, 0x68, 0xCE, 0x38, 0x80});
        EXPECT_EQ(H264ReorderDepth(avcc.data(), int32_t(avcc.size())), c.expected);
        // Cut short anywhere before its depth: no answer, and no read past the end.
        for (size_t cut = 5; cut + 4 < sps.size(); ++cut) {
            const std::vector<BYTE> part(sps.begin(), sps.begin() + std::ptrdiff_t(cut));
            const int depth = H264ReorderDepth(part.data(), int32_t(part.size()));
            EXPECT_TRUE(depth == -1 || depth == c.expected) << "cut at " << cut;
        }
    }
}

// What x264 writes, as cameras with its encoder send it: its depth is the B-frames it holds back.
TEST(H264ReorderDepth, X264SaysHowManyPicturesItHoldsBack)
{
    char folder[] = "/tmp/hw-sps-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const struct
    {
        const char* options;
        int depth;
    } cases[] = {{"-bf 0", 0}, {"-bf 1", 1}, {"-bf 3 -b-pyramid normal", 2}, {"-bf 3 -b-pyramid none", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string file = std::string(folder) + "/one.h264";
        const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 1 "
                                    "-c:v libx264 " + std::string(c.options) + " -f h264 " + file;
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::vector<BYTE> bytes = ReadFileBytes(file);
        EXPECT_EQ(H264ReorderDepth(bytes.data(), int32_t(bytes.size())), c.depth);
    }
    std::filesystem::remove_all(folder);
}

TEST(H264ReorderDepth, NoParameterSetNoAnswer)
{
    const std::vector<std::vector<BYTE>> inputs = {
        {}, {0, 0, 1}, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}, {0, 0, 1, 0x67}, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 200, 0x67},
        {0, 0, 1, 0x67, 0x4D, 0, 0x1E, 0x00, 0x00, 0x00},
    };
    for (const auto& input : inputs)
        EXPECT_EQ(H264ReorderDepth(input.data(), int32_t(input.size())), -1);
    EXPECT_EQ(H264ReorderDepth(nullptr, 100), -1);
}

} // namespace
