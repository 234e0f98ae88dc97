/*
 * Checks the codec and container name tables and the lookups that turn an index into a name and a
 * name back into an index. kTables binds an array to its entry count and its two lookup functions,
 * so one loop can drive the three tables. The literal lists pin the exact spelling, leading spaces
 * included, because the lookups compare the padded text.
 */
#include "core/CodecNames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Table
{
    const char* const* names;
    int count;
    BYTE (*indexFromName)(const char*);
    int (*nameOf)(BYTE, char*);
};

const Table kTables[] = {
    {g_VideoCodecNames, 14, VideoCodecIndexFromName, VideoCodecName},
    {g_AudioCodecNames, 11, AudioCodecIndexFromName, AudioCodecName},
    {g_ContainerNames, 7, ContainerIndexFromName, ContainerName},
};

} // namespace

TEST(CodecNames, TablesHoldTheStoredNames)
{
    const char* video[] = {"RAW",       "     H264",   "     H263", "     H261", "    MPEG4",
                           "    MPEG2", "    MPEG1",   "     FLV1", "     WMV2", "     WMV1",
                           "    MJPEG", "     XVID",   "  MSMPEG4V3", "     WMV3"};
    const char* audio[] = {"RAW",     "   MP3",  "   AC3",  "   MP2",  "   AAC",  "   WMA",
                           "  AMRNB", "  AMRWB", "  G711A", "  G711U", "   G726"};
    const char* container[] = {"AVI", "MP4", "MOV", "FLV", "SWF", "ASF", "WMV"};
    const char* const* expected[] = {video, audio, container};
    for (int t = 0; t < 3; ++t)
    {
        const Table& table = kTables[t];
        // Unused slots must hold an empty string, not a null pointer: EXPECT_STREQ treats the two
        // as different.
        for (int i = 0; i < NAME_TABLE_SLOTS; ++i)
            EXPECT_STREQ(table.names[i], i < table.count ? expected[t][i] : "") << t << "/" << i;
    }
}

TEST(CodecNames, EveryIndexToNameAndBack)
{
    for (const Table& table : kTables)
    {
        for (int i = 0; i < table.count; ++i)
        {
            char buffer[CODEC_NAME_BUFFER];
            ASSERT_EQ(table.nameOf(static_cast<BYTE>(i), buffer), 1);
            EXPECT_STREQ(buffer, table.names[i]);
            EXPECT_EQ(table.indexFromName(buffer), i);
        }
        char buffer[CODEC_NAME_BUFFER] = "untouched";
        EXPECT_EQ(table.nameOf(static_cast<BYTE>(table.count), buffer), 0);
        EXPECT_EQ(table.nameOf(255, buffer), 0);
        // A refused index returns 0 and must leave the caller's buffer as it was.
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(table.indexFromName(""), table.count); // the first empty slot
    }
}

TEST(CodecNames, UnknownNamesGiveZero)
{
    EXPECT_EQ(VideoCodecIndexFromName("     H264"), 1);
    // Unknown names give 0, which is also the index of RAW and AVI, so 0 alone does not tell a
    // miss from the first entry. The padding counts: H264 is found with five leading spaces, not
    // with none or six.
    EXPECT_EQ(VideoCodecIndexFromName("H264"), 0);
    EXPECT_EQ(VideoCodecIndexFromName("h264"), 0);
    EXPECT_EQ(VideoCodecIndexFromName("      H264"), 0);
    EXPECT_EQ(VideoCodecIndexFromName("  MSMPEG4V3"), 12);
    EXPECT_EQ(AudioCodecIndexFromName("   MP3"), 1);
    EXPECT_EQ(AudioCodecIndexFromName("  MP3"), 0);
    EXPECT_EQ(ContainerIndexFromName("WMV"), 6);
    EXPECT_EQ(ContainerIndexFromName("wmv"), 0);
    EXPECT_EQ(ContainerIndexFromName(nullptr), 0);
}
