/*
 * Checks the functions that judge a camera's HTTP reply: its status, its digest challenge, the end
 * of its head, and the boundary, part heads and JPEG markers of its body. Most tests hand literal
 * text with an explicit length straight to a parser, so what lies beyond that length must not
 * count. The widest table sends each head through three readers in turn (the general head check,
 * the RTSP check and the command-page check over a socket) and derives the last two expected
 * results from the first. Apart from that socket pair, the tests share no state and can run in
 * whatever order.
 */
#include "sources/HttpReplyParsers.h"

#include "sources/CameraHttp.h"
#include "sources/RtpOverHttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Judges the bytes as they stand, through CheckHttpReplyStatus. The parser gets a real string to
// write the challenge to even when the caller wants only the verdict; scratch is then discarded.
int Status(const std::string& head, std::string* challenge = nullptr)
{
    std::string scratch;
    return CheckHttpReplyStatus(head.data(), head.size(), challenge ? challenge : &scratch);
}

TEST(HttpReplyParsers, StatusLineAndChallenge)
{
    EXPECT_EQ(Status("HTTP/1.1 200 OK\r\n\r\n"), REPLY_OK);
    // No blank line follows this status line and it still counts as REPLY_OK. CheckHttpReplyHead,
    // further down, is the stricter one: it gives no verdict until the head has ended.
    EXPECT_EQ(Status("http/1.0 200 ok\r\n"), REPLY_OK);
    EXPECT_EQ(Status("HTTP/1.1 404 Not Found\r\n\r\n"), REPLY_REFUSED);
    EXPECT_EQ(Status("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"), REPLY_UNAUTHORIZED);
    std::string challenge;
    EXPECT_EQ(Status("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n", &challenge),
              REPLY_DIGEST_CHALLENGE);
    // The challenge comes back as the whole header line, name included, without its line end.
    EXPECT_EQ(challenge, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"");
    // The challenge must end within the bytes looked at.
    EXPECT_EQ(Status("HTTP/1.1 401 Unauthorized\r\nwww-authenticate: digest realm=\"r\""), REPLY_REFUSED);

    std::string head = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
    // Every shorter prefix has to be incomplete, from no bytes at all to the head lacking only its
    // last LF. A verdict given early could miss a header that is still on its way.
    for (size_t cut = 0; cut < head.size(); ++cut)
        EXPECT_EQ(CheckHttpReplyHead(head.data(), cut, &challenge), REPLY_HEAD_INCOMPLETE) << cut;
    EXPECT_EQ(CheckHttpReplyHead(head.data(), head.size(), &challenge), REPLY_OK);
    // The end is the offset just after the blank line, so it equals the head's size and is also
    // where a body would begin.
    EXPECT_EQ(FindReplyHeadEnd(head.data(), head.size()), head.size());
}

// A camera's command reply read from a connection that holds it and then closes.
int CgiVerdict(const std::string& reply, std::string* challenge)
{
    // One thread plays both ends, so the order matters: the whole reply is written before anyone
    // reads and must therefore fit in the socket's buffer. Closing the writing end next loses
    // nothing already written, but lets the reader reach the end of the stream instead of blocking
    // for more.
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(write(pair[1], reply.data(), reply.size()), ssize_t(reply.size()));
    close(pair[1]);
    // Never set here, so ReadCgiReply has to finish because of the reply or the closed connection,
    // not because it was told to stop.
    std::atomic<bool> stop{false};
    const int verdict = ReadCgiReply(pair[0], challenge, stop);
    close(pair[0]);
    return verdict;
}

// Cameras, their command pages and tunnelled streams answer with any reason phrase, or none, and
// may end their head lines with a bare LF: the status is the code, the challenge its header.
TEST(HttpReplyParsers, TheStatusIsItsCodeAndTheChallengeItsHeader)
{
    // Serves both as input in the heads and as the expected challenge. The folded cases must
    // therefore come back unfolded, each line break and the blanks after it reduced to one space,
    // to equal this single line.
    const std::string digest = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"";
    struct Case
    {
        std::string head;
        int verdict;              // REPLY_*
        std::string challenge;    // with REPLY_DIGEST_CHALLENGE
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 200 Success\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 200 \r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.0 200\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 200 ok\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 200 OK\nContent-Type: multipart/x-mixed-replace\n\n", REPLY_OK, ""},
        {"\r\nHTTP/1.1 200 OK\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 401 Authorization Required\r\n" + digest + "\r\n\r\n", REPLY_DIGEST_CHALLENGE, digest},
        {"HTTP/1.1 401 \r\n" + digest + "\r\n\r\n", REPLY_DIGEST_CHALLENGE, digest},
        {"HTTP/1.1 401 unauthorized\n" + digest + "\n\n", REPLY_DIGEST_CHALLENGE, digest},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n" + digest + "\r\n\r\n",
         REPLY_DIGEST_CHALLENGE, digest},
        {"HTTP/1.1 401 Unauthorized\r\nwww-authenticate:DIGEST realm=\"r\", nonce=\"n\"\r\n\r\n",
         REPLY_DIGEST_CHALLENGE, "www-authenticate:DIGEST realm=\"r\", nonce=\"n\""},
        {"HTTP/1.1 401 Authorization Required\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", REPLY_UNAUTHORIZED, ""},
        {"HTTP/1.1 401 unauthorized\r\n\r\n", REPLY_UNAUTHORIZED, ""},
        // A challenge's words elsewhere are no challenge header.
        {"HTTP/1.1 401 Unauthorized\r\nX-Note: WWW-Authenticate: Digest realm=\"r\"\r\n\r\n", REPLY_UNAUTHORIZED, ""},
        // The reason phrase says nothing: the code does.
        {"HTTP/1.1 500 Expected 200 OK\r\n\r\n", REPLY_REFUSED, ""},
        {"HTTP/1.1 302 Found\r\nLocation: /200 ok\r\n\r\n", REPLY_REFUSED, ""},
        {"HTTP/1.1 403 Unauthorized\r\n" + digest + "\r\n\r\n", REPLY_REFUSED, ""},
        {"HTTP/1.1 2000 OK\r\n\r\n", REPLY_REFUSED, ""},
        {"200 OK\r\n\r\n", REPLY_REFUSED, ""},
        // Interim replies come before the final one and say nothing of it.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nServer: x\n\n", REPLY_OK, ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
         "Link: </a>\r\n\r\nHTTP/1.0 200\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\n" + digest + "\r\n\r\n", REPLY_DIGEST_CHALLENGE,
         digest},
        {"HTTP/1.1 100 Continue\r\n" + digest + "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", REPLY_OK, ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", REPLY_REFUSED, ""},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", REPLY_REFUSED, ""},
        // A challenge folded over several lines is one field.
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\",\r\n nonce=\"n\"\r\n\r\n",
         REPLY_DIGEST_CHALLENGE, digest},
        {"HTTP/1.1 401 Unauthorized\nWWW-Authenticate:\n\t Digest\n realm=\"r\", nonce=\"n\"\nServer: x\n\n",
         REPLY_DIGEST_CHALLENGE, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""},
        // A challenge past the first KiB of the head.
        {"HTTP/1.1 401 Unauthorized\r\nX-Pad: " + std::string(2000, 'p') + "\r\n" + digest + "\r\n\r\n",
         REPLY_DIGEST_CHALLENGE, digest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        // Fresh for each case, so the comparison below also proves that nothing is written for
        // other verdicts: the 403 reply carries a digest header, and so does one interim 100
        // reply, yet both must leave it empty.
        std::string challenge;
        EXPECT_EQ(CheckHttpReplyHead(c.head.data(), c.head.size(), &challenge), c.verdict);
        // The cuts below also fall right after an interim reply. "HTTP/1.1 100 Continue" with its
        // blank line is 25 bytes and looks like a finished head, but the result at 25 must still
        // be incomplete because the final reply has not come.
        EXPECT_EQ(challenge, c.challenge);
        // A head in pieces is judged once whole.
        for (size_t cut = 1; cut < c.head.size(); ++cut)
            EXPECT_EQ(CheckHttpReplyHead(c.head.data(), cut, &challenge), REPLY_HEAD_INCOMPLETE) << cut;
        // With interim replies in front, the end is that of the final head, counted from the first
        // byte given. A 101 is not skipped like 100, 102 or 103: it is itself the final, refused
        // reply.
        EXPECT_EQ(FindReplyHeadEnd(c.head.data(), c.head.size()), c.head.size());

        // The RTP and ASF streams' reader: the head's length for 200.
        const std::string withBody = c.head + "v=0";
        challenge.clear();
        const int rtsp = CheckRtspReplyStatus(withBody.data(), withBody.size(), &challenge);
        // Success is reported as a length, so refusal needs a value no length can have, -1; the
        // two 401 verdicts pass through unchanged. For "HTTP/1.0 200" and its blank line, 19 bytes
        // go in with the "v=0" body and 16 come back, the offset where the body starts.
        const int rtspWanted = c.verdict == REPLY_OK ? int(c.head.size()) : c.verdict == REPLY_REFUSED ? -1 : c.verdict;
        EXPECT_EQ(rtsp, rtspWanted);
        EXPECT_EQ(challenge, c.challenge);

        // Command pages: any status but 401 is an answer.
        challenge.clear();
        const int cgi = CgiVerdict(c.head, &challenge);
        // REPLY_OK and REPLY_REFUSED both become CGI_DONE, so a 404, a 302 or even a reply without
        // a proper status line ends the command as answered. Only the two 401 verdicts keep a
        // result of their own.
        const int cgiWanted = c.verdict == REPLY_DIGEST_CHALLENGE ? CGI_DIGEST_CHALLENGE
                              : c.verdict == REPLY_UNAUTHORIZED ? CGI_UNAUTHORIZED
                                                                : CGI_DONE;
        EXPECT_EQ(cgi, cgiWanted);
        EXPECT_EQ(challenge, c.challenge);
    }
    EXPECT_EQ(ParseReplyStatusCode("RTSP/1.0 454 Session Not Found\r\n", 33), 454);
    // The code is already readable, but without a line end ParseReplyStatusCode holds it back as
    // pending, since more of the line may follow. ParseLastStatusCode, below, accepts the same
    // kind of unended line.
    EXPECT_EQ(ParseReplyStatusCode("HTTP/1.1 200 OK", 15), REPLY_STATUS_PENDING);
    EXPECT_EQ(ParseLastStatusCode("HTTP/1.1 401 Unauthorized", 25), 401);
}

// A head is read up to REPLY_HEAD_MAX bytes (interim replies before it included) and judged whole;
// one that has not ended by then is refused as too large.
TEST(HttpReplyParsers, HeadsAreReadUpToTheirBound)
{
    const std::string digest = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"";
    // The second start puts an interim reply before the 401, so its bytes use up part of the bound
    // too.
    for (const std::string& start : {std::string("HTTP/1.1 200 OK\r\n"), std::string("HTTP/1.1 100 Continue\r\n\r\n"
                                                                                     "HTTP/1.1 401 No\r\n")}) {
        const bool challenge = start.find("401") != std::string::npos;
        // The field that matters goes after the padding, at the far end of the head, so a parser
        // that looks only at the first part of it would fail here.
        const std::string end = (challenge ? digest + "\r\n" : "Transfer-Encoding: chunked\r\n") + "\r\n";
        for (const size_t size : {REPLY_HEAD_MAX - 1, REPLY_HEAD_MAX, REPLY_HEAD_MAX + 1}) {
            SCOPED_TRACE(std::to_string(size) + " " + start);
            // The 9 is "X-Pad: " (7 bytes) plus its CR LF. For the 200 start, 17 bytes of start
            // and 30 of end leave size - 56 bytes of padding, and 17 + 7 + (size - 56) + 2 + 30
            // gives size again. The subtraction is unsigned, so size must stay above the sum of
            // the fixed pieces.
            const std::string pad = "X-Pad: " + std::string(size - start.size() - end.size() - 9, 'p') + "\r\n";
            const std::string head = start + pad + end;
            ASSERT_EQ(head.size(), size);
            // Body bytes follow directly, so the parsers must find the head's end themselves and
            // not take it from the length they are given.
            const std::string stream = head + std::string(5000, 'b');
            const int wanted = size > REPLY_HEAD_MAX ? REPLY_HEAD_TOO_LARGE
                               : challenge            ? REPLY_DIGEST_CHALLENGE
                                                      : REPLY_OK;
            std::string found;
            EXPECT_EQ(CheckHttpReplyHead(stream.data(), stream.size(), &found), wanted);
            // One byte short of the head's end or of the bound, whichever comes first. The
            // oversized head is thus only incomplete at REPLY_HEAD_MAX - 1 bytes; it becomes too
            // large once the bound is reached without a blank line.
            EXPECT_EQ(CheckHttpReplyHead(stream.data(), std::min(size, REPLY_HEAD_MAX) - 1, &found),
                      REPLY_HEAD_INCOMPLETE);
            EXPECT_EQ(CheckRtspReplyStatus(stream.data(), stream.size(), &found),
                      size > REPLY_HEAD_MAX ? REPLY_HEAD_TOO_LARGE : challenge ? 2 : int(size));
            if (!challenge) {
                EXPECT_TRUE(IsChunkedTransfer(head.data(), head.size())) << "however far into the head";
            }
        }
    }
}

// Part heads: lines up to their blank line (the rest of the delimiter line first), the type of
// what the part holds.
TEST(HttpReplyParsers, PartHeads)
{
    struct Case
    {
        std::string head; // right after the boundary
        bool ended;       // the whole text is the head
        bool nonImage;
    } cases[] = {
        {"\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n", true, false},
        {"\nContent-Type: image/jpeg\n\n", true, false},
        {"\r\n\r\n", true, false},
        {"  \r\nContent-Type: audio/basic\r\n\r\n", true, true},
        {"\r\ncontent-type:Text/Plain\r\n\r\n", true, true},
        {"\r\nContent-Type: IMAGE/JPEG\r\n\r\n", true, false},
        {"\r\nContent-Type: application/octet-stream\r\n\r\n", true, true},
        {"\r\nX-Type: audio/basic\r\n\r\n", true, false},
        {"\r\nContent-Type: image/jpeg\r\n", false, false},
        {"\r\nContent-Type: image/jpeg\r", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        // 0 stands for a head that has not ended. It cannot be mistaken for a length, because an
        // ended head holds at least the delimiter line's end and a blank line: "\r\n\r\n" gives 4.
        EXPECT_EQ(FindPartHeadEnd(c.head.data(), c.head.size()), c.ended ? c.head.size() : 0);
        // A part counts as an image unless its own Content-Type says otherwise, so one without a
        // type, or with audio only in X-Type, is still treated as a picture.
        EXPECT_EQ(IsNonImagePart(c.head.data(), c.head.size()), c.nonImage);
    }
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
        // A writable copy, because the parser changes the text it is given.
        std::string text = c.head;
        std::string value;
        EXPECT_EQ(ParseMultipartBoundary(text.data(), text.size(), &value), c.result) << c.head;
        if (c.result == 1) {
            EXPECT_EQ(value, c.value);
            // With the value blanked, a later search of the same buffer for the boundary cannot
            // stop at the header's own copy of it.
            EXPECT_EQ(text.find(c.value), std::string::npos) << "the header's own value is blanked";
        }
    }
    // Well formed apart from its length: a value of 130 characters is refused like a missing one.
    std::string longValue = "boundary=" + std::string(130, 'x') + "\r\n";
    std::string value;
    EXPECT_EQ(ParseMultipartBoundary(longValue.data(), longValue.size(), &value), 0);
}

TEST(HttpReplyParsers, JpegMarkersAndLengths)
{
    std::string data(200, 'a');
    data[50] = char(0xFF), data[51] = char(0xD8), data[52] = char(0xFF);
    // The start marker is recognised by three bytes, FF D8 FF, here at offsets 50 to 52. With a
    // length of 52 the third lies outside, and the result is 0, not found.
    EXPECT_EQ(FindJpegStart(reinterpret_cast<const BYTE*>(data.data()), data.size()), 50u);
    EXPECT_EQ(FindJpegStart(reinterpret_cast<const BYTE*>(data.data()), 52), 0u);
    data[190] = char(0xFF), data[191] = char(0xD9);
    // The result counts the bytes after the last end marker, which ends at offset 192: 192 - 192
    // is 0 and 200 - 192 is 8. No marker at all has to be -1, as 0 already means that the data
    // ends exactly on one.
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 192), 0);
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 200), 8);
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 80), -1);
    // However much padding follows the last end marker.
    data[100] = char(0xFF), data[101] = char(0xD9);
    // The length of 190 hides the later marker, so the one at 100 is the last: 190 - 102 = 88.
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 190), 88);
    // Spoils the second byte of both end markers. The FF bytes left behind are no marker alone.
    data[191] = 'a';
    data[101] = 'a';
    EXPECT_EQ(FindJpegEnd(reinterpret_cast<const BYTE*>(data.data()), 200), -1);

    // This length and the next stop just before the final LF (44 of 45 bytes, 48 of 49), so the
    // field is recognised without it. The word must stand in the Transfer-Encoding field itself:
    // the two checks after them put it in X, before and after that field.
    EXPECT_TRUE(IsChunkedTransfer("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n", 44));
    EXPECT_TRUE(IsChunkedTransfer("HTTP/1.1 200 OK\nTransfer-Encoding: gzip, chunked\n", 48));
    EXPECT_FALSE(IsChunkedTransfer("HTTP/1.1 200 OK\r\nX: chunked\r\nTransfer-Encoding: identity\r\n", 59));
    EXPECT_FALSE(IsChunkedTransfer("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nX: chunked\r\n", 59));

    // The value less the body bytes that already follow the blank line.
    const std::string part = "\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\nab";
    // Two body bytes, "ab", are already there, so 5000 - 2 = 4998 are still to come.
    EXPECT_EQ(ParsePartContentLength(part.data(), part.size()), 4998);
    const std::string bare = "Content-length:12\r\n\r\n";
    EXPECT_EQ(ParsePartContentLength(bare.data(), bare.size()), 12);
    const std::string none = "Content-Type: image/jpeg\r\n\r\n";
    // 0 is the answer for a part that announces no length.
    EXPECT_EQ(ParsePartContentLength(none.data(), none.size()), 0);
    const std::string longHead = "Content-Length: 100\r\nX: " + std::string(600, 'x') + "\r\n\r\n";
    EXPECT_EQ(ParsePartContentLength(longHead.data(), longHead.size()), 100);
    const std::string huge = "Content-Length: 100\r\nX: " + std::string(REPLY_HEAD_MAX, 'x') + "\r\n\r\n";
    // The length stands in the very first line, yet it is not used, because the padding alone
    // takes the head past REPLY_HEAD_MAX.
    EXPECT_EQ(ParsePartContentLength(huge.data(), huge.size()), 0);

    EXPECT_EQ(FindBytes("xx--abc", "abc", 7), 4u);
    EXPECT_EQ(FindBytes("abcxx", "abc", 5), 0u);
    EXPECT_EQ(FindText("abcxx", 5, "abc"), 0u);
    // A match at the very start is offset 0, so FindText needs npos to say there is none. The text
    // ends in the first two bytes of the pattern, and such a partial match does not count. Note
    // the argument order: FindText takes the length right after the text, FindBytes takes it last.
    EXPECT_EQ(FindText("xxab", 4, "abc"), std::string::npos);
}

} // namespace
