/*
 * Checks how a stream header is written, parsed and recognised. WriteStreamHeader lays out 23
 * fixed bytes followed by the video and then the audio configuration, ParseStreamHeader reads them
 * back, and IsStreamHeaderFrame decides from a frame's word and its first bytes whether it is a
 * header at all. Fixed bytes anchor the layout, so the writer and the parser cannot agree on a
 * wrong one.
 */
#include "core/StreamHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Rising bytes make a configuration copied from or to the wrong offset differ from its source.
std::vector<BYTE> Sequence(int n, BYTE start)
{
    std::vector<BYTE> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<BYTE>(start + i);
    return v;
}

} // namespace

TEST(StreamHeader, TwentyThreeByteFormHasTheFieldLayout)
{
    TSTREAM_HEADER h;
    h.videoCodec = 1;
    h.width = 704;
    h.height = 576;
    h.audioCodec = 9;
    h.sampleRate = 8000;
    h.channels = 1;
    BYTE out[64] = {};
    ASSERT_EQ(WriteStreamHeader(h, out, sizeof out), 23);
    // Numbers are low byte first: 704 is 0x02C0 and is stored as C0 02, 8000 is 0x1F40 and is
    // stored as 40 1F.
    const BYTE golden[23] = {0x56, 0x53, 0x4D, 0x58, 0xFF, 0xAB, 0x11, 0x22, 0x33, // magic
                             0x01, 0xC0, 0x02, 0x40, 0x02, 0x00, 0x00,             // video
                             0x09, 0x40, 0x1F, 0x01, 0x00, 0x00, 0x00};            // audio
    EXPECT_EQ(0, memcmp(out, golden, 23));

    TSTREAM_HEADER parsed;
    // Parses the fixed bytes rather than the writer's output, so the parser is checked on its own.
    ASSERT_EQ(ParseStreamHeader(golden, 23, &parsed), 1);
    EXPECT_EQ(parsed.videoCodec, 1);
    EXPECT_EQ(parsed.width, 704);
    EXPECT_EQ(parsed.height, 576);
    EXPECT_EQ(parsed.audioCodec, 9);
    EXPECT_EQ(parsed.sampleRate, 8000);
    EXPECT_EQ(parsed.channels, 1);
    EXPECT_EQ(parsed.videoConfigLength, 0);
    EXPECT_EQ(parsed.audioConfigLength, 0);

    // Too small a buffer writes nothing.
    EXPECT_EQ(WriteStreamHeader(h, out, 22), 0);
}

TEST(StreamHeader, FiftyThreeByteFormCarriesTheConfigurations)
{
    const std::vector<BYTE> videoConfig = Sequence(30, 0x40);
    TSTREAM_HEADER h;
    h.videoCodec = 1;
    h.width = 352;
    h.height = 288;
    h.videoConfig = videoConfig.data();
    h.videoConfigLength = 30;
    BYTE out[64] = {};
    ASSERT_EQ(WriteStreamHeader(h, out, sizeof out), 53);
    // Bytes 14 and 15 hold the length of the video configuration, low byte first.
    EXPECT_EQ(out[14], 30);
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(0, memcmp(out + 23, videoConfig.data(), 30));
    // The header frame's word announces 53 bytes.
    const TFRAME_WORD word = MakeStreamHeaderWord(SetFrameLength(0x51807D03u, 53));
    EXPECT_EQ(GetFrameLength(word), 53u);
    EXPECT_TRUE(IsStreamHeaderFrame(word, out, 53));

    TSTREAM_HEADER parsed;
    ASSERT_EQ(ParseStreamHeader(out, 53, &parsed), 1);
    EXPECT_EQ(parsed.width, 352);
    EXPECT_EQ(parsed.height, 288);
    ASSERT_EQ(parsed.videoConfigLength, 30);
    // The parsed header points into the frame instead of holding a copy, so the frame's buffer has
    // to outlive it and stay unchanged.
    EXPECT_EQ(parsed.videoConfig, out + 23);
    EXPECT_EQ(parsed.audioConfig, nullptr);

    // Audio configuration follows the video's.
    const std::vector<BYTE> audioConfig = Sequence(2, 0x12);
    h.audioCodec = 4;
    h.audioConfig = audioConfig.data();
    h.audioConfigLength = 2;
    // The total is 23 + 30 + 2 = 55, with the audio part starting at 23 + 30 = 53.
    ASSERT_EQ(WriteStreamHeader(h, out, sizeof out), 55);
    ASSERT_EQ(ParseStreamHeader(out, 55, &parsed), 1);
    EXPECT_EQ(parsed.audioConfig, out + 53);
    EXPECT_EQ(parsed.audioConfigLength, 2);
}

TEST(StreamHeader, RefusesStatedLengthsPastTheFrameEnd)
{
    const std::vector<BYTE> videoConfig = Sequence(30, 0);
    const std::vector<BYTE> audioConfig = Sequence(5, 0);
    TSTREAM_HEADER h;
    h.videoConfig = videoConfig.data();
    h.videoConfigLength = 30;
    h.audioConfig = audioConfig.data();
    h.audioConfigLength = 5;
    BYTE frame[58] = {};
    ASSERT_EQ(WriteStreamHeader(h, frame, sizeof frame), 58);

    TSTREAM_HEADER parsed;
    // A marker value that shows whether a refused parse has touched the output.
    parsed.width = 1234;
    // The lengths stop at different places: nothing, the magic alone, inside the video length, one
    // byte short of the fixed part, right after it, and one byte short of the end of the video
    // (53) and audio (58) configurations.
    for (int length : {0, 9, 15, 22, 23, 52, 57}) {
        EXPECT_EQ(ParseStreamHeader(frame, length, &parsed), 0) << length;
        EXPECT_EQ(parsed.width, 1234) << "a refused header leaves the output alone";
    }
    EXPECT_EQ(ParseStreamHeader(frame, 58, &parsed), 1);

    // A huge stated length, as from a hostile peer.
    frame[14] = 0xFF;
    // Read as an unsigned number, the two bytes now state 65535 bytes of video configuration in a
    // frame of 58.
    frame[15] = 0xFF;
    EXPECT_EQ(ParseStreamHeader(frame, 58, &parsed), 0);
}

TEST(StreamHeader, RecognitionNeedsKindZeroVideoKeyAndMagic)
{
    BYTE header[23] = {};
    ASSERT_EQ(WriteStreamHeader(TSTREAM_HEADER{}, header, sizeof header), 23);
    BYTE noMagic[23] = {};
    memcpy(noMagic, header, 23);
    // Changes only the last of the nine magic bytes, so a comparison that stops early would fail
    // here.
    noMagic[8] = 0x34;

    // The accepted word; each refused case below departs from the accepted one in a single
    // respect.
    const TFRAME_WORD headerWord = MakeFrameWord(true, 0, 23, true, 1, 5);
    struct
    {
        TFRAME_WORD word;
        const BYTE* data;
        int length;
        bool expected;
    } cases[] = {
        {headerWord, header, 23, true},
        {SetFrameKey(headerWord, false), header, 23, false},   // not a key frame
        {headerWord & ~FRAME_WORD_VIDEO, header, 23, false},   // audio
        {MakeFrameWord(true, 1, 23, true, 1, 5), header, 23, false}, // kind 1
        {headerWord, noMagic, 23, false},
        {headerWord, header, 8, false}, // shorter than the magic
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStreamHeaderFrame(c.word, c.data, c.length), c.expected) << std::hex << c.word;
}
