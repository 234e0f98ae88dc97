/*
 * Checks the rules recordings are made by: how long a segment lasts, which container suits the
 * codecs, which audio codec can't be recorded, and what a file is called. Most cases compare plain
 * calls with expected values. The search for a free name looks at real files, so its test fills a
 * temporary directory step by step and removes it at the end.
 */
#include "channel/RecordRules.h"

#include "core/ChannelRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>

TEST(RecordRules, SegmentLengthsByCodeAndTheDefault)
{
    // The code is the index here, so code 3 must give 1200 seconds.
    const int32_t expected[] = {300, 600, 900, 1200, 1500, 1800, 2700, 3600, 5400, 7200};
    for (BYTE code = 0; code < 10; ++code)
        EXPECT_EQ(RecordSegmentSeconds(code), expected[code]) << int(code);
    // Codes past the table get 1800 seconds, the same as code 5, up to the largest a BYTE holds.
    EXPECT_EQ(RecordSegmentSeconds(10), 1800);
    EXPECT_EQ(RecordSegmentSeconds(255), 1800);
}

TEST(RecordRules, ContainerKeptOnlyForCodecsItAndTheMuxerTake)
{
    struct Case
    {
        BYTE container;
        TRECORD_CODECS codecs; // video, audio, video target, audio target, has audio
        BYTE expected;
    };
    // A nonzero target replaces the source codec, so the FLV row with sources 10 and 9 is judged
    // by 7 and 1. A refused choice ends in AVI, which is itself kept even with codecs 13 and 11.
    const Case cases[] = {
        {REC_FILE_MP4, {1, 4, 0, 0, true}, REC_FILE_MP4},
        {REC_FILE_FLV, {0, 0, 0, 0, false}, REC_FILE_AVI},   // FLV takes no unknown video
        {REC_FILE_MP4, {0, 0, 0, 0, false}, REC_FILE_MP4},
        {REC_FILE_ASF, {0, 0, 0, 0, false}, REC_FILE_ASF},
        {REC_FILE_MP4, {1, 1, 0, 0, true}, REC_FILE_AVI},    // MP3 in MP4
        {REC_FILE_MP4, {1, 1, 0, 0, false}, REC_FILE_MP4},   // no audio: video alone decides
        {REC_FILE_MP4, {1, 6, 0, 0, true}, REC_FILE_AVI},    // AMR-NB: the MP4 writer refuses it
        {REC_FILE_MOV, {1, 6, 0, 0, true}, REC_FILE_MOV},
        {REC_FILE_SWF, {1, 0, 0, 0, false}, REC_FILE_AVI},   // H.264: the SWF writer refuses it
        {REC_FILE_SWF, {7, 1, 0, 0, true}, REC_FILE_SWF},
        {REC_FILE_FLV, {1, 1, 0, 0, true}, REC_FILE_FLV},
        {REC_FILE_WMV, {12, 5, 0, 0, true}, REC_FILE_WMV},
        {REC_FILE_ASF, {1, 0, 0, 0, false}, REC_FILE_AVI},
        {REC_FILE_FLV, {10, 9, 7, 1, true}, REC_FILE_FLV},   // the transcoders' codecs count
        {REC_FILE_MP4, {1, 0, 0, 0, true}, REC_FILE_MP4},    // source audio 0 passes
        {REC_FILE_MP4, {1, 4, 0, 1, true}, REC_FILE_AVI},    // a target never passes as 0 does
        {REC_FILE_AVI, {13, 11, 0, 0, true}, REC_FILE_AVI},
        {9, {1, 4, 0, 0, true}, REC_FILE_AVI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.container) << " v" << int(c.codecs.video) << " a"
                                        << int(c.codecs.audio) << " targets " << int(c.codecs.videoTarget) << "/"
                                        << int(c.codecs.audioTarget));
        EXPECT_EQ(ChooseRecordContainer(c.container, c.codecs), c.expected);
    }
    EXPECT_STREQ(UnrecordableAudioCodec({1, 11, 0, 0, true}), "IMA-WS");
    EXPECT_EQ(UnrecordableAudioCodec({1, 11, 0, 1, true}), nullptr) << "transcoded";
    EXPECT_EQ(UnrecordableAudioCodec({1, 11, 0, 0, false}), nullptr) << "no audio recorded";
}

TEST(RecordRules, NamesCarryTheTimeAndTheExtensionAndAvoidTakenNames)
{
    // The third field is the weekday (0, Sunday) and the fourth the day, hence 03_01 in the name.
    const SYSTEMTIME t{2009, 3, 0, 1, 8, 5, 9, 0};
    EXPECT_EQ(RecordFileName(REC_FILE_MP4, t), "2009_03_01__08_05_09.mp4");
    EXPECT_EQ(RecordFileName(REC_FILE_WMV, t), "2009_03_01__08_05_09.wmv");
    EXPECT_EQ(RecordFileName(7, t), "2009_03_01__08_05_09.avi");

    // mkdtemp writes the directory's name over the X's, so this must be a writable array.
    char templ[] = "/tmp/hw-recnames-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::filesystem::path dir = templ;
    const std::string name = "2009_03_01__08_05_09.avi";
    EXPECT_EQ(FreeRecordFileName(dir, name), name);
    std::ofstream(dir / name).close();
    EXPECT_EQ(FreeRecordFileName(dir, name), "2009_03_01__08_05_09_1.avi");
    std::ofstream(dir / "2009_03_01__08_05_09_1.avi").close();
    EXPECT_EQ(FreeRecordFileName(dir, name), "2009_03_01__08_05_09_2.avi");
    // Suffix 1 exists already; with 2 to 999 added no name is left, and the result is empty.
    for (int n = 2; n <= 999; ++n)
        std::ofstream(dir / ("2009_03_01__08_05_09_" + std::to_string(n) + ".avi")).close();
    EXPECT_EQ(FreeRecordFileName(dir, name), "") << "every suffix taken";
    std::filesystem::remove_all(dir);
}
