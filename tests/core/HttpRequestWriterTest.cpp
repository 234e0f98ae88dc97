/*
 * Checks the text of an HTTP head and its sending over a socket. The first test compares built
 * heads with complete expected strings, including optional lines that are left out. The second
 * sends through one end of a local socket pair and reads the other end, comparing what arrives
 * with the builder's own output, then tries the size limit and a closed peer.
 */
#include "core/HttpRequestWriter.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Owns both descriptors and closes them at the end of the test; -1 marks one that is not open.
struct SocketPair
{
    int fds[2]{-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    // Reads until nothing is waiting. MSG_DONTWAIT makes an empty socket end the loop, so a
    // refused send yields "" and doesn't hang the test.
    std::string ReadAvailable()
    {
        std::string data;
        char buffer[8192];
        ssize_t n;
        while ((n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            data.append(buffer, size_t(n));
        return data;
    }
};

} // namespace

TEST(HttpRequestWriterTest, HeadLinesInOrder)
{
    struct Case
    {
        std::string first, host, authorization;
        // Absent and empty are different: nullopt adds no line, an empty string adds a bare line
        // end. An empty authorization, in contrast, is left out altogether.
        std::optional<std::string> extra;
        std::string head;
    };
    const Case cases[] = {
        // The heartbeat's status reply: no authorization, no extra line.
        {"HTTP/1.1 200 OK", "Host: ver1.3", "", std::nullopt,
         "HTTP/1.1 200 OK\r\nAccept: */*\r\nUser-Agent: HTTP agent\r\nHost: ver1.3\r\n"
         "Cache-Control: no-cache\r\n\r\n"},
        {"GET /video.cgi HTTP/1.1", "Host: cam.local:8080", "Authorization: Basic YWRtaW46", "Connection: Keep-Alive",
         "GET /video.cgi HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic YWRtaW46\r\nUser-Agent: HTTP agent\r\n"
         "Host: cam.local:8080\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n\r\n"},
        // An extra line that is given but empty is still a line.
        {"GET / HTTP/1.1", "Host: a:80", "", "", "GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: HTTP agent\r\nHost: a:80\r\n"
                                               "Cache-Control: no-cache\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // The view points into the table's string, which outlives the call.
        std::optional<std::string_view> extra;
        if (c.extra)
            extra = *c.extra;
        EXPECT_EQ(BuildHttpRequestHead(c.first, c.host, c.authorization, extra), c.head);
    }
    // 17 + 13 + 24 + 14 + 25 bytes for the five lines, each with its line end, plus 2 for the
    // closing blank line.
    EXPECT_EQ(BuildHttpRequestHead("HTTP/1.1 200 OK", "Host: ver1.3", "").size(), 95u);
}

TEST(HttpRequestWriterTest, SendsTheHeadInOneSendAndRefusesAnOversizedOne)
{
    SocketPair pair;
    EXPECT_EQ(SendHttpRequest(pair.fds[0], "GET /a HTTP/1.1", "Host: h:1", ""), TRUE);
    EXPECT_EQ(pair.ReadAvailable(), BuildHttpRequestHead("GET /a HTTP/1.1", "Host: h:1", ""));

    // 4096 bytes exactly pass; one more is refused and nothing goes out.
    const size_t fixed = BuildHttpRequestHead("", "", "").size();
    // The overhead is measured with empty arguments, so a first line of limit minus overhead fills
    // the head to exactly the limit.
    std::string fits(kHttpRequestHeadMax - fixed, 'x');
    EXPECT_EQ(SendHttpRequest(pair.fds[0], fits, "", ""), TRUE);
    EXPECT_EQ(pair.ReadAvailable().size(), kHttpRequestHeadMax);
    EXPECT_EQ(SendHttpRequest(pair.fds[0], fits + "x", "", ""), FALSE);
    // An empty read shows that the oversized head was refused whole, not cut short and sent.
    EXPECT_EQ(pair.ReadAvailable(), "");

    // A peer that has gone: 0, and no signal ends the test.
    close(pair.fds[1]);
    // Keeps the destructor from closing this number a second time.
    pair.fds[1] = -1;
    EXPECT_EQ(SendHttpRequest(pair.fds[0], "GET / HTTP/1.1", "Host: h", ""), FALSE);
}
