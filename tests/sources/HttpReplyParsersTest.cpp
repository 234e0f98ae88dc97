#include "sources/HttpReplyParsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int Status(const std::string& head, std::string* challenge = nullptr)
{
    std::string scratch;
    return CheckHttpReplyStatus(head.data(), head.size(), challenge ? challenge : &scratch);
}

TEST(HttpReplyParsers, StatusLineAndChallenge)
{
    EXPECT_EQ(Status("HTTP/1.1 200 OK\r\n\r\n"), REPLY_OK);
    EXPECT_EQ(Status("http/1.0 200 ok\r\n"), REPLY_OK);
    EXPECT_EQ(Status("HTTP/1.1 404 Not Found\r\n\r\n"), REPLY_REFUSED);
    EXPECT_EQ(Status("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"), REPLY_UNAUTHORIZED);
    std::string challenge;
    EXPECT_EQ(Status("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n", &challenge),
              REPLY_DIGEST_CHALLENGE);
    EXPECT_EQ(challenge, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"");
    // The challenge must end within the bytes looked at.
    EXPECT_EQ(Status("HTTP/1.1 401 Unauthorized\r\nwww-authenticate: digest realm=\"r\""), REPLY_REFUSED);
    // Only the first 1024 bytes count.
    EXPECT_EQ(Status("HTTP/1.1 302 Found\r\nX: " + std::string(1100, 'a') + " 200 OK\r\n\r\n"), REPLY_REFUSED);

    std::string head = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
    for (size_t cut = 0; cut < head.size(); ++cut)
        EXPECT_EQ(CheckHttpReplyHead(head.data(), cut, &challenge), REPLY_HEAD_INCOMPLETE) << cut;
    EXPECT_EQ(CheckHttpReplyHead(head.data(), head.size(), &challenge), REPLY_OK);
    EXPECT_EQ(FindReplyHeadEnd(head.data(), head.size()), head.size());
}

TEST(HttpReplyParsers, MultipartBoundary)
{
    struct Case
    {
        const char* head;
        int result;
        const char* value;
    } cases[] = {
        {"Content-Type: multipart/x-mixed-replace;boundary=ipcamera\r\n\r\n", 1, "ipcamera"},
        {"Content-Type: multipart/x-mixed-replace; boundary=\"--my bound\"\r\n", 1, "--my bound"},
        {"boundary   =abc\r\n", 1, "abc"},
        // The value ends where its parameter does, whatever parameters follow or come first.
        {"Content-Type: multipart/x-mixed-replace; boundary=frame; charset=binary\r\n\r\n", 1, "frame"},
        {"Content-Type: multipart/x-mixed-replace;charset=binary;boundary=frame\r\n", 1, "frame"},
        {"content-type: Multipart/X-Mixed-Replace; BOUNDARY=\"a;b c\"; charset=binary\r\n", 1, "a;b c"},
        {"Content-Type: multipart/x-mixed-replace; boundary = frame ; q=1\r\n", 1, "frame"},
        {"Content-Type: multipart/x-mixed-replace; boundary=\"fr\\\"ame\"\r\n", 1, "fr\"ame"},
        {"X-Note: nothing here\r\nContent-Type: multipart/mixed; boundary=--x-y\r\n\r\n", 1, "--x-y"},
        {"Content-Type: multipart/x-mixed-replace; notaboundary=abc\r\n", 0, ""},
        {"Content-Type: multipart/x-mixed-replace; boundary=\"open\r\n", 0, ""},
        {"boundary        abc\r\n", 0, ""}, // a parameter needs its '='
        {"boundary: abc\r\n", 0, ""},
        {"boundary=abc", 0, ""},                       // no line end
        {"boundary=\"\"\r\n", 0, ""},                  // empty
        {"no parameter\r\n", 0, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.head;
        std::string value;
        EXPECT_EQ(ParseMultipartBoundary(text.data(), text.size(), &value), c.result) << c.head;
        if (c.result == 1) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(text.find(c.value), std::string::npos) << "the header's own value is blanked";
        }
    }
    std::string longValue = "boundary=" + std::string(130, 'x') + "\r\n";
    std::string value;
    EXPECT_EQ(ParseMultipartBoundary(longValue.data(), longValue.size(), &value), 0);
}

TEST(HttpReplyParsers, JpegMarkersAndLengths)
{
    std::string data(200, 'a');
    data[50] = char(0xFF), data[51] = char(0xD8), data[52] = char(0xFF);
    EXPECT_EQ(FindJpegStart(reinterpret_cast<const BYTE*>(data.data()), data.size()), 50u);
    EXPECT_EQ(FindJpegStart(reinterpret_cast<const BYTE*>(data.data()), 52), 0u);
    data[190] = char(0xFF), data[191] = char(0xD9);
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 192), 0);
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 200), 8);
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 80), -1);
    data[191] = 'a';
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 200), -1);

    EXPECT_TRUE(IsChunkedTransfer("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n", 44));
    EXPECT_FALSE(IsChunkedTransfer("HTTP/1.1 200 OK\r\nX: chunked\r\nTransfer-Encoding: identity\r\n", 59));

    // The value less the body bytes that already follow the blank line.
    const std::string part = "\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\nab";
    EXPECT_EQ(ParsePartContentLength(part.data(), part.size()), 4998);
    const std::string bare = "Content-length:12\r\n\r\n";
    EXPECT_EQ(ParsePartContentLength(bare.data(), bare.size()), 12);
    const std::string none = "Content-Type: image/jpeg\r\n\r\n";
    EXPECT_EQ(ParsePartContentLength(none.data(), none.size()), 0);
    const std::string huge = "Content-Length: 100\r\n" + std::string(500, 'x') + "\r\n\r\n";
    EXPECT_EQ(ParsePartContentLength(huge.data(), huge.size()), 0);

    EXPECT_EQ(FindBytes("xx--abc", "abc", 7), 4u);
    EXPECT_EQ(FindBytes("abcxx", "abc", 5), 0u);
    EXPECT_EQ(FindText("abcxx", 5, "abc"), 0u);
    EXPECT_EQ(FindText("xxab", 4, "abc"), std::string::npos);
}

TEST(HttpReplyParsers, ChunkSizeLines)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1F;x=1\r\n\xFF\xD8\xFF";
    EXPECT_EQ(ParseFirstChunkSize(reply.data(), reply.size() - 3), 0x1F);
    const std::string tooLong = "\r\n12345678\r\n\xFF\xD8\xFF";
    EXPECT_EQ(ParseFirstChunkSize(tooLong.data(), tooLong.size() - 3), 0);
    const std::string noCrLf = "\r\n1F\n\xFF\xD8\xFF";
    EXPECT_EQ(ParseFirstChunkSize(noCrLf.data(), noCrLf.size() - 3), 0);

    const std::string next = "\r\nabc\r\nrest";
    size_t position = 0;
    EXPECT_EQ(ParseChunkSizeLine(next.data(), &position, 4), -2);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(ParseChunkSizeLine(next.data(), &position, next.size()), 0xABC);
    EXPECT_EQ(position, 7u);
    const std::string last = "\r\n0\r\n\r\n";
    position = 0;
    EXPECT_EQ(ParseChunkSizeLine(last.data(), &position, last.size()), 0);
    const std::string eight = "\r\n10000000\r\n";
    position = 0;
    EXPECT_EQ(ParseChunkSizeLine(eight.data(), &position, eight.size()), -1);
}

} // namespace
