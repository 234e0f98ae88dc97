/*
 * Feeds small hand-made H.264, MPEG-4 and AAC configurations to the stream parsers and compares
 * the results with exact numbers and strings.
 */
#include "servers/rtsp/RtspStreamConfig.h"

#include <gtest/gtest.h>

TEST(RtspStreamConfig, H264ParameterSets)
{
    const std::vector<BYTE> sps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9};
    const std::vector<BYTE> pps = {0x68, 0xEE, 0x3C, 0x80};
    auto join = [](std::initializer_list<std::vector<BYTE>> units) {
        std::vector<BYTE> out;
        for (const auto& u : units) {
            // Each unit gets a four-byte start code in front, which marks where it begins.
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    };
    struct Case
    {
        std::vector<BYTE> config;
        // The three bytes after the SPS header byte: 67 64 00 1F gives 0x64001F. A shorter SPS
        // gives 0.
        uint32_t profile;
        const char* sprop;
    } cases[] = {
        {join({sps, pps}), 0x64001F, "Z2QAH6zZ,aO48gA=="},
        {join({sps}), 0x64001F, ""},                                  // SPS only
        {join({{0x07, 0x64, 0x00, 0x1F}, pps}), 0, ""},               // nal_ref_idc 0: not an SPS
        {join({{0x67, 0x42, 0x00}, pps}), 0, "Z0IA,aO48gA=="},    // too short for the profile
        {join({pps, sps}), 0x64001F, "Z2QAH6zZ,aO48gA=="},
        {{}, 0, ""},
    };
    for (const Case& c : cases) {
        const TH264_PARAMETERS p = ParseH264Config(c.config.data(), int32_t(c.config.size()));
        EXPECT_EQ(p.profileLevelId, c.profile);
        // The SPS text comes before the PPS text even when the config holds them the other way
        // round.
        EXPECT_EQ(p.spropParameterSets, c.sprop);
    }
}

TEST(RtspStreamConfig, Mpeg4ProfileAndAacHex)
{
    const BYTE withVos[] = {0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB5};
    const BYTE without[] = {0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x20};
    EXPECT_EQ(Mpeg4ProfileAndLevel(withVos, sizeof withVos), 0xF5);
    EXPECT_EQ(Mpeg4ProfileAndLevel(without, sizeof without), 1);
    // Four bytes end at B0, before the F5 that follows it, so the fallback 1 comes back.
    EXPECT_EQ(Mpeg4ProfileAndLevel(withVos, 4), 1);
    const BYTE aac[] = {0x13, 0x88};
    EXPECT_EQ(AacConfigHex(aac, 2), "1388");
    std::vector<BYTE> longConfig(200, 0xAB);
    // 200 bytes would need 400 digits; the text stops at 256, enough for 128 bytes.
    EXPECT_EQ(AacConfigHex(longConfig.data(), 200).size(), 256u);
}
