// Where the server reckons a message ends, against the library's reader over the same bytes.
#include "RtspLibraryReader.h"
#include "servers/rtsp/RtspFraming.h"
#include "servers/rtsp/RtspRequestGate.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = TRtspFrame::Kind;

std::string Bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

void ExpectTheLibraryAgrees(const std::string& bytes)
{
    EXPECT_TRUE(TheLibraryAgrees(bytes)) << ::testing::PrintToString(bytes);
}

} // namespace

TEST(RtspFraming, HeadsBodiesAndInterleavedFrames)
{
    struct Case
    {
        std::string bytes;
        Kind kind;
        size_t head;
        size_t body;
        bool exact;
        bool http;
    } cases[] = {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", Kind::Message, 31, 0, true, false},
        {"OPTIONS * RTSP/1.0\rCSeq: 1\r\r", Kind::Message, 28, 0, true, false},
        {"OPTIONS * RTSP/1.0\nCSeq: 1\n\n", Kind::Message, 28, 0, true, false},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\r", Kind::Message, 31, 0, true, false},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\nX", Kind::Message, 30, 0, true, false},
        // The reader must see the byte after the blank line's CR, and keeps it for the next line.
        {"OPTIONS * RTSP/1.0\nCSeq: 1\n\r\nX", Kind::Message, 30, 0, false, false},
        {"OPTIONS * RTSP/1.0\nCSeq: 1\n\rX", Kind::Message, 29, 0, false, false},
        {"\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", Kind::Message, 35, 0, true, false},
        {"SET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nhello", Kind::Message, 56, 5, true, false},
        {"SET_PARAMETER * RTSP/1.0\rCSeq: 2\rcontent-length :  12\r\rhello", Kind::Message, 55, 12, true, false},
        // A header line folded onto the next, the first of two lengths counted.
        {"SET_PARAMETER * RTSP/1.0\r\nContent-Length:\r\n 7\r\nContent-Length: 9\r\n\r\n", Kind::Message, 68, 7, true, false},
        {"SET_PARAMETER * RTSP/1.0\r\nContent-Length: -1\r\n\r\n", Kind::Message, 48, 0, false, false},
        {"SET_PARAMETER * RTSP/1.0\r\nContent-Length: 65537\r\n\r\n", Kind::Message, 51, 0, false, false},
        {"SET_PARAMETER * RTSP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", Kind::Message, 66, 0, false, false},
        {"GET /x HTTP/1.0\r\nx-sessioncookie: a\r\n\r\n", Kind::Message, 39, 0, true, true},
        {Bytes("$\x00\x01\x2c", 4), Kind::Data, 4, 300, true, false},
        {Bytes("\r\n$\x01\x00", 5), Kind::Incomplete, 0, 0, true, false},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r", Kind::Incomplete, 0, 0, true, false},
        {"OPTIONS * RTSP/1.0\rCSeq: 1\r", Kind::Incomplete, 0, 0, true, false},
        {"\r\n\r\n", Kind::Incomplete, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        const TRtspFrame frame = FrameRtspMessage(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(frame.kind, c.kind) << c.bytes;
        if (c.kind == Kind::Incomplete)
            continue;
        EXPECT_EQ(frame.headLength, c.head) << c.bytes;
        EXPECT_EQ(frame.bodyLength, c.body) << c.bytes;
        EXPECT_EQ(frame.exact, c.exact) << c.bytes;
        EXPECT_EQ(frame.http, c.http) << c.bytes;
    }
}

// Requests after one another, each with its own line ends and bodies, and interleaved frames
// between them: the frames follow one another without a byte lost or counted twice, each is seen
// whole only once its last byte has arrived, and the library takes each where it ends.
TEST(RtspFraming, AStreamOfMessagesIsCutWhereTheLibraryCutsIt)
{
    gst_init(nullptr, nullptr);
    const char* ends[] = {"\r\n", "\r", "\n"};
    std::vector<std::string> messages;
    for (const char* a : ends)
        for (const char* b : ends) {
            // The blank line ends as the line before it: a CR then CR LF is a blank line and an LF.
            messages.push_back(std::string("GET_PARAMETER rtsp://h/live.sdp RTSP/1.0") + a + "CSeq: 3" + b +
                               "Content-Length: 4" + a + "Session: 12" + b + b + "body");
            messages.push_back(Bytes("$\x01\x00\x03", 4) + "rtp");
            messages.push_back(std::string("OPTIONS * RTSP/1.0") + b + "CSeq: 4" + a + a);
        }
    std::string stream;
    std::vector<size_t> expected;
    for (const std::string& m : messages) {
        stream += m;
        expected.push_back(stream.size());
    }
    EXPECT_EQ(FrameLikeTheServer(stream).ends, expected);
    size_t start = 0;
    for (const size_t end : expected) {
        for (size_t cut = start; cut < end; ++cut) {
            const TRtspFrame frame = FrameRtspMessage(stream.data() + start, cut - start);
            EXPECT_TRUE(frame.kind == Kind::Incomplete || start + frame.headLength + frame.bodyLength > cut)
                << "whole at " << cut - start << " of " << end - start;
        }
        start = end;
    }
    ExpectTheLibraryAgrees(stream);
}

// Every mix of line ends on a request's lines and its blank line, folds and stray bytes after it.
TEST(RtspFraming, EveryMixOfLineEndsFramesAsTheLibraryReadsIt)
{
    gst_init(nullptr, nullptr);
    const char* ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\r", "\r\n\r"};
    const char* after[] = {"", "X", " ", "\r", "\n", "$"};
    for (const char* a : ends)
        for (const char* b : ends)
            for (const char* c : ends)
                for (const char* d : after) {
                    const std::string bytes = std::string("DESCRIBE rtsp://h/live.sdp RTSP/1.0") + a + "CSeq: 5" + b +
                                              "Accept:" + a + " application/sdp" + c + b + d;
                    SCOPED_TRACE(::testing::PrintToString(bytes));
                    ExpectTheLibraryAgrees(bytes);
                }
}

// The gate takes a first head off the socket once whole and never a byte past it: not the body
// after it, not an interleaved frame that comes first, nor the line ends the reader skips before one.
TEST(RtspFraming, TheGateTakesTheFirstHeadAndNothingElse)
{
    using Then = TFirstHeadStep::Then;
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 2\r\n\r\nhiOPTIONS";
    TFirstHeadStep step = StepFirstHead(options.data(), 20);
    EXPECT_EQ(step.then, Then::Wait);
    step = StepFirstHead(options.data(), options.size());
    EXPECT_EQ(step.then, Then::HandOver);
    EXPECT_EQ(step.head, 50u) << "the head and not its body";
    EXPECT_EQ(step.nextMessage, 52u);
    EXPECT_TRUE(step.framed);

    const std::string data = "\r\n$\x01";
    step = StepFirstHead(data.data(), data.size());
    EXPECT_EQ(step.then, Then::Wait);
    step = StepFirstHead("\r\n$\x01\x00\x02xy", 8);
    EXPECT_EQ(step.then, Then::HandOver);
    EXPECT_EQ(step.head, 0u) << "the frame and the line ends before it are the reader's";
    EXPECT_EQ(step.nextMessage, 0u);
    EXPECT_TRUE(step.framed);

    step = StepFirstHead("OPTIONS \0 RTSP/1.0\r\n", 20);
    EXPECT_EQ(step.then, Then::Refuse);
    const std::string big(kRequestHeadBytes, 'a');
    step = StepFirstHead(big.data(), big.size());
    EXPECT_EQ(step.then, Then::HandOver);
    EXPECT_EQ(step.head, kRequestHeadBytes);
    EXPECT_FALSE(step.framed);
}
